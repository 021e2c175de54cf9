// 2DMC chip files of any content must load or fail without reading outside the input or leaking
// the objects attached to chips.
#include <cstddef>
#include <cstdint>

#include "act/doc/act_resource_chip.h"
#include "framework/io/bounded_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BoundedReader stream(data, size);
  CChipData table;
  ReadChipStream(table, stream);
  return 0;
}

// Take files of any content must load or fail without reading outside the input or recursing
// without bound.
#include <cstddef>
#include <cstdint>

#include "model/anim/take.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BoundedReader stream(data, size);
  CTake take;
  if (take.Read(stream)) take.IsSameTree(take);
  return 0;
}

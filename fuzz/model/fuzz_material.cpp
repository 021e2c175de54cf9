// Material files of any content must load or fail without reading outside the input.
#include <cstddef>
#include <cstdint>

#include "model/mesh/mesh_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (InitializeMeshSystemFrom("/nonexistent"), true);
  (void)started;
  CMaterialEx material;
  if (material.LoadBytes(data, size)) material.SetLightMapNames("lm", 3);
  CMaterial plain;
  plain.LoadBytes(data, size);
  return 0;
}

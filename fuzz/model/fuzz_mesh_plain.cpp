// The base classes' plain layout (what CMeshRoot::Save writes), read with the base factories the
// table holds before the mesh system starts.
#include <cstddef>
#include <cstdint>

#include "model/mesh/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CMeshRoot root;
  if (root.LoadBytes(data, size)) root.Find("a");
  return 0;
}

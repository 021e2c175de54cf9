// Mesh files of any content must load or fail without reading outside the input, allocating from
// unchecked counts or recursing without bound; a loaded tree must survive its collision queries.
// No device exists here, so drawn geometry takes the path of a failed buffer (stepped over).
#include <cstddef>
#include <cstdint>

#include "model/mesh/mesh_system.h"

namespace {

void Walk(CMeshNode* node) {
  for (; node; node = node->nextSibling) {
    if (auto* mesh = dynamic_cast<CMeshEx*>(node)) {
      const std::uint32_t handles[2] = {0, 0};
      mesh->CreateTriangleAttributes(handles, 2);
    }
    Walk(node->firstChild);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh system per input: schema blocks of earlier inputs would otherwise pile up placeholders.
  ResetMeshSystem();
  InitializeMeshSystemFrom("/nonexistent");
  {
    CMeshRootEx root;
    if (root.LoadBytes(data, size)) {
      root.Find("a");
      Walk(root.firstChild);
    }
  }
  // The base classes read the plain layout of the same bytes.
  ResetMeshSystem();
  CMeshRoot plain;
  plain.LoadBytes(data, size);
  return 0;
}

// Mesh files of any content must load or fail without reading outside the input, allocating from
// unchecked counts or recursing without bound; a loaded tree must survive its collision queries.
// No device exists here, so drawn geometry takes the path of a failed buffer (stepped over).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
  static unsigned runs = 0;
  // Every input starts from the records of a fresh start-up; the system is rebuilt now and then
  // because the placeholders that blocks add stay in the records.
  if (runs++ % 1000 == 0) {
    setenv("ORV_MSGBOX_LOG", "/dev/null", 1);
    ResetMeshSystem();
    InitializeMeshSystemFrom("/nonexistent");
  }
  const MeshRecordsSnapshot fresh;
  {
    CMeshRootEx root;
    if (root.LoadBytes(data, size)) {
      root.Find("a");
      Walk(root.firstChild);
    }
  }
  fresh.Restore();
  return 0;
}

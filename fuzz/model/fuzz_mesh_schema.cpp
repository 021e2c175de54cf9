// Schema files of any content must be applied whole or not at all, and the value block read with
// the result must stay inside the input.
#include <cstddef>
#include <cstdint>

#include "model/mesh/mesh_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TUserData<CMeshRootEx> record;
  record.AddProperty("lodNear0", &CMeshRootEx::lodNear0);
  record.AddProperty("lodFar0", &CMeshRootEx::lodFar0);
  TUserData<CMeshEx> mesh;
  mesh.AddProperty("lodLevel", &CMeshEx::lodLevel);
  mesh.AddProperty("useFlag", &CMeshEx::useFlag);
  BoundedReader stream(data, size);
  CMeshRootEx root;
  CMeshEx values;
  if (record.ReadSchema(stream) && record.ReadValues(stream, root) && mesh.ReadSchema(stream))
    mesh.ReadValues(stream, values);
  return 0;
}

/*
 * Owns the process-wide set of property records that mesh files are read with, and prepares,
 * switches and resets it. Start-up installs the runtime factories and binders, registers extra
 * members as properties and then applies the schema files on disk. For each mesh file,
 * SelectNodeRecords picks the records of its version, and ReadSchemaBlocks lets the file's own
 * schema blocks alter the records in the binder map. Those changes last into later files, so a
 * snapshot has to be taken before the read if Restore is to undo a failed load.
 */
#include "model/mesh/mesh_system.h"

#include "model/mesh/mesh_controller.h"

#include <cstdio>
#include <string>
#include <utility>

#include "framework/core/message_owner.h"
#include "model/anim/model_file.h"
#include "platform/win32.h"

MeshRecords& GetMeshRecords() {
  static MeshRecords records;
  return records;
}

namespace {

// There is no range check, so callers pass a version from kMeshVersionMin up; version 12 with a
// minimum of 10 gives index 2.
constexpr std::size_t VersionIndex(std::uint32_t version) { return version - kMeshVersionMin; }

// Applies one schema file to a record, for example "data/index/CMesh.012" for version 12. The
// start-up ignores a false result, so an absent file just leaves the record as registered.
template <class T>
bool ReadSchemaFile(TUserData<T>& record, const char* folder, const char* className, std::uint32_t version) {
  char path[260];
  // snprintf returns the length it needed, so a result of 260 or more means a cut path, which is
  // refused rather than opened.
  const int n = std::snprintf(path, sizeof path, "%s/%s.%03u", folder, className, version);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
  std::vector<std::uint8_t> bytes;
  if (!ReadModelFile(path, bytes)) return false;
  BoundedReader stream(bytes.data(), bytes.size());
  // A damaged file leaves the record as it was (the table is applied only when it reads whole).
  return record.ReadSchema(stream);
}

// Copies the read indices by property name into a closure that writes them back later. The closure
// refers to the record itself, so the record must outlive it.
template <class T>
void SaveRecord(std::vector<std::function<void()>>& restorers, TUserData<T>& record) {
  std::map<std::string, std::uint32_t> indices;
  for (const auto& [name, property] : record.Properties()) indices.emplace(name, property->readIndex);
  restorers.push_back([&record, indices = std::move(indices)] {
    for (const auto& [name, property] : record.Properties()) {
      auto it = indices.find(name);
      // A placeholder added since reads nothing, which is what its absence meant.
      property->readIndex = it == indices.end() ? kPropertyReadNothing : it->second;
    }
  });
}

}  // namespace

MeshRecordsSnapshot::MeshRecordsSnapshot() {
  MeshRecords& r = GetMeshRecords();
  // Schema blocks reach the node classes through the version 12 records alone, whatever version
  // the file has, so the other versions need no copy. A record added to the binder map has to be
  // added here too, or a failed load would leave it changed.
  const std::size_t v12 = VersionIndex(12);
  SaveRecord(restorers_, r.root[v12]);
  SaveRecord(restorers_, r.ref[v12]);
  SaveRecord(restorers_, r.mesh[v12]);
  SaveRecord(restorers_, r.node[v12]);
  SaveRecord(restorers_, r.controllerNode);
  SaveRecord(restorers_, r.controller);
  SaveRecord(restorers_, r.attributeNew);
  SaveRecord(restorers_, r.layerNew);
  SaveRecord(restorers_, r.materialClass);
  SaveRecord(restorers_, r.shape);
  SaveRecord(restorers_, r.skinNew);
  restorers_.push_back([&r, root = r.currentRoot, mesh = r.currentMesh, ref = r.currentRef, node = r.currentNode] {
    r.currentRoot = root;
    r.currentMesh = mesh;
    r.currentRef = ref;
    r.currentNode = node;
  });
}

void MeshRecordsSnapshot::Restore() const {
  for (const auto& restore : restorers_) restore();
}

// An out-of-range version returns before any pointer is touched, so the earlier selection stays;
// version 13 selects index 3 in all four arrays.
bool SelectNodeRecords(std::uint32_t version) {
  if (version < kMeshVersionMin || version > kMeshVersionMax) return false;
  MeshRecords& r = GetMeshRecords();
  const std::size_t i = VersionIndex(version);
  r.currentRoot = &r.root[i];
  r.currentMesh = &r.mesh[i];
  r.currentRef = &r.ref[i];
  r.currentNode = &r.node[i];
  return true;
}

bool ReadSchemaBlocks(BoundedReader& stream) {
  MeshRecords& r = GetMeshRecords();
  std::uint32_t count = 0;
  // A block holds at least its name length and its property count.
  if (!stream.ReadU32(count) || !stream.CheckCount(count, 8)) return false;
  // Blocks take effect one by one: when the third of five is damaged, the first two stay applied
  // and only a snapshot taken earlier can undo them.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string className;
    if (!ReadString(className, stream)) return false;
    auto it = r.binders.find(ClassIdFromName(className));
    if (it != r.binders.end() && it->second) {
      if (!it->second->ReadSchema(stream)) return false;
      continue;
    }
    MessageBoxA(GetMessageBoxOwner(), className.c_str(), "バインダが定義されていません", MB_OK);
    // The table describes itself, so it is read into a record of its own and the file goes on.
    TUserData<CMeshNodeEx> discarded;
    if (!discarded.ReadSchema(stream)) return false;
  }
  return stream.Ok();
}

void InitializeMeshSystemFrom(const char* folder) {
  MeshRecords& r = GetMeshRecords();
  const std::size_t v12 = VersionIndex(12);
  // The mesh-instance classes (ids 4 and 5) install their own factories when they exist.
  const std::pair<int, IUserData*> binders[] = {{kClassMeshRoot, &r.root[v12]},
                                                {kClassMeshData, &r.mesh[v12]},
                                                {kClassMeshRef, &r.ref[v12]},
                                                {kClassMeshNull, &r.node[v12]},
                                                {kClassMeshControllerNode, &r.controllerNode},
                                                {kClassMeshController, &r.controller},
                                                {kClassMaterial, &r.materialClass},
                                                {kClassLayer, &r.layerNew},
                                                {kClassAttribute, &r.attributeNew},
                                                {kClassShape, &r.shape},
                                                {kClassSkin, &r.skinNew}};
  // Each id gets a factory for its runtime class and then its binder entry; emplace keeps an entry
  // that is already there.
  for (const auto& [id, record] : binders) {
    IFactory* factory = nullptr;
    switch (id) {
      case kClassMeshRoot: factory = new TFactory<CMeshRootEx>; break;
      case kClassMeshData: factory = new TFactory<CMeshEx>; break;
      case kClassMeshRef: factory = new TFactory<CMeshRefEx>; break;
      case kClassMeshNull: factory = new TFactory<CMeshNodeEx>; break;
      case kClassMaterial: factory = new TFactory<CMaterialEx>; break;
      case kClassLayer: factory = new TFactory<CLayerEx>; break;
      case kClassAttribute: factory = new TFactory<CAttributeEx>; break;
      case kClassShape: factory = new TFactory<CShapeEx>; break;
      case kClassSkin: factory = new TFactory<CSkinEx>; break;
      case kClassMeshControllerNode: factory = new TFactory<CMeshControllerNodeEx>; break;
      case kClassMeshController: factory = new TFactory<CMeshControllerEx>; break;
      default: break;
    }
    if (factory) SetMeshFactory(id, factory);
    r.binders.emplace(id, record);
  }

  for (std::size_t i = 0; i < kMeshVersionCount; ++i) {
    TUserData<CMeshRootEx>& root = r.root[i];
    root.AddProperty("lodNear0", &CMeshRootEx::lodNear0);
    root.AddProperty("lodFar0", &CMeshRootEx::lodFar0);
    root.AddProperty("lodNear1", &CMeshRootEx::lodNear1);
    root.AddProperty("lodFar1", &CMeshRootEx::lodFar1);
    root.AddProperty("lodNear2", &CMeshRootEx::lodNear2);
    root.AddProperty("lodFar2", &CMeshRootEx::lodFar2);
    r.mesh[i].AddProperty("lodLevel", &CMeshEx::lodLevel);
    // useFlag is a property of versions 10 to 13 only, that is for i from 0 to 3.
    if (i + kMeshVersionMin <= 13) r.mesh[i].AddProperty("useFlag", &CMeshEx::useFlag);
    r.node[i].AddProperty("lodLevel", &CMeshNodeEx::lodLevel);
  }
  // Both material records know the same two members, but only materialRead gets a schema file
  // below; materialClass changes through the binder map.
  for (TUserData<CMaterialEx>* material : {&r.materialRead, &r.materialClass}) {
    material->AddProperty("collisionAttr", &CMaterialEx::collisionAttr);
    material->AddProperty("collisionMaterial", &CMaterialEx::collisionMaterial);
  }

  // There is one file for each version from 10 to 18, and a failed read of one does not stop the
  // others.
  for (std::uint32_t version = kMeshVersionMin; version <= kMeshVersionMax; ++version)
    ReadSchemaFile(r.mesh[VersionIndex(version)], folder, "CMesh", version);
  for (std::uint32_t version = kMeshVersionMin; version <= kMeshVersionMax; ++version)
    ReadSchemaFile(r.ref[VersionIndex(version)], folder, "CMeshRef", version);
  for (std::uint32_t version = kMeshVersionMin; version <= kMeshVersionMax; ++version)
    ReadSchemaFile(r.root[VersionIndex(version)], folder, "CMeshRoot", version);
  for (std::uint32_t version = kMeshVersionMin; version <= kMeshVersionMax; ++version)
    ReadSchemaFile(r.node[VersionIndex(version)], folder, "CMeshNode", version);
  // These classes have a single file each, with a fixed number in its name. It goes to the new
  // records; the old ones get no schema file.
  ReadSchemaFile(r.attributeNew, folder, "CAttribute", 17);
  ReadSchemaFile(r.layerNew, folder, "CLayer", 17);
  ReadSchemaFile(r.skinNew, folder, "CSkin", 17);
  ReadSchemaFile(r.materialRead, folder, "CMaterial", 17);
}

void InitializeMeshSystem() { InitializeMeshSystemFrom(kSchemaFolder); }

IMeshSystem& GetMeshSystem() {
  class CMeshSystem : public IMeshSystem {
   public:
    void Initialize() override { InitializeMeshSystem(); }
  };
  static CMeshSystem system;
  return system;
}

void ResetMeshSystem() {
  MeshRecords& r = GetMeshRecords();
  // Every slot is emptied before the base factories go in, so no runtime factory survives the
  // reset.
  for (int id = 0; id < kClassIdCount; ++id) SetMeshFactory(id, nullptr);
  InstallMeshFactories();
  auto clear = [](auto& record) { record.ClearProperties(); };
  for (std::size_t i = 0; i < kMeshVersionCount; ++i) {
    clear(r.root[i]);
    clear(r.mesh[i]);
    clear(r.ref[i]);
    clear(r.node[i]);
  }
  clear(r.attributeNew);
  clear(r.attributeOld);
  clear(r.layerNew);
  clear(r.layerOld);
  clear(r.skinNew);
  clear(r.skinOld);
  clear(r.materialRead);
  clear(r.materialClass);
  clear(r.shape);
  clear(r.controllerNode);
  clear(r.controller);
  r.binders.clear();
  // The records stay in place and are only emptied, so the current pointers were valid throughout;
  // this moves them back to the lowest version.
  SelectNodeRecords(kMeshVersionMin);
}

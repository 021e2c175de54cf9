/*
 * Keeps meshes and materials in two handle tables, each paired with a name table that counts
 * references. A load by name either shares the handle already held or creates the object in a new
 * slot, loads it and publishes it there. Each successful load must be matched by one release, and
 * the last release deletes the object. Both managers are built during static initialisation and
 * torn down at exit, after which loads return null handles and releases do nothing.
 */
#include "model/mesh/mesh_manager.h"

#include <cstdlib>
#include <memory>

namespace {

// Once destroyed is set, Init no longer creates tables, so a late call during shutdown cannot
// bring the manager back.
template <class T>
struct Manager {
  std::unique_ptr<CHandleManager<T*>> table;
  std::unique_ptr<ResourceNameTable> names;
  bool destroyed = false;

  void Init() {
    if (table || destroyed) return;
    table = std::make_unique<CHandleManager<T*>>();
    names = std::make_unique<ResourceNameTable>();
    names->SetHandleTable(table.get());
  }
  void Destroy() {
    // The name table was given a pointer to the handle table, so it is cleared and deleted first.
    if (names) names->Clear();
    names.reset();
    table.reset();
    destroyed = true;
  }
};

Manager<CMeshRoot> g_meshManager;
Manager<CMaterial> g_materialManager;

void DestroyMeshManagerAtExit() { DestroyMeshManager(); }
void DestroyMaterialManagerAtExit() { DestroyMaterialManager(); }

// Before any other code of the program runs; the mesh manager is built first.
struct InitAtStart {
  InitAtStart() {
    // Exit handlers run in reverse order of registration, so the material manager is destroyed
    // before the mesh manager.
    InitMeshManager();
    InitMaterialManager();
  }
} initAtStart;

template <class T>
Manager<T>& Ready(Manager<T>& manager) {
  manager.Init();
  return manager;
}

// Stores a loaded object in its handle's slot; false when the slot is gone.
template <class T>
bool Publish(Manager<T>& manager, std::uint32_t handle, T* object) {
  QV::ScopedLock guard(manager.table->GetLock());
  T** slot = manager.table->Get(handle);
  if (!slot) return false;
  *slot = object;
  return true;
}

template <class T>
std::int32_t GiveBack(Manager<T>& manager, std::uint32_t handle) {
  // Objects that outlive the manager may still give handles back; with no table left there is
  // nothing to do.
  if (!manager.table) return 0;
  const std::int32_t left = manager.names->Release(handle);
  // Other holders remain, so the object and its slot stay.
  if (left != 0) return left;
  T* object = nullptr;
  {
    // The pointer is taken out and the slot freed under the lock, but the delete waits until the
    // lock is dropped, so the object's destructor does not run inside it.
    QV::ScopedLock guard(manager.table->GetLock());
    if (T** slot = manager.table->Get(handle)) {
      object = *slot;
      *slot = nullptr;
      manager.table->Release(handle);
    }
  }
  delete object;
  return 0;
}

// Creates the object of `classId` in a handle just made, loads it and publishes it; on failure the
// object goes and the handle with it.
template <class T>
std::uint32_t LoadInto(Manager<T>& manager, T** slot, std::uint32_t handle, int classId, const char* fileName) {
  *slot = nullptr;
  // This function takes no lock while the file loads. Until Publish stores the pointer, the slot
  // holds null and a lookup of the handle returns null.
  std::unique_ptr<T> object = CreateMeshObject<T>(classId);
  if (object && object->Load(fileName) && Publish(manager, handle, object.get())) {
    // The table owns the object from here on.
    object.release();
    return handle;
  }
  object.reset();
  // A count left over means the name is still held, so the slot is freed only when it reaches
  // zero.
  if (manager.names->Release(handle) == 0) manager.table->Release(handle);
  return 0;
}

}  // namespace

void InitMeshManager() {
  // This test also keeps the exit handler from being registered twice.
  if (g_meshManager.table || g_meshManager.destroyed) return;
  g_meshManager.Init();
  std::atexit(DestroyMeshManagerAtExit);
}

void InitMaterialManager() {
  if (g_materialManager.table || g_materialManager.destroyed) return;
  g_materialManager.Init();
  std::atexit(DestroyMaterialManagerAtExit);
}

void DestroyMeshManager() { g_meshManager.Destroy(); }
void DestroyMaterialManager() { g_materialManager.Destroy(); }

CHandleManager<CMeshRoot*>& MeshHandleTable() { return *Ready(g_meshManager).table; }
ResourceNameTable& MeshNameTable() { return *Ready(g_meshManager).names; }
CHandleManager<CMaterial*>& MaterialHandleTable() { return *Ready(g_materialManager).table; }
ResourceNameTable& MaterialNameTable() { return *Ready(g_materialManager).names; }

MeshHandle LoadMesh(const char* fileName) {
  Manager<CMeshRoot>& manager = Ready(g_meshManager);
  if (!fileName || !manager.table) return MeshHandle{};
  std::uint32_t handle = 0;
  auto** slot = manager.names->Acquire<CMeshRoot*>(fileName, &handle);
  if (!slot) return MeshHandle{handle};  // held already, or no slot left (0)
  return MeshHandle{LoadInto(manager, slot, handle, kClassMeshRoot, fileName)};
}

// The lock covers only the lookup. The returned pointer stays valid only while the caller holds a
// reference to the handle.
CMeshRoot* GetMesh(MeshHandle handle) {
  if (!handle || !g_meshManager.table) return nullptr;
  QV::ScopedLock guard(g_meshManager.table->GetLock());
  CMeshRoot** slot = g_meshManager.table->Get(handle.Value());
  return slot ? *slot : nullptr;
}

// With alwaysNew each call makes its own object, even for a file already loaded; otherwise a name
// in use returns the shared handle and adds a reference.
MaterialHandle LoadMaterial(const char* fileName, bool alwaysNew) {
  Manager<CMaterial>& manager = Ready(g_materialManager);
  if (!fileName || !manager.table) return MaterialHandle{};
  std::uint32_t handle = 0;
  CMaterial** slot = nullptr;
  if (alwaysNew) {
    slot = manager.table->Create(&handle);
    if (!slot) return MaterialHandle{};
    // No name leads to this handle, so it is never shared and its first release frees it.
    manager.names->ClearSlot(handle);
  } else {
    slot = manager.names->Acquire<CMaterial*>(fileName, &handle);
    if (!slot) return MaterialHandle{handle};
  }
  return MaterialHandle{LoadInto(manager, slot, handle, kClassMaterial, fileName)};
}

CMaterial* GetMaterial(MaterialHandle handle) {
  if (!handle || !g_materialManager.table) return nullptr;
  QV::ScopedLock guard(g_materialManager.table->GetLock());
  CMaterial** slot = g_materialManager.table->Get(handle.Value());
  return slot ? *slot : nullptr;
}

std::int32_t ReleaseMesh(MeshHandle handle) { return GiveBack(g_meshManager, handle.Value()); }
std::int32_t ReleaseMaterial(MaterialHandle handle) { return GiveBack(g_materialManager, handle.Value()); }

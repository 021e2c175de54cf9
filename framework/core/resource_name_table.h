// ResourceNameTable: the lower-cased-name index beside a handle table, so that a texture, mesh,
// material or take is loaded once and freed by its last release. It owns its names and counts, not
// the handle table (set once by the owner right after construction) nor the items.
// Acquire and Release run under the paired handle table's lock; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/handle_manager.h"

class ResourceNameTable {
 public:
  ResourceNameTable() = default;
  explicit ResourceNameTable(IHandleTable* table) : table_(table) {}
  ~ResourceNameTable();
  ResourceNameTable(const ResourceNameTable&) = delete;
  ResourceNameTable& operator=(const ResourceNameTable&) = delete;

  void SetHandleTable(IHandleTable* table) { table_ = table; }

  // A new item for the caller to load (its handle in *handle), or null with the existing handle when
  // the name is held already. A null name gives null and handle 0, as does a full handle table.
  void* Acquire(const char* name, std::uint32_t* handle);
  void* AcquireEx(const char* name, std::uint32_t* handle) { return Acquire(name, handle); }
  template <class T>
  T* Acquire(const char* name, std::uint32_t* handle) {
    return static_cast<T*>(Acquire(name, handle));
  }

  // The count after the release: 0 tells the caller to free the item and release the handle.
  // A handle no name uses gives 0. A name released more often than acquired, or a handle that is
  // no longer the name's current one, shows "ObjectAlreadyRelease" / "ReferenceCount-Error" and
  // gives -1, changing nothing.
  std::int32_t Release(std::uint32_t handle);

  // Marks the handle's slot as used by no name, for owners that create a handle directly in the
  // handle table (an unshared item): its Release then gives 0 at once.
  void ClearSlot(std::uint32_t handle);

  // Forgets every name; the handle table is not touched.
  void Clear();

 private:
  struct Entry {
    std::int32_t count = 0;
    std::uint32_t handle = 0;
  };
  void Index(std::uint32_t handle, Entry* entry);

  IHandleTable* table_ = nullptr;
  std::unordered_map<std::string, Entry> names_;  // entries never move: the index points into it
  std::vector<Entry*> index_;                     // by slot index; null for a slot no name used
};

/*
 * Maps lower-cased names to counted handles, with a second index from slot to the same entry so
 * that a release needs only the handle. An entry whose count falls to 0 stays in the map, and the
 * next Acquire of its name gives it a new item.
 */
#include "framework/core/resource_name_table.h"

#include "framework/core/message_owner.h"
#include "platform/win32_kernel.h"
#include "platform/win32_msgbox.h"

ResourceNameTable::~ResourceNameTable() { Clear(); }

void ResourceNameTable::Index(std::uint32_t handle, Entry* entry) {
  const std::uint32_t size = table_->Size();
  // The caller holds the table's lock, since the resize may move the array.
  if (index_.size() < size) index_.resize(size, nullptr);
  index_[HandleIndex(handle)] = entry;
}

void* ResourceNameTable::Acquire(const char* name, std::uint32_t* handle) {
  *handle = 0;
  if (!name || !table_) return nullptr;
  std::string key(name);
  CharLowerBuffA(key.data(), static_cast<DWORD>(key.size()));

  QV::ScopedLock guard(table_->GetLock());
  auto [it, inserted] = names_.try_emplace(std::move(key));
  Entry& entry = it->second;
  if (!inserted && entry.count > 0) {
    *handle = entry.handle;
    ++entry.count;
    return nullptr;
  }
  void* item = table_->CreateItem(handle);
  if (!item) {
    // The handle table is full: nothing is held under this name.
    if (inserted) names_.erase(it);
    return nullptr;
  }
  entry.handle = *handle;
  entry.count = 1;
  Index(*handle, &entry);
  return item;
}

std::int32_t ResourceNameTable::Release(std::uint32_t handle) {
  if (!table_) return 0;
  std::int32_t result;
  {
    QV::ScopedLock guard(table_->GetLock());
    const std::uint32_t slot = HandleIndex(handle);
    Entry* entry = slot < index_.size() ? index_[slot] : nullptr;
    if (!entry) return 0;
    // A name released to 0 and acquired again may sit in another slot while its old slot still
    // points to this entry; comparing handles rejects the old one.
    if (entry->count > 0 && entry->handle == handle) {
      result = --entry->count;
    } else {
      result = -1;
    }
  }
  // The box waits for the user: show it outside the lock so that the table's other users go on.
  if (result < 0) MessageBoxA(GetMessageBoxOwner(), "ObjectAlreadyRelease", "ReferenceCount-Error", MB_OK);
  return result;
}

void ResourceNameTable::ClearSlot(std::uint32_t handle) {
  if (!table_ || handle == 0) return;
  QV::ScopedLock guard(table_->GetLock());
  // Index sizes the array to the table, so a slot beyond that must not reach it.
  if (HandleIndex(handle) >= table_->Size()) return;
  Index(handle, nullptr);
}

void ResourceNameTable::Clear() {
  if (table_) {
    QV::ScopedLock guard(table_->GetLock());
    // This frees the entries index_ points to, so both are cleared under one lock.
    names_.clear();
    index_.clear();
  } else {
    names_.clear();
    index_.clear();
  }
}

// Script instances of records the engine owns (the World, its lights, points and clock) never hold
// the record's address: they hold its handle in a process-wide table of its kind, checked at every
// use, so an instance that outlives its record resolves to null instead of reaching freed memory.
// A record registers itself for its lifetime (RecordEntry). Script-made instances own a record of
// their own instead. The tables have their own lock; the records are used by the script thread.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/handle_manager.h"

template <class R>
class RecordTable {
 public:
  static std::uint32_t Add(R* record) {
    std::uint32_t handle = 0;
    R** slot = Table().Create(&handle);
    if (!slot) return 0;
    *slot = record;
    return handle;
  }
  static void Remove(std::uint32_t handle) { Table().Release(handle); }
  // The record of a current handle, else null (0 and stale handles included).
  static R* Get(std::uint32_t handle) {
    R** slot = Table().Get(handle);
    return slot ? *slot : nullptr;
  }

 private:
  static CHandleManager<R*>& Table() {
    static CHandleManager<R*> table;
    return table;
  }
};

// A record's registration: made with the record, dropped when it goes (or earlier, by Drop, when
// scripts must no longer reach a record that still exists).
template <class R>
class RecordEntry {
 public:
  explicit RecordEntry(R* record) : handle_(RecordTable<R>::Add(record)) {}
  ~RecordEntry() { Drop(); }
  RecordEntry(const RecordEntry&) = delete;
  RecordEntry& operator=(const RecordEntry&) = delete;

  std::uint32_t Handle() const { return handle_; }
  void Drop() {
    if (handle_) RecordTable<R>::Remove(handle_);
    handle_ = 0;
  }

 private:
  std::uint32_t handle_;
};

// What a script instance holds: a checked handle, or a record of its own.
template <class R>
struct RecordRef {
  std::uint32_t handle = 0;
  std::unique_ptr<R> owned;

  R* Resolve() const { return owned ? owned.get() : RecordTable<R>::Get(handle); }
};

// Handle tables: a 32-bit handle is slot index (low 16 bits) | serial << 16, serials run 1..0xFFFF
// and wrap to 1, so 0 is never a handle and a released handle never matches its reused slot.
// CHandleManager<T> keeps values (records or pointers) that never move; CHandleManagerEx<T> owns
// objects it constructs in memory that stays with the slot. Every operation takes the table's own
// recursive lock, so a caller holding GetLock() may call them too. The table owner decides its life.
#pragma once

#include <cstdint>
#include <deque>
#include <new>
#include <vector>

#include "framework/core/critical_section.h"

constexpr std::uint32_t kHandleIndexMask = 0xFFFF;
constexpr std::uint32_t kMaxHandleSlots = 0x10000;  // the index has 16 bits
constexpr std::uint32_t HandleIndex(std::uint32_t handle) { return handle & kHandleIndexMask; }
constexpr std::uint32_t HandleSerial(std::uint32_t handle) { return handle >> 16; }

// What the resource name table needs of any handle table, whatever its item type.
class IHandleTable {
 public:
  virtual ~IHandleTable() = default;
  virtual void* CreateItem(std::uint32_t* handle) = 0;
  virtual std::uint32_t Size() = 0;
  virtual QV::CCriticalSection* GetLock() = 0;
};

template <class T>
class IHandleManager : public IHandleTable {
 public:
  // A new slot's item, or null with handle 0 when all 65,536 slots are in use.
  virtual T* Create(std::uint32_t* handle) = 0;
  // Frees the slot of a current handle; stale handles, 0 and indices past the table are ignored.
  virtual void Release(std::uint32_t handle) = 0;
  // The item of a current handle, else null.
  virtual T* Get(std::uint32_t handle) = 0;

  void* CreateItem(std::uint32_t* handle) final { return Create(handle); }
};

namespace handle_detail {
// The serial counter steps 1..0xFFFF and wraps to 1.
inline std::uint32_t NextSerial(std::uint32_t counter) { return counter >= 0xFFFF ? 1 : counter + 1; }
// Makes room for one more element up front (growing geometrically), so that the push_back that
// follows cannot throw and leave the table's vectors of different lengths.
template <class V>
void ReserveOneMore(V& v) {
  if (v.size() == v.capacity()) v.reserve(v.empty() ? 16 : v.size() * 2);
}
}  // namespace handle_detail

template <class T>
class CHandleManager : public IHandleManager<T> {
 public:
  CHandleManager() = default;
  CHandleManager(const CHandleManager&) = delete;
  CHandleManager& operator=(const CHandleManager&) = delete;

  // A reused slot keeps its previous contents (the caller writes the new item); a new slot is
  // value-initialised (zero for a record, null for a pointer).
  T* Create(std::uint32_t* handle) override {
    QV::ScopedLock guard(lock_);
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxHandleSlots) {
        if (handle) *handle = 0;
        return nullptr;
      }
      handle_detail::ReserveOneMore(addresses_);
      handle_detail::ReserveOneMore(serials_);
      slots_.emplace_back();
      addresses_.push_back(&slots_.back());
      serials_.push_back(0);
      index = static_cast<std::uint32_t>(slots_.size() - 1);
    }
    counter_ = handle_detail::NextSerial(counter_);
    serials_[index] = counter_;
    if (handle) *handle = index | (counter_ << 16);
    return addresses_[index];
  }

  // The caller releases what the item holds; the element itself is left as it is.
  void Release(std::uint32_t handle) override {
    QV::ScopedLock guard(lock_);
    const std::uint32_t index = HandleIndex(handle);
    if (!IsCurrent(handle)) return;
    serials_[index] = 0;
    free_.push_back(index);
  }

  T* Get(std::uint32_t handle) override {
    QV::ScopedLock guard(lock_);
    return IsCurrent(handle) ? addresses_[HandleIndex(handle)] : nullptr;
  }

  std::uint32_t Size() override {
    QV::ScopedLock guard(lock_);
    return static_cast<std::uint32_t>(slots_.size());
  }

  QV::CCriticalSection* GetLock() override { return &lock_; }

 private:
  bool IsCurrent(std::uint32_t handle) const {
    const std::uint32_t index = HandleIndex(handle), serial = HandleSerial(handle);
    return index < serials_.size() && serial != 0 && serials_[index] == serial;
  }

  std::deque<T> slots_;
  std::vector<T*> addresses_;
  std::vector<std::uint32_t> serials_;  // 0: slot free
  std::vector<std::uint32_t> free_;     // the most recently released slot is reused first
  std::uint32_t counter_ = 0;
  QV::CCriticalSection lock_;
};

template <class T>
class CHandleManagerEx : public IHandleManager<T> {
 public:
  CHandleManagerEx() = default;
  CHandleManagerEx(const CHandleManagerEx&) = delete;
  CHandleManagerEx& operator=(const CHandleManagerEx&) = delete;

  ~CHandleManagerEx() override {
    for (std::size_t i = 0; i < memory_.size(); ++i) {
      if (serials_[i] != 0) objects_[i]->~T();
      ::operator delete(memory_[i], std::align_val_t(alignof(T)));
    }
  }

  // Constructs a T (default constructor) in the memory of a free slot, or in a new slot. When the
  // constructor throws, the slot stays free and the exception passes on.
  T* Create(std::uint32_t* handle) override {
    QV::ScopedLock guard(lock_);
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      objects_[index] = new (memory_[index]) T();
      free_.pop_back();
    } else {
      if (memory_.size() >= kMaxHandleSlots) {
        if (handle) *handle = 0;
        return nullptr;
      }
      handle_detail::ReserveOneMore(memory_);
      handle_detail::ReserveOneMore(objects_);
      handle_detail::ReserveOneMore(serials_);
      void* memory = ::operator new(sizeof(T), std::align_val_t(alignof(T)));
      T* object;
      try {
        object = new (memory) T();
      } catch (...) {
        ::operator delete(memory, std::align_val_t(alignof(T)));
        throw;
      }
      memory_.push_back(memory);
      objects_.push_back(object);
      serials_.push_back(0);
      index = static_cast<std::uint32_t>(memory_.size() - 1);
    }
    counter_ = handle_detail::NextSerial(counter_);
    serials_[index] = counter_;
    if (handle) *handle = index | (counter_ << 16);
    return objects_[index];
  }

  // Runs the object's destructor in place; its memory waits in the slot for the next Create.
  void Release(std::uint32_t handle) override {
    QV::ScopedLock guard(lock_);
    if (!IsCurrent(handle)) return;
    const std::uint32_t index = HandleIndex(handle);
    objects_[index]->~T();
    serials_[index] = 0;
    free_.push_back(index);
  }

  T* Get(std::uint32_t handle) override {
    QV::ScopedLock guard(lock_);
    return IsCurrent(handle) ? objects_[HandleIndex(handle)] : nullptr;
  }

  std::uint32_t Size() override {
    QV::ScopedLock guard(lock_);
    return static_cast<std::uint32_t>(memory_.size());
  }

  QV::CCriticalSection* GetLock() override { return &lock_; }

 private:
  bool IsCurrent(std::uint32_t handle) const {
    const std::uint32_t index = HandleIndex(handle), serial = HandleSerial(handle);
    return index < serials_.size() && serial != 0 && serials_[index] == serial;
  }

  std::vector<void*> memory_;  // one block per slot, kept for the table's lifetime
  std::vector<T*> objects_;
  std::vector<std::uint32_t> serials_;
  std::vector<std::uint32_t> free_;
  std::uint32_t counter_ = 0;
  QV::CCriticalSection lock_;
};

// What every component-object stand-in shares: an atomic reference count and the answer to an
// interface query. Objects differ only in what their last Release does (delete, unregister, or
// drop a self hold), so the count reports the transitions and leaves that to the object.
#pragma once

#include <atomic>
#include <initializer_list>

#include "platform/com.h"

// An application reference count. A Release with no reference left changes nothing and answers 0,
// so a stray extra Release cannot wrap the count and free the object twice.
class OrvRefCount {
 public:
  explicit OrvRefCount(ULONG initial = 1) noexcept : refs_(initial) {}
  OrvRefCount(const OrvRefCount&) = delete;
  OrvRefCount& operator=(const OrvRefCount&) = delete;

  // Adds one reference; returns the new count.
  ULONG Add() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Adds one reference only while at least one is held; returns the new count, or 0 (nothing
  // added) when none was held. Objects that must act on the first reference take a lock and then
  // call Add.
  ULONG AddIfHeld() noexcept {
    ULONG n = refs_.load(std::memory_order_relaxed);
    while (n != 0)
      if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return n + 1;
    return 0;
  }
  // Drops one reference; returns the count left. With none held, returns 0 and *wasHeld is false.
  ULONG Drop(bool* wasHeld = nullptr) noexcept {
    ULONG n = refs_.load(std::memory_order_relaxed);
    while (n != 0)
      if (refs_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
        if (wasHeld) *wasHeld = true;
        return n - 1;
      }
    if (wasHeld) *wasHeld = false;
    return 0;
  }
  // Drops one reference unless it is the last; returns the count left, or 0 (nothing dropped) when
  // one or none was held. The counterpart of AddIfHeld for objects that lock around the last one.
  ULONG DropIfNotLast() noexcept {
    ULONG n = refs_.load(std::memory_order_relaxed);
    while (n > 1)
      if (refs_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return n - 1;
    return 0;
  }
  ULONG Count() const noexcept { return refs_.load(std::memory_order_acquire); }

 private:
  std::atomic<ULONG> refs_;
};

// One interface an object answers: its id and the pointer handed out for it.
struct OrvInterfaceEntry {
  const IID* iid;
  void* pointer;
};

// Answers a QueryInterface: E_POINTER without somewhere to write; otherwise the pointer of the first
// entry whose id matches (a null pointer means the object does not offer it now) with one reference
// added through self, or E_NOINTERFACE with *object cleared.
inline HRESULT OrvQueryInterface(IUnknown* self, REFIID riid, void** object,
                                 std::initializer_list<OrvInterfaceEntry> entries) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const OrvInterfaceEntry& e : entries)
    if (*e.iid == riid) {
      if (!e.pointer) return E_NOINTERFACE;
      self->AddRef();
      *object = e.pointer;
      return S_OK;
    }
  return E_NOINTERFACE;
}

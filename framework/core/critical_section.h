// QV::CCriticalSection, the one lock class of the engine (scene lock, WorldLock, device lock, every
// handle table), and its scoped guard. The section is recursive: the thread that holds it may enter
// again and its TryEnter succeeds. Any thread may use it; the owner of the object decides its life.
#pragma once

#include "platform/win32_kernel.h"

namespace QV {

class CCriticalSection {
 public:
  CCriticalSection() { InitializeCriticalSection(&section_); }
  virtual ~CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }
  bool TryEnter() { return TryEnterCriticalSection(&section_) != FALSE; }
  // For callers that use the Win32 calls on the section directly.
  CRITICAL_SECTION* GetSection() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

// Enters the section for the guard's lifetime; leaves it also when an exception passes.
class ScopedLock {
 public:
  explicit ScopedLock(CCriticalSection* section) : section_(section) { section_->Enter(); }
  explicit ScopedLock(CCriticalSection& section) : ScopedLock(&section) {}
  ~ScopedLock() { UnlockCriticalSection(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  void UnlockCriticalSection() { section_->Leave(); }
  CCriticalSection* section_;
};

}  // namespace QV

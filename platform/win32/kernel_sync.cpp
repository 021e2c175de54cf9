// Critical sections, events and the waits on events and threads.
#include <mutex>
#include <vector>

#include "platform/win32/kernel_object.h"

// Builds critical sections on a recursive mutex, and events and waits on one shared lock and
// condition variable. A wait first resolves its handles to counted references, then tests the
// objects under WaitLock and sleeps on WaitChanged until a test succeeds or time runs out.
// SetEvent changes the state under the same lock and then wakes the waiters, which test again for
// themselves. A critical section must be initialised before it is entered, and left as many times
// as it was entered.
struct OrvCriticalSectionImpl {
  std::recursive_mutex mutex;
};

void InitializeCriticalSection(LPCRITICAL_SECTION section) { section->impl = new OrvCriticalSectionImpl; }

// Clearing the pointer makes a repeated delete harmless. No thread may hold or be waiting for the
// section at this point.
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete section->impl;
  section->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { section->impl->mutex.lock(); }
void LeaveCriticalSection(LPCRITICAL_SECTION section) { section->impl->mutex.unlock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return section->impl->mutex.try_lock() ? TRUE : FALSE; }

namespace {

using orv::kernel::WaitChanged;
using orv::kernel::WaitLock;

struct EventObject : orv::kernel::Waitable {
  EventObject(bool manual, bool initial) : Waitable(Kind::Event), manualReset(manual), signalled(initial) {}
  bool IsSignalled() const override { return signalled; }
  void Consume() override {
    // An auto-reset event lets one wait through per signal; a manual one stays signalled until
    // ResetEvent.
    if (!manualReset) signalled = false;
  }
  const bool manualReset;
  bool signalled;  // guarded by WaitLock
};

// Resolves every handle to a waitable object, or fails the whole wait.
bool LookupWaitables(DWORD count, const HANDLE* handles, std::vector<orv::kernel::Ref>& refs) {
  // The references in refs keep the objects alive for the whole wait, even if another thread
  // closes a handle meanwhile. Handles of other kinds, such as a mutex, fail the call.
  for (DWORD i = 0; i < count; ++i) {
    auto ref = orv::kernel::Lookup(handles[i], HANDLE__::Kind::Event);
    if (!ref) ref = orv::kernel::Lookup(handles[i], HANDLE__::Kind::Thread);
    if (!ref) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    refs.push_back(std::move(ref));
  }
  return true;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  return orv::kernel::Register(new EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto ref = orv::kernel::Lookup(event, HANDLE__::Kind::Event);
  if (!ref) return FALSE;
  {
    std::lock_guard<std::mutex> guard(WaitLock());
    ref.as<EventObject>()->signalled = true;
  }
  // Waits on different objects share this condition variable, so waking a single thread could pick
  // one that waits for something else.
  WaitChanged().notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto ref = orv::kernel::Lookup(event, HANDLE__::Kind::Event);
  if (!ref) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  ref.as<EventObject>()->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<orv::kernel::Ref> refs;
  if (!LookupWaitables(count, handles, refs)) return WAIT_FAILED;
  auto object = [&](DWORD i) { return refs[i].as<orv::kernel::Waitable>(); };

  // Returns the index that satisfies the wait (consuming what it takes), or -1.
  auto tryWait = [&]() -> long {
    if (waitAll) {
      // Nothing is consumed until all objects are signalled, so a failed attempt leaves auto-reset
      // events as they were.
      for (DWORD i = 0; i < count; ++i)
        if (!object(i)->IsSignalled()) return -1;
      for (DWORD i = 0; i < count; ++i) object(i)->Consume();
      return 0;
    }
    // The lowest signalled index wins: with handles 1 and 2 of three signalled, the result is
    // WAIT_OBJECT_0 + 1 and handle 2 keeps its signal.
    for (DWORD i = 0; i < count; ++i) {
      if (object(i)->IsSignalled()) {
        object(i)->Consume();
        return static_cast<long>(i);
      }
    }
    return -1;
  };

  std::unique_lock<std::mutex> lock(WaitLock());
  long hit = tryWait();
  // A timeout of zero is a poll: the single test above decides and the thread does not sleep.
  if (hit < 0 && milliseconds != 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while ((hit = tryWait()) < 0) {
      if (milliseconds == INFINITE) {
        WaitChanged().wait(lock);
      } else if (WaitChanged().wait_until(lock, deadline) == std::cv_status::timeout) {
        // A signal may have arrived just as the time ran out, so the objects get one last test.
        hit = tryWait();
        break;
      }
    }
  }
  return hit < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(hit);
}

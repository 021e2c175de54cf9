// Threads on std::thread: exit codes, suspended starts, remembered priorities, thread ids, Sleep.
#include <atomic>
#include <system_error>
#include <thread>

#include "platform/win32/kernel_object.h"

namespace orv::kernel {

namespace {

// Runs Win32-style threads on detached std::threads, with a reference-counted ThreadObject
// carrying the id, suspend count, exit code and remembered priority. StartThread creates the
// object, and the new thread waits at a gate until its suspend count is zero, runs the routine,
// publishes the result under WaitLock and wakes the waiters. Thread-local variables tell a running
// thread its own id and object. Ids start at 1, which leaves 0 to mean that none has been given
// yet.
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;
thread_local ThreadObject* currentThread = nullptr;
thread_local int foreignPriority = THREAD_PRIORITY_NORMAL;  // threads we did not start

DWORD NewThreadId() { return nextThreadId.fetch_add(1); }

HANDLE StartThread(DWORD (*start)(void*), void* parameter, DWORD flags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new ThreadObject;
  object->id = NewThreadId();
  object->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  // Taken before the thread exists, because it may finish and release its reference before
  // Register below runs. The creator's reference then still keeps the object alive.
  Retain(object);  // the thread's own reference
  try {
    std::thread([object, start, parameter] {
      currentThreadId = object->id;
      currentThread = object;
      {
        std::unique_lock<std::mutex> lock(WaitLock());
        // A suspended start is held here, before the routine has run at all; ResumeThread lowers
        // the count and wakes this wait.
        WaitChanged().wait(lock, [object] { return object->suspendCount == 0; });
      }
      const DWORD code = start(parameter);
      {
        // The exit code and the flag change under one lock, so a waiter that sees the thread
        // finished also finds its final code.
        std::lock_guard<std::mutex> guard(WaitLock());
        object->exitCode = code;
        object->finished = true;
      }
      WaitChanged().notify_all();
      // Cleared first, since the release may destroy the object.
      currentThread = nullptr;
      Release(object);
    }).detach();
  } catch (const std::system_error&) {
    // The lambda did not run, so both the thread's reference and the creator's are given back
    // here.
    Release(object);
    Release(object);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = object->id;
  return Register(object);
}

}  // namespace

ThreadObject* CurrentThreadObject() { return currentThread; }

}  // namespace orv::kernel

using orv::kernel::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  return orv::kernel::StartThread(start, parameter, flags, threadId);
}

namespace {
// Carries a routine with the C runtime's signature through StartThread, which takes a
// DWORD-returning one. The new thread owns the record once it has started.
struct CrtStart {
  unsigned (*start)(void*);
  void* argument;
};
DWORD RunCrtStart(void* p) {
  // Copied so that the heap record can be freed before the routine runs, not after it.
  CrtStart s = *static_cast<CrtStart*>(p);
  delete static_cast<CrtStart*>(p);
  return s.start(s.argument);
}
}  // namespace

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned flags,
                         unsigned* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* s = new CrtStart{start, argument};
  DWORD id = 0;
  HANDLE h = orv::kernel::StartThread(RunCrtStart, s, flags, &id);
  if (!h) {
    // No thread took the record over, so it still belongs to this call.
    delete s;
    return 0;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(h);
}

// Returns the count before the change: a thread created suspended gives 1 and starts, one already
// running gives 0 and is left alone.
DWORD ResumeThread(HANDLE thread) {
  auto ref = orv::kernel::Lookup(thread, HANDLE__::Kind::Thread);
  if (!ref) return static_cast<DWORD>(-1);
  DWORD previous;
  {
    std::lock_guard<std::mutex> guard(orv::kernel::WaitLock());
    auto* t = ref.as<ThreadObject>();
    previous = t->suspendCount;
    if (t->suspendCount > 0) --t->suspendCount;
  }
  orv::kernel::WaitChanged().notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto ref = orv::kernel::Lookup(thread, HANDLE__::Kind::Thread);
  // A failed Lookup has set its own error, so the parameter error is reserved for a null exitCode.
  // Until the thread ends, the code read is STILL_ACTIVE.
  if (!ref || !exitCode) {
    if (ref) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(orv::kernel::WaitLock());
  *exitCode = ref.as<ThreadObject>()->exitCode;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  // A thread not started here has no ThreadObject to hold the value, so it goes into a
  // thread-local variable. In both cases the priority is remembered and not passed to the
  // scheduler.
  if (thread == GetCurrentThread() && !orv::kernel::CurrentThreadObject()) {
    orv::kernel::foreignPriority = priority;
    return TRUE;
  }
  auto ref = orv::kernel::Lookup(thread, HANDLE__::Kind::Thread);
  if (!ref) return FALSE;
  ref.as<ThreadObject>()->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread == GetCurrentThread() && !orv::kernel::CurrentThreadObject()) return orv::kernel::foreignPriority;
  auto ref = orv::kernel::Lookup(thread, HANDLE__::Kind::Thread);
  if (!ref) return THREAD_PRIORITY_ERROR_RETURN;
  return ref.as<ThreadObject>()->priority;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

// A thread from elsewhere, such as the main one, draws its id on the first call and keeps it;
// started threads had theirs set before their routine ran.
DWORD GetCurrentThreadId() {
  if (orv::kernel::currentThreadId == 0) orv::kernel::currentThreadId = orv::kernel::NewThreadId();
  return orv::kernel::currentThreadId;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

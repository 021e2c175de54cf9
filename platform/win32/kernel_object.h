// Kernel objects behind HANDLE values, shared by the kernel stand-in's files (not a public header).
// A handle is live from its creation until CloseHandle; every call looks it up in the registry and
// holds a reference while it works, so a handle closed by another thread never dangles.
// The registry has its own lock; the signalled state of every waitable object is guarded by WaitLock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/win32_kernel.h"

struct HANDLE__ {
  enum class Kind { File, Event, Thread, Mutex, Find };
  explicit HANDLE__(Kind k) : kind(k) {}
  virtual ~HANDLE__() = default;
  HANDLE__(const HANDLE__&) = delete;
  HANDLE__& operator=(const HANDLE__&) = delete;

  const Kind kind;
  std::atomic<int> refs{1};
};

namespace orv::kernel {

// Adds a new object (holding its one creator's reference) to the live handles and returns its
// handle value.
HANDLE Register(HANDLE__* object);
void Retain(HANDLE__* object);
void Release(HANDLE__* object);

// A counted reference to a live handle of the wanted kind; empty (with ERROR_INVALID_HANDLE set)
// when the handle is not live or of another kind.
class Ref {
 public:
  Ref() = default;
  explicit Ref(HANDLE__* object) : object_(object) {}
  Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      if (object_) Release(object_);
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~Ref() {
    if (object_) Release(object_);
  }
  explicit operator bool() const { return object_ != nullptr; }
  HANDLE__* get() const { return object_; }
  template <class T>
  T* as() const {
    return static_cast<T*>(object_);
  }

 private:
  HANDLE__* object_ = nullptr;
};
Ref Lookup(HANDLE handle, HANDLE__::Kind kind);

// Objects a wait can be satisfied by. IsSignalled and Consume run under WaitLock().
struct Waitable : HANDLE__ {
  using HANDLE__::HANDLE__;
  virtual bool IsSignalled() const = 0;
  virtual void Consume() {}  // what a satisfied wait does to the object (an auto-reset event resets)
};
std::mutex& WaitLock();
std::condition_variable& WaitChanged();  // notified whenever an object becomes signalled

// A thread started through CreateThread: signalled once it has ended.
struct ThreadObject : Waitable {
  ThreadObject() : Waitable(Kind::Thread) {}
  bool IsSignalled() const override { return finished; }

  DWORD id = 0;
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  // Guarded by WaitLock.
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD suspendCount = 0;
};
ThreadObject* CurrentThreadObject();  // null for threads not started through CreateThread

}  // namespace orv::kernel

// The registry of live kernel handles, CloseHandle and the per-thread last error.
#include <unordered_map>

#include "platform/hooks/kernel.h"
#include "platform/win32/kernel_object.h"

namespace orv::kernel {
namespace {

// Handle values are numbers that are never reused, not object addresses, so that a handle kept
// after its CloseHandle cannot reach an object created later at the same address.
struct Registry {
  std::mutex lock;
  std::unordered_map<HANDLE, HANDLE__*> live;
  uintptr_t next = 0x1000;
};

Registry& GetRegistry() {
  // Never destroyed: threads may still close handles while static destructors run.
  static Registry* registry = new Registry;
  return *registry;
}

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

HANDLE Register(HANDLE__* object) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.next += 4;
  HANDLE handle = reinterpret_cast<HANDLE>(r.next);
  r.live.emplace(handle, object);
  return handle;
}

void Retain(HANDLE__* object) { object->refs.fetch_add(1, std::memory_order_relaxed); }

void Release(HANDLE__* object) {
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

Ref Lookup(HANDLE handle, HANDLE__::Kind kind) {
  if (handle == GetCurrentThread() && kind == HANDLE__::Kind::Thread) {
    HANDLE__* self = CurrentThreadObject();
    if (self) {
      Retain(self);
      return Ref(self);
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return Ref();
  }
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.live.find(handle);
  if (it == r.live.end() || it->second->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Ref();
  }
  Retain(it->second);
  return Ref(it->second);
}

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::condition_variable& WaitChanged() {
  static std::condition_variable* changed = new std::condition_variable;
  return *changed;
}

}  // namespace orv::kernel

DWORD GetLastError() { return orv::kernel::lastError; }
void SetLastError(DWORD error) { orv::kernel::lastError = error; }

BOOL CloseHandle(HANDLE handle) {
  auto& r = orv::kernel::GetRegistry();
  HANDLE__* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.live.find(handle);
    if (it == r.live.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = it->second;
    r.live.erase(it);
  }
  orv::kernel::Release(object);
  return TRUE;
}

std::size_t OrvOpenKernelHandles() {
  orv::kernel::Registry& r = orv::kernel::GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.live.size();
}

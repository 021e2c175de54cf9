// CWorkerThread: the one skeleton of the engine's worker threads: the thread record, its
// auto-reset wake event and the running flag its loop tests. Start makes the event before the
// thread exists, so a wake that comes before the thread waits is kept; a stop clears the flag,
// wakes the thread and joins it, and the loop finishes what it is doing first. The owner starts and
// stops it from one thread at a time; Wake, Wait and Running may be called from any thread.
#pragma once

#include <atomic>

#include "framework/core/thread_record.h"
#include "platform/win32.h"

class CWorkerThread {
 public:
  using Loop = void (*)(void* context);

  CWorkerThread() = default;
  // Stops a thread still running and closes the event.
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Stops any thread it still runs, makes the wake event (or clears a wake left from before), sets
  // the running flag and runs loop(context) on a new thread at the given priority; true when the
  // thread was created. The loop returns once Running() is false.
  bool Start(Loop loop, void* context, int priority = THREAD_PRIORITY_NORMAL);
  // Clears the running flag and wakes the thread; it does not wait. Several workers that share one
  // stop are all asked before any is joined.
  void RequestStop();
  // Waits for the thread's end (after RequestStop); nothing when no thread runs.
  void Join();
  void Stop() {
    RequestStop();
    Join();
  }

  // Sets the wake event; a wake before Start made the event does nothing.
  void Wake();
  // The worker's wait: until woken or the timeout (INFINITE for none); WAIT_OBJECT_0 when woken.
  DWORD Wait(DWORD milliseconds);
  bool Running() const { return running_.load(); }
  HANDLE Handle() const { return record_.handle; }

 private:
  static DWORD WINAPI Entry(LPVOID self);

  ThreadRecord record_{};
  std::atomic<HANDLE> wake_{nullptr};
  std::atomic<bool> running_{false};
  Loop loop_ = nullptr;
  void* context_ = nullptr;
};

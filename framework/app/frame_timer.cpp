// The frame clock thread and its event list.
#include "framework/app/frame_timer.h"

#include <algorithm>

#include "platform/hooks/user.h"

FrameTimer::FrameTimer() {
  timeBeginPeriod(1);
  wakeReady_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  lastTick_ = OrvVirtualClockNow();
  StartThread(thread_, &FrameTimer::ThreadMain, this);
  SetThreadPriority(thread_.handle, THREAD_PRIORITY_TIME_CRITICAL);
}

FrameTimer::~FrameTimer() {
  running_ = false;
  // The clock may not have made its wake event yet; once it has, waking it ends its wait now.
  WaitForSingleObject(wakeReady_, INFINITE);
  Wake();
  StopThread(thread_);
  CloseHandle(wakeReady_);
  QV::ScopedLock guard(lock_);
  for (HANDLE e : events_) {
    SetEvent(e);
    CloseHandle(e);
  }
  events_.clear();
}

DWORD WINAPI FrameTimer::ThreadMain(LPVOID self) {
  static_cast<FrameTimer*>(self)->Run();
  return 0;
}

void FrameTimer::Run() {
  wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetEvent(wakeReady_);
  while (running_) {
    bool woken = WaitInterval();
    QV::ScopedLock guard(lock_);
    if (OrvVirtualClockEnabled()) {
      DWORD now = OrvVirtualClockNow();
      DWORD last = lastTick_;
      // A tick restarts the interval: at once when woken, else on the latest whole interval, so
      // that a clock moved on by several intervals ticks once, as missed ticks merge in an event.
      lastTick_ = woken || static_cast<int32_t>(now - last) < 0 ? now : last + (now - last) / interval_ * interval_;
    }
    for (HANDLE e : events_) SetEvent(e);
  }
  HANDLE wake = wake_.exchange(nullptr);
  CloseHandle(wake);
}

bool FrameTimer::WaitInterval() {
  if (!OrvVirtualClockEnabled()) return WaitForSingleObject(wake_, interval_) == WAIT_OBJECT_0;
  // On the virtual clock the interval passes when the clock has moved far enough; polling the
  // wake event each millisecond keeps a Wake as prompt as on the wall clock. The lock is not
  // taken here, so that the game thread's try of it only meets a tick in progress.
  for (;;) {
    if (WaitForSingleObject(wake_, 1) == WAIT_OBJECT_0) return true;
    if (!running_ || !OrvVirtualClockEnabled()) return false;
    DWORD elapsed = OrvVirtualClockNow() - lastTick_;
    if (static_cast<int32_t>(elapsed) < 0 || elapsed >= interval_) return false;
  }
}

HANDLE FrameTimer::RegisterEvent() {
  QV::ScopedLock guard(lock_);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  events_.push_back(e);
  return e;
}

BOOL FrameTimer::UnregisterEvent(HANDLE event) {
  QV::ScopedLock guard(lock_);
  auto it = std::find(events_.begin(), events_.end(), event);
  if (it == events_.end()) return FALSE;
  SetEvent(event);
  BOOL closed = CloseHandle(event);
  events_.erase(it);
  return closed;
}

void FrameTimer::Wake() {
  if (HANDLE wake = wake_.load()) SetEvent(wake);
}

void FrameTimer::WaitForTick(HANDLE event) {
  // A busy lock means a tick is being delivered: the pass goes on without waiting. On the virtual
  // clock the lock is waited for instead, so that runs do not depend on how the threads interleave.
  if (OrvVirtualClockEnabled()) {
    lock_.Enter();
  } else if (!lock_.TryEnter()) {
    return;
  }
  bool found = std::find(events_.begin(), events_.end(), event) != events_.end();
  if (found && OrvVirtualClockEnabled()) {
    // A tick already delivered is taken at once; otherwise the virtual clock moves on to the next
    // tick, which the clock thread then delivers.
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
      lock_.Leave();
      return;
    }
    OrvAdvanceVirtualClockTo(lastTick_ + interval_);
  }
  lock_.Leave();
  if (found) WaitForSingleObject(event, INFINITE);
}

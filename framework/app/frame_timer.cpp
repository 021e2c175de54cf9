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
  // The clock may not have made its wake event yet; once it has, setting it ends its wait now.
  WaitForSingleObject(wakeReady_, INFINITE);
  if (HANDLE wake = wake_.load()) SetEvent(wake);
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
    if (OrvVirtualClockEnabled()) {
      // Ticks on the virtual clock are a function of its time: due ones are delivered here and,
      // at the same instants, by the game thread's own calls, so no interleaving changes a run.
      WaitForSingleObject(wake_, 1);
      QV::ScopedLock guard(lock_);
      DeliverDueTicksLocked();
      continue;
    }
    WaitForSingleObject(wake_, interval_);  // timed out or woken: tick either way
    QV::ScopedLock guard(lock_);
    for (HANDLE e : events_) SetEvent(e);
  }
  HANDLE wake = wake_.exchange(nullptr);
  CloseHandle(wake);
}

void FrameTimer::TickLocked(DWORD at) {
  lastTick_ = at;
  for (HANDLE e : events_) SetEvent(e);
}

void FrameTimer::DeliverDueTicksLocked() {
  DWORD now = OrvVirtualClockNow();
  DWORD elapsed = now - lastTick_;
  if (static_cast<int32_t>(elapsed) < 0) {
    TickLocked(now);  // the clock was set back: start the grid again
  } else if (elapsed >= interval_) {
    // Several intervals at once tick once, as missed ticks merge in an auto-reset event.
    TickLocked(lastTick_ + elapsed / interval_ * interval_);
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
  if (OrvVirtualClockEnabled()) {
    QV::ScopedLock guard(lock_);
    TickLocked(OrvVirtualClockNow());
    return;
  }
  if (HANDLE wake = wake_.load()) SetEvent(wake);
}

void FrameTimer::WaitForTick(HANDLE event) {
  // A busy lock means a tick is being delivered, which leaves the event set: wait for it, but never
  // longer than one interval, so that a clock thread held up while it delivers (threads here have no
  // priorities) neither stalls the game nor lets it run pass after pass unpaced. On the virtual
  // clock the lock is waited for instead, so that runs do not depend on how the threads interleave.
  if (OrvVirtualClockEnabled()) {
    lock_.Enter();
  } else if (!lock_.TryEnter()) {
    WaitForSingleObject(event, interval_);
    return;
  }
  bool found = std::find(events_.begin(), events_.end(), event) != events_.end();
  if (found && OrvVirtualClockEnabled()) {
    // A tick already due is taken at once; otherwise the virtual clock moves on to the next one.
    DeliverDueTicksLocked();
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
      lock_.Leave();
      return;
    }
    OrvAdvanceVirtualClockTo(lastTick_ + interval_);
    DeliverDueTicksLocked();
  }
  lock_.Leave();
  if (found) WaitForSingleObject(event, INFINITE);
}

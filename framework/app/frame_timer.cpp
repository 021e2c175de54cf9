// The frame clock thread and its event list.
#include "framework/app/frame_timer.h"

#include <algorithm>

#include "platform/frame_clock.h"

FrameTimer::FrameTimer() {
  timeBeginPeriod(1);
  wakeReady_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  lastTick_ = OrvFrameClock().Now();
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
    // Ticks are a function of the clock's time: due ones are delivered here and, at the same
    // instants, by the waiting passes' own calls, so on a stepped clock no interleaving changes a
    // run. A wake (Wake ticked already) makes the thread count its sleep from the new tick.
    IFrameClock& clock = OrvFrameClock();
    WaitForSingleObject(wake_, clock.SleepLimit(UntilNextTick(clock.Now())));
    QV::ScopedLock guard(lock_);
    DeliverDueTicksLocked();
  }
  HANDLE wake = wake_.exchange(nullptr);
  CloseHandle(wake);
}

void FrameTimer::TickLocked(DWORD at) {
  lastTick_ = at;
  for (HANDLE e : events_) SetEvent(e);
}

DWORD FrameTimer::UntilNextTick(DWORD now) const {
  const DWORD elapsed = now - lastTick_;
  if (static_cast<int32_t>(elapsed) < 0 || elapsed >= interval_) return 0;
  return interval_ - elapsed;
}

void FrameTimer::DeliverDueTicksLocked() {
  DWORD now = OrvFrameClock().Now();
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
  {
    QV::ScopedLock guard(lock_);
    TickLocked(OrvFrameClock().Now());
  }
  if (HANDLE wake = wake_.load()) SetEvent(wake);
}

void FrameTimer::WaitForTick(HANDLE event) {
  // A busy lock means a tick is being delivered, which leaves the event set: wait for it, but never
  // longer than one interval, so that a clock thread held up while it delivers (threads here have no
  // priorities) neither stalls the game nor lets it run pass after pass unpaced. On a stepped clock
  // the lock is waited for instead, so that runs do not depend on how the threads interleave.
  IFrameClock& clock = OrvFrameClock();
  if (clock.Stepped()) {
    lock_.Enter();
  } else if (!lock_.TryEnter()) {
    WaitForSingleObject(event, interval_);
    return;
  }
  bool found = std::find(events_.begin(), events_.end(), event) != events_.end();
  if (found && clock.Stepped()) {
    // A tick already due is taken at once; otherwise the stepped clock moves on to the next one.
    DeliverDueTicksLocked();
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
      lock_.Leave();
      return;
    }
    clock.StepTo(lastTick_ + interval_);
    DeliverDueTicksLocked();
  }
  lock_.Leave();
  if (found) WaitForSingleObject(event, INFINITE);
}

// FrameTimer: the frame clock. Its thread sets every registered auto-reset event once per 16 ms
// interval, or at once when woken; the game thread waits on its own event between passes.
// The timer owns the events it hands out. The lock guards the event list; the clock holds it only
// while it sets the events, and WaitForTick only tries it. Any thread may call every method.
// Time comes from the platform's frame clock; ticks fall on a grid of intervals from the last one.
// On a stepped clock (the virtual clock) a waiting pass moves it to the next tick. Wake ticks on the
// caller's thread.
#pragma once

#include <atomic>
#include <vector>

#include "framework/core/thread_record.h"
#include "framework/core/critical_section.h"
#include "platform/win32.h"

class FrameTimer {
 public:
  static constexpr DWORD kInterval = 16;

  // Starts the clock thread (timeBeginPeriod(1), time-critical priority).
  FrameTimer();
  // Stops the clock thread, then sets and closes every event still registered.
  ~FrameTimer();
  FrameTimer(const FrameTimer&) = delete;
  FrameTimer& operator=(const FrameTimer&) = delete;

  // A new auto-reset event, first set at the next tick; give it back with UnregisterEvent.
  HANDLE RegisterEvent();
  // Sets the event (releasing a waiter), closes it and forgets it; FALSE when it is not registered.
  BOOL UnregisterEvent(HANDLE event);
  // Ticks at once; the next interval starts from this tick.
  void Wake();
  // Waits for the next tick on a registered event; returns at once when the lock is busy (on the
  // wall clock) or the event is not registered.
  void WaitForTick(HANDLE event);

  DWORD Interval() const { return interval_; }

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void Run();
  // A tick at the given time; the tick that is due, if any; ms until the next one is due.
  void TickLocked(DWORD at);
  void DeliverDueTicksLocked();
  DWORD UntilNextTick(DWORD now) const;

  QV::CCriticalSection lock_;
  ThreadRecord thread_;
  const DWORD interval_ = kInterval;
  std::vector<HANDLE> events_;
  std::atomic<bool> running_{true};
  std::atomic<HANDLE> wake_{nullptr};
  // Set by the clock thread before it starts waiting, so that Wake never misses its event.
  HANDLE wakeReady_ = nullptr;
  // Clock time of the last tick (written under the lock).
  std::atomic<DWORD> lastTick_{0};
};

// The process's frame clock, built by static construction before WinMain.
extern FrameTimer g_FrameTimer;

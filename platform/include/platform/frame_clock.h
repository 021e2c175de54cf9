// The clock a frame timer paces itself by, as the platform runs it: the wall clock, whose time runs
// by itself, or the virtual clock (ORV_VIRTUAL_CLOCK=1, or a test), whose time moves only when
// someone moves it, so that ticks are a function of its time and waiters step it. The platform
// answers with the clock in force at each call; any thread may call it.
#pragma once

#include "platform/win32_types.h"

class IFrameClock {
 public:
  // Milliseconds now (what timeGetTime reports).
  virtual DWORD Now() = 0;
  // How long a clock thread may sleep when the next tick is due in untilDue ms: all of it on the
  // wall clock; at most 1 ms on a stepped clock, which anyone may move meanwhile.
  virtual DWORD SleepLimit(DWORD untilDue) = 0;
  // True when time moves only when asked: waiters then wait for each other rather than skip, so
  // that runs do not depend on how threads interleave.
  virtual bool Stepped() = 0;
  // Moves a stepped clock forward to ms (never back, wrap-around aware); nothing on the wall clock.
  virtual void StepTo(DWORD ms) = 0;

 protected:
  ~IFrameClock() = default;
};

IFrameClock& OrvFrameClock();

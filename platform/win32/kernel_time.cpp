// Wall-clock time in milliseconds from the monotonic clock. The resolution requests are accepted:
// the clock already has better than millisecond resolution.
#include <time.h>

#include "platform/hooks/user.h"
#include "platform/win32_kernel.h"

namespace {
uint64_t MonotonicMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
}  // namespace

// Counts from the machine's start, as the original does, so that 0 is not a time the engine meets.
// With ORV_VIRTUAL_CLOCK=1 it reads the virtual clock, which moves only by exact steps.
DWORD timeGetTime() {
  if (OrvVirtualClockEnabled()) return OrvVirtualClockNow();
  return static_cast<DWORD>(MonotonicMilliseconds());
}

MMRESULT timeBeginPeriod(UINT) { return TIMERR_NOERROR; }
MMRESULT timeEndPeriod(UINT) { return TIMERR_NOERROR; }
DWORD GetTickCount() { return timeGetTime(); }

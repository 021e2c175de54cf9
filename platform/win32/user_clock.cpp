// The virtual clock behind ORV_VIRTUAL_CLOCK, the wall clock it stands in for, and the two as the
// frame clocks a frame timer paces itself by.
#include <atomic>
#include <time.h>
#include <cstdlib>
#include <cstring>

#include "platform/frame_clock.h"
#include "platform/hooks/user.h"

namespace {

// Supplies time in milliseconds from either the monotonic clock or a virtual clock that moves when
// told to. The virtual clock is one shared object of two atomics, switched on at first use by
// ORV_VIRTUAL_CLOCK=1 or later by a setter. OrvFrameClock wraps the two sources in a common
// interface, so a frame timer can sleep on one and step the other.
constexpr DWORD kVirtualStartMs = 100000;

struct VirtualClock {
  std::atomic<bool> enabled;
  std::atomic<DWORD> now{kVirtualStartMs};
  VirtualClock() {
    const char* v = std::getenv("ORV_VIRTUAL_CLOCK");
    enabled = v && std::strcmp(v, "1") == 0;
  }
};

VirtualClock& Clock() {
  static VirtualClock clock;
  return clock;
}

}  // namespace

bool OrvVirtualClockEnabled() { return Clock().enabled.load(std::memory_order_acquire); }

void OrvSetVirtualClockEnabled(bool enabled) { Clock().enabled.store(enabled, std::memory_order_release); }

DWORD OrvVirtualClockNow() { return Clock().now.load(std::memory_order_acquire); }

void OrvSetVirtualClock(DWORD ms) { Clock().now.store(ms, std::memory_order_release); }

void OrvAdvanceVirtualClock(DWORD ms) { Clock().now.fetch_add(ms, std::memory_order_acq_rel); }

// Moves the clock forward and not back, even with several threads calling. From 0xFFFFFFF0 to 0x10
// the difference is 32, so the step is taken across the wrap; an earlier or equal ms changes
// nothing. A failed exchange reloads cur, and the test runs again on the new value.
void OrvAdvanceVirtualClockTo(DWORD ms) {
  DWORD cur = Clock().now.load(std::memory_order_acquire);
  // Signed difference: "ms is ahead of cur" holds across the 32-bit wrap.
  while (static_cast<int32_t>(ms - cur) > 0 && !Clock().now.compare_exchange_weak(cur, ms, std::memory_order_acq_rel)) {
  }
}

DWORD OrvPlatformTimeMs() {
  if (OrvVirtualClockEnabled()) return OrvVirtualClockNow();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
                            static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull);
}

namespace {

class WallFrameClock : public IFrameClock {
 public:
  DWORD Now() override { return OrvPlatformTimeMs(); }
  DWORD SleepLimit(DWORD untilDue) override { return untilDue; }
  bool Stepped() override { return false; }
  void StepTo(DWORD) override {}
};

class VirtualFrameClock : public IFrameClock {
 public:
  DWORD Now() override { return OrvVirtualClockNow(); }
  // Caps a sleep at one millisecond, because real time passing does not bring the virtual due time
  // nearer.
  DWORD SleepLimit(DWORD untilDue) override { return untilDue < 1 ? untilDue : 1; }
  bool Stepped() override { return true; }
  void StepTo(DWORD ms) override { OrvAdvanceVirtualClockTo(ms); }
};

}  // namespace

IFrameClock& OrvFrameClock() {
  static WallFrameClock wall;
  static VirtualFrameClock stepped;
  // Chosen on each call, so a change of mode shows at the next call, while a reference kept from
  // before still names the old clock object.
  if (OrvVirtualClockEnabled()) return stepped;
  return wall;
}

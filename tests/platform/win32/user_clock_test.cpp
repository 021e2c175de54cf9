// The virtual clock that headless runs and pacing tests use, and the frame clock the platform hands
// a frame timer: the virtual one while it is on, stepped by its waiters; else the wall clock.
#include <gtest/gtest.h>

#include "platform/frame_clock.h"
#include "platform/hooks/user.h"
#include "platform/win32.h"

namespace {

TEST(VirtualClock, MovesOnlyWhenToldAndNeverBackwardAcrossTheWrap) {
  OrvSetVirtualClockEnabled(true);
  OrvSetVirtualClock(0xFFFFFFF0u);
  EXPECT_EQ(OrvPlatformTimeMs(), 0xFFFFFFF0u);
  OrvAdvanceVirtualClockTo(0x10);  // ahead across the wrap
  EXPECT_EQ(OrvVirtualClockNow(), 0x10u);
  OrvAdvanceVirtualClockTo(0xFFFFFFF8u);  // behind: unchanged
  EXPECT_EQ(OrvVirtualClockNow(), 0x10u);
  OrvAdvanceVirtualClock(16);
  EXPECT_EQ(OrvVirtualClockNow(), 0x20u);
  OrvSetVirtualClockEnabled(false);
}

TEST(FrameClock, FollowsTheVirtualClockSwitch) {
  OrvSetVirtualClockEnabled(true);
  OrvSetVirtualClock(5000);
  IFrameClock& stepped = OrvFrameClock();
  EXPECT_TRUE(stepped.Stepped());
  EXPECT_EQ(stepped.Now(), 5000u);
  stepped.StepTo(5016);
  EXPECT_EQ(timeGetTime(), 5016u);
  stepped.StepTo(5000);  // never back
  EXPECT_EQ(timeGetTime(), 5016u);
  EXPECT_EQ(stepped.SleepLimit(16), 1u) << "anyone may move it meanwhile";
  EXPECT_EQ(stepped.SleepLimit(0), 0u);

  OrvSetVirtualClockEnabled(false);
  IFrameClock& wall = OrvFrameClock();
  EXPECT_FALSE(wall.Stepped());
  const DWORD before = wall.Now();
  wall.StepTo(before + 100000);  // wall time is not moved
  EXPECT_LT(timeGetTime() - before, 100000u);
  EXPECT_EQ(wall.SleepLimit(16), 16u);
  EXPECT_EQ(OrvVirtualClockNow(), 5016u);
}

}  // namespace

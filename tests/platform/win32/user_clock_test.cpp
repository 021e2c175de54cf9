// The virtual clock that headless runs and pacing tests use.
#include <gtest/gtest.h>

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

}  // namespace

// The frame clock: registration rules, ticks, Wake, and the virtual-clock stepping.
#include "framework/app/frame_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/hooks/user.h"

namespace {

TEST(FrameTimer, UnregisterFindsOnlyRegisteredEventsOnce) {
  FrameTimer timer;
  HANDLE a = timer.RegisterEvent();
  HANDLE b = timer.RegisterEvent();
  HANDLE foreign = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(timer.UnregisterEvent(foreign));
  EXPECT_FALSE(timer.UnregisterEvent(nullptr));
  EXPECT_TRUE(timer.UnregisterEvent(a));
  EXPECT_FALSE(timer.UnregisterEvent(a));  // twice
  EXPECT_TRUE(timer.UnregisterEvent(b));
  CloseHandle(foreign);
}

TEST(FrameTimer, TicksReachEveryRegisteredEventAndWaitForTickOnUnknownEventReturnsAtOnce) {
  FrameTimer timer;
  HANDLE a = timer.RegisterEvent();
  HANDLE b = timer.RegisterEvent();
  EXPECT_EQ(WaitForSingleObject(a, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 1000), WAIT_OBJECT_0);
  HANDLE foreign = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD t0 = timeGetTime();
  timer.WaitForTick(foreign);  // nothing sets it: a wait would never end
  EXPECT_LT(timeGetTime() - t0, 100u);
  CloseHandle(foreign);
  timer.UnregisterEvent(a);
  timer.UnregisterEvent(b);
}

TEST(FrameTimer, WakeTicksAtOnce) {
  FrameTimer timer;
  HANDLE e = timer.RegisterEvent();
  WaitForSingleObject(e, 1000);  // align on a tick
  timer.Wake();
  DWORD t0 = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(e, 1000), WAIT_OBJECT_0);
  EXPECT_LT(timeGetTime() - t0, 12u);  // well before the 16 ms interval ends
  timer.UnregisterEvent(e);
}

TEST(FrameTimer, UnregisterAndDestructionReleaseABlockedWaiter) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destruction" : "unregister");
    auto timer = std::make_unique<FrameTimer>();
    HANDLE e = timer->RegisterEvent();
    std::atomic<bool> released{false};
    // Waits on the raw event, as a thread that missed the end of the game would.
    std::thread waiter([&] {
      for (;;) {
        if (WaitForSingleObject(e, INFINITE) != WAIT_OBJECT_0) break;
        if (released) break;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    released = true;
    if (destroy) {
      timer.reset();
    } else {
      EXPECT_TRUE(timer->UnregisterEvent(e));
    }
    waiter.join();  // the last set reached it, or the closed handle failed the wait
    EXPECT_FALSE(SetEvent(e));  // closed either way
  }
}

TEST(FrameTimer, OnTheVirtualClockAWaitingPassMovesTimeToTheNextTickExactly) {
  OrvSetVirtualClockEnabled(true);
  OrvSetVirtualClock(500000);
  {
    FrameTimer timer;
    HANDLE e = timer.RegisterEvent();
    timer.WaitForTick(e);  // the first tick lands on the grid started with the clock thread
    DWORD start = timeGetTime();
    for (int i = 1; i <= 5; ++i) {
      timer.WaitForTick(e);
      EXPECT_EQ(timeGetTime(), start + 16u * static_cast<DWORD>(i));
    }
    // Time moved on by 40 ms inside a pass: the two ticks in it merge into one set event, and the
    // next wait returns at once without moving the clock.
    OrvAdvanceVirtualClock(40);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    DWORD before = timeGetTime();
    timer.WaitForTick(e);
    EXPECT_EQ(timeGetTime(), before);
    timer.WaitForTick(e);
    EXPECT_EQ(timeGetTime(), start + 128u);  // back on the 16 ms grid
    // Wake restarts the interval at the current time.
    OrvAdvanceVirtualClock(3);
    timer.Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    timer.WaitForTick(e);
    DWORD woke = timeGetTime();
    EXPECT_EQ(woke, start + 131u);
    timer.WaitForTick(e);
    EXPECT_EQ(timeGetTime(), woke + 16u);
    timer.UnregisterEvent(e);
  }
  OrvSetVirtualClockEnabled(false);
}

}  // namespace

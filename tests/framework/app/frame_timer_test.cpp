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

// Waits on the wall clock are bounded only so that a broken timer fails instead of hanging; the
// bounds are far beyond any load. What must happen at once is checked on the virtual clock, where
// time moves only by exact steps.
constexpr DWORD kNeverOnALoadedMachine = 20000;

TEST(FrameTimer, TicksReachEveryRegisteredEventAndWaitForTickOnUnknownEventReturnsAtOnce) {
  {
    FrameTimer timer;
    HANDLE a = timer.RegisterEvent();
    HANDLE b = timer.RegisterEvent();
    EXPECT_EQ(WaitForSingleObject(a, kNeverOnALoadedMachine), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, kNeverOnALoadedMachine), WAIT_OBJECT_0);
    timer.UnregisterEvent(a);
    timer.UnregisterEvent(b);
  }
  OrvSetVirtualClockEnabled(true);
  OrvSetVirtualClock(500000);
  {
    FrameTimer timer;
    HANDLE a = timer.RegisterEvent();
    timer.WaitForTick(a);
    HANDLE foreign = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const DWORD before = timeGetTime();
    timer.WaitForTick(foreign);  // nothing sets it: a wait would never end
    EXPECT_EQ(timeGetTime(), before) << "a wait on an unknown event moved the clock to a tick";
    CloseHandle(foreign);
    timer.UnregisterEvent(a);
  }
  OrvSetVirtualClockEnabled(false);
}

TEST(FrameTimer, WakeTicksAtOnce) {
  {
    FrameTimer timer;
    HANDLE e = timer.RegisterEvent();
    WaitForSingleObject(e, kNeverOnALoadedMachine);  // align on a tick
    timer.Wake();
    EXPECT_EQ(WaitForSingleObject(e, kNeverOnALoadedMachine), WAIT_OBJECT_0);
    timer.UnregisterEvent(e);
  }
  // Between two ticks, a wake sets every event before any time passes.
  OrvSetVirtualClockEnabled(true);
  OrvSetVirtualClock(500000);
  {
    FrameTimer timer;
    HANDLE e = timer.RegisterEvent();
    HANDLE other = timer.RegisterEvent();
    timer.WaitForTick(e);
    WaitForSingleObject(other, 0);
    OrvAdvanceVirtualClock(5);
    const DWORD before = timeGetTime();
    timer.Wake();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    EXPECT_EQ(timeGetTime(), before);
    timer.UnregisterEvent(e);
    timer.UnregisterEvent(other);
  }
  OrvSetVirtualClockEnabled(false);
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
    waiter.join();              // the last set reached it, or the closed handle failed the wait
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

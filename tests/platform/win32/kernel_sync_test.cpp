// Critical sections, events, waits, threads and interlocked operations of the kernel stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32_kernel.h"

namespace {

// Exercises the locking, event, thread and interlocked calls with real threads, mostly by having
// several of them compete for one object and then checking a total or a flag. Results written by a
// thread are read after it has been joined or waited for, or go through atomics. Sleeps give other
// threads time to run, or to misbehave, before a check. Each wait without a time limit relies on
// an earlier or later SetEvent, ResumeThread or thread end to release it, so dropping one of those
// steps can hang the test.
TEST(KernelSync, CriticalSectionIsRecursiveAndTryEnterFailsForOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner may enter again
  // This is the third entry, as the successful try above counts as one. Three leaves are therefore
  // needed before another thread can get in.
  EnterCriticalSection(&cs);
  bool otherGotIt = true;
  // Ownership belongs to a thread, so the attempt has to come from another one. The flag starts
  // out true so that false can only come from the refused try, and the join makes it readable
  // here.
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt);  // still held once
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&cs);
    // The section must be left by the thread that entered it, before that thread ends and the
    // section is deleted.
    if (otherGotIt) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGotIt);
  DeleteCriticalSection(&cs);
}

TEST(KernelSync, CriticalSectionExcludes) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        // A plain int on purpose: if the section let two threads in together, increments could be
        // lost and the total would miss 4 * 10000 = 40000.
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

TEST(KernelSync, AutoResetEventCoalescesAndWakesOne) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  SetEvent(e);  // two sets before a wait count once
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

  // One set releases exactly one of two waiters: the other goes on waiting until a second set.
  // (However late the waiters start, the set is kept for the first of them.)
  std::atomic<int> woken{0};
  std::thread a([&] {
    if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++woken;
  });
  std::thread b([&] {
    if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++woken;
  });
  Sleep(50);
  SetEvent(e);
  while (woken.load() == 0) Sleep(1);
  // Gives the second waiter time to wake wrongly; if one set released both, the count would be 2
  // by now.
  Sleep(50);
  EXPECT_EQ(woken.load(), 1);
  // Releases the remaining waiter; without this set one of the joins below would never return.
  SetEvent(e);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  CloseHandle(e);
}

TEST(KernelSync, ManualResetEventStaysSetUntilReset) {
  // The second argument makes it a manual-reset event and the third starts it set, so the two
  // waits below both succeed without a SetEvent.
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  Sleep(20);
  // The event stays set, so one call releases all three waiters, including one that begins to wait
  // after it.
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  CloseHandle(e);
}

TEST(KernelSync, WaitTimesOutAfterRoughlyTheTime) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const DWORD start = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(e, 40), WAIT_TIMEOUT);
  // The unsigned difference stays right even if the millisecond counter wraps between the two
  // readings.
  const DWORD waited = timeGetTime() - start;
  EXPECT_GE(waited, 39u);  // only the lower bound is promised: how late it returns depends on the load
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(KernelSync, WaitForMultipleObjectsAnyAndAll) {
  HANDLE e[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  SetEvent(e[1]);
  // The result carries the index of the signalled handle, here 1, and the wait consumes that
  // auto-reset event. That is why the wait for all below finds only e[0] set.
  EXPECT_EQ(WaitForMultipleObjects(2, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(e[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);  // the failed wait-all consumed nothing
  SetEvent(e[0]);
  SetEvent(e[1]);
  // A successful wait for all resets both events, which the timeout on the next line confirms.
  EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, e, FALSE, 0), WAIT_TIMEOUT);
  // An empty handle list is an error, not a timeout.
  EXPECT_EQ(WaitForMultipleObjects(0, e, FALSE, 0), WAIT_FAILED);
  CloseHandle(e[0]);
  CloseHandle(e[1]);
}

DWORD ReturnParameter(LPVOID p) {
  // Keeps the thread alive long enough for the test to see STILL_ACTIVE before the real exit code.
  Sleep(30);
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
}

TEST(KernelSync, ThreadExitCodeAndWait) {
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t{42}), 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // an ended thread stays signalled
  CloseHandle(t);
}

TEST(KernelSync, SuspendedThreadRunsAfterResume) {
  // Static because a lambda without captures, which is what converts to the thread function
  // pointer, can still reach it. It is reset below since it keeps its value if the test is
  // repeated in one process.
  static std::atomic<bool> ran;
  ran = false;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        ran = true;
        return 7;
      },
      nullptr, CREATE_SUSPENDED, nullptr);
  Sleep(20);
  EXPECT_FALSE(ran.load());
  // The return value is the suspend count before the call: it goes from 1 to 0, and the thread
  // starts to run.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  CloseHandle(t);
}

TEST(KernelSync, PolledStopAndPrioritiesAndEarlyClose) {
  // The engine stops a thread by clearing its loop flag, raising its priority and polling its exit code.
  static std::atomic<bool> running;
  running = true;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        while (running) Sleep(1);
        return 0;
      },
      nullptr, 0, nullptr);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_IDLE);
  // The test's own thread also runs the tests that follow, so its priority is put back.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  running = false;
  // If the query failed, the loop below would end with the code still at STILL_ACTIVE, and the
  // check for 0 would catch it.
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeThread(t, &code) && code == STILL_ACTIVE) Sleep(0);
  EXPECT_EQ(code, 0u);
  CloseHandle(t);

  // Closing the handle of a running thread is safe; the thread goes on to its end.
  static std::atomic<bool> finished;
  finished = false;
  HANDLE u = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Sleep(20);
        finished = true;
        return 0;
      },
      nullptr, 0, nullptr);
  // With the handle gone, the flag is the one sign of the thread's end, so the loop below polls it
  // instead of waiting on a handle.
  CloseHandle(u);
  while (!finished) Sleep(5);
}

TEST(KernelSync, BeginThreadExReturnsUsableHandle) {
  unsigned id = 0;
  // The handle comes back as an integer, with 0 for failure. Once cast it works with the same
  // wait, exit-code and close calls as one from CreateThread.
  uintptr_t h = _beginthreadex(
      nullptr, 0, [](void*) -> unsigned { return 5; }, nullptr, 0, &id);
  ASSERT_NE(h, 0u);
  HANDLE t = reinterpret_cast<HANDLE>(h);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(t);
}

TEST(KernelSync, InterlockedOperations) {
  LONG volatile value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // Two increments and one decrement add one per pass, so 4 threads * 10000 passes give
        // 40000.
        InterlockedIncrement(&value);
        InterlockedIncrement(&value);
        InterlockedDecrement(&value);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(value, 40000);
  // Exchange and compare-exchange return the value from before the call, while
  // InterlockedIncrement at the end returns the new one.
  EXPECT_EQ(InterlockedExchange(&value, 5), 40000);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 5);  // no match: unchanged
  EXPECT_EQ(value, 5);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 5), 5);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedIncrement(&value), 10);
}

TEST(KernelSync, TimeAdvancesAndSleepWaits) {
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  const DWORD start = timeGetTime();
  Sleep(20);
  const DWORD elapsed = timeGetTime() - start;
  EXPECT_GE(elapsed, 19u);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
}

}  // namespace

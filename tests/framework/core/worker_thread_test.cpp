// The worker-thread skeleton: a wake made before the thread waits is kept, a wake left from an
// earlier run is not, a stop ends the loop and joins it, and workers sharing one stop are all asked
// before any is joined.
#include "framework/core/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Counter {
  CWorkerThread worker;
  std::atomic<int> served{0};
  std::atomic<bool> firstWaitWoken{false};
  std::atomic<bool> firstWaitDone{false};
  std::atomic<bool> returned{false};
};

void CountWakes(void* context) {
  auto* c = static_cast<Counter*>(context);
  c->firstWaitWoken = c->worker.Wait(0) == WAIT_OBJECT_0;
  if (c->firstWaitWoken) ++c->served;
  c->firstWaitDone = true;
  while (c->worker.Running()) {
    c->worker.Wait(INFINITE);
    if (!c->worker.Running()) break;
    ++c->served;
  }
  c->returned = true;
}

// Yields until the condition holds; the bound only keeps a broken build from hanging.
template <class F>
bool Eventually(F condition) {
  for (int i = 0; i < 200000 && !condition(); ++i) Sleep(0);
  return condition();
}

TEST(WorkerThread, AWakeBeforeTheThreadWaitsIsKeptAndAStopJoinsTheLoop) {
  Counter c;
  ASSERT_TRUE(c.worker.Start(CountWakes, &c));
  EXPECT_NE(c.worker.Handle(), nullptr);
  c.worker.Wake();
  EXPECT_TRUE(Eventually([&] { return c.served.load() == 1; }));
  c.worker.Stop();
  EXPECT_TRUE(c.returned);
  EXPECT_FALSE(c.worker.Running());
  EXPECT_EQ(c.worker.Handle(), nullptr);
  EXPECT_EQ(c.served.load(), 1) << "the stop's own wake is not work";
}

TEST(WorkerThread, AWakeLeftFromAnEarlierRunIsDroppedByTheNextStart) {
  Counter c;
  ASSERT_TRUE(c.worker.Start(CountWakes, &c));
  c.worker.Stop();
  c.worker.Wake();  // no thread runs: nobody takes it
  c.returned = c.firstWaitDone = false;
  ASSERT_TRUE(c.worker.Start(CountWakes, &c));
  EXPECT_TRUE(Eventually([&] { return c.firstWaitDone.load(); }));
  c.worker.Stop();
  EXPECT_TRUE(c.returned);
  EXPECT_FALSE(c.firstWaitWoken);
}

TEST(WorkerThread, WorkersSharingAStopAreAllAskedBeforeAnyIsJoined) {
  Counter a, b;
  ASSERT_TRUE(a.worker.Start(CountWakes, &a));
  ASSERT_TRUE(b.worker.Start(CountWakes, &b, THREAD_PRIORITY_IDLE));
  a.worker.RequestStop();
  b.worker.RequestStop();
  a.worker.Join();
  b.worker.Join();
  EXPECT_TRUE(a.returned);
  EXPECT_TRUE(b.returned);
}

TEST(WorkerThread, WithoutAThreadStopWakeAndWaitDoNothing) {
  CWorkerThread worker;
  worker.Wake();
  EXPECT_EQ(worker.Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
  worker.Stop();
  EXPECT_FALSE(worker.Running());
}

std::atomic<bool> g_loopEnded{false};

void WaitUntilStopped(void* worker) {
  auto* w = static_cast<CWorkerThread*>(worker);
  while (w->Running()) w->Wait(INFINITE);
  g_loopEnded = true;
}

TEST(WorkerThread, TheDestructorStopsARunningThread) {
  {
    CWorkerThread worker;
    ASSERT_TRUE(worker.Start(WaitUntilStopped, &worker));
  }
  EXPECT_TRUE(g_loopEnded);
}

}  // namespace

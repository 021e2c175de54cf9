// Handle tables: encoding, reuse order, stale handles, serial wrap, the slot limit, object lifetimes.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/core/handle_manager.h"

namespace {

struct Record {
  int a;
  float b;
};

// The typed tests run once for each of three tables: records held by value, pointers, and objects
// that are constructed and destroyed. The rules on handles must be the same for all of them.
template <class Table>
class HandleTableTest : public ::testing::Test {};
using Tables = ::testing::Types<CHandleManager<Record>, CHandleManager<Record*>, CHandleManagerEx<Record>>;
TYPED_TEST_SUITE(HandleTableTest, Tables);

// A handle keeps the slot index in its low 16 bits and a serial in its high 16. The serial counts
// Creates over the whole table, not per slot: slot 0 is issued first with serial 1, slot 1 with 2,
// then slot 0 again with 3. That is what makes h1 stale once its slot is in use again.
TYPED_TEST(HandleTableTest, EncodingReuseAndStaleHandles) {
  TypeParam table;
  std::uint32_t h1 = 0, h2 = 0, h3 = 0;
  auto* first = table.Create(&h1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(h1, 0u | (1u << 16));  // index 0, serial 1
  table.Create(&h2);
  EXPECT_EQ(h2, 1u | (2u << 16));
  EXPECT_EQ(table.Get(h1), first);

  table.Release(h1);
  EXPECT_EQ(table.Get(h1), nullptr);
  table.Release(h1);  // a second release does nothing
  auto* reused = table.Create(&h3);
  EXPECT_EQ(h3, 0u | (3u << 16));  // slot 0 again, a new serial
  EXPECT_EQ(reused, first);        // the slot's memory is reused
  EXPECT_EQ(table.Get(h1), nullptr);
  EXPECT_EQ(table.Get(h3), reused);

  // These cover serial 0 on both slots in use (0 and h2 without its high half), indices past the
  // end, and all bits set. Releasing them must leave h2 and h3 untouched, which the checks after
  // the loop rely on.
  for (std::uint32_t bad : {0u, 0x00000005u, (5u << 16) | 0x10u, h2 & 0xFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(table.Get(bad), nullptr) << std::hex << bad;
    table.Release(bad);
  }
  EXPECT_NE(table.Get(h2), nullptr);
  EXPECT_EQ(table.Size(), 2u);
}

// Free slots come back last in, first out. Slots 2 and then 5 are released, so the next Creates
// take 5, then 2, and only the third adds slot 6.
TYPED_TEST(HandleTableTest, MostRecentlyReleasedSlotIsReusedFirst) {
  TypeParam table;
  std::uint32_t h[6];
  for (auto& x : h) table.Create(&x);
  table.Release(h[2]);
  table.Release(h[5]);
  std::uint32_t a, b, c;
  table.Create(&a);
  table.Create(&b);
  table.Create(&c);
  EXPECT_EQ(HandleIndex(a), 5u);
  EXPECT_EQ(HandleIndex(b), 2u);
  EXPECT_EQ(HandleIndex(c), 6u);
  EXPECT_EQ(table.Size(), 7u);
}

// Serials 1 to 65,535 are used up on slot 0. The next would be 65,536, which is 0 in 16 bits; with
// slot 0 that would make handle 0, the value that stands for no handle, so the count goes on at 1.
TYPED_TEST(HandleTableTest, SerialWrapsToOneAndNeverIssuesZero) {
  TypeParam table;
  std::uint32_t h = 0;
  for (int i = 0; i < 0xFFFF; ++i) {
    table.Create(&h);
    table.Release(h);
  }
  EXPECT_EQ(HandleSerial(h), 0xFFFFu);
  table.Create(&h);
  EXPECT_EQ(h, 0u | (1u << 16));  // the 65,536th Create
  EXPECT_EQ(table.Size(), 1u);
}

TYPED_TEST(HandleTableTest, FullTableRefusesWithHandleZero) {
  TypeParam table;
  std::uint32_t h = 0;
  for (std::uint32_t i = 0; i < kMaxHandleSlots; ++i) ASSERT_NE(table.Create(&h), nullptr);
  EXPECT_EQ(HandleIndex(h), 0xFFFFu);
  // A nonzero start value shows that a refused Create writes 0 to the handle and does not just
  // leave it alone.
  std::uint32_t refused = 123;
  EXPECT_EQ(table.Create(&refused), nullptr);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(table.Size(), kMaxHandleSlots);
  table.Release(h);
  EXPECT_NE(table.Create(&refused), nullptr);
  EXPECT_EQ(HandleIndex(refused), 0xFFFFu);
}

// Only a slot's first use finds zeroed memory. This table does not clear a slot on release or
// reuse, so the 7 is still there and callers must set every field they depend on.
TEST(CHandleManager, NewSlotsAreZeroAndReusedSlotsKeepTheirContents) {
  CHandleManager<Record> table;
  std::uint32_t h;
  Record* r = table.Create(&h);
  EXPECT_EQ(r->a, 0);
  EXPECT_EQ(r->b, 0.0f);
  r->a = 7;
  table.Release(h);
  EXPECT_EQ(table.Create(&h)->a, 7);
  CHandleManager<Record*> pointers;
  EXPECT_EQ(*pointers.Create(&h), nullptr);
}

// Callers keep the pointers that Create returns, so growing the table by 5,000 slots must not move
// the earlier ones.
TEST(CHandleManager, AddressesStayValidAsTheTableGrows) {
  CHandleManager<Record> table;
  std::uint32_t first;
  Record* r = table.Create(&first);
  r->a = 99;
  std::uint32_t h;
  for (int i = 0; i < 5000; ++i) table.Create(&h);
  EXPECT_EQ(table.Get(first), r);
  EXPECT_EQ(r->a, 99);
}

struct Counted {
  static inline int live = 0;
  static inline int constructed = 0;
  Counted() {
    ++live;
    ++constructed;
  }
  ~Counted() { --live; }
  // The test overwrites this with 1, so reading 5 later proves that the constructor ran again in
  // the reused memory.
  int value = 5;
};

TEST(CHandleManagerEx, ConstructsInPlaceAndDestroysOnReleaseAndAtTheEnd) {
  // The counters are static and outlive a test, so they start again from zero here.
  Counted::live = Counted::constructed = 0;
  {
    CHandleManagerEx<Counted> table;
    std::uint32_t a, b;
    Counted* x = table.Create(&a);
    x->value = 1;
    table.Create(&b);
    EXPECT_EQ(Counted::live, 2);
    table.Release(a);
    EXPECT_EQ(Counted::live, 1);
    table.Release(a);
    EXPECT_EQ(Counted::live, 1);
    Counted* y = table.Create(&a);
    EXPECT_EQ(y, x);
    EXPECT_EQ(y->value, 5);  // a fresh object in the old memory
    EXPECT_EQ(Counted::constructed, 3);
  }
  EXPECT_EQ(Counted::live, 0);  // the table's end destroyed the two in use, and only them
}

// The switch is static because Create gives no access to the object before its constructor runs.
struct Throwing {
  static inline bool fail = false;
  Throwing() {
    if (fail) throw std::runtime_error("no");
  }
};

TEST(CHandleManagerEx, ThrowingConstructorLeavesTheSlotFree) {
  CHandleManagerEx<Throwing> table;
  std::uint32_t a, b;
  Throwing::fail = false;
  table.Create(&a);
  table.Release(a);
  Throwing::fail = true;
  // Two failures in a row show that neither one uses up a slot: the Create that succeeds
  // afterwards still gets index 0 and the size stays 1.
  EXPECT_THROW(table.Create(&b), std::runtime_error);
  EXPECT_THROW(table.Create(&b), std::runtime_error);
  Throwing::fail = false;
  ASSERT_NE(table.Create(&b), nullptr);
  EXPECT_EQ(HandleIndex(b), 0u);
  EXPECT_EQ(table.Size(), 1u);
  EXPECT_EQ(table.Get(a), nullptr);
}

TEST(CHandleManager, ConcurrentCreateGetRelease) {
  CHandleManager<Record> table;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&table, t] {
      for (int i = 0; i < 2000; ++i) {
        std::uint32_t h;
        Record* r = table.Create(&h);
        // No lock is needed for this write, since the slot belongs to this thread until it
        // releases the handle.
        r->a = t;
        EXPECT_EQ(table.Get(h), r);
        table.Release(h);
        // Another thread may already have taken the slot again, but under another serial. The
        // 8,000 Creates in total stay below the 65,535 serials, so none repeats and the old handle
        // cannot match.
        EXPECT_EQ(table.Get(h), nullptr);
      }
    });
  for (auto& t : threads) t.join();
  // Each thread holds one handle at a time, so four slots are the most that can be in use
  // together, and released ones are reused before new ones are added.
  EXPECT_LE(table.Size(), 4u);
}

TEST(CriticalSection, GuardLeavesOnException) {
  QV::CCriticalSection cs;
  try {
    QV::ScopedLock guard(cs);
    throw 1;
  } catch (int) {}
  bool taken = false;
  // The attempt is made from a second thread because a lock that its owner may enter again would
  // let the first thread in even if the guard had not left it.
  std::thread([&] {
    taken = cs.TryEnter();
    if (taken) cs.Leave();
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace

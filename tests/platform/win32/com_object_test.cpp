// The shared reference count and interface query of the component-object stand-ins.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com_object.h"

namespace {

// Checks a table-driven interface query and a shared reference count through Probe, whose AddRef
// and Release forward to its own counter. QueryInterface hands a table of IDs and pointers to
// OrvQueryInterface, and the first test watches the result code, the output pointer and the count
// together. The other tests drive a bare counter past zero and then from four threads at once.
const IID kFirst = {1, 0, 0, {0}};
const IID kSecond = {2, 0, 0, {0}};
const IID kAbsent = {3, 0, 0, {0}};

struct Probe : IUnknown {
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // The table is built anew on each call, so offersSecond is read at query time; a null pointer
    // in the kSecond entry yields E_NOINTERFACE.
    return OrvQueryInterface(this, riid, object, {{&kFirst, this}, {&kSecond, offersSecond ? &second : nullptr}});
  }
  ULONG AddRef() override { return refs.Add(); }
  ULONG Release() override { return refs.Drop(); }
  OrvRefCount refs;
  bool offersSecond = false;
  int second = 0;
};

TEST(ComObject, QueryAnswersOnlyWhatIsOffered) {
  Probe probe;
  struct Case {
    const IID* iid;
    bool offersSecond;
    HRESULT result;
    void* pointer;
  } cases[] = {
      {&kFirst, false, S_OK, &probe},
      {&kSecond, true, S_OK, &probe.second},
      {&kSecond, false, E_NOINTERFACE, nullptr},  // offered by the table but not now
      {&kAbsent, true, E_NOINTERFACE, nullptr},
  };
  for (const Case& c : cases) {
    probe.offersSecond = c.offersSecond;
    const ULONG before = probe.refs.Count();
    void* out = &probe;  // stale value: a refusal must clear it
    EXPECT_EQ(probe.QueryInterface(*c.iid, &out), c.result);
    EXPECT_EQ(out, c.pointer);
    EXPECT_EQ(probe.refs.Count(), before + (c.result == S_OK ? 1u : 0u));
  }
  EXPECT_EQ(probe.QueryInterface(kFirst, nullptr), E_POINTER);
}

TEST(ComObject, CountNeverWrapsBelowZero) {
  OrvRefCount refs(1);
  bool held = false;
  EXPECT_EQ(refs.Drop(&held), 0u);
  EXPECT_TRUE(held);
  EXPECT_EQ(refs.Drop(&held), 0u);  // a stray Release
  EXPECT_FALSE(held);
  EXPECT_EQ(refs.Count(), 0u);
  EXPECT_EQ(refs.AddIfHeld(), 0u);  // nothing to add to
  EXPECT_EQ(refs.Add(), 1u);
  EXPECT_EQ(refs.DropIfNotLast(), 0u);  // the last one is left to the locked path
  EXPECT_EQ(refs.Count(), 1u);
}

TEST(ComObject, ConcurrentCountingBalances) {
  OrvRefCount refs(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        refs.Add();
        if (i % 2)
          refs.AddIfHeld();
        else
          refs.Add();
        // A pass adds two and drops two. The initial reference is held throughout, so the count
        // here is at least three and DropIfNotLast never meets the last one.
        refs.DropIfNotLast();
        refs.Drop();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refs.Count(), 1u);
}

}  // namespace

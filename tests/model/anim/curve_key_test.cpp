/*
 * Writes small key lists with the fixture helpers, reads them back through ReadCurveKeys and
 * checks the in-memory form that the cursor walks. After a read the first time is 0, a closing
 * time of 0xFFFFFFFF follows the last key and the last value is repeated, so times and values both
 * hold count + 1 entries. WriteCurveKeys drops the closing entry again but keeps the zeroed first
 * time.
 */
#include <gtest/gtest.h>

#include "model/anim/curve_key.h"
#include "tests/support/anim_fixtures.h"

namespace {

template <class T>
bool ReadKeys(const LeBytes& b, TCurveKey<T>& keys, std::size_t* consumed = nullptr) {
  BoundedReader r(b.Data(), b.Size());
  const bool ok = ReadCurveKeys(r, keys);
  if (consumed) *consumed = r.Position();
  return ok;
}

}  // namespace

TEST(CurveKeys, OneKeyAt500BecomesSentinelAndRepeatedValue) {
  LeBytes b;
  WriteKeyListFixture(b, FloatKeys({500}, {2.5f}));
  TCurveKey<float> keys;
  ASSERT_TRUE(ReadKeys(b, keys));
  EXPECT_EQ(keys.count, 1u);
  EXPECT_EQ(keys.times, (std::vector<std::uint32_t>{0, 0xFFFFFFFF}));
  EXPECT_EQ(keys.values, (std::vector<float>{2.5f, 2.5f}));
  TCurveKeyCursor<float> cursor{&keys};
  // The one key covers the whole range, and even the closing time itself answers key 0, so the
  // closing entry is not handed out as a key.
  for (std::uint32_t t : {0u, 1u, 500u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) EXPECT_EQ(cursor.MoveTo(t), 0u) << t;
}

TEST(CurveKeys, CursorFindsKeysAndRestartsWhenTimeGoesBack) {
  LeBytes b;
  WriteKeyListFixture(b, IntKeys({7, 10, 20, 40}, {1, 2, 3, 4}));
  TCurveKey<std::int32_t> keys;
  ASSERT_TRUE(ReadKeys(b, keys));
  EXPECT_EQ(keys.times, (std::vector<std::uint32_t>{0, 10, 20, 40, 0xFFFFFFFF}));
  EXPECT_EQ(keys.values, (std::vector<std::int32_t>{1, 2, 3, 4, 4}));
  TCurveKeyCursor<std::int32_t> cursor{&keys};
  struct Step {
    std::uint32_t t, key;
  };
  // Key i covers times[i] up to, but not including, times[i + 1]: 9 gives key 0, 10 gives key 1.
  // One cursor takes all the steps, so 15 after 100000 has to find key 1 from the last key.
  const Step steps[] = {{0, 0},      {9, 0},  {10, 1}, {25, 2},         {39, 2}, {40, 3},
                        {100000, 3}, {15, 1}, {5, 0},  {0xFFFFFFFF, 3}, {20, 2}};
  for (const auto& s : steps) {
    EXPECT_EQ(cursor.MoveTo(s.t), s.key) << s.t;
    EXPECT_EQ(cursor.lastTime, s.t);
  }
  TCurveKeyCursor<std::int32_t> empty;
  EXPECT_EQ(empty.MoveTo(50), 0u);
}

TEST(CurveKeys, UnusableListsAreRejected) {
  struct Case {
    const char* what;
    LeBytes bytes;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, const KeyListFixture& k) {
    LeBytes b;
    WriteKeyListFixture(b, k);
    cases.push_back({what, b});
  };
  add("no keys", FloatKeys({}, {}));
  add("times without values", [] {
    auto k = FloatKeys({0, 5}, {});
    k.storedValueCount = 0;
    return k;
  }());
  add("more values than times", FloatKeys({0}, {1, 2}));
  add("fewer values than times", FloatKeys({0, 5, 9}, {1, 2}));
  // 0x40000000 times of four bytes come to 2^32 bytes, which wraps to 0 in 32-bit arithmetic, so
  // the count has to be held against the bytes left without such a product.
  cases.push_back({"time count past the end", LeBytes().U32(0x40000000).U32(0)});
  cases.push_back({"value count past the end", LeBytes().U32(1).U32(0).U32(1)});
  for (auto& c : cases) {
    TCurveKey<float> keys;
    EXPECT_FALSE(ReadKeys(c.bytes, keys)) << c.what;
    // A failed read leaves no half-filled times or values behind.
    EXPECT_EQ(keys, TCurveKey<float>()) << c.what;
  }
}

TEST(CurveKeys, WriterStoresTheInMemoryTimesAndRoundTrips) {
  LeBytes stored;
  WriteKeyListFixture(stored, FloatKeys({300, 400, 800}, {1, 2, 3}));
  TCurveKey<float> keys;
  ASSERT_TRUE(ReadKeys(stored, keys));
  ByteWriter w;
  WriteCurveKeys(w, keys);
  LeBytes expected;  // the first time comes back as 0
  WriteKeyListFixture(expected, FloatKeys({0, 400, 800}, {1, 2, 3}));
  EXPECT_EQ(w.Bytes(), expected.Bytes());
  TCurveKey<float> again;
  BoundedReader r(w.Bytes().data(), w.Size());
  ASSERT_TRUE(ReadCurveKeys(r, again));
  EXPECT_EQ(again, keys);
}

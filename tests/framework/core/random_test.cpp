// The MT19937 sequence and the shared generator.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/core/random.h"

namespace {

// The default seed and an explicit 5489 must start the same sequence. A seed of 0 is used as given
// and is not replaced by the default.
TEST(Random, PublishedSequence) {
  MersenneTwister unseeded;
  EXPECT_EQ(unseeded.Next(), 3499211612u);  // seeds itself with 5489
  MersenneTwister g;
  g.Seed(5489);
  EXPECT_EQ(g.Next(), 3499211612u);
  EXPECT_EQ(g.Next(), 581869302u);
  // The 10,000th output of the published generator seeded with 5489.
  MersenneTwister h;
  h.Seed(5489);
  std::uint32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = h.Next();
  EXPECT_EQ(v, 4123659995u);
  MersenneTwister zero;
  zero.Seed(0);
  EXPECT_EQ(zero.Next(), 2357136044u);
}

// Seeding restarts the shared generator, whatever earlier tests have drawn from it.
TEST(Random, GlobalGeneratorFollowsItsSeed) {
  RandomSeed(5489);
  EXPECT_EQ(RandomNext(), 3499211612u);
  EXPECT_EQ(RandomNext(), 581869302u);
}

// Four threads draw 1,000 values each, as many as the reference yields. Which thread gets which
// value depends on scheduling, so both sets are sorted before comparing; a draw without proper
// locking could repeat or lose values.
TEST(Random, ConcurrentDrawsShareOneSequence) {
  RandomSeed(1);
  MersenneTwister reference;
  reference.Seed(1);
  std::vector<std::uint32_t> expected;
  for (int i = 0; i < 4000; ++i) expected.push_back(reference.Next());
  std::vector<std::uint32_t> got[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < 1000; ++i) got[t].push_back(RandomNext());
    });
  for (auto& t : threads) t.join();
  std::vector<std::uint32_t> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);  // every value drawn exactly once
}

}  // namespace

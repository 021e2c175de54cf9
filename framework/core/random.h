// The engine's one random sequence: a global MT19937 drawn by the package registrations at start-up,
// then by the game thread and the World-drawing thread. RandomSeed and RandomNext take one lock, so
// any thread may call them. The generator is seeded with 0 during static construction.
// MersenneTwister is the plain algorithm, for tools and tests that need a sequence of their own.
#pragma once

#include <cstdint>

class MersenneTwister {
 public:
  static constexpr std::uint32_t kDefaultSeed = 5489;

  // The published initialisation (multiplier 1812433253).
  void Seed(std::uint32_t seed);
  // The published regeneration and tempering; an unseeded generator seeds itself with 5489 first.
  std::uint32_t Next();

 private:
  static constexpr int kN = 624;
  std::uint32_t state_[kN] = {};
  int index_ = kN + 1;  // kN + 1: never seeded
};

void RandomSeed(std::uint32_t seed);
std::uint32_t RandomNext();

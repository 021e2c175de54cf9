/*
 * Produces 32-bit pseudo-random numbers from a 624-word state that is rebuilt in one batch and
 * then handed out word by word. The free functions share one process-wide generator and hold its
 * lock for the whole seed or draw, so a batch is never rebuilt by two threads at once.
 */
#include "framework/core/random.h"

#include "framework/core/critical_section.h"

void MersenneTwister::Seed(std::uint32_t seed) {
  state_[0] = seed;
  for (int i = 1; i < kN; ++i)
    state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  index_ = kN;
}

std::uint32_t MersenneTwister::Next() {
  constexpr int kM = 397;
  constexpr std::uint32_t kMatrixA = 0x9908B0DFu, kUpper = 0x80000000u, kLower = 0x7FFFFFFFu;
  if (index_ >= kN) {
    // Seed leaves index_ at kN, so the rebuild below goes on with the fresh state.
    if (index_ == kN + 1) Seed(kDefaultSeed);
    int k = 0;
    for (; k < kN - kM; ++k) {
      std::uint32_t y = (state_[k] & kUpper) | (state_[k + 1] & kLower);
      state_[k] = state_[k + kM] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    // From k = 227 on, k + 397 would run past the array, so the index wraps: k = 227 reads
    // state_[0], already rebuilt in this pass.
    for (; k < kN - 1; ++k) {
      std::uint32_t y = (state_[k] & kUpper) | (state_[k + 1] & kLower);
      state_[k] = state_[k + (kM - kN)] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    std::uint32_t y = (state_[kN - 1] & kUpper) | (state_[0] & kLower);
    state_[kN - 1] = state_[kM - 1] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    index_ = 0;
  }
  std::uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

namespace {

struct GlobalGenerator {
  GlobalGenerator() { generator.Seed(0); }
  QV::CCriticalSection lock;
  MersenneTwister generator;
};

// The object is never deleted, so static destructors can still draw from it.
GlobalGenerator& Global() {
  // Built on first use, and at the latest by the static initialiser below, so that it exists (seeded
  // with 0) before the program entry and before any other static object draws from it.
  static GlobalGenerator* global = new GlobalGenerator;
  return *global;
}

[[maybe_unused]] const bool seededAtStart = (Global(), true);

}  // namespace

void RandomSeed(std::uint32_t seed) {
  GlobalGenerator& g = Global();
  QV::ScopedLock guard(g.lock);
  g.generator.Seed(seed);
}

std::uint32_t RandomNext() {
  GlobalGenerator& g = Global();
  QV::ScopedLock guard(g.lock);
  return g.generator.Next();
}

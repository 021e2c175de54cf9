// Number text must not depend on the thread's rounding mode (the game thread rounds upward):
// ScopedRoundToNearest switches the calling thread to round-to-nearest for its lifetime and then
// restores the previous mode. Per thread; no shared state.
#pragma once

#include <cfenv>

class ScopedRoundToNearest {
 public:
  ScopedRoundToNearest() : saved_(std::fegetround()) {
    if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~ScopedRoundToNearest() {
    if (saved_ != FE_TONEAREST) std::fesetround(saved_);
  }
  ScopedRoundToNearest(const ScopedRoundToNearest&) = delete;
  ScopedRoundToNearest& operator=(const ScopedRoundToNearest&) = delete;

 private:
  int saved_;
};

// Damaged-input sweep shared by the format tests: every proper prefix of a well-formed fixture
// must fail to load, and every byte flipped must load or fail without touching memory outside
// the buffer (each variant is an exact-size heap copy, so the sanitizer build sees an over-read).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

template <class Parse>
void SweepFixture(const std::vector<std::uint8_t>& bytes, Parse parse) {
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(parse(cut)) << "cut at " << n << " of " << bytes.size();
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (std::uint8_t mask : {std::uint8_t(0xFF), std::uint8_t(0x80), std::uint8_t(0x01)}) {
      std::vector<std::uint8_t> flipped = bytes;
      flipped[i] ^= mask;
      parse(flipped);
    }
  }
}

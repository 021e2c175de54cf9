// zlib helpers and CRC-32.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/compression.h"
#include "framework/core/random.h"

namespace {

// Seeding with the size makes every buffer repeatable from run to run. Noisy bytes hardly compress
// at all, while the plain ones repeat an 11-character phrase and shrink well; i % 11 stops short
// of the literal's terminating null.
std::vector<unsigned char> Sample(std::size_t n, bool noisy) {
  MersenneTwister g;
  g.Seed(static_cast<std::uint32_t>(n));
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = noisy ? static_cast<unsigned char>(g.Next()) : static_cast<unsigned char>("table data "[i % 11]);
  return v;
}

// The length comes first. A zero length gives 0 whatever the pointer, and a null pointer gives 0
// even with a length of 3.
TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32(3, "abc"), 0x352441C2u);
  EXPECT_EQ(Crc32(0, "abc"), 0u);
  EXPECT_EQ(Crc32(9, "123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(3, nullptr), 0u);
}

TEST(Compression, RoundTripsUpToTheLimit) {
  std::vector<unsigned char> out(kUncompressCapacity);
  for (std::size_t n : {1u, 100u, 65536u, 1024000u}) {
    for (bool noisy : {false, true}) {
      const auto in = Sample(n, noisy);
      // Incompressible input grows a little when packed, so the destination gets 1% plus 64 bytes
      // of slack: 65 bytes for n = 1, 1,034,304 for n = 1,024,000.
      std::vector<unsigned char> packed(n + n / 100 + 64);
      const std::uint32_t size = CompressBuffer(in.data(), static_cast<std::uint32_t>(n), packed.data(),
                                                static_cast<std::uint32_t>(packed.size()));
      ASSERT_GT(size, 0u) << n;
      ASSERT_EQ(UncompressBuffer(packed.data(), size, out.data()), n) << n;
      // The output buffer is shared by all the rounds and holds older data past n, so only the
      // first n bytes are compared.
      EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << n;
    }
  }
}

TEST(Compression, Failures) {
  const auto in = Sample(5000, true);
  std::vector<unsigned char> packed(6000);
  EXPECT_EQ(CompressBuffer(in.data(), 5000, packed.data(), 100), 0u);  // destination too small
  const std::uint32_t size = CompressBuffer(in.data(), 5000, packed.data(), 6000);
  ASSERT_GT(size, 0u);

  std::vector<unsigned char> out(kUncompressCapacity);
  const std::string notZlib = "this is not a zlib stream at all";
  EXPECT_EQ(UncompressBuffer(notZlib.data(), static_cast<std::uint32_t>(notZlib.size()), out.data()), 0u);
  // A stream cut short must not pass for a whole one.
  EXPECT_EQ(UncompressBuffer(packed.data(), size / 2, out.data()), 0u);
  // A zlib stream ends in a four-byte Adler-32 checksum. Here the compressed data is complete and
  // only that check is gone, which must still count as failure.
  EXPECT_EQ(UncompressBuffer(packed.data(), size - 4, out.data()), 0u);  // trailer missing
  auto damaged = packed;
  damaged[size / 2] ^= 0x55;
  EXPECT_EQ(UncompressBuffer(damaged.data(), size, out.data()), 0u);

  // More than the fixed capacity fails rather than returning a part.
  const auto big = Sample(kUncompressCapacity + 1, false);
  // A buffer of just the capacity is enough, because the repeated phrase packs far below its own
  // size.
  std::vector<unsigned char> bigPacked(kUncompressCapacity);
  const std::uint32_t bigSize = CompressBuffer(big.data(), static_cast<std::uint32_t>(big.size()), bigPacked.data(),
                                               static_cast<std::uint32_t>(bigPacked.size()));
  // Compression accepts the oversized input, so the 0 that follows comes from the limit on the
  // unpacking side.
  ASSERT_GT(bigSize, 0u);
  EXPECT_EQ(UncompressBuffer(bigPacked.data(), bigSize, out.data()), 0u);
}

}  // namespace

// The generated demo texture is a converted bitmap the engine reads: run-length 32-bit pixels with
// a white frame and transparent corners.
#include <gtest/gtest.h>

#include <vector>

#include "device/graphics/bitmap_data.h"

TEST(Texgen, DemoTextureDecodes) {
  CBitmapData bitmap;
  ASSERT_TRUE(bitmap.LoadConverted(ORV_DEMO_TEXTURE));
  EXPECT_EQ(bitmap.depth, 32);
  EXPECT_EQ(bitmap.width, 64);
  EXPECT_EQ(bitmap.height, 64);
  EXPECT_NE(bitmap.dataSize, 0u);
  std::vector<std::uint32_t> pixels(64 * 64);
  ASSERT_TRUE(CopyBitmapToSurface(bitmap, 64 * 4, pixels.data()));
  EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[1 * 64 + 1], 0x00000000u);
  EXPECT_EQ(pixels[32 * 64 + 32] >> 24, 0xFFu);
}

// Bitmap decoding: the "BM" conversions with their transparent colours, ".cv2" raw and run-length,
// the converted-name switch, and files that are damaged or lie about their sizes.
#include <cstring>

#include "device/graphics/bitmap_data.h"
#include "framework/io/file_reader.h"
#include "support/image_files.h"
#include "support/temp_dir.h"
#include "tests/device/graphics/graphics_env.h"

namespace {

using test_support::BmpFile;
using test_support::Cv2File;

std::uint16_t At16(const CBitmapData& b, int x, int y) {
  std::uint16_t v;
  std::memcpy(&v, &b.pixels[(static_cast<size_t>(y) * b.stride + x) * 2], 2);
  return v;
}
std::uint32_t At32(const CBitmapData& b, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, &b.pixels[(static_cast<size_t>(y) * b.stride + x) * 4], 4);
  return v;
}
std::string Bgr(int b, int g, int r) { return {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)}; }

class BitmapTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConvertedData(false); }
  void TearDown() override { SetConvertedData(false); }
  TempDir dir_;
};

TEST_F(BitmapTest, PaletteFileBecomesA1R5G5B5WithIndexZeroTransparent) {
  const std::string file = dir_.Write(
      "p8.bmp", BmpFile(3, 2, 8, {std::string("\0\1\2", 3), std::string("\2\1\0", 3)}, {0xFFFFFF, 0xFF0000, 0x0000FF}));
  CBitmapData b;
  ASSERT_TRUE(b.LoadBmp(file.c_str()));
  EXPECT_EQ(b.depth, 16);
  EXPECT_EQ(b.stride, 4);
  EXPECT_EQ(At16(b, 0, 0), 0x7FFF);  // white, but index 0: transparent
  EXPECT_EQ(At16(b, 1, 0), 0xFC00);  // red, opaque
  EXPECT_EQ(At16(b, 2, 0), 0x801F);  // blue
  EXPECT_EQ(At16(b, 0, 1), 0x801F);  // the file's first row is the bottom one
}

TEST_F(BitmapTest, LowBitFilesAreUnpacked) {
  // 1-bit: 0b10100000 -> pixels 1, 0, 1; 4-bit: 0x21 0x00 -> pixels 2, 1, 0.
  const std::string one = dir_.Write("p1.bmp", BmpFile(3, 1, 1, {std::string("\xA0", 1)}, {0x000000, 0x00FF00}));
  const std::string four =
      dir_.Write("p4.bmp", BmpFile(3, 1, 4, {std::string("\x21\x00", 2)}, {0, 0x0000FF, 0xFF0000}));
  CBitmapData b1, b4;
  ASSERT_TRUE(b1.LoadBmp(one.c_str()));
  EXPECT_EQ(At16(b1, 0, 0), 0x83E0);
  EXPECT_EQ(At16(b1, 1, 0), 0x0000);
  ASSERT_TRUE(b4.LoadBmp(four.c_str()));
  EXPECT_EQ(At16(b4, 0, 0), 0xFC00);
  EXPECT_EQ(At16(b4, 1, 0), 0x801F);
  EXPECT_EQ(At16(b4, 2, 0) & 0x8000, 0);
}

TEST_F(BitmapTest, TrueColourKeysAndAlpha) {
  // A 5 x 2 image: stride 8, 24-bit file rows of 16 bytes (15 rounded up).
  const std::string row0 = Bgr(0, 255, 0) + Bgr(1, 2, 3) + Bgr(0, 0, 0) + Bgr(255, 255, 255) + Bgr(0, 254, 0);
  const std::string file24 = dir_.Write("t24.bmp", BmpFile(5, 2, 24, {row0, row0}));
  CBitmapData b;
  ASSERT_TRUE(b.LoadBmp(file24.c_str()));
  EXPECT_EQ(b.depth, 24);
  EXPECT_EQ(b.stride, 8);
  EXPECT_EQ(At32(b, 0, 0), 0x00000000u);  // pure green is transparent black
  EXPECT_EQ(At32(b, 1, 0), 0xFF030201u);
  EXPECT_EQ(At32(b, 2, 0), 0xFF000000u);  // black stays opaque in 32-bit output
  EXPECT_EQ(At32(b, 4, 1), 0xFF00FE00u);
  const std::string file32 =
      dir_.Write("t32.bmp", BmpFile(2, 1, 32, {std::string("\x10\x20\x30\x40\x00\xFF\x00\x00", 8)}));
  CBitmapData c;
  ASSERT_TRUE(c.LoadBmp(file32.c_str()));
  EXPECT_EQ(c.depth, 32);
  EXPECT_EQ(At32(c, 0, 0), 0x40302010u);  // the file's alpha is kept
  EXPECT_EQ(At32(c, 1, 0), 0x0000FF00u);
  // Top-down files keep their row order.
  const std::string down = dir_.Write("down.bmp", BmpFile(1, 2, 24, {Bgr(1, 1, 1), Bgr(2, 2, 2)}, {}, true));
  CBitmapData d;
  ASSERT_TRUE(d.LoadBmp(down.c_str()));
  EXPECT_EQ(At32(d, 0, 0), 0xFF010101u);
}

TEST_F(BitmapTest, DamagedFilesFail) {
  const std::string good = BmpFile(4, 4, 24, std::vector<std::string>(4, std::string(12, '\x40')));
  std::string hugeWidth = good, badHeader = good, rle = good, notBm = good;
  const std::uint32_t huge = 0x7FFFFFFF, small = 12, rle8 = 1;
  std::memcpy(&hugeWidth[18], &huge, 4);
  std::memcpy(&badHeader[14], &small, 4);
  std::memcpy(&rle[30], &rle8, 4);
  notBm[0] = 'X';
  const std::string cases[] = {good.substr(0, good.size() - 1), good.substr(0, 40), hugeWidth, badHeader, rle, notBm};
  int i = 0;
  for (const std::string& bytes : cases) {
    const std::string file = dir_.Write("bad" + std::to_string(i++) + ".bmp", bytes);
    CBitmapData b;
    EXPECT_FALSE(b.LoadBmp(file.c_str())) << "case " << i - 1;
  }
  CBitmapData missing;
  EXPECT_FALSE(missing.LoadBmp((dir_ / "none.bmp").c_str()));
}

std::string U16(std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST_F(BitmapTest, RunLengthDecodesLikeItsRawTwin) {
  // 3 x 2 image, stride 4: row 0 = A A B, row 1 = B B C; the B run crosses the row end.
  const std::uint32_t A = 0xFF112233, B = 0x80445566, C = 0x00000000;
  const std::string raw = U32(A) + U32(A) + U32(B) + U32(0) + U32(B) + U32(B) + U32(C) + U32(0);
  const std::string runs = U32(2) + U32(A) + U32(3) + U32(B) + U32(1) + U32(C);
  CBitmapData r, l;
  ASSERT_TRUE(r.LoadConverted(dir_.Write("raw.cv2", Cv2File(32, 3, 2, 4, raw, false)).c_str()));
  ASSERT_TRUE(l.LoadConverted(dir_.Write("rle.cv2", Cv2File(32, 3, 2, 4, runs, true)).c_str()));
  std::vector<std::uint32_t> a(3 * 2, 1), b(3 * 2, 2);
  ASSERT_TRUE(CopyBitmapToSurface(r, 12, a.data()));
  ASSERT_TRUE(CopyBitmapToSurface(l, 12, b.data()));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[2], B);
  EXPECT_EQ(a[3], B);
  // 16-bit runs too.
  const std::string runs16 = U16(4) + U16(0x801F) + U16(2) + U16(0x7C00);
  CBitmapData s;
  ASSERT_TRUE(s.LoadConverted(dir_.Write("rle16.cv2", Cv2File(16, 3, 2, 4, runs16, true)).c_str()));
  std::vector<std::uint16_t> p(8, 0);
  ASSERT_TRUE(CopyBitmapToSurface(s, 8, p.data()));
  EXPECT_EQ(p[0], 0x801F);
  EXPECT_EQ(p[4], 0x801F);  // the run continued on the next row
  EXPECT_EQ(p[6], 0x7C00);
}

TEST_F(BitmapTest, ConvertedFilesThatLieAreRefused) {
  const std::string raw(4 * 2 * 4, '\x7F');
  // Runs that stop before the image ends fail the copy instead of reading on.
  CBitmapData shortRuns;
  ASSERT_TRUE(shortRuns.LoadConverted(dir_.Write("s.cv2", Cv2File(32, 3, 2, 4, U32(2) + U32(5), true)).c_str()));
  std::vector<std::uint32_t> out(6);
  EXPECT_FALSE(CopyBitmapToSurface(shortRuns, 12, out.data()));
  const std::string cases[] = {
      Cv2File(32, 4, 2, 4, raw.substr(0, raw.size() - 1), false),  // truncated raw pixels
      Cv2File(32, 0x40000000, 2, 0x40000000, raw, false),          // absurd size
      Cv2File(32, 4, 2, 3, raw, false),                            // stride below width
      Cv2File(12, 4, 2, 4, raw, false),                            // unknown depth
      Cv2File(32, 4, 2, 4, raw.substr(0, 7), true),                // runs not in whole pairs
      std::string("\x20\x01", 2),                                  // header cut short
  };
  int i = 0;
  for (const std::string& bytes : cases) {
    CBitmapData b;
    EXPECT_FALSE(b.LoadConverted(dir_.Write("bad" + std::to_string(i++) + ".cv2", bytes).c_str())) << i - 1;
  }
  // An 8-bit bitmap has no palette here: it cannot be copied.
  CBitmapData eight;
  ASSERT_TRUE(eight.LoadConverted(dir_.Write("e.cv2", Cv2File(8, 4, 1, 4, "\1\2\3\4", false)).c_str()));
  std::vector<std::uint16_t> p(4);
  EXPECT_FALSE(CopyBitmapToSurface(eight, 8, p.data()));
}

TEST_F(BitmapTest, ConvertedNameSwitch) {
  dir_.Write("img.cv2", Cv2File(32, 1, 1, 1, U32(0xFF000001), false));
  CBitmapData b;
  EXPECT_FALSE(LoadBitmapFile((dir_ / "img.bmp").c_str(), &b));  // off: the .bmp itself, which is absent
  SetConvertedData(true);
  ASSERT_TRUE(LoadBitmapFile((dir_ / "img.bmp").c_str(), &b));
  EXPECT_EQ(At32(b, 0, 0), 0xFF000001u);
  CBitmapData c;
  EXPECT_FALSE(LoadBitmapFile(".bmp", &c));  // four characters or fewer
}

}  // namespace

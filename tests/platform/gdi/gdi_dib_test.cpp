// The GDI stand-in's DIB sections and text drawing.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32.h"

namespace {

// Draws text into 32-bit DIB sections and reads the raw pixel words back to check creation,
// colours, clipping and measured extents. Dib bundles a memory DC, a section and a font and
// selects both objects for its lifetime, so a test constructs one, sets modes and colours, calls
// TextOutA and then inspects bits through At or Count. Pixels are 0x00RRGGBB words, whereas RGB()
// puts red in the low byte, so RGB(0, 0, 255) is found as 0x000000FF. Row order is chosen in the
// constructor but not stored, so At has to be told it again.
struct Dib {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  HFONT font = nullptr;
  HGDIOBJ oldFont = nullptr;
  DWORD* bits = nullptr;
  int width, height;
  Dib(int w, int h, bool topDown = true, int fontHeight = 16, DWORD quality = PROOF_QUALITY) : width(w), height(h) {
    struct {
      BITMAPINFOHEADER header;
      DWORD masks[3];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = w;
    // A negative height is how a DIB header asks for top-down rows; a positive one puts the bottom
    // row first in memory.
    info.header.biHeight = topDown ? -h : h;
    info.header.biPlanes = 1;
    info.header.biBitCount = 32;
    // BI_BITFIELDS makes the three DWORDs behind the header channel masks, which is why the local
    // struct appends them directly after it.
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = 0x00FF0000;
    info.masks[1] = 0x0000FF00;
    info.masks[2] = 0x000000FF;
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &p, nullptr, 0);
    // The section owns this memory, so bits is valid until the bitmap is deleted.
    bits = static_cast<DWORD*>(p);
    oldBitmap = SelectObject(dc, bitmap);
    font = CreateFontA(fontHeight, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                       quality, FF_MODERN | FIXED_PITCH, "ＭＳ ゴシック");
    oldFont = SelectObject(dc, font);
  }
  ~Dib() {
    // The original objects go back in first, because an object still selected into a DC cannot be
    // deleted.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Pixel at (x, y) counted from the top of the picture, whatever the row order in memory.
  DWORD& At(int x, int y, bool topDown = true) { return bits[(topDown ? y : height - 1 - y) * width + x]; }
  // Compares whole 32-bit words, so the top byte has to match as well as the colour.
  int Count(DWORD value) const {
    int n = 0;
    for (int i = 0; i < width * height; ++i) n += bits[i] == value;
    return n;
  }
};

TEST(GdiDib, CreatesZeroedThirtyTwoBitSectionsAndRefusesOthers) {
  Dib d(20, 10);
  ASSERT_NE(d.bitmap, nullptr);
  ASSERT_NE(d.bits, nullptr);
  EXPECT_EQ(d.Count(0), 200);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 4;
  info.bmiHeader.biPlanes = 1;
  // A non-null start value shows that a refused call writes null to the output pointer instead of
  // leaving it alone.
  void* bits = reinterpret_cast<void*>(1);
  for (WORD depth : {WORD(8), WORD(16), WORD(24)}) {
    info.bmiHeader.biBitCount = depth;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << depth;
    EXPECT_EQ(bits, nullptr);
  }
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biWidth = 0;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // 2^20 by 2^20 pixels at 4 bytes each is 2^42 bytes; a size computed in 32 bits would wrap to 0
  // and look acceptable.
  info.bmiHeader.biWidth = 1 << 20;
  info.bmiHeader.biHeight = 1 << 20;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(GdiText, WhiteTextOnBlackInTransparentMode) {
  Dib d(64, 24);
  SetBkMode(d.dc, TRANSPARENT);
  SetTextColor(d.dc, RGB(255, 255, 255));
  // The length counts bytes: two for the kanji and one for the A. Their advances of 16 and 8 give
  // the right-hand bound of 2 + 16 + 8 below.
  ASSERT_TRUE(TextOutA(d.dc, 2, 2, "日A", 3));
  int opaque = 0, grey = 0;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      DWORD p = d.At(x, y);
      if (p == 0) continue;
      EXPECT_EQ(p >> 24, 0u) << "GDI leaves alpha 0 where it draws";
      DWORD r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      EXPECT_TRUE(r == g && g == b);
      (r == 255 ? opaque : grey)++;
      EXPECT_GE(x, 2);
      EXPECT_LT(x, 2 + 16 + 8);
      EXPECT_GE(y, 2);
    }
  EXPECT_GT(opaque, 20);
  EXPECT_GT(grey, 5);  // antialiased edges
}

TEST(GdiText, NonAntialiasedFontDrawsOnlyInkAndPaper) {
  Dib d(40, 24, true, 16, NONANTIALIASED_QUALITY);
  // Filling with ones makes untouched paper 0xFFFFFFFF, which differs from drawn ink even in the
  // top byte.
  std::memset(d.bits, 0xFF, 40 * 24 * 4);
  SetBkMode(d.dc, TRANSPARENT);
  SetTextColor(d.dc, RGB(0x20, 0x20, 0x20));
  ASSERT_TRUE(TextOutA(d.dc, 0, 0, "日", 2));
  int ink = d.Count(0x00202020), paper = d.Count(0xFFFFFFFF);
  EXPECT_GT(ink, 20);
  // The two counts must cover all 960 pixels, so a single blended edge pixel breaks the sum.
  EXPECT_EQ(ink + paper, 40 * 24);
}

TEST(GdiText, OpaqueModeFillsTheCellWithTheBackground) {
  Dib d(40, 30);
  SetBkMode(d.dc, OPAQUE);
  SetBkColor(d.dc, RGB(0, 0, 255));
  SetTextColor(d.dc, RGB(255, 0, 0));
  ASSERT_TRUE(TextOutA(d.dc, 4, 3, "  ", 2));
  TEXTMETRICA tm{};
  GetTextMetricsA(d.dc, &tm);
  EXPECT_EQ(d.Count(0x000000FF), 16 * tm.tmHeight);  // two 8-pixel spaces, one cell high
  EXPECT_EQ(d.At(4, 3), 0x000000FFu);
  // The filled cell spans x = 4 to 19, so columns 3 and 20 are its nearest neighbours and must
  // stay zero.
  EXPECT_EQ(d.At(3, 3), 0u);
  EXPECT_EQ(d.At(20, 3), 0u);
}

TEST(GdiText, BottomUpSectionKeepsTheTopRowLastInMemory) {
  Dib top(32, 20, true), bottom(32, 20, false);
  for (Dib* d : {&top, &bottom}) {
    SetBkMode(d->dc, TRANSPARENT);
    SetTextColor(d->dc, RGB(255, 255, 255));
    ASSERT_TRUE(TextOutA(d->dc, 0, 0, "A", 1));
  }
  // At maps both layouts to picture coordinates: with height 20, y = 0 reads memory row 0 in the
  // top-down section and row 19 in the bottom-up one.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(top.At(x, y, true), bottom.At(x, y, false)) << x << "," << y;
}

TEST(GdiText, TextReachingPastEveryEdgeIsClipped) {
  // Sanitizer builds turn any write outside the section into a failure.
  Dib d(12, 10);
  SetBkMode(d.dc, OPAQUE);
  SetTextColor(d.dc, RGB(255, 255, 255));
  // The text advances 16 + 16 + 8 = 40 pixels across a section 12 wide, so the start at x = -6
  // runs off both sides. The call must report success even where little or nothing is visible.
  for (auto [x, y] : {std::pair{-6, -6}, {8, 5}, {-20, 0}, {0, -30}, {11, 9}, {-1, 3}})
    EXPECT_TRUE(TextOutA(d.dc, x, y, "日本W", 5));
  EXPECT_GT(d.Count(0x00FFFFFF), 0);
  // A lead byte whose trail lies beyond the length is one (missing) character, not a read past it.
  EXPECT_TRUE(TextOutA(d.dc, 0, 0, "A\x93", 2));
}

TEST(GdiText, ExtentIsTheSumOfAdvancesByTheCellHeight) {
  Dib d(8, 8);
  TEXTMETRICA tm{};
  GetTextMetricsA(d.dc, &tm);
  struct Case {
    const char* text;
    LONG width;
  } cases[] = {{"A", 8}, {"日本", 32}, {"aあb", 32}, {"", 0}, {"\xB1\xB2", 16}};
  // Half-width characters advance 8 and full-width ones 16, so "aあb" is 8 + 16 + 8 = 32. The bytes
  // 0xB1 and 0xB2 are single-byte katakana, not a lead and trail pair, hence 8 each.
  for (const Case& c : cases) {
    // Starting from -1 proves that the empty string writes a width of 0 and still gets the full
    // cell height.
    SIZE size{-1, -1};
    ASSERT_TRUE(GetTextExtentPoint32A(d.dc, c.text, static_cast<int>(std::strlen(c.text)), &size)) << c.text;
    EXPECT_EQ(size.cx, c.width) << c.text;
    EXPECT_EQ(size.cy, tm.tmHeight);
  }
  SIZE size;
  EXPECT_FALSE(GetTextExtentPoint32A(d.dc, "A", 1, nullptr));
  EXPECT_FALSE(GetTextExtentPoint32A(d.dc, nullptr, 1, &size));
}

TEST(GdiText, WindowDcHasNoPixelsToDrawInto) {
  HDC dc = GetDC(nullptr);
  EXPECT_FALSE(TextOutA(dc, 0, 0, "A", 1));
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32A(dc, "A", 1, &size));  // the stock font measures
  EXPECT_EQ(size.cx, 8);
  ReleaseDC(nullptr, dc);
}

}  // namespace

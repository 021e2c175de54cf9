// The GDI stand-in's fonts: face resolution, metrics, glyph outlines in grey levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/win32.h"

namespace {

// Checks face lookup, cell metrics, grey-level glyph bitmaps, the lifetime of GDI handles and
// stepping over CP932 characters. Many tests build a FontDc, which keeps a font selected into a
// window DC for its scope, and pass that DC to Outline, which fetches a glyph in two calls: size
// first, then bits. Two-byte character codes carry the lead byte in the high half. The glyph calls
// need this matrix; its FIXED members are {fraction, value}, so {0, 1} is 1.0 and glyphs stay
// unscaled.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// The caller owns the font and must select something else into the DC before DeleteObject will
// accept it.
HFONT MakeFont(int height, const char* face, int weight = FW_NORMAL, DWORD quality = PROOF_QUALITY) {
  return CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, SHIFTJIS_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, quality,
                     FF_MODERN | FIXED_PITCH, face);
}

struct FontDc {
  // Members initialise in declaration order, so dc and font exist by the time old is set by
  // SelectObject; reordering them would break that.
  HDC dc = GetDC(nullptr);
  HFONT font;
  HGDIOBJ old;
  FontDc(int height, const char* face) : font(MakeFont(height, face)), old(SelectObject(dc, font)) {}
  ~FontDc() {
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }
};

// A size of GDI_ERROR means the call failed and 0 means the glyph has no bitmap; bits stays empty
// in both cases.
struct Glyph {
  DWORD size = 0;
  GLYPHMETRICS gm{};
  std::vector<unsigned char> bits;
};

Glyph Outline(HDC dc, UINT code) {
  Glyph g;
  g.size = GetGlyphOutlineA(dc, code, GGO_GRAY4_BITMAP, &g.gm, 0, nullptr, &kIdentity);
  // GDI_ERROR is the largest DWORD and would pass the greater-than-zero test, so it is excluded
  // before size is used for the allocation.
  if (g.size != GDI_ERROR && g.size > 0) {
    g.bits.resize(g.size);
    EXPECT_EQ(g.size, GetGlyphOutlineA(dc, code, GGO_GRAY4_BITMAP, &g.gm, g.size, g.bits.data(), &kIdentity));
  }
  return g;
}

const UINT kNichi = 0x93FA;  // 日 in CP932

// An unknown or empty face name must still yield a usable font, and the one chosen has to contain
// kanji.
TEST(GdiFont, WindowsJapaneseFaceAndUnknownFacesDrawKanji) {
  for (const char* face : {"ＭＳ ゴシック", "MS Gothic", "ＭＳ Ｐゴシック", "NoSuchFaceAnywhere", ""}) {
    SCOPED_TRACE(face);
    FontDc f(16, face);
    ASSERT_NE(f.font, nullptr);
    Glyph g = Outline(f.dc, kNichi);
    ASSERT_NE(g.size, GDI_ERROR);
    EXPECT_GT(g.size, 0u);
    EXPECT_GE(g.gm.gmBlackBoxX, 8u);  // a real kanji, not an empty missing-glyph cell
    EXPECT_GE(g.gm.gmBlackBoxY, 8u);
  }
}

TEST(GdiFont, WindowsGothicKeepsHalfAndFullWidthCells) {
  // The debug sheet and the Act layouts are laid out for 8 / 16 pixel advances at height 16.
  struct Case {
    int height;
    UINT code;
    int advance;
  } cases[] = {{16, 'A', 8},     {16, '0', 8},  {16, 0xB1 /* half-width katakana */, 8},
               {16, kNichi, 16}, {24, 'A', 12}, {24, kNichi, 24},
               {32, kNichi, 32}};
  // Full-width characters advance by the font height and half-width ones by half of it: at height
  // 24 that is 24 and 12.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << " " << std::hex << c.code);
    FontDc f(c.height, "ＭＳ ゴシック");
    GLYPHMETRICS gm{};
    ASSERT_NE(GetGlyphOutlineA(f.dc, c.code, GGO_METRICS, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    EXPECT_EQ(gm.gmCellIncX, c.advance);
  }
}

TEST(GdiFont, TextMetricsDescribeTheCell) {
  FontDc f(16, "ＭＳ ゴシック");
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(f.dc, &tm));
  EXPECT_GE(tm.tmAscent, 12);
  EXPECT_LE(tm.tmAscent, 16);
  EXPECT_GT(tm.tmDescent, 0);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(tm.tmCharSet, SHIFTJIS_CHARSET);
  // Every glyph's box lies inside the cell: top at most the ascent (an antialiased full-height
  // stroke may spill one row), bottom at most the descent.
  for (UINT code : {UINT('A'), UINT('g'), UINT('|'), UINT('_'), kNichi, UINT(0x82A0) /* あ */}) {
    Glyph g = Outline(f.dc, code);
    EXPECT_GT(g.size, 0u) << code;
    // The origin's y is the height of the box's top above the baseline.
    EXPECT_LE(g.gm.gmptGlyphOrigin.y, tm.tmAscent + 1) << code;
    // Box height minus origin is the reach below the baseline: a box 14 tall with its top at 12
    // reaches 2 below. The cast keeps this signed, as a glyph that ends above the baseline gives a
    // negative result.
    EXPECT_LE(static_cast<LONG>(g.gm.gmBlackBoxY) - g.gm.gmptGlyphOrigin.y, tm.tmDescent) << code;
  }
  EXPECT_FALSE(GetTextMetricsA(f.dc, nullptr));
}

TEST(GdiFont, Gray4BitmapHasSeventeenLevelsInAlignedRows) {
  FontDc f(24, "ＭＳ ゴシック");
  std::set<int> levels;
  for (UINT code : {kNichi, UINT('A'), UINT('@'), UINT(0x8E9A) /* 字 */}) {
    Glyph g = Outline(f.dc, code);
    ASSERT_GT(g.size, 0u);
    // Rows are padded to a multiple of 4 bytes, one byte per pixel: a box 21 wide has a pitch of
    // 24. The inner loop runs to the pitch so that it sees the padding too.
    DWORD pitch = (g.gm.gmBlackBoxX + 3) & ~3u;
    EXPECT_EQ(g.size, pitch * g.gm.gmBlackBoxY) << code;
    for (DWORD y = 0; y < g.gm.gmBlackBoxY; ++y)
      for (DWORD x = 0; x < pitch; ++x) {
        int v = g.bits[y * pitch + x];
        EXPECT_LE(v, 16);
        if (x >= g.gm.gmBlackBoxX) {
          EXPECT_EQ(v, 0) << "row padding is zero";
        }
        levels.insert(v);
      }
  }
  EXPECT_TRUE(levels.count(0));
  // The grey format runs from 0 for no coverage to 16 for full coverage, which makes seventeen
  // levels.
  EXPECT_TRUE(levels.count(16));
  EXPECT_GE(levels.size(), 8u);  // antialiased edges, not a two-level bitmap
}

TEST(GdiFont, OutlineBufferRules) {
  FontDc f(16, "ＭＳ ゴシック");
  GLYPHMETRICS gm{};
  DWORD need = GetGlyphOutlineA(f.dc, kNichi, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity);
  ASSERT_GT(need, 4u);
  // A buffer one byte short must fail outright rather than receive a truncated glyph.
  std::vector<unsigned char> small(need - 1);
  EXPECT_EQ(GetGlyphOutlineA(f.dc, kNichi, GGO_GRAY4_BITMAP, &gm, need - 1, small.data(), &kIdentity), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineA(f.dc, kNichi, GGO_GRAY4_BITMAP, &gm, 0, nullptr, nullptr), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineA(f.dc, kNichi, 99, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
  // A space has no bitmap but a one-pixel box and a full advance.
  EXPECT_EQ(GetGlyphOutlineA(f.dc, ' ', GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity), 0u);
  EXPECT_EQ(gm.gmBlackBoxX, 1u);
  EXPECT_EQ(gm.gmCellIncX, 8);
  // A DC without a font of ours, or no DC at all.
  EXPECT_EQ(GetGlyphOutlineA(nullptr, 'A', GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
}

TEST(GdiFont, HeavierWeightWidensStrokes) {
  // Adds up the grey coverage of a plain vertical stroke, so a thicker stroke gives a larger sum.
  auto ink = [](int weight) {
    HDC dc = GetDC(nullptr);
    HFONT font = MakeFont(24, "ＭＳ ゴシック", weight);
    HGDIOBJ old = SelectObject(dc, font);
    Glyph g = Outline(dc, 'l');
    int sum = 0;
    for (unsigned char v : g.bits) sum += v;
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return sum;
  };
  // Bold must exceed normal by more than a quarter: a normal sum of 400 requires more than 500.
  EXPECT_GT(ink(FW_BOLD), ink(FW_NORMAL) * 5 / 4);
}

TEST(GdiObjects, SelectedObjectsAreNotDeletedAndStaleHandlesAreRefused) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = MakeFont(16, "ＭＳ ゴシック");
  HGDIOBJ old = SelectObject(dc, font);
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(DeleteObject(font));  // still selected
  // SelectObject returns the object it replaces, so getting the font back shows that the refused
  // deletion left it selected and intact.
  EXPECT_EQ(SelectObject(dc, old), ToGdiObject(font));
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font));  // already gone
  // The handle is stale by now, and selecting it must fail with null.
  EXPECT_EQ(SelectObject(dc, font), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
}

TEST(GdiText, CharNextStepsOverWholeCharacters) {
  struct Case {
    const char* text;
    int step;
  } cases[] = {{"a", 1}, {"日", 2}, {"\x81", 1} /* lead byte at the end */, {"", 0}, {"\xB1", 1}, {"\xE0\x40", 2}};
  // A lead byte followed by the terminator counts as one byte, which keeps the pointer from
  // stepping past the end, and an empty string does not move at all. In the last case the trail
  // byte 0x40 is also ASCII '@' but still belongs to the character.
  for (const Case& c : cases) EXPECT_EQ(CharNextA(c.text) - c.text, c.step) << c.text;
}

}  // namespace

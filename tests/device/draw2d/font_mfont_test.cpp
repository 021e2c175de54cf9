// CMFont: glyph placement, pen advance, tags, colours, outline, and writes that must stay inside the
// target. Expectations follow the layout rules, checked through ink boxes and alpha levels rather
// than exact font pixels.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "font_canvas.h"

namespace {

using fonttest::Canvas;
using fonttest::Style;

std::set<DWORD> GreyAlphas() {
  std::set<DWORD> s;
  for (DWORD g = 0; g <= 16; ++g) s.insert(g * 255 >> 4);
  return s;
}

struct Drawn {
  Canvas canvas;
  int width = -1, height = -1;
};

Drawn Draw(const FontStyle& style, const char* text, int w = 96, int h = 64, DWORD fill = 0) {
  Drawn d{Canvas(w, h, fill)};
  CMFont font;
  font.SetStyle(style);
  d.canvas.Attach(font);
  font.Render(text, &d.width, &d.height);
  EXPECT_TRUE(d.canvas.GuardsIntact()) << text;
  return d;
}

TEST(CMFontLayout, GlyphIsPlacedAtThePenInSeventeenGreyLevelsOfTheSolidColour) {
  FontStyle s = Style(16, 0x12, 0x34, 0x56);
  s.xOffset = 5;
  s.yOffset = 3;
  Drawn d = Draw(s, "A");
  Canvas::Box ink = d.canvas.Ink();
  ASSERT_FALSE(ink.Empty());
  EXPECT_GE(ink.left, 5);
  EXPECT_LE(ink.right, 5 + 8);
  EXPECT_GE(ink.top, 3);
  EXPECT_LE(ink.bottom, 3 + 16);
  // The reported size is the glyph box's right and bottom edge (at most one zero column/row more).
  EXPECT_GE(d.width, ink.right);
  EXPECT_LE(d.width, ink.right + 1);
  EXPECT_GE(d.height, ink.bottom);
  EXPECT_LE(d.height, ink.bottom + 1);
  const std::set<DWORD> levels = GreyAlphas();
  int opaque = 0;
  for (int y = 0; y < d.canvas.height; ++y)
    for (int x = 0; x < d.canvas.width; ++x) {
      DWORD p = d.canvas.At(x, y);
      if (p == 0) continue;
      EXPECT_TRUE(levels.count(p >> 24)) << std::hex << p;
      EXPECT_EQ(p & 0xFFFFFF, 0x123456u);
      opaque += (p >> 24) == 255;
    }
  EXPECT_GT(opaque, 4);
}

TEST(CMFontLayout, PenAdvancesByTheCellPlusLetterSpacing) {
  for (int spacing : {0, 3, 7}) {
    SCOPED_TRACE(spacing);
    FontStyle s = Style(16);
    s.letterSpacing = spacing;
    Drawn one = Draw(s, "H");
    Drawn two = Draw(s, "HH");
    const int step = 8 + spacing;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x + step < 96; ++x) {
        DWORD first = one.canvas.At(x, y);
        if (first == 0) continue;
        ASSERT_EQ(two.canvas.At(x, y), first) << x << "," << y;
        ASSERT_EQ(two.canvas.At(x + step, y), first) << x << "," << y;
      }
    EXPECT_EQ(two.width, one.width + step);
  }
  // Full-width characters advance a whole cell.
  Drawn kanji = Draw(Style(16), "日日");
  EXPECT_EQ(kanji.canvas.Ink(16, 0).left - kanji.canvas.Ink(0, 0, 16).left, 16);
}

TEST(CMFontLayout, BreakTagStartsTheNextLineAtTheOffset) {
  FontStyle s = Style(16);
  s.xOffset = 4;
  s.yOffset = 2;
  s.lineSpacing = 5;
  Drawn one = Draw(s, "H");
  Drawn two = Draw(s, "H<br>H");
  for (int y = 0; y + 21 < 64; ++y)
    for (int x = 0; x < 96; ++x)
      if (DWORD p = one.canvas.At(x, y)) {
        ASSERT_EQ(two.canvas.At(x, y + 16 + 5), p) << x << "," << y;
      }
  EXPECT_EQ(two.height, one.height + 21);
  EXPECT_EQ(two.width, one.width);
}

TEST(CMFontLayout, AutomaticWrapMovesAGlyphThatDoesNotFitToTheNextLine) {
  FontStyle s = Style(16);
  Drawn clipped = Draw(s, "HHHH", 28, 40);  // the fourth H would end past column 28
  EXPECT_LE(clipped.canvas.Ink().right, 24);
  EXPECT_TRUE(clipped.canvas.Ink(0, 16).Empty());
  s.autoWrap = 1;
  Drawn wrapped = Draw(s, "HHHH", 28, 40);
  Canvas::Box second = wrapped.canvas.Ink(0, 16);
  ASSERT_FALSE(second.Empty());
  EXPECT_LE(second.right, 8);  // one glyph at the start of the next line
  // A wrapped glyph that would end below the target is dropped, and nothing is written outside.
  Drawn low = Draw(s, "HHHH", 28, 20);
  EXPECT_TRUE(low.canvas.Ink(0, 17).Empty());
}

TEST(CMFontLayout, RubySpreadsItsCharactersEvenlyOverTheBaseText) {
  // Height 30: ruby height 10; two kanji 60 wide; two kana of 4 bytes: gap (60 - 20) / 3 = 13.
  FontStyle s = Style(30);
  s.yOffset = 12;
  Drawn d = Draw(s, "<ruby あい>日本</ruby>", 96, 64);
  Canvas::Box base = d.canvas.Ink(0, 12);
  Canvas::Box ruby = d.canvas.Ink(0, 0, 96, 12);
  ASSERT_FALSE(ruby.Empty());
  EXPECT_GE(ruby.top, 2);  // directly above the line: rows 2..11
  EXPECT_GE(base.top, 12);
  // Each kana lies in its own 10-pixel cell 13 pixels after the previous cell.
  FontStyle small = Style(10);
  Drawn a = Draw(small, "あ"), i = Draw(small, "い");
  EXPECT_EQ(d.canvas.Ink(0, 0, 23, 12).left, 13 + a.canvas.Ink().left);
  EXPECT_EQ(d.canvas.Ink(23, 0, 96, 12).left, 36 + i.canvas.Ink().left);
  // Ruby never moves the base text: it looks as it does without the tags.
  Drawn plain = Draw(s, "日本", 96, 64);
  for (int y = 12; y < 64; ++y)
    for (int x = 0; x < 96; ++x) ASSERT_EQ(d.canvas.At(x, y), plain.canvas.At(x, y));
}

TEST(CMFontLayout, RubyOnTheFirstLineWithoutRoomAboveIsNotDrawn) {
  Drawn d = Draw(Style(30), "<ruby あい>日本</ruby>");
  Drawn plain = Draw(Style(30), "日本");
  EXPECT_EQ(d.canvas.memory, plain.canvas.memory);
}

TEST(CMFontColour, ColourTagPaintsTheWordAndTheCloseTagRestoresTheStyleColour) {
  Drawn d = Draw(Style(16), "<color=FF0000>HH</color>H");
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      DWORD p = d.canvas.At(x, y);
      if ((p >> 24) == 0) continue;
      EXPECT_EQ(p & 0xFFFFFF, x < 16 ? 0xFF0000u : 0xFFFFFFu) << x << "," << y;
    }
  // Short values count their missing digits as 0; other characters are 0 digits.
  struct Case {
    const char* text;
    DWORD colour;
  } cases[] = {
      {"<color=F>H", 0xF00000}, {"<color=12345>H", 0x123450}, {"<color=zz00Ab>H", 0x0000AB}, {"<color>H", 0xFFFFFF}};
  for (const Case& c : cases) {
    Drawn e = Draw(Style(16), c.text);
    Canvas::Box ink = e.canvas.Ink();
    ASSERT_FALSE(ink.Empty()) << c.text;
    for (int y = ink.top; y < ink.bottom; ++y)
      for (int x = ink.left; x < ink.right; ++x)
        if (e.canvas.At(x, y) >> 24) {
          ASSERT_EQ(e.canvas.At(x, y) & 0xFFFFFF, c.colour) << c.text;
        }
  }
}

TEST(CMFontColour, GradientRunsDownTheLineAndColourTagsRebuildItFromTheTop) {
  FontStyle s = Style(16);
  s.redTop = 240, s.greenTop = 0, s.blueTop = 0;
  s.redBottom = 0, s.greenBottom = 0, s.blueBottom = 150;
  s.yOffset = 6;
  auto entry = [](int i, DWORD r0, DWORD g0, DWORD b0, DWORD r1, DWORD g1, DWORD b1) {
    i = std::clamp(i, 0, 15);
    return (r0 + (int(r1) - int(r0)) * i / 15) << 16 | (g0 + (int(g1) - int(g0)) * i / 15) << 8 |
           (b0 + (int(b1) - int(b0)) * i / 15);
  };
  Drawn d = Draw(s, "日<color=00FF00>日</color>日");
  int checked = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 48; ++x) {
      DWORD p = d.canvas.At(x, y);
      if ((p >> 24) == 0) continue;
      DWORD want = x >= 16 && x < 32 ? entry(y - 6, 240, 0, 0, 0, 255, 0) : entry(y - 6, 240, 0, 0, 0, 0, 150);
      ASSERT_EQ(p & 0xFFFFFF, want) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 50);
}

TEST(CMFontColour, AOneRowGradientIsDrawnInTheTopColour) {
  FontStyle s = Style(1);
  s.redTop = 200, s.blueBottom = 99;
  CMFont font;
  font.SetStyle(s);  // must not divide by height - 1
  font.PushColor(1, 2, 3);
  font.ResetColors();
  Canvas c(8, 8);
  c.Attach(font);
  font.Render("H<color=FF00FF>H", nullptr, nullptr);
  EXPECT_TRUE(c.GuardsIntact());
}

TEST(CMFontTags, AccentPutsADotCentredAboveEachCharacterUntilClosed) {
  FontStyle s = Style(16);
  s.yOffset = 20;  // room for the dots one line above
  Drawn d = Draw(s, "<accent>HH</accent>H");
  for (int cell = 0; cell < 3; ++cell) {
    Canvas::Box dot = d.canvas.Ink(cell * 8, 0, cell * 8 + 8, 20);
    if (cell < 2) {
      ASSERT_FALSE(dot.Empty()) << cell;
      EXPECT_NEAR((dot.left + dot.right) / 2.0, cell * 8 + 4, 1.5) << cell;
    } else {
      EXPECT_TRUE(dot.Empty());
    }
  }
}

TEST(CMFontTags, MalformedTextEndsCleanly) {
  Drawn h = Draw(Style(16), "H");
  struct Case {
    const char* text;
    bool sameAsH;
  } cases[] = {
      {"H<color=FF0000", true},    // an unclosed tag consumes the rest
      {"H<H", true},               // '<' without '>' ends the drawing there
      {"H<nosuchtag a b>", true},  // unknown tags do nothing
      {"H<>", true},
      {"H< >", true},
      {"H<ruby>", true},           // ruby without its text
      {"H\x93", true},             // a lead byte whose trail byte lies beyond the text
      {"H</ruby></color>", true},  // closing tags with nothing open
  };
  for (const Case& c : cases) {
    Drawn d = Draw(Style(16), c.text);
    EXPECT_EQ(d.canvas.memory == h.canvas.memory, c.sameAsH) << c.text;
  }
  // A half-width katakana byte is one character of its own.
  Drawn kana = Draw(Style(16), "\xB1H");
  EXPECT_FALSE(kana.canvas.Ink(0, 0, 8).Empty());
  EXPECT_FALSE(kana.canvas.Ink(8, 0, 16).Empty());
}

TEST(CMFontOutline, DarkOnePixelOutlineAroundOpaqueInkAndBorderUntouched) {
  FontStyle s = Style(16);
  s.outline = 1;
  const DWORD fill = 0x00000000;
  Drawn d = Draw(s, "H日", 40, 24, fill);
  FontStyle plain = Style(16);
  plain.xOffset = plain.yOffset = 1;  // the outline starts the pen one pixel in
  Drawn ink = Draw(plain, "H日", 40, 24, fill);
  EXPECT_EQ(d.width, ink.width + 1);
  EXPECT_EQ(d.height, ink.height + 1);
  int outlinePixels = 0;
  for (int y = 1; y < 23; ++y)
    for (int x = 1; x < 39; ++x) {
      DWORD src = ink.canvas.At(x, y), got = d.canvas.At(x, y);
      DWORD a = src >> 24;
      if (a) {
        DWORD e = a < 223 ? a + 33 : 256;
        DWORD want = 0xFF000000u | ((src >> 16 & 0xFF) * e >> 8) << 16 | ((src >> 8 & 0xFF) * e >> 8) << 8 |
                     ((src & 0xFF) * e >> 8);
        ASSERT_EQ(got, want) << x << "," << y;
      } else {
        DWORD m = std::max({ink.canvas.At(x - 1, y) >> 24, ink.canvas.At(x + 1, y) >> 24, ink.canvas.At(x, y - 1) >> 24,
                            ink.canvas.At(x, y + 1) >> 24});
        ASSERT_EQ(got, m << 24) << x << "," << y;  // black: the cleared target's colour
        outlinePixels += m > 0;
      }
    }
  EXPECT_GT(outlinePixels, 20);
  // The outer border rows and columns keep what the target held.
  Drawn bordered = Draw(s, "HHHHH", 40, 18, 0x01020304);
  for (int x = 0; x < 40; ++x) {
    EXPECT_EQ(bordered.canvas.At(x, 0), 0x01020304u);
    EXPECT_EQ(bordered.canvas.At(x, 17), 0x01020304u);
  }
  for (int y = 0; y < 18; ++y) {
    EXPECT_EQ(bordered.canvas.At(0, y), 0x01020304u);
    EXPECT_EQ(bordered.canvas.At(39, y), 0x01020304u);
  }
  // Targets two rows high or less are left alone entirely.
  Drawn flat = Draw(s, "H", 10, 2, 0x01020304);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(flat.canvas.At(x, y), 0x01020304u);
}

TEST(CMFontBounds, NothingIsWrittenOutsideTheTarget) {
  struct Case {
    const char* text;
    int xOffset, yOffset, outline, wrap, w, h;
  } cases[] = {
      {"<br><br><br><br><br><ruby あい>日本</ruby>", 0, 0, 0, 0, 64, 40},  // ruby below the target
      {"<br><ruby あいうえおか>日本</ruby>", 0, 0, 1, 0, 64, 40},          // same, into the outline scratch
      {"日日日<ruby あいうえ>日本</ruby>", 0, 20, 0, 0, 60, 48},           // ruby at the right edge
      {"<ruby あいうえおかきくけこさし>日</ruby>", 0, 20, 0, 0, 40, 48},   // ruby wider than its base
      {"jjjjyyyy日本", -5, -7, 0, 0, 32, 24},                              // pen left of and above the target
      {"<accent>jjjj", -3, 2, 0, 0, 20, 24},                               // dots left of the target
      {"日本語日本語", 0, 0, 0, 1, 20, 30},                                // wrap into a narrow target
      {"日本語", 0, 0, 0, 1, 10, 30},                                      // glyphs wider than the target
      {"日本語", 0, 0, 1, 1, 3, 3},                                        // tiny target with outline
      {"<ruby あい>日本</ruby>", 50, 40, 1, 0, 48, 48},                    // ruby origin beyond the right edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FontStyle s = Style(16);
    s.xOffset = c.xOffset;
    s.yOffset = c.yOffset;
    s.outline = static_cast<BYTE>(c.outline);
    s.autoWrap = static_cast<BYTE>(c.wrap);
    Draw(s, c.text, c.w, c.h);  // checks the guards
    CMFont italic;
    s.italic = 1;
    italic.SetStyle(s);
    Canvas canvas(c.w, c.h);
    canvas.Attach(italic);
    italic.Render(c.text, nullptr, nullptr);
    EXPECT_TRUE(canvas.GuardsIntact());
  }
}

TEST(CMFontMeasure, MeasureReportsWhatRenderWouldWithoutDrawing) {
  for (const char* text : {"H", "日本<br>語", "<color=FF0000>ab</color>c", "<ruby かな>仮名</ruby>"}) {
    FontStyle s = Style(16);
    s.outline = 1;
    Drawn d = Draw(s, text);
    CMFont font;
    font.SetStyle(s);
    Canvas canvas(96, 64);
    canvas.Attach(font);
    int w = -1, h = -1;
    font.Measure(text, &w, &h);
    EXPECT_EQ(w, d.width) << text;
    EXPECT_EQ(h, d.height) << text;
    EXPECT_TRUE(canvas.Ink().Empty());
  }
}

TEST(CMFontStyle, DefaultsAndColourPair) {
  FontStyle s;
  EXPECT_EQ(s.weight, 400);
  EXPECT_EQ(s.italic, 0);
  EXPECT_EQ(s.outline, 0);
  EXPECT_EQ(s.edgeLevel, 0.5);
  EXPECT_EQ(s.autoWrap, 0);
  EXPECT_EQ(s.reserved, 100000);
  EXPECT_EQ(s.xOffset + s.yOffset + s.letterSpacing + s.lineSpacing, 0);
  s.SetColorPair(1, 2, 3);
  EXPECT_EQ(s.redTop, 1);
  EXPECT_EQ(s.redBottom, 1);
  EXPECT_EQ(s.greenBottom, 2);
  EXPECT_EQ(s.blueTop, 3);
}

}  // namespace

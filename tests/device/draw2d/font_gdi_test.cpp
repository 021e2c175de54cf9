// CMFontGDI: characters drawn with TextOutA into a DIB section and copied into the target, with the
// thicker outline; and the texture manager's text-to-pixels steps.
#include <gtest/gtest.h>

#include <cmath>

#include "font_canvas.h"

namespace {

using fonttest::Canvas;
using fonttest::Style;

struct Drawn {
  Canvas canvas;
  int width = -1, height = -1;
};

Drawn DrawGdi(const FontStyle& style, const char* text, int w = 80, int h = 40) {
  Drawn d{Canvas(w, h)};
  CMFontGDI font;
  font.SetStyle(style);
  d.canvas.Attach(font);
  font.Render(text, &d.width, &d.height);
  EXPECT_TRUE(d.canvas.GuardsIntact()) << text;
  return d;
}

TEST(CMFontGDI, WithoutOutlineAlphaIsTheGreyAndColourTheTopColourScaled) {
  FontStyle s = Style(16, 200, 100, 50);
  s.xOffset = 3;
  s.yOffset = 2;
  Drawn d = DrawGdi(s, "A日");
  EXPECT_EQ(d.width, 3 + 8 + 16);  // the pen after the last character
  EXPECT_EQ(d.height, 2 + 17);     // the pen's row plus the cell height
  int inked = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 80; ++x) {
      DWORD p = d.canvas.At(x, y);
      DWORD a = p >> 24;
      EXPECT_EQ(p & 0xFFFFFF, (200 * a / 255) << 16 | (100 * a / 255) << 8 | (50 * a / 255)) << x << "," << y;
      if (a) {
        ++inked;
        EXPECT_GE(x, 3);
        EXPECT_LT(x, 27);
        EXPECT_GE(y, 2);
      }
    }
  EXPECT_GT(inked, 40);
}

TEST(CMFontGDI, OutlineRingsTheTextAndSoftensItsEdges) {
  for (double edge : {0.5, 1.0, 2.0, 2.5}) {
    SCOPED_TRACE(edge);
    const int r = static_cast<int>(std::ceil(edge));
    FontStyle s = Style(16, 255, 255, 255);
    s.outline = 1;
    s.edgeLevel = edge;
    Drawn d = DrawGdi(s, "H");
    EXPECT_EQ(d.width, 8 + 2 * r);
    EXPECT_EQ(d.height, 17 + 2 * r);
    int dark = 0, light = 0;
    for (int y = 0; y < d.height; ++y) {
      bool background = true;
      for (int x = 0; x < d.width; ++x) {
        DWORD p = d.canvas.At(x, y);
        if (p == 0) {
          background = true;
          continue;
        }
        DWORD a = p >> 24;
        // The first pixel after the background is half opaque (it may be halved once more when the
        // background follows at once); the rest are opaque or halved before the background.
        if (background) {
          EXPECT_TRUE(a == 127 || a == 63) << x << "," << y << " " << a;
        } else {
          EXPECT_TRUE(a == 255 || a == 127 || a == 63) << x << "," << y << " " << a;
        }
        background = false;
        ((p & 0xFF) < 0x80 ? dark : light)++;
      }
    }
    EXPECT_GT(dark, 10);   // the 0x202020 ring (lightened where the text's antialiased edge covers it)
    EXPECT_GT(light, 10);  // the white text inside it
  }
}

TEST(CMFontGDI, TagsBreakAndRubyButDoNotColour) {
  FontStyle s = Style(16, 255, 255, 255);
  Drawn plain = DrawGdi(s, "HH");
  Drawn coloured = DrawGdi(s, "<color=FF0000>H<accent>H");
  EXPECT_EQ(plain.canvas.memory, coloured.canvas.memory);
  Drawn broken = DrawGdi(s, "H<br>H");
  EXPECT_FALSE(broken.canvas.Ink(0, 16, 8, 40).Empty());
  EXPECT_TRUE(broken.canvas.Ink(8, 0, 80, 40).Empty());
  s.yOffset = 12;
  s.height = 24;
  Drawn ruby = DrawGdi(s, "<ruby かな>仮名</ruby>", 80, 48);
  EXPECT_FALSE(ruby.canvas.Ink(0, 4, 80, 12).Empty());  // ruby of height 8 right above the line
}

TEST(CMFontGDI, MeasureAddsEachCharactersSizeAndTheOutline) {
  FontStyle s = Style(16);
  s.xOffset = 4;
  s.yOffset = 1;
  s.outline = 1;
  s.edgeLevel = 1.5;
  CMFontGDI font;
  font.SetStyle(s);
  int w = -1, h = -1;
  font.Measure("A", &w, &h);
  EXPECT_EQ(w, 4 + 8 + 4);
  EXPECT_EQ(h, 1 + 17 + 4);
  font.Measure("日", &w, &h);
  EXPECT_EQ(w, 4 + 16 + 4);
  // A copy measures and draws as the original does.
  CMFontGDI copy(font);
  int cw = 0, ch = 0;
  copy.Measure("日", &cw, &ch);
  EXPECT_EQ(cw, w);
  EXPECT_EQ(ch, h);
}

TEST(CMFontGDI, NothingIsWrittenOutsideTheTarget) {
  struct Case {
    const char* text;
    int xOffset, yOffset, outline;
    double edge;
    int w, h;
  } cases[] = {
      {"日本語", -6, -5, 1, 2.0, 30, 20},
      {"日本語", 20, 10, 1, 3.0, 24, 16},
      {"W", 0, 0, 0, 0.5, 3, 3},
      {"<br><br><br>日", 0, 0, 1, 1.0, 20, 20},
      {"<ruby あいうえ>日</ruby>", 0, 18, 0, 0.5, 20, 24},
      {"日本", 0, 0, 1, 1.0, 1, 1},
  };
  for (const Case& c : cases) {
    FontStyle s = Style(16);
    s.xOffset = c.xOffset;
    s.yOffset = c.yOffset;
    s.outline = static_cast<BYTE>(c.outline);
    s.edgeLevel = c.edge;
    DrawGdi(s, c.text, c.w, c.h);
  }
}

TEST(TextToTexture, NewTextureIsClearedAndDrawn) {
  Canvas texture(64, 32, 0xDEADBEEF);
  CMFont font;
  font.SetStyle(Style(16));
  RenderTextToPixels(font, "AB", texture.First(), 64, 32, texture.pitch);
  EXPECT_TRUE(texture.GuardsIntact());
  EXPECT_FALSE(texture.Ink().Empty());
  for (int x = 0; x < 64; ++x) EXPECT_EQ(texture.At(x, 31), 0u);  // cleared where nothing was drawn
}

TEST(TextToTexture, BlockIsCopiedWhereItHasAlphaAndClampedToTheTexture) {
  CMFont font;
  font.SetStyle(Style(16));
  Canvas texture(64, 32, 0x11223344);
  TextBlock block = RenderTextBlock(font, "HHHHHHHH", 64, 32, 64, 40, 20);
  EXPECT_EQ(block.width, 64 - 40);   // clamped to what lies right of x
  EXPECT_EQ(block.height, 32 - 20);  // and below y
  CopyTextBlock(block, &texture.At(40, 20), texture.pitch);
  EXPECT_TRUE(texture.GuardsIntact());
  int copied = 0, kept = 0;
  for (int y = 20; y < 32; ++y)
    for (int x = 40; x < 64; ++x) {
      DWORD src = block.pixels[static_cast<std::size_t>(y - 20) * 64 + (x - 40)];
      if (src >> 24) {
        EXPECT_EQ(texture.At(x, y), src);
        ++copied;
      } else {
        EXPECT_EQ(texture.At(x, y), 0x11223344u);
        ++kept;
      }
    }
  EXPECT_GT(copied, 5);
  EXPECT_GT(kept, 5);
  EXPECT_EQ(texture.At(39, 20), 0x11223344u);
  // Beyond the right edge or above the texture: nothing to copy.
  EXPECT_LE(RenderTextBlock(font, "H", 64, 32, 64, 70, 0).width, 0);
  EXPECT_LE(RenderTextBlock(font, "H", 64, 32, 64, -3, 0).width, 0);
}

}  // namespace

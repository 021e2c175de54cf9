// A Japanese line with ruby, colour and outline, drawn by both fonts and kept as a PNG beside the
// test (font_sample.png) for a person to look at.
#include <gtest/gtest.h>

#include "font_canvas.h"
#include "font_png.h"

namespace {

using fonttest::Canvas;

TEST(FontSample, RubyColourAndOutlineOnAJapaneseLine) {
  const char* text = "<ruby にほんご>日本語</ruby>の<color=FF5050>文字</color>と<ruby かな>仮名</ruby>";
  Canvas canvas(320, 120);
  CMFont font;
  FontStyle s = fonttest::Style(32, 255, 255, 255);
  s.redBottom = 120, s.greenBottom = 200, s.blueBottom = 255;  // white to pale blue down the line
  s.outline = 1;
  s.xOffset = 8;
  s.yOffset = 16;
  font.SetStyle(s);
  canvas.Attach(font);
  int w = 0, h = 0;
  font.Render(text, &w, &h);
  EXPECT_TRUE(canvas.GuardsIntact());
  EXPECT_GT(w, 200);
  // Ruby ink above the line (rows 6..16), red ink on the coloured word.
  EXPECT_FALSE(canvas.Ink(0, 0, 320, 17).Empty());
  int red = 0;
  for (int y = 17; y < 60; ++y)
    for (int x = 0; x < 320; ++x) {
      DWORD p = canvas.At(x, y);
      red += (p >> 24) == 255 && (p >> 16 & 0xFF) > 2 * (p >> 8 & 0xFF) + 20;
    }
  EXPECT_GT(red, 30);

  CMFontGDI gdi;
  FontStyle g = fonttest::Style(28, 255, 230, 120);
  g.outline = 1;
  g.edgeLevel = 2.0;
  g.xOffset = 8;
  g.yOffset = 72;
  gdi.SetStyle(g);
  canvas.Attach(gdi);
  gdi.Render("<ruby もじ>文字</ruby>を縁取り", nullptr, nullptr);
  EXPECT_TRUE(canvas.GuardsIntact());
  EXPECT_FALSE(canvas.Ink(0, 66, 320, 120).Empty());
  EXPECT_TRUE(fonttest::WritePng("font_sample.png", canvas.First(), canvas.width, canvas.height, canvas.pitch));
}

}  // namespace

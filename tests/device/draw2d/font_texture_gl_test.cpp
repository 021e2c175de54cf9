// Text rendered into textures through the texture manager: a Japanese line with ruby and colour as a
// new text texture, and characters placed into an existing texture as the Act text layouts do. The
// pictures are kept beside the test (font_text_texture.png) for a person to look at.
#include <gtest/gtest.h>

#include <cstring>

#include "font_canvas.h"
#include "font_gl_device.h"
#include "font_png.h"

namespace {

const testing::Environment* const kDevice = testing::AddGlobalTestEnvironment(new fonttest::HeadlessDevice);

TEST(FontTexture, JapaneseLineWithRubyAndColourBecomesATextTexture) {
  CMFont font;
  FontStyle s = fonttest::Style(28);
  s.outline = 1;
  s.yOffset = 12;
  s.xOffset = 4;
  font.SetStyle(s);
  const char* text = "<ruby とうきょう>東京</ruby>は<color=FF6060>晴れ</color><br>明日は<color=60A0FF>雨</color>";
  TextureHandle handle = g_TextureManager.CreateTextTexture(text, &font);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(g_TextureManager.Get(handle)->width, 256);
  std::vector<std::uint32_t> texels = fonttest::ReadTexture(handle, 256, 256);

  // The same text drawn straight into memory gives the same texels.
  fonttest::Canvas canvas(256, 256);
  CMFont direct;
  direct.SetStyle(s);
  canvas.Attach(direct);
  direct.Render(text, nullptr, nullptr);
  int differ = 0, red = 0, blue = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      std::uint32_t t = texels[y * 256 + x];
      differ += t != canvas.At(x, y);
      if ((t >> 24) == 255) {
        red += (t >> 16 & 0xFF) > 200 && (t >> 8 & 0xFF) < 150;
        blue += (t & 0xFF) > 200 && (t >> 16 & 0xFF) < 150;
      }
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(red, 30);
  EXPECT_GT(blue, 10);
  // Ruby above the first line only: rows 2..11.
  fonttest::Canvas::Box ruby = canvas.Ink(0, 0, 256, 12);
  EXPECT_FALSE(ruby.Empty());
  EXPECT_GE(ruby.top, 2);
  EXPECT_TRUE(fonttest::WritePng("font_text_texture.png", texels.data(), 256, 96, 256));
  g_TextureManager.Release(handle);
}

TEST(FontTexture, CharactersPlacedIntoATextureKeepWhatLiesAroundThem) {
  TextureHandle handle = g_TextureManager.CreateTexture(64, 64, D3DPOOL_MANAGED);
  ASSERT_NE(handle, 0u);
  {
    IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(handle);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) static_cast<std::uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = 0x11223344;
    texture->UnlockRect(0);
  }
  CMFontGDI font;
  FontStyle s = fonttest::Style(16, 255, 220, 120);
  s.outline = 1;
  s.edgeLevel = 1.0;
  font.SetStyle(s);
  int w = 0, h = 0;
  g_TextureManager.RenderText(handle, "字", &font, 50, 30, &w, &h);
  EXPECT_EQ(w, 64 - 50);  // 16 + 2 wide, clamped to the texture's right edge
  EXPECT_EQ(h, 17 + 2);   // the cell height and the outline
  std::vector<std::uint32_t> texels = fonttest::ReadTexture(handle, 64, 64);
  int drawn = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 50 && y >= 30 && y < 30 + h;
      if (!inside) {
        ASSERT_EQ(texels[y * 64 + x], 0x11223344u) << x << "," << y;
      }
      drawn += inside && texels[y * 64 + x] != 0x11223344u;
    }
  EXPECT_GT(drawn, 40);
  g_TextureManager.Release(handle);
}

}  // namespace

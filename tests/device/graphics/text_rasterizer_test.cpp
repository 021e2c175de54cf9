// Text into textures through the rasteriser interface alone, with a rasteriser that draws a known
// block: a new text texture is cleared before the text; text into part of a texture lands at its
// place, is cut at the texture's edge, and leaves the texels under its transparent pixels alone.
#include "device/graphics/text_rasterizer.h"

#include <algorithm>
#include <string>

#include "device/graphics/texture_manager.h"
#include "tests/device/graphics/graphics_env.h"

namespace {

constexpr DWORD kInk = 0xFF10E020, kPaper = 0xFF0000FF;

// A width x height block of ink from the target's top-left, with one transparent pixel at (1, 1);
// it reports the block's size whatever the target's.
class BlockRasterizer : public ITextRasterizer {
 public:
  BlockRasterizer(int width, int height) : width_(width), height_(height) {}
  void RasterizeText(const char* text, DWORD* pixels, int width, int height, int pitch, int* outWidth,
                     int* outHeight) override {
    lastText = text;
    for (int y = 0; y < std::min(height_, height); ++y)
      for (int x = 0; x < std::min(width_, width); ++x) pixels[y * pitch + x] = (x == 1 && y == 1) ? 0 : kInk;
    if (outWidth) *outWidth = width_;
    if (outHeight) *outHeight = height_;
  }
  std::string lastText;

 private:
  int width_, height_;
};

// Every texel of a 2D texture, row by row.
std::vector<DWORD> Texels(TextureHandle handle, int width, int height) {
  std::vector<DWORD> out;
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(handle);
  D3DLOCKED_RECT locked;
  if (!texture || FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return out;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const DWORD*>(static_cast<const char*>(locked.pBits) + y * locked.Pitch);
    out.insert(out.end(), row, row + width);
  }
  texture->UnlockRect(0);
  return out;
}

TEST(TextRasterizer, ANewTextTextureIsClearedBeforeTheText) {
  BlockRasterizer font(5, 4);
  const TextureHandle handle = g_TextureManager.CreateTextTexture("abc", &font);
  ASSERT_TRUE(handle);
  EXPECT_EQ(font.lastText, "abc");
  const std::vector<DWORD> texels = Texels(handle, 256, 256);
  ASSERT_EQ(texels.size(), 256u * 256u);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const bool ink = x < 5 && y < 4 && !(x == 1 && y == 1);
      ASSERT_EQ(texels[y * 256 + x], ink ? kInk : 0u) << x << "," << y;
    }
  EXPECT_TRUE(g_TextureManager.Release(handle));
}

TEST(TextRasterizer, TextIntoPartOfATextureIsPlacedCutAndKeepsWhatLiesUnderItsHoles) {
  const TextureHandle handle = g_TextureManager.CreateTexture(16, 16, D3DPOOL_MANAGED);
  ASSERT_TRUE(handle);
  {
    IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(handle);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 16; ++y)
      std::fill_n(reinterpret_cast<DWORD*>(static_cast<char*>(locked.pBits) + y * locked.Pitch), 16, kPaper);
    texture->UnlockRect(0);
  }
  BlockRasterizer font(8, 3);
  int width = 0, height = 0;
  g_TextureManager.RenderText(handle, "x", &font, 10, 4, &width, &height);
  EXPECT_EQ(width, 6) << "cut at the right edge";
  EXPECT_EQ(height, 3);
  const std::vector<DWORD> texels = Texels(handle, 16, 16);
  ASSERT_EQ(texels.size(), 256u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The block is rasterised at the scratch buffer's origin and copied to (10, 4).
      const int bx = x - 10, by = y - 4;
      const bool ink = bx >= 0 && bx < 6 && by >= 0 && by < 3 && !(bx == 1 && by == 1);
      ASSERT_EQ(texels[y * 16 + x], ink ? kInk : kPaper) << x << "," << y;
    }
  EXPECT_TRUE(g_TextureManager.Release(handle));
}

}  // namespace

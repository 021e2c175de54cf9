/*
 * Clears a pixel buffer, lets the font draw into it and, for text inside an existing texture,
 * trims the result so that CopyTextBlock can lay it over the old texels.
 */
#include "device/graphics/text_rasterizer.h"

#include <algorithm>
#include <cstddef>

void RenderTextToPixels(ITextRasterizer& font, const char* text, DWORD* pixels, int width, int height, int pitch) {
  if (!pixels || width <= 0 || height <= 0 || pitch < width) return;
  // Clears only width pixels of each row; the padding up to pitch stays untouched.
  for (int y = 0; y < height; ++y) std::fill_n(pixels + static_cast<std::ptrdiff_t>(y) * pitch, width, 0u);
  font.RasterizeText(text, pixels, width, height, pitch, nullptr, nullptr);
}

TextBlock RenderTextBlock(ITextRasterizer& font, const char* text, int textureWidth, int textureHeight, int pitch,
                          int x, int y) {
  TextBlock block;
  // A block left of or above the texture has no texels to land on.
  if (textureWidth <= 0 || textureHeight <= 0 || pitch < textureWidth || x < 0 || y < 0) return block;
  block.pitch = pitch;
  block.pixels.assign(static_cast<std::size_t>(pitch) * textureHeight, 0);
  font.RasterizeText(text, block.pixels.data(), textureWidth, textureHeight, pitch, &block.width, &block.height);
  // With a 256-wide texture, x = 200 and a reported width of 80, min(80, 56, 256) leaves 56.
  block.width = std::min({block.width, textureWidth - x, textureWidth});
  block.height = std::min({block.height, textureHeight - y, textureHeight});
  return block;
}

void CopyTextBlock(const TextBlock& block, DWORD* dest, int destPitch) {
  if (!dest) return;
  for (int row = 0; row < block.height; ++row) {
    // Source and destination rows advance by their own pitches, which may differ.
    const DWORD* src = block.pixels.data() + static_cast<std::ptrdiff_t>(row) * block.pitch;
    DWORD* dst = dest + static_cast<std::ptrdiff_t>(row) * destPitch;
    for (int col = 0; col < block.width; ++col)
      if (src[col] >> 24) dst[col] = src[col];
  }
}

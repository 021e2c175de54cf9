// ITextRasterizer: what the texture manager needs of a glyph font to put text into a texture's
// pixels. Graphics owns the interface and the glyph fonts above it implement it, as code above
// graphics implements IRestore. A rasteriser is used by one thread at a time, for one call.
#pragma once

#include <vector>

#include "platform/win32.h"

class ITextRasterizer {
 public:
  // Draws the text over the width x height pixels (pitch pixels per row) as they stand, and
  // reports the size of what it laid out (either pointer may be null).
  virtual void RasterizeText(const char* text, DWORD* pixels, int width, int height, int pitch, int* outWidth,
                             int* outHeight) = 0;

 protected:
  ~ITextRasterizer() = default;
};

// A new text texture: clears width x height pixels (pitch in pixels) and renders the text into them.
void RenderTextToPixels(ITextRasterizer& font, const char* text, DWORD* pixels, int width, int height, int pitch);

// Text for part of an existing texture: rendered into a cleared scratch buffer of the texture's size,
// the reported size clamped to what lies right of and below (x, y). Width or height 0 or less: the
// text does not reach into the texture and nothing is to be copied.
struct TextBlock {
  std::vector<DWORD> pixels;
  int pitch = 0;  // pixels per scratch row
  int width = 0;
  int height = 0;
};
TextBlock RenderTextBlock(ITextRasterizer& font, const char* text, int textureWidth, int textureHeight, int pitch,
                          int x, int y);
// Copies the block's top-left width x height pixels whose alpha is not 0 to dest (the texel at (x, y)
// of a locked rectangle, destPitch pixels per row); pixels with alpha 0 leave the texture as it was.
void CopyTextBlock(const TextBlock& block, DWORD* dest, int destPitch);

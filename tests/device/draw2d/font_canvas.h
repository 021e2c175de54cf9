// A pixel target for the font tests with guard pixels on every side: the fonts may write only inside
// the width x height area, and any write outside it shows up in the guards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/draw2d/mfont.h"

namespace fonttest {

const DWORD kGuard = 0xA5A5A5A5u;

struct Canvas {
  static constexpr int kMargin = 4;
  int width, height, pitch;
  std::vector<DWORD> memory;
  Canvas(int w, int h, DWORD fill = 0) : width(w), height(h), pitch(w + 2 * kMargin) {
    memory.assign(static_cast<std::size_t>(pitch) * (h + 2 * kMargin), kGuard);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) At(x, y) = fill;
  }
  DWORD* First() { return memory.data() + kMargin * pitch + kMargin; }
  DWORD& At(int x, int y) { return memory[static_cast<std::size_t>(y + kMargin) * pitch + x + kMargin]; }
  void Attach(CMFont& font) { font.SetTarget(First(), width, height, pitch); }
  bool GuardsIntact() {
    for (int y = -kMargin; y < height + kMargin; ++y)
      for (int x = -kMargin; x < pitch - kMargin; ++x) {
        bool inside = x >= 0 && x < width && y >= 0 && y < height;
        if (!inside && At(x, y) != kGuard) {
          ADD_FAILURE() << "write outside the target at " << x << "," << y;
          return false;
        }
      }
    return true;
  }
  struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right and bottom exclusive
    bool Empty() const { return right < 0; }
    int Width() const { return Empty() ? 0 : right - left; }
  };
  // Bounding box of the pixels with non-zero alpha inside [x0, x1) x [y0, y1).
  Box Ink(int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = width;
    if (y1 < 0) y1 = height;
    Box b;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (At(x, y) >> 24) {
          b.left = std::min(b.left, x);
          b.top = std::min(b.top, y);
          b.right = std::max(b.right, x + 1);
          b.bottom = std::max(b.bottom, y + 1);
        }
    return b;
  }
};

inline FontStyle Style(int height, BYTE r = 255, BYTE g = 255, BYTE b = 255) {
  FontStyle s;
  std::strcpy(s.faceName, "ＭＳ ゴシック");
  s.height = height;
  s.SetColorPair(r, g, b);
  return s;
}

}  // namespace fonttest

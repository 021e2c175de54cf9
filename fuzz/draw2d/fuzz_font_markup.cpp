// Marked-up text of any bytes through both glyph fonts, into a small target ringed by guard pixels:
// no glyph, ruby, accent or outline may write outside the target. The first input byte picks the
// font, the outline, wrapping and the pen's start; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/draw2d/mfont.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // cut at the first NUL

  constexpr int kWidth = 48, kHeight = 40, kMargin = 8, kPitch = kWidth + 2 * kMargin;
  constexpr std::uint32_t kGuard = 0xA5A5A5A5u;
  std::vector<DWORD> memory(static_cast<std::size_t>(kPitch) * (kHeight + 2 * kMargin), kGuard);
  DWORD* first = memory.data() + kMargin * kPitch + kMargin;
  for (int y = 0; y < kHeight; ++y) std::memset(first + y * kPitch, 0, kWidth * sizeof(DWORD));

  FontStyle style;
  std::strcpy(style.faceName, "MS Gothic");
  style.height = 12 + (flags & 0x0F);
  style.SetColorPair(255, 255, 255);
  style.redBottom = 0;  // a gradient, so the colour tables are exercised too
  style.outline = (flags & 0x10) ? 1 : 0;
  style.autoWrap = (flags & 0x20) ? 1 : 0;
  style.edgeLevel = (flags & 0x10) ? 2.0 : 0.5;
  style.xOffset = (flags & 0x40) ? -3 : 2;
  style.yOffset = (flags & 0x40) ? -5 : 14;

  if (flags & 0x80) {
    CMFontGDI font;
    font.SetStyle(style);
    font.SetTarget(first, kWidth, kHeight, kPitch);
    int w = 0, h = 0;
    font.Render(text.c_str(), &w, &h);
    font.Measure(text.c_str(), &w, &h);
  } else {
    CMFont font;
    font.SetStyle(style);
    font.SetTarget(first, kWidth, kHeight, kPitch);
    int w = 0, h = 0;
    font.Render(text.c_str(), &w, &h);
    font.Measure(text.c_str(), &w, &h);
  }
  for (int y = -kMargin; y < kHeight + kMargin; ++y)
    for (int x = -kMargin; x < kWidth + kMargin; ++x) {
      const bool inside = x >= 0 && x < kWidth && y >= 0 && y < kHeight;
      if (!inside && first[y * kPitch + x] != kGuard) std::abort();
    }
  return 0;
}

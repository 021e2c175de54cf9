// Device contexts, object selection, DIB sections and text drawing of the GDI stand-in.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "platform/gdi/gdi_internal.h"

// State of one device context. A new one draws black text on an opaque white background. The two
// object pointers do not own what they point to; each non-null one counts once in that object's
// selections.
struct HDC__ {
  bool memory = false;  // memory DCs draw into their selected bitmap; window DCs have no pixels
  HGDIOBJ__* font = nullptr;
  HGDIOBJ__* bitmap = nullptr;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
};

namespace {

// The set of handles now in use. Being a function-local static, it is built on first use and does
// not depend on the start-up order of other files.
std::unordered_set<const HDC__*>& LiveDcs() {
  static std::unordered_set<const HDC__*> dcs;
  return dcs;
}

// Looks the handle up by address without reading through it, so a deleted DC gives null rather
// than a read of freed memory.
HDC__* LiveDc(HDC hdc) { return hdc && LiveDcs().count(hdc) ? hdc : nullptr; }

// The DC defaults: the fallback face at 16 pixels, and a 1 x 1 bitmap for memory DCs.
HGDIOBJ__* StockFont() {
  static HGDIOBJ__* font = [] {
    HFONT f = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DEFAULT_QUALITY, FF_MODERN | FIXED_PITCH, nullptr);
    HGDIOBJ__* o = reinterpret_cast<HGDIOBJ__*>(f);
    // The stock mark makes DeleteObject leave this shared font alone. If creation failed, the
    // result stays null and NewDc leaves the DC without a font.
    if (o) o->stock = true;
    return o;
  }();
  return font;
}

HGDIOBJ__* StockBitmap() {
  static HGDIOBJ__* bitmap = [] {
    auto* b = new GdiBitmap;
    b->width = b->height = 1;
    b->pixels = std::make_unique<std::uint32_t[]>(1);
    b->stock = true;
    GdiRegister(b);
    return b;
  }();
  return bitmap;
}

HDC NewDc(bool memory) {
  auto* dc = new HDC__;
  dc->memory = memory;
  dc->font = StockFont();
  if (dc->font) dc->font->selections++;
  if (memory) {
    dc->bitmap = StockBitmap();
    // Counts the selection just as SelectObject does, so that FreeDc and later selections can take
    // it off again. A window DC keeps a null bitmap.
    dc->bitmap->selections++;
  }
  LiveDcs().insert(dc);
  return dc;
}

BOOL FreeDc(HDC hdc) {
  HDC__* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  // Giving back both selections is what lets DeleteObject succeed on these objects afterwards. The
  // caller must hold the GDI lock.
  if (dc->font) dc->font->selections--;
  if (dc->bitmap) dc->bitmap->selections--;
  LiveDcs().erase(dc);
  delete dc;
  return TRUE;
}

GdiFont* DcFont(HDC__* dc) {
  // The kind is checked before the cast, and a null DC is accepted, so callers can pass the result
  // of LiveDc directly.
  return dc && dc->font && dc->font->kind == GdiKind::Font ? static_cast<GdiFont*>(dc->font) : nullptr;
}

// COLORREF is 0x00BBGGRR; DIB pixels are 0x00RRGGBB.
std::uint32_t ToPixel(COLORREF c) {
  // Swaps red and blue: RGB(255, 0, 0) is 0x000000FF as a COLORREF and becomes 0x00FF0000.
  return static_cast<std::uint32_t>(GetRValue(c)) << 16 | static_cast<std::uint32_t>(GetGValue(c)) << 8 | GetBValue(c);
}

// Next character code of CP932 text limited to length bytes; advances i.
UINT NextCode(const unsigned char* text, int length, int& i) {
  unsigned char b = text[i++];
  // The bytes 82 A0 give the single code 0x82A0. A lead byte at the very end has no partner within
  // length and is returned alone, so the read never passes the limit.
  if (OrvIsCp932LeadByte(b) && i < length) return static_cast<UINT>(b) << 8 | text[i++];
  return b;
}

}  // namespace

HDC GetDC(HWND) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  return NewDc(false);
}

int ReleaseDC(HWND, HDC hdc) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  HDC__* dc = LiveDc(hdc);
  // Memory DCs are refused here and must go through DeleteDC.
  if (!dc || dc->memory) return 0;
  return FreeDc(dc);
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  return NewDc(true);
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  return FreeDc(hdc);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  HDC__* dc = LiveDc(hdc);
  if (!dc || !GdiIsLive(object)) return nullptr;
  HGDIOBJ__** slot = object->kind == GdiKind::Font ? &dc->font : &dc->bitmap;
  // Refused before anything is changed, so a failed call leaves the old selection and its count as
  // they were.
  if (object->kind == GdiKind::Bitmap && !dc->memory) return nullptr;
  HGDIOBJ__* previous = *slot;
  // One selection moves from the old object to the new. Selecting the same object again takes one
  // off and adds one, leaving its count unchanged. The old handle is returned so the caller can
  // restore it.
  if (previous) previous->selections--;
  *slot = object;
  object->selections++;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  if (!GdiIsLive(object)) return FALSE;
  // Reports success but keeps the object, since other DCs may share it and new ones will select
  // it.
  if (object->stock) return TRUE;
  if (object->selections > 0) return FALSE;  // still selected into a DC, which would then point at nothing
  GdiUnregister(object);
  delete object;
  return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  GdiFont* font = DcFont(LiveDc(hdc));
  if (!font || !metrics) return FALSE;
  *metrics = font->metrics;
  return TRUE;
}

DWORD GetGlyphOutlineA(HDC hdc, UINT code, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize, LPVOID buffer,
                       const MAT2* matrix) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  GdiFont* font = DcFont(LiveDc(hdc));
  if (!font || !metrics || !matrix) return GDI_ERROR;
  // Highest value a grey pixel can take; GGO_GRAY2_BITMAP thus has the five values 0 to 4. It
  // stays 0 for formats that do not use it.
  int levels = 0;
  switch (format) {
    case GGO_METRICS:
    case GGO_BITMAP: break;
    case GGO_GRAY2_BITMAP: levels = 4; break;
    case GGO_GRAY4_BITMAP: levels = 16; break;
    case GGO_GRAY8_BITMAP: levels = 64; break;
    default: return GDI_ERROR;
  }
  GdiGlyph glyph;
  if (!GdiRenderGlyph(*font, code, format != GGO_BITMAP, matrix, glyph)) return GDI_ERROR;
  bool empty = glyph.width == 0 || glyph.rows == 0;
  // An empty glyph (a space) still reports a one-pixel black box, as the platform does.
  metrics->gmBlackBoxX = empty ? 1 : static_cast<UINT>(glyph.width);
  metrics->gmBlackBoxY = empty ? 1 : static_cast<UINT>(glyph.rows);
  metrics->gmptGlyphOrigin.x = empty ? 0 : glyph.left;
  metrics->gmptGlyphOrigin.y = empty ? 0 : glyph.top;
  // Set even for an empty glyph, so a space still moves the caller's pen.
  metrics->gmCellIncX = static_cast<SHORT>(glyph.advance);
  metrics->gmCellIncY = 0;
  if (format == GGO_METRICS || empty) return 0;

  // Rows are padded to 4 bytes. A bitmap 33 pixels wide needs (33 + 31) / 32 * 4 = 8 bytes a row,
  // and a grey glyph 5 wide also needs 8.
  DWORD pitch = format == GGO_BITMAP ? static_cast<DWORD>((glyph.width + 31) / 32 * 4)
                                     : static_cast<DWORD>((glyph.width + 3) & ~3);
  DWORD needed = pitch * static_cast<DWORD>(glyph.rows);
  // Without a buffer the call only reports the size, so callers can ask first, allocate, and call
  // again.
  if (!buffer || bufferSize == 0) return needed;
  if (bufferSize < needed) return GDI_ERROR;
  auto* out = static_cast<unsigned char*>(buffer);
  // Clears the row padding too, and is needed because the one-bit format only ORs bits in.
  std::memset(out, 0, needed);
  for (int y = 0; y < glyph.rows; ++y) {
    const std::uint8_t* src = glyph.coverage.data() + static_cast<std::size_t>(y) * glyph.width;
    unsigned char* row = out + static_cast<std::size_t>(y) * pitch;
    for (int x = 0; x < glyph.width; ++x) {
      if (format == GGO_BITMAP) {
        // Coverage of 128 or more sets the pixel, with the leftmost in the highest bit: x = 10 is
        // bit 0x20 of byte 1.
        if (src[x] >= 128) row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
      } else {
        // Scales coverage 0 to 255 onto 0 to levels, rounded to the nearest: with 64 levels, 255
        // gives 64 and 128 gives 32.
        row[x] = static_cast<unsigned char>((src[x] * levels + 127) / 255);
      }
    }
  }
  return needed;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section || offset) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount != 32 || h.biPlanes > 1 || h.biWidth <= 0 || h.biHeight == 0) return nullptr;
  if (h.biCompression == BI_BITFIELDS) {
    DWORD masks[3];
    // The masks are read from directly behind the header and must describe the 0x00RRGGBB layout,
    // the only one the drawing code writes.
    std::memcpy(masks, reinterpret_cast<const unsigned char*>(info) + h.biSize, sizeof masks);
    if (masks[0] != 0x00FF0000u || masks[1] != 0x0000FF00u || masks[2] != 0x000000FFu) return nullptr;
  } else if (h.biCompression != BI_RGB) {
    return nullptr;
  }
  // Widened before the sign is changed, because the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  // At most 2^28 pixels, which is 1 GiB at 4 bytes each; 16384 x 16384 just fits. The product is
  // taken in 64 bits so it cannot wrap.
  if (static_cast<long long>(h.biWidth) * height > (1LL << 28)) return nullptr;
  auto* b = new GdiBitmap;
  b->width = h.biWidth;
  b->height = static_cast<int>(height);
  b->topDown = h.biHeight < 0;
  b->pixels = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(b->width) * b->height);  // zeroed
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  GdiRegister(b);
  // The caller draws straight into memory the bitmap owns, so this pointer is good only until the
  // bitmap is deleted.
  if (bits) *bits = b->pixels.get();
  return reinterpret_cast<HBITMAP>(static_cast<HGDIOBJ__*>(b));
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  HDC__* dc = LiveDc(hdc);
  // This failure value cannot be mistaken for an old colour, since stored colours are masked to 24
  // bits.
  if (!dc) return 0xFFFFFFFFu;
  return std::exchange(dc->textColor, color & 0x00FFFFFFu);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  HDC__* dc = LiveDc(hdc);
  if (!dc) return 0xFFFFFFFFu;
  return std::exchange(dc->bkColor, color & 0x00FFFFFFu);
}

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  HDC__* dc = LiveDc(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->bkMode, mode);
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  HDC__* dc = LiveDc(hdc);
  GdiFont* font = DcFont(dc);
  if (!font || length < 0 || (length > 0 && !text)) return FALSE;
  if (!dc->memory || !dc->bitmap) return FALSE;  // a window DC has no pixels here
  auto& target = static_cast<GdiBitmap&>(*dc->bitmap);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);

  // The whole string is rendered before a pixel is touched: the background needs the total width,
  // and a glyph that fails leaves the bitmap unchanged.
  std::vector<GdiGlyph> glyphs;
  int total = 0;
  for (int i = 0; i < length;) {
    GdiGlyph g;
    if (!GdiRenderGlyph(*font, NextCode(bytes, length, i), font->antialiased, nullptr, g)) return FALSE;
    total += g.advance;
    glyphs.push_back(std::move(g));
  }
  const std::uint32_t ink = ToPixel(dc->textColor);
  if (dc->bkMode == OPAQUE) {
    const std::uint32_t paper = ToPixel(dc->bkColor);
    // Clips the text cell to the bitmap: x = -5 with a total width of 20 paints columns 0 to 14.
    int top = std::max(0, y), bottom = std::min(target.height, y + static_cast<int>(font->metrics.tmHeight));
    int left = std::max(0, x), right = std::min(target.width, x + total);
    // For text wholly off to one side, right can be less than left; taking the larger makes the
    // range empty instead of reversed.
    for (int row = top; row < bottom; ++row)
      std::fill(target.Row(row) + left, target.Row(row) + std::max(left, right), paper);
  }
  int pen = x;
  // The caller's y is the top of the cell, while glyph tops count upwards from the baseline: y =
  // 10, ascent 14 and glyph top 12 put the first row at 12.
  const int baseline = y + font->metrics.tmAscent;
  for (const GdiGlyph& g : glyphs) {
    for (int r = 0; r < g.rows; ++r) {
      int ty = baseline - g.top + r;
      if (ty < 0 || ty >= target.height) continue;
      std::uint32_t* row = target.Row(ty);
      const std::uint8_t* cov = g.coverage.data() + static_cast<std::size_t>(r) * g.width;
      for (int c = 0; c < g.width; ++c) {
        int tx = pen + g.left + c;
        unsigned a = cov[c];
        // Uncovered pixels are skipped and keep their old value, top byte included. Clipping is
        // per pixel, so a glyph may hang over any edge.
        if (a == 0 || tx < 0 || tx >= target.width) continue;
        std::uint32_t d = row[tx], out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          unsigned s = ink >> shift & 0xFF, b = d >> shift & 0xFF;
          // Blends each colour byte by coverage, with 127 added for rounding. Full coverage gives
          // exactly the ink; ink 255 over 0 at coverage 128 gives 128. In opaque mode the value
          // underneath is the paper just filled in.
          out |= ((s * a + b * (255 - a) + 127) / 255) << shift;
        }
        row[tx] = out;  // alpha byte 0: GDI does not keep alpha where it draws
      }
    }
    // The pen moves for spaces and clipped glyphs as well.
    pen += g.advance;
  }
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  GdiFont* font = DcFont(LiveDc(hdc));
  if (!font || !size || length < 0 || (length > 0 && !text)) return FALSE;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  LONG width = 0;
  // Walks the string with the same decoding and rendering as TextOutA, so the width equals the
  // background it would paint.
  for (int i = 0; i < length;) {
    GdiGlyph g;
    if (!GdiRenderGlyph(*font, NextCode(bytes, length, i), font->antialiased, nullptr, g)) return FALSE;
    width += g.advance;
  }
  size->cx = width;
  // The height is that of the font, even for an empty string, whose width is 0.
  size->cy = font->metrics.tmHeight;
  return TRUE;
}

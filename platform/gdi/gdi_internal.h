// Inside the GDI stand-in: the object kinds behind HDC, HFONT and HBITMAP, the font engine that
// resolves faces and rasterises glyphs, and the CP932 lookups glyphs need. Every object lives in one registry
// so that a stale or foreign handle is refused instead of followed; the registry and FreeType are
// guarded by GdiLock().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/win32_gdi.h"

enum class GdiKind { Font, Bitmap };

struct HGDIOBJ__ {
  explicit HGDIOBJ__(GdiKind k) : kind(k) {}
  virtual ~HGDIOBJ__() = default;
  GdiKind kind;
  bool stock = false;  // the DC defaults; DeleteObject leaves them alone
  int selections = 0;  // DCs it is selected into; a selected object is not deleted
};

struct GdiFace;  // one FreeType face, shared by every font on the same file
struct GdiGlyph;

struct GdiFont : HGDIOBJ__ {
  GdiFont() : HGDIOBJ__(GdiKind::Font) {}
  ~GdiFont() override;
  std::shared_ptr<GdiFace> face;
  void* size = nullptr;  // this font's FT_Size on the shared face
  int emPixels26 = 0;    // em size in 26.6 pixels
  bool antialiased = true;
  bool bold = false;    // emboldened by the engine (the face itself is not bold)
  bool italic = false;  // slanted by the engine
  TEXTMETRICA metrics{};
  // The last glyph rasterised without a transform: outline queries come as a size query followed by
  // the same query with a buffer.
  UINT lastCode = 0xFFFFFFFFu;
  bool lastAntialiased = false;
  std::shared_ptr<const GdiGlyph> lastGlyph;
};

struct GdiBitmap : HGDIOBJ__ {
  GdiBitmap() : HGDIOBJ__(GdiKind::Bitmap) {}
  int width = 0;
  int height = 0;
  bool topDown = true;
  std::unique_ptr<std::uint32_t[]> pixels;
  // Pixel row y counted from the top of the picture.
  std::uint32_t* Row(int y) { return pixels.get() + static_cast<std::size_t>(topDown ? y : height - 1 - y) * width; }
};

std::recursive_mutex& GdiLock();
// Registry of live objects (under GdiLock).
void GdiRegister(HGDIOBJ__* object);
bool GdiUnregister(HGDIOBJ__* object);
bool GdiIsLive(const HGDIOBJ__* object);

// One rasterised glyph: coverage 0..255 per pixel, rows top to bottom, no padding.
struct GdiGlyph {
  int width = 0;
  int rows = 0;
  int left = 0;     // from the pen to the first column
  int top = 0;      // from the baseline up to the first row
  int advance = 0;  // whole pixels
  std::vector<std::uint8_t> coverage;
};

// Rasterises one character code (one byte, or lead << 8 | trail) of CP932 text. Call under GdiLock.
bool GdiRenderGlyph(GdiFont& font, UINT code, bool antialiased, const MAT2* matrix, GdiGlyph& out);

// The Unicode code point of a CP932 code (one byte, or lead << 8 | trail); 0 when CP932 has none.
std::uint32_t Cp932ToCodePoint(unsigned code);
// CP932 bytes to UTF-8 (for fontconfig).
std::string Cp932ToUtf8(const char* text);

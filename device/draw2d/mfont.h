// Glyph fonts: Shift-JIS text with "br", "ruby", "accent" and "color" tags drawn into a 32-bit ARGB
// pixel buffer. CMFont rasterises glyph outlines in 17 grey levels (with an optional one-pixel dark
// outline); CMFontGDI draws each character with TextOutA through a DIB section (thicker outline).
// The caller owns the target pixels and points the target fields at them before Render or Measure.
// A font's GDI objects live only inside one Render or Measure call; a font object is used by one
// thread at a time and may be copied.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "device/graphics/text_rasterizer.h"
#include "platform/win32.h"

// A byte that starts a two-byte Shift-JIS character.
inline bool IsShiftJisLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFE); }

// Value of one hexadecimal digit of a "color" tag; anything that is not a digit counts as 0.
int HexDigitValue(char c);

struct FontStyle {
  char faceName[256];
  BYTE redTop, redBottom, greenTop, greenBottom, blueTop, blueBottom;
  INT height;  // pixels; also the rows of a gradient
  INT weight;
  BYTE italic;
  BYTE outline;      // 0 off; otherwise on, and the pen starts this many pixels in
  double edgeLevel;  // outline radius of CMFontGDI
  BYTE autoWrap;
  INT reserved;  // 100000 by default; kept for the layouts that fill the record, not read by the fonts
  INT xOffset, yOffset;
  INT letterSpacing;  // added to every advance
  INT lineSpacing;    // added to every line advance

  // Face name, colours and height are left to the caller.
  FontStyle();
  void SetColorPair(BYTE red, BYTE green, BYTE blue);
};

// The texture manager renders text with it through ITextRasterizer.
class CMFont : public ITextRasterizer {
 public:
  CMFont();
  virtual ~CMFont();
  CMFont(const CMFont&) = default;
  CMFont& operator=(const CMFont&) = default;

  virtual void Render(const char* text, int* outWidth, int* outHeight);
  // The size Render would report for the text, without drawing.
  virtual void Measure(const char* text, int* outWidth, int* outHeight);
  // Render into the given pixels; the target is cleared again afterwards.
  void RasterizeText(const char* text, DWORD* pixels, int width, int height, int pitch, int* outWidth,
                     int* outHeight) override;

  void SetStyle(const FontStyle& style);
  const FontStyle& Style() const { return style_; }
  // Points both target pointers at the first pixel of a width x height buffer of pitch pixels per row.
  void SetTarget(DWORD* pixels, int width, int height, int pitch);

  // Handles one tag; text points just after its '<'. Returns the characters consumed.
  int Layout(const char* text);
  void PushColor(BYTE red, BYTE green, BYTE blue);
  void ResetColors();

  // Target: set by the owner of the pixels (the texture manager) before Render or Measure.
  DWORD* targetPixels = nullptr;  // where glyphs are drawn (a scratch buffer while outlining)
  DWORD* targetBase = nullptr;    // the caller's buffer
  int targetHeight = 0;
  int targetWidth = 0;
  int targetPitch = 0;  // pixels per row

 protected:
  bool CreateGdiFont();
  void ReleaseGdiFont();
  // Calls each(code) for every character of the text and runs the tags in between.
  template <typename Each>
  void ForEachCharacter(const char* text, Each each);
  void DrawGlyph(UINT code);
  void DrawAccent(int x, int y);
  // Writes a grey-level glyph bitmap with its box's top-left at (left, top), clipped to the target;
  // rowColor(r) gives the colour of bitmap row r.
  template <typename RowColor>
  void BlitGlyph(const std::vector<unsigned char>& bits, const GLYPHMETRICS& gm, int left, int top, RowColor rowColor);
  void NewLine();
  void ApplyOutline(const DWORD* scratch);
  void DrawRuby();
  DWORD ColorAt(int row) const;  // the colour of a line row under the current colour state

  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;

  FontStyle style_;
  int penX_ = 0, penY_ = 0;
  int ascent_ = 0;

  enum class Table { None, Base, Pushed };
  Table current_ = Table::None;           // which table colours the rows, if any
  std::vector<DWORD> gradient_;           // built by SetStyle for a gradient style
  std::list<std::vector<DWORD>> pushed_;  // colour tags, newest first
  DWORD solid_ = 0;                       // 0x00RRGGBB

  bool accent_ = false;
  bool rubyOpen_ = false;
  std::string ruby_;
  int rubyX_ = 0, rubyY_ = 0;

  bool measuring_ = false;  // a measuring pass lays out without writing pixels
  int maxRight_ = 0, maxBottom_ = 0;
};

class CMFontGDI : public CMFont {
 public:
  CMFontGDI() = default;
  ~CMFontGDI() override;
  CMFontGDI(const CMFontGDI& other) : CMFont(other) {}  // GDI objects exist only inside one call
  CMFontGDI& operator=(const CMFontGDI& other) {
    CMFont::operator=(other);
    return *this;
  }

  void Render(const char* text, int* outWidth, int* outHeight) override;
  void Measure(const char* text, int* outWidth, int* outHeight) override;

 private:
  bool Setup();
  void ReleaseFonts();
  void DrawGlyphs(UINT code);
  int OutlineRadius() const;

  HFONT antialiased_ = nullptr;
  HFONT aliased_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ previousBitmap_ = nullptr;
  HGDIOBJ previousFont_ = nullptr;
  HDC memoryDc_ = nullptr;
  DWORD* dibPixels_ = nullptr;
  std::size_t dibBytes_ = 0;
};

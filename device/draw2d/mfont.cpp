// Glyph fonts: tag layout, grey-level glyph drawing, outlines and ruby.
#include "device/draw2d/mfont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// FIXED stores its fraction before its whole part, so {0, 1} is 1.0 and glyphs come out neither
// scaled nor turned.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// The top byte stays zero, because BlitGlyph ORs a pixel's alpha into it.
DWORD Rgb(int r, int g, int b) {
  return static_cast<DWORD>(r & 0xFF) << 16 | static_cast<DWORD>(g & 0xFF) << 8 | static_cast<DWORD>(b & 0xFF);
}

// Entry i of a gradient of n rows: top + (bottom - top) * i / (n - 1) per channel. n >= 2.
std::vector<DWORD> BuildGradient(int n, int r0, int g0, int b0, int r1, int g1, int b1) {
  // With n = 5 and a channel running from 0 to 255 the rows get 0, 63, 127, 191, 255: both ends
  // are exact and the division truncates the rows between. A single row would divide by zero,
  // hence the height test in SetStyle.
  std::vector<DWORD> table(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    table[static_cast<std::size_t>(i)] =
        Rgb(r0 + (r1 - r0) * i / (n - 1), g0 + (g1 - g0) * i / (n - 1), b0 + (b1 - b0) * i / (n - 1));
  return table;
}

// The GDI font of a style, at the given quality.
HFONT CreateStyleFont(const FontStyle& style, DWORD quality) {
  // CreateFontA takes a positive height as the full cell height, not the letter height, which is
  // why the style's height also serves as line step and as the number of gradient rows.
  return CreateFontA(style.height, 0, 0, 0, style.weight, style.italic, 0, 0, SHIFTJIS_CHARSET, OUT_TT_PRECIS,
                     CLIP_DEFAULT_PRECIS, quality, FF_MODERN | FIXED_PITCH, style.faceName);
}

// Because '=' separates too, "color=ff8000" splits into the tokens "color" and "ff8000".
bool IsSeparator(char c) { return c == ' ' || c == '=' || c == '\t' || c == '\n'; }

// The bytes of one character code (lead and trail for a two-byte one), NUL-terminated; returns the
// length CharNextA gives them.
int CodeBytes(UINT code, char (&bytes)[3]) {
  // Code 0x82A0 becomes the bytes 0x82 0xA0, while 0x41 leaves the second byte as the terminator.
  bytes[0] = static_cast<char>(code > 0xFF ? code >> 8 : code);
  bytes[1] = code > 0xFF ? static_cast<char>(code & 0xFF) : '\0';
  bytes[2] = '\0';
  return static_cast<int>(CharNextA(bytes) - bytes);
}

}  // namespace

// Other characters count as 0, and so does the NUL padding of a short colour tag: "ff80" reads as
// red 255, green 128, blue 0.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// DrawRuby builds its style from these defaults, so a changed default (outline, wrapping, offsets)
// also changes how ruby is drawn.
FontStyle::FontStyle()
    : faceName{},
      redTop(0),
      redBottom(0),
      greenTop(0),
      greenBottom(0),
      blueTop(0),
      blueBottom(0),
      height(0),
      weight(FW_NORMAL),
      italic(0),
      outline(0),
      edgeLevel(0.5),
      autoWrap(0),
      reserved(100000),
      xOffset(0),
      yOffset(0),
      letterSpacing(0),
      lineSpacing(0) {}

// Equal ends make SetStyle choose the single solid colour instead of a gradient table.
void FontStyle::SetColorPair(BYTE red, BYTE green, BYTE blue) {
  redTop = redBottom = red;
  greenTop = greenBottom = green;
  blueTop = blueBottom = blue;
}

// --- CMFont -----------------------------------------------------------------------------------

CMFont::CMFont() = default;

CMFont::~CMFont() { ReleaseGdiFont(); }

// The pitch counts pixels, not bytes, since rows are reached by DWORD pointer arithmetic. The
// buffer stays the caller's. targetBase remembers it while Render points targetPixels at a scratch
// buffer.
void CMFont::SetTarget(DWORD* pixels, int width, int height, int pitch) {
  targetPixels = targetBase = pixels;
  targetWidth = width;
  targetHeight = height;
  targetPitch = pitch;
}

void CMFont::SetStyle(const FontStyle& style) {
  style_ = style;
  // Forces an end inside the array, because CreateFontA reads the face name up to its NUL.
  style_.faceName[sizeof style_.faceName - 1] = '\0';
  const FontStyle& s = style_;
  bool solid = s.redTop == s.redBottom && s.greenTop == s.greenBottom && s.blueTop == s.blueBottom;
  // A gradient needs two rows to run between; a shorter line takes the top colour.
  if (solid || s.height < 2) {
    solid_ = Rgb(s.redTop, s.greenTop, s.blueTop);
    gradient_.clear();
  } else {
    gradient_ = BuildGradient(s.height, s.redTop, s.greenTop, s.blueTop, s.redBottom, s.greenBottom, s.blueBottom);
  }
  // Pushed tables were built for the former style's height and top colour, so they go with it.
  pushed_.clear();
  current_ = gradient_.empty() ? Table::None : Table::Base;
}

// On a gradient style the given colour becomes the new bottom colour and the style's top colour
// stays. On a solid style it simply replaces the solid colour.
void CMFont::PushColor(BYTE red, BYTE green, BYTE blue) {
  if (gradient_.empty()) {
    solid_ = Rgb(red, green, blue);
    return;
  }
  pushed_.push_front(BuildGradient(style_.height, style_.redTop, style_.greenTop, style_.blueTop, red, green, blue));
  current_ = Table::Pushed;
}

// Drops every pushed colour at once: one "/color" tag undoes any number of "color" tags before it.
void CMFont::ResetColors() {
  pushed_.clear();
  if (!gradient_.empty()) {
    current_ = Table::Base;
  } else {
    current_ = Table::None;
    solid_ = Rgb(style_.redTop, style_.greenTop, style_.blueTop);
  }
}

DWORD CMFont::ColorAt(int row) const {
  // front() needs a non-empty list whenever current_ is Pushed. PushColor therefore adds the table
  // before it switches current_, and code that clears the list must reset current_ before the next
  // glyph is drawn.
  const std::vector<DWORD>* table = current_ == Table::Base     ? &gradient_
                                    : current_ == Table::Pushed ? &pushed_.front()
                                                                : nullptr;
  if (!table || table->empty()) return solid_;
  // Rows above the ascent or below the line's height take the nearest end of the gradient.
  int i = std::clamp(row, 0, static_cast<int>(table->size()) - 1);
  return (*table)[static_cast<std::size_t>(i)];
}

bool CMFont::CreateGdiFont() {
  font_ = CreateStyleFont(style_, PROOF_QUALITY);
  dc_ = GetDC(nullptr);  // the window's DC only carries the font for the outline queries
  if (!font_ || !dc_) {
    // Either handle may exist here without the other; ReleaseGdiFont copes with both cases.
    ReleaseGdiFont();
    return false;
  }
  previous_ = SelectObject(dc_, font_);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc_, &tm);
  ascent_ = tm.tmAscent;
  // An outline moves the first glyph in by its value on both axes; NewLine returns to the same x.
  penX_ = style_.outline + style_.xOffset;
  penY_ = style_.outline + style_.yOffset;
  accent_ = false;
  rubyOpen_ = false;
  pushed_.clear();
  // ReleaseGdiFont empties the pushed list without touching current_, so this reset is what keeps
  // ColorAt from reading an empty list on the next run.
  current_ = gradient_.empty() ? Table::None : Table::Base;
  return true;
}

void CMFont::ReleaseGdiFont() {
  pushed_.clear();
  // The font must be out of the DC before it is deleted, so the earlier object goes back in first.
  // Handles are cleared as they go, which lets the destructor call this again without harm.
  if (dc_ && previous_) SelectObject(dc_, previous_);
  previous_ = nullptr;
  if (font_) DeleteObject(font_);
  font_ = nullptr;
  if (dc_) ReleaseDC(nullptr, dc_);
  dc_ = nullptr;
}

template <typename Each>
void CMFont::ForEachCharacter(const char* text, Each each) {
  if (!text) return;
  // Read as unsigned bytes, since lead bytes lie above 0x7F and would turn negative as plain char.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const std::size_t length = std::strlen(text);
  std::size_t i = 0;
  while (i < length) {
    UINT code = p[i];
    if (IsShiftJisLeadByte(p[i])) {
      if (i + 1 >= length) break;  // the trail byte lies beyond the text: not drawn
      code = code << 8 | p[i + 1];
      i += 2;
    } else {
      i += 1;
    }
    // A two-byte code is larger than 0xFF, so only a real '<' starts a tag. For "<br>A" i is 1
    // here, Layout gets "br>A" and returns 3, and reading goes on at 'A'.
    if (code == '<') {
      i += static_cast<std::size_t>(Layout(text + i));
      continue;
    }
    each(code);
  }
}

void CMFont::Render(const char* text, int* outWidth, int* outHeight) {
  std::vector<DWORD> scratch;
  const bool outline = style_.outline != 0;
  if (outline && targetHeight > 0 && targetPitch > 0) {
    // Outlined text is first drawn into a zeroed buffer of the same pitch, since ApplyOutline
    // needs the plain glyph alphas apart from what the caller's buffer already holds.
    scratch.assign(static_cast<std::size_t>(targetHeight) * targetPitch, 0);
    targetPixels = scratch.data();
  }
  maxRight_ = maxBottom_ = 0;
  measuring_ = false;
  if (CreateGdiFont()) {
    ForEachCharacter(text, [this](UINT code) { DrawGlyph(code); });
    ReleaseGdiFont();
  }
  if (!scratch.empty()) {
    // Must come before ApplyOutline, which writes through targetPixels, and before scratch is
    // destroyed at return.
    targetPixels = targetBase;
    ApplyOutline(scratch.data());
  }
  if (outWidth) *outWidth = maxRight_ + (outline ? 1 : 0);
  if (outHeight) *outHeight = maxBottom_ + (outline ? 1 : 0);
}

// Takes the same path as Render with the pixel writes switched off. The target's width and height
// still decide which characters are dropped or wrapped, so they must be set beforehand; the pixel
// pointer is not used.
void CMFont::Measure(const char* text, int* outWidth, int* outHeight) {
  maxRight_ = maxBottom_ = 0;
  measuring_ = true;
  if (CreateGdiFont()) {
    ForEachCharacter(text, [this](UINT code) { DrawGlyph(code); });
    ReleaseGdiFont();
  }
  measuring_ = false;
  const int extra = style_.outline != 0 ? 1 : 0;
  if (outWidth) *outWidth = maxRight_ + extra;
  if (outHeight) *outHeight = maxBottom_ + extra;
}

void CMFont::DrawGlyph(UINT code) {
  GLYPHMETRICS gm{};
  // Without a buffer the call only returns the byte count and fills the metrics. A blank such as a
  // space may give 0 bytes: it skips the drawing but still moves the pen below.
  DWORD size = GetGlyphOutlineA(dc_, code, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity);
  if (size == GDI_ERROR) return;
  const int boxW = static_cast<int>(gm.gmBlackBoxX), boxH = static_cast<int>(gm.gmBlackBoxY);
  int right = penX_ + gm.gmptGlyphOrigin.x + boxW;
  // The glyph origin's y is the height of the box's top above the baseline. With penY_ 0, ascent
  // 16, origin 12 and a box 12 rows high, the box covers rows 4 to 15 and bottom is 16.
  int bottom = penY_ + ascent_ - gm.gmptGlyphOrigin.y + boxH;
  // bottom is one past the last row, so a glyph that would touch the target's last row is dropped
  // too. The pen stays put, and a later, shorter character can still be drawn.
  if (bottom >= targetHeight) return;
  const int reportRight = right, reportBottom = bottom;
  if (right > targetWidth) {
    if (!style_.autoWrap) return;
    NewLine();
    right = penX_ + gm.gmptGlyphOrigin.x + boxW;
    bottom = penY_ + ascent_ - gm.gmptGlyphOrigin.y + boxH;
  }
  const bool fits = bottom < targetHeight;
  if (fits && size > 0 && !measuring_) {
    std::vector<unsigned char> bits(size);
    if (GetGlyphOutlineA(dc_, code, GGO_GRAY4_BITMAP, &gm, size, bits.data(), &kIdentity) != GDI_ERROR) {
      // Colours are picked by the row within the text line, not within the glyph: a low glyph
      // whose box starts at row 10 begins with gradient entry 10, so neighbouring letters shade
      // alike.
      const int rowOffset = ascent_ - gm.gmptGlyphOrigin.y;
      BlitGlyph(bits, gm, penX_ + gm.gmptGlyphOrigin.x, penY_ + rowOffset,
                [&](int r) { return ColorAt(rowOffset + r); });
    }
  }
  if (fits && accent_ && !measuring_) DrawAccent(penX_ + gm.gmCellIncX / 2, penY_ - style_.height);
  if (!fits) return;  // wrapped onto a line below the target: dropped
  penX_ += gm.gmCellIncX + style_.letterSpacing;
  maxRight_ = std::max(maxRight_, reportRight);
  maxBottom_ = std::max(maxBottom_, reportBottom);
}

void CMFont::DrawAccent(int x, int y) {
  GLYPHMETRICS gm{};
  DWORD size = GetGlyphOutlineA(dc_, '.', GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity);
  if (size == GDI_ERROR || size == 0 || !targetPixels) return;
  std::vector<unsigned char> bits(size);
  if (GetGlyphOutlineA(dc_, '.', GGO_GRAY4_BITMAP, &gm, size, bits.data(), &kIdentity) == GDI_ERROR) return;
  const int boxW = static_cast<int>(gm.gmBlackBoxX), boxH = static_cast<int>(gm.gmBlackBoxY);
  const int top = y + ascent_ - gm.gmptGlyphOrigin.y;
  // A dot that does not fit is left out whole, not clipped. With line height 24, ascent 20 and the
  // dot's top 3 above the baseline, penY_ 0 gives top -7 and no dot, while penY_ 10 gives top 3.
  if (top < 0 || top + boxH >= targetHeight) return;
  const DWORD color = ColorAt(0);
  BlitGlyph(bits, gm, x - boxW / 2, top, [color](int) { return color; });
}

template <typename RowColor>
void CMFont::BlitGlyph(const std::vector<unsigned char>& bits, const GLYPHMETRICS& gm, int left, int top,
                       RowColor rowColor) {
  const int boxW = static_cast<int>(gm.gmBlackBoxX), boxH = static_cast<int>(gm.gmBlackBoxY);
  if (!targetPixels || boxH <= 0) return;
  // GDI pads each row of a grey bitmap to four bytes: a box 10 wide and 10 high arrives as 120
  // bytes, 12 per row. The column count below leaves the padding out.
  const int rowBytes = static_cast<int>(bits.size() / static_cast<std::size_t>(boxH)) & ~3;
  const int columns = std::min(boxW, rowBytes);
  for (int r = 0; r < boxH; ++r) {
    const int y = top + r;
    if (y < 0 || y >= targetHeight) continue;
    const DWORD color = rowColor(r);
    DWORD* row = targetPixels + static_cast<std::ptrdiff_t>(y) * targetPitch;
    for (int c = 0; c < columns; ++c) {
      const int x = left + c;
      if (x < 0 || x >= targetWidth) continue;  // a negative bearing at the left edge, or a glyph too wide
      // This format has 17 grey levels, 0 to 16, so level 16 gives alpha 255 and level 8 gives
      // 127. The pixel is replaced, not blended, and level 0 still stores the colour with alpha 0.
      const DWORD grey = std::min<DWORD>(bits[static_cast<std::size_t>(r) * rowBytes + c], 16);
      row[x] = (grey * 255 >> 4) << 24 | color;
    }
  }
}

void CMFont::NewLine() {
  penX_ = style_.outline + style_.xOffset;
  penY_ += style_.lineSpacing + style_.height;
}

void CMFont::ApplyOutline(const DWORD* scratch) {
  if (targetHeight <= 2 || !targetPixels) return;
  // The outermost rows and columns are skipped because each pixel looks at its four neighbours.
  for (int y = 1; y <= targetHeight - 2; ++y) {
    const DWORD* s = scratch + static_cast<std::ptrdiff_t>(y) * targetPitch;
    DWORD* t = targetPixels + static_cast<std::ptrdiff_t>(y) * targetPitch;
    for (int x = 1; x <= targetWidth - 2; ++x) {
      const DWORD a = s[x] >> 24;
      if (a != 0) {
        // Text pixels become opaque, and partial coverage turns into a darker colour instead.
        // Alpha 100 gives factor 133, so red 255 becomes 132; from alpha 223 up the factor is 256
        // and the colour is unchanged.
        const DWORD e = a < 223 ? a + 33 : 256;
        DWORD out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) out |= ((s[x] >> shift & 0xFF) * e >> 8) << shift;
        t[x] = out;
      } else {
        // An empty pixel takes the strongest alpha next to it and keeps the colour already in the
        // target. The neighbours are read from scratch, so the outline grows by one pixel and does
        // not spread as the loop advances.
        DWORD m = std::max({s[x - 1] >> 24, s[x + 1] >> 24, s[x - targetPitch] >> 24, s[x + targetPitch] >> 24});
        t[x] = (t[x] & 0x00FFFFFFu) | m << 24;
      }
    }
  }
}

int CMFont::Layout(const char* text) {
  // Shift-JIS trail bytes start at 0x40, so neither '>' nor a separator can be half of a
  // character. A tag that is not closed swallows the rest of the text.
  const char* close = std::strchr(text, '>');
  if (!close) return static_cast<int>(std::strlen(text));
  std::vector<std::string> tokens;
  for (const char* p = text; p < close;) {
    while (p < close && IsSeparator(*p)) ++p;
    const char* start = p;
    while (p < close && !IsSeparator(*p)) ++p;
    if (p > start) tokens.emplace_back(start, p);
  }
  const int consumed = static_cast<int>(close - text) + 1;
  if (tokens.empty()) return consumed;
  const std::string& tag = tokens[0];
  if (tag == "br") {
    NewLine();
  } else if (tag == "ruby") {
    if (tokens.size() >= 2) {
      // Only the start is noted here. The ruby is centred over its base text, whose width is known
      // once the pen reaches "/ruby".
      rubyX_ = penX_;
      rubyY_ = penY_;
      ruby_ = tokens[1];
      rubyOpen_ = true;
    }
  } else if (tag == "/ruby") {
    if (rubyOpen_) {
      if (!measuring_) DrawRuby();
      rubyOpen_ = false;
    }
  } else if (tag == "accent") {
    accent_ = true;
  } else if (tag == "/accent") {
    accent_ = false;
  } else if (tag == "color") {
    if (tokens.size() >= 2) {
      char d[6] = {};
      for (std::size_t i = 0; i < 6 && i < tokens[1].size(); ++i) d[i] = tokens[1][i];
      PushColor(static_cast<BYTE>(HexDigitValue(d[0]) * 16 + HexDigitValue(d[1])),
                static_cast<BYTE>(HexDigitValue(d[2]) * 16 + HexDigitValue(d[3])),
                static_cast<BYTE>(HexDigitValue(d[4]) * 16 + HexDigitValue(d[5])));
    }
  } else if (tag == "/color") {
    ResetColors();
  }
  return consumed;
}

void CMFont::DrawRuby() {
  const int u = style_.height / 3;
  // Ruby needs a third of the line height free above its line; without that room it is left out.
  if (rubyY_ < u || u <= 0 || !targetPixels) return;
  // The ruby font draws into the part of the buffer that starts at its origin, so that its own edge
  // checks keep every pixel inside the caller's buffer.
  const int originX = rubyX_, originY = rubyY_ - u;
  if (originX < 0 || originX >= targetWidth || originY >= targetHeight) return;

  FontStyle rubyStyle;
  std::memcpy(rubyStyle.faceName, style_.faceName, sizeof rubyStyle.faceName);
  rubyStyle.height = u;
  rubyStyle.weight = FW_NORMAL;
  rubyStyle.SetColorPair(style_.redTop, style_.greenTop, style_.blueTop);

  // The pen has already moved past the spacing after the last base character, which is not part of
  // the visible width.
  const int baseWidth = penX_ - style_.letterSpacing - rubyX_;
  if (baseWidth > 0) {
    const auto* p = reinterpret_cast<const unsigned char*>(ruby_.c_str());
    const int n = static_cast<int>(ruby_.size());
    int k = 0;
    for (int i = 0; i < n; ++k) i += IsShiftJisLeadByte(p[i]) && i + 1 < n ? 2 : 1;
    // Each ruby byte counts as half the ruby height in width. Base width 48, u = 8 and three
    // two-byte characters give (48 - 24) / 4 = 6: the same gap before, between and after them.
    // Ruby wider than its base gets a negative gap.
    const int gap = (baseWidth - u * n / 2) / (k + 1);
    rubyStyle.xOffset = gap;
    rubyStyle.letterSpacing = gap;
  }
  CMFont ruby;
  ruby.SetStyle(rubyStyle);
  // Built on targetPixels, not targetBase, so the ruby of outlined text lands in the scratch
  // buffer and is outlined with the rest.
  ruby.targetPixels = ruby.targetBase = targetPixels + static_cast<std::ptrdiff_t>(originY) * targetPitch + originX;
  ruby.targetWidth = targetWidth - originX;
  ruby.targetHeight = targetHeight - originY;
  ruby.targetPitch = targetPitch;
  ruby.Render(ruby_.c_str(), nullptr, nullptr);
}

// --- CMFontGDI --------------------------------------------------------------------------------

CMFontGDI::~CMFontGDI() { ReleaseFonts(); }

// Rounded up to whole pixels: edge level 0.5 gives 1, and 1.5 gives 2.
int CMFontGDI::OutlineRadius() const { return style_.outline ? static_cast<int>(std::ceil(style_.edgeLevel)) : 0; }

// A failure returns at once and keeps whatever was created, so callers run ReleaseFonts whatever
// the result.
bool CMFontGDI::Setup() {
  antialiased_ = CreateStyleFont(style_, CLEARTYPE_QUALITY);
  aliased_ = CreateStyleFont(style_, NONANTIALIASED_QUALITY);
  penX_ = style_.xOffset;
  penY_ = style_.yOffset;
  memoryDc_ = CreateCompatibleDC(nullptr);
  if (!antialiased_ || !aliased_ || !memoryDc_) return false;
  // Without a target size there is no bitmap: Measure works without one, and Render then draws no
  // characters.
  if (targetWidth > 0 && targetHeight > 0) {
    // BI_BITFIELDS expects three colour masks directly behind the header. These put red, green and
    // blue at the same bits as Rgb does.
    struct {
      BITMAPINFOHEADER header;
      DWORD masks[3];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = targetWidth;
    info.header.biHeight = -targetHeight;  // top-down
    info.header.biPlanes = 1;
    info.header.biBitCount = 32;
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = 0x00FF0000;
    info.masks[1] = 0x0000FF00;
    info.masks[2] = 0x000000FF;
    void* bits = nullptr;
    dib_ = CreateDIBSection(memoryDc_, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    dibPixels_ = static_cast<DWORD*>(bits);
    dibBytes_ = dib_ ? static_cast<std::size_t>(targetWidth) * targetHeight * 4 : 0;
    if (dib_) previousBitmap_ = SelectObject(memoryDc_, dib_);
  }
  previousFont_ = SelectObject(memoryDc_, antialiased_);
  SetBkColor(memoryDc_, 0);
  SetBkMode(memoryDc_, TRANSPARENT);
  TEXTMETRICA tm{};
  GetTextMetricsA(memoryDc_, &tm);
  ascent_ = tm.tmAscent;
  return true;
}

void CMFontGDI::ReleaseFonts() {
  // Font and bitmap must leave the DC before they are deleted, and the DC itself goes last.
  if (memoryDc_) {
    if (previousFont_) SelectObject(memoryDc_, previousFont_);
    if (previousBitmap_) SelectObject(memoryDc_, previousBitmap_);
  }
  previousFont_ = previousBitmap_ = nullptr;
  if (antialiased_) DeleteObject(antialiased_);
  if (aliased_) DeleteObject(aliased_);
  if (dib_) DeleteObject(dib_);
  if (memoryDc_) DeleteDC(memoryDc_);
  antialiased_ = aliased_ = nullptr;
  dib_ = nullptr;
  memoryDc_ = nullptr;
  dibPixels_ = nullptr;
  dibBytes_ = 0;
}

void CMFontGDI::Render(const char* text, int* outWidth, int* outHeight) {
  maxRight_ = maxBottom_ = 0;
  measuring_ = false;
  if (Setup()) {
    // Ruby from the "ruby" tags is drawn straight into the caller's buffer.
    targetPixels = targetBase;
    ForEachCharacter(text, [this](UINT code) {
      if (dib_) DrawGlyphs(code);
    });
  }
  ReleaseFonts();
  if (outWidth) *outWidth = maxRight_;
  if (outHeight) *outHeight = maxBottom_;
}

void CMFontGDI::DrawGlyphs(UINT code) {
  char bytes[3];
  const int length = CodeBytes(code, bytes);
  SIZE size{};
  if (!GetTextExtentPoint32A(memoryDc_, bytes, length, &size)) return;
  // With an outline, 0xFFFFFFFF marks untouched background. GDI text output leaves the top byte 0,
  // so even pure white text differs from it. Without an outline black is the background and ends
  // up with alpha 0.
  std::memset(dibPixels_, style_.outline ? 0xFF : 0x00, dibBytes_);
  const int r = OutlineRadius();
  SetBkColor(memoryDc_, RGB(0x20, 0x20, 0x20));
  if (r > 0) {
    SelectObject(memoryDc_, aliased_);
    SetTextColor(memoryDc_, RGB(0x20, 0x20, 0x20));
    if (style_.edgeLevel <= 1) {
      TextOutA(memoryDc_, r + 1, r, bytes, length);
      TextOutA(memoryDc_, r, r + 1, bytes, length);
      TextOutA(memoryDc_, r - 1, r, bytes, length);
      TextOutA(memoryDc_, r, r - 1, bytes, length);
    } else {
      // Cutting the distance to an integer admits offsets up to just under r + 1. For r = 3, (2,
      // 3) at 3.6 is stamped and (3, 3) at 4.2 is not; for r = 2 the whole 5 x 5 square is.
      for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j)
          if (static_cast<int>(std::sqrt(static_cast<double>(i * i + j * j))) <= r)
            TextOutA(memoryDc_, r + j, r + i, bytes, length);
    }
    // The box gains r on each side, which widens both the copied area and the pen's advance.
    size.cx += 2 * r;
    size.cy += 2 * r;
  }
  // The white face goes on last, centred at (r, r), so that it covers the middle of the dark
  // copies.
  SelectObject(memoryDc_, antialiased_);
  SetTextColor(memoryDc_, RGB(255, 255, 255));
  TextOutA(memoryDc_, r, r, bytes, length);

  // Copy the character's box into the target, clipped on every side to both the DIB and the target.
  const int rows = std::min({static_cast<int>(size.cy), targetHeight - penY_, targetHeight});
  const int cols = std::min({static_cast<int>(size.cx), targetWidth - penX_, targetWidth});
  const DWORD topR = style_.redTop, topG = style_.greenTop, topB = style_.blueTop;
  // A negative pen skips the rows above the target: with penY_ at -3 copying starts at source row
  // 3, which lands in target row 0. Columns work the same way.
  for (int row = std::max(0, -penY_); row < rows; ++row) {
    const DWORD* src = dibPixels_ + static_cast<std::ptrdiff_t>(row) * targetWidth;
    DWORD* dst = targetBase + static_cast<std::ptrdiff_t>(penY_ + row) * targetPitch;
    bool previousBackground = true;
    const int firstCol = std::max(0, -penX_);
    for (int col = firstCol; col < cols; ++col) {
      const DWORD p = src[col];
      if (p == 0xFFFFFFFFu) {
        dst[penX_ + col] = 0;
        if (!previousBackground && col > firstCol) {
          DWORD& left = dst[penX_ + col - 1];
          // Softens the right end of an outlined run, as the 127 below softens its left end. The
          // last pixel falls from 255 to 127, and in a run one pixel wide from 127 to 63.
          left = (left & 0x00FFFFFFu) | (left >> 24) / 2 << 24;
        }
        previousBackground = true;
      } else {
        // ClearType gives each channel its own coverage, and the average serves as one grey level.
        // Outline grey 0x20 keeps 32/255 of the style's colour, and the white face keeps all of
        // it.
        const DWORD h = ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3;
        const DWORD alpha = r == 0 ? h : (previousBackground ? 127 : 255);
        dst[penX_ + col] = alpha << 24 | (topR * h / 255) << 16 | (topG * h / 255) << 8 | (topB * h / 255);
        previousBackground = false;
      }
    }
  }
  penX_ += size.cx + style_.letterSpacing;
  maxRight_ = std::max(maxRight_, penX_);
  maxBottom_ = std::max(maxBottom_, penY_ + static_cast<int>(size.cy));
}

void CMFontGDI::Measure(const char* text, int* outWidth, int* outHeight) {
  measuring_ = true;
  bool ok = Setup();
  // Read after Setup, which puts the pen at the style's offsets.
  int width = penX_, height = penY_;
  const int r = OutlineRadius();
  if (ok) {
    ForEachCharacter(text, [&](UINT code) {
      // The callback cannot stop the walk over the text, so after a failure it ignores the
      // remaining characters.
      if (!ok) return;
      char bytes[3];
      const int length = CodeBytes(code, bytes);
      SIZE size{};
      if (!GetTextExtentPoint32A(memoryDc_, bytes, length, &size)) {
        ok = false;
        return;
      }
      width += size.cx + 2 * r;
      height += size.cy + 2 * r;
    });
  }
  ReleaseFonts();
  measuring_ = false;
  if (!ok) return;  // a failing size query leaves the outputs as they were
  if (outWidth) *outWidth = width;
  if (outHeight) *outHeight = height;
}

// --- Text into texture pixels -----------------------------------------------------------------

void CMFont::RasterizeText(const char* text, DWORD* pixels, int width, int height, int pitch, int* outWidth,
                           int* outHeight) {
  SetTarget(pixels, width, height, pitch);
  Render(text, outWidth, outHeight);
  // The pixels are borrowed for this one call; clearing the target keeps the font from holding a
  // pointer to them afterwards.
  SetTarget(nullptr, 0, 0, 0);
}

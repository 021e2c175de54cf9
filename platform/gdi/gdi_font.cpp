// Fonts of the GDI stand-in: face resolution through fontconfig (with the shipped rule), FreeType
// faces shared per file, GDI's size and metric rules, and glyph outlines in grey levels.
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_set>

#include "platform/gdi/gdi_internal.h"
#include "platform/text.h"

extern const unsigned char kOrvFontsConf[];
extern const std::size_t kOrvFontsConfSize;

struct GdiFace {
  FT_Face face = nullptr;
  std::vector<std::string> families;  // every family name the font file gives itself
  ~GdiFace() {
    if (face) FT_Done_Face(face);
  }
};

namespace {

// The face every unmatched request falls back to: the first family of the shipped rule's mapping.
const char* const kFallbackFace = "ＭＳ ゴシック";
const std::uint32_t kJapaneseProbe = 0x65E5;  // a kanji every Japanese font has

struct FaceMatch {
  std::string file;
  int index = 0;
  bool japanese = false;
};

struct FontEngine {
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  std::map<std::string, FaceMatch> resolved;  // requested face (UTF-8) to its font, matched once
  std::map<std::pair<std::string, int>, std::weak_ptr<GdiFace>> faces;
  std::unordered_set<const HGDIOBJ__*> live;
};

FontEngine& Engine() {
  static FontEngine engine;
  return engine;
}

// Called under GdiLock.
bool EnsureEngine() {
  FontEngine& e = Engine();
  if (!e.library && FT_Init_FreeType(&e.library) != 0) {
    e.library = nullptr;
    return false;
  }
  if (!e.config) {
    e.config = FcInitLoadConfigAndFonts();
    if (!e.config) return false;
    FcConfigParseAndLoadFromMemory(e.config, kOrvFontsConf, FcTrue);
  }
  return true;
}

bool MatchFamily(const std::string& familyUtf8, bool askJapanese, FaceMatch& out) {
  FontEngine& e = Engine();
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  if (!familyUtf8.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(familyUtf8.c_str()));
  if (askJapanese) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(e.config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(e.config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    out.file = reinterpret_cast<const char*>(file);
    int index = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) out.index = index;
    FcCharSet* charset = nullptr;
    out.japanese = FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch && charset &&
                   FcCharSetHasChar(charset, kJapaneseProbe);
  }
  FcPatternDestroy(match);
  return ok;
}

// Requested face (UTF-8) to a font file. A face that only resolves to a font without Japanese glyphs
// takes the shipped rule's face instead, then any Japanese font, so CP932 text always has glyphs.
bool ResolveFaceUncached(const std::string& familyUtf8, FaceMatch& out) {
  if (MatchFamily(familyUtf8, false, out) && out.japanese) return true;
  FaceMatch fallback;
  if (MatchFamily(Cp932ToUtf8(kFallbackFace), false, fallback) && fallback.japanese) {
    out = fallback;
    return true;
  }
  if (MatchFamily(familyUtf8, true, fallback) && fallback.japanese) {
    out = fallback;
    return true;
  }
  return !out.file.empty();  // a font without Japanese glyphs still draws the rest
}

// Text layouts make fonts character by character; fontconfig is asked once per face name.
bool ResolveFace(const std::string& familyUtf8, FaceMatch& out) {
  FontEngine& e = Engine();
  auto it = e.resolved.find(familyUtf8);
  if (it != e.resolved.end()) {
    out = it->second;
    return true;
  }
  if (!ResolveFaceUncached(familyUtf8, out)) return false;
  e.resolved.emplace(familyUtf8, out);
  return true;
}

std::shared_ptr<GdiFace> OpenFace(const FaceMatch& match) {
  FontEngine& e = Engine();
  auto key = std::make_pair(match.file, match.index);
  if (auto existing = e.faces[key].lock()) return existing;
  auto face = std::make_shared<GdiFace>();
  if (FT_New_Face(e.library, match.file.c_str(), match.index, &face->face) != 0) {
    face->face = nullptr;
    return nullptr;
  }
  FcPattern* query =
      FcFreeTypeQueryFace(face->face, reinterpret_cast<const FcChar8*>(match.file.c_str()), match.index, nullptr);
  if (query) {
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(query, FC_FAMILY, i, &name) == FcResultMatch; ++i)
      face->families.emplace_back(reinterpret_cast<const char*>(name));
    FcPatternDestroy(query);
  }
  if (face->families.empty() && face->face->family_name) face->families.emplace_back(face->face->family_name);
  e.faces[key] = face;
  return face;
}

bool SameFamily(const std::vector<std::string>& families, const std::string& wanted) {
  for (const std::string& f : families)
    if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(f.c_str()),
                           reinterpret_cast<const FcChar8*>(wanted.c_str())) == 0)
      return true;
  return false;
}

LONG Round26(FT_Pos v) { return static_cast<LONG>((v + 32) >> 6); }

}  // namespace

// fontconfig's configuration parser loses a few small blocks of its own while it reads the system's
// files; leak checks in sanitizer builds are told about them so that they report only ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

std::recursive_mutex& GdiLock() {
  static std::recursive_mutex lock;
  return lock;
}

void GdiRegister(HGDIOBJ__* object) { Engine().live.insert(object); }
bool GdiUnregister(HGDIOBJ__* object) { return Engine().live.erase(object) != 0; }
bool GdiIsLive(const HGDIOBJ__* object) { return object && Engine().live.count(object) != 0; }

// Rasterises without looking at the font's last glyph; matrix null means no transform.
static bool RasteriseGlyph(GdiFont& font, UINT code, bool antialiased, const MAT2* matrix, GdiGlyph& out);

GdiFont::~GdiFont() {
  if (size) FT_Done_Size(static_cast<FT_Size>(size));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName) {
  // Widths, angles, underline and the precision hints change nothing in the text the engine draws.
  (void)width, (void)escapement, (void)orientation, (void)underline, (void)strikeOut, (void)charSet;
  (void)outPrecision, (void)clipPrecision, (void)pitchAndFamily;
  std::lock_guard<std::recursive_mutex> guard(GdiLock());
  if (!EnsureEngine()) return nullptr;
  std::string wanted = Cp932ToUtf8(faceName && *faceName ? faceName : kFallbackFace);
  FaceMatch match;
  if (!ResolveFace(wanted, match)) return nullptr;
  std::shared_ptr<GdiFace> face = OpenFace(match);
  if (!face) return nullptr;
  FT_Face ft = face->face;

  auto font = std::make_unique<GdiFont>();
  font->face = face;
  FT_Size size = nullptr;
  if (FT_New_Size(ft, &size) != 0) return nullptr;
  font->size = size;
  FT_Activate_Size(size);

  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  double upem = ft->units_per_EM ? ft->units_per_EM : 1000;
  double cellUnits = os2 && os2->usWinAscent + os2->usWinDescent > 0
                         ? static_cast<double>(os2->usWinAscent + os2->usWinDescent)
                         : static_cast<double>(ft->ascender - ft->descender);
  if (cellUnits <= 0) cellUnits = upem;
  int requested = height == 0 ? 16 : height;
  double em;
  if (requested < 0) {
    em = -requested;
  } else if (!SameFamily(face->families, wanted)) {
    // A stand-in face keeps the em of the face it stands for: the Windows Japanese faces are drawn
    // with em == cell height, so layouts sized for them keep their advances.
    em = requested;
  } else {
    em = requested * upem / cellUnits;
  }
  font->emPixels26 = std::max(64, static_cast<int>(std::lround(em * 64)));
  if (FT_Set_Char_Size(ft, 0, font->emPixels26, 72, 72) != 0) return nullptr;

  double scale = em / upem;
  LONG ascent = os2 ? static_cast<LONG>(std::lround(os2->usWinAscent * scale)) : Round26(ft->size->metrics.ascender);
  LONG descent =
      os2 ? static_cast<LONG>(std::lround(os2->usWinDescent * scale)) : Round26(-ft->size->metrics.descender);
  TEXTMETRICA& tm = font->metrics;
  tm.tmAscent = ascent;
  tm.tmDescent = descent;
  tm.tmHeight = ascent + descent;
  tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - static_cast<LONG>(std::lround(em)));
  tm.tmExternalLeading = 0;
  tm.tmMaxCharWidth = static_cast<LONG>(std::lround(ft->max_advance_width * scale));
  tm.tmAveCharWidth = os2 && os2->xAvgCharWidth > 0 ? static_cast<LONG>(std::lround(os2->xAvgCharWidth * scale))
                                                    : tm.tmMaxCharWidth / 2;
  tm.tmWeight = weight == FW_DONTCARE ? FW_NORMAL : weight;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = italic ? 1 : 0;
  // The low bit set means variable pitch; vector and TrueType bits as the platform reports them.
  tm.tmPitchAndFamily = static_cast<BYTE>((FT_IS_FIXED_WIDTH(ft) ? 0 : 1) | 0x02 | 0x04 | FF_MODERN);
  tm.tmCharSet = SHIFTJIS_CHARSET;

  font->antialiased = quality != NONANTIALIASED_QUALITY;
  font->bold = weight >= FW_SEMIBOLD && !(ft->style_flags & FT_STYLE_FLAG_BOLD);
  font->italic = italic && !(ft->style_flags & FT_STYLE_FLAG_ITALIC);
  if (font->bold) tm.tmWeight = weight;
  GdiFont* raw = font.release();
  GdiRegister(raw);
  return reinterpret_cast<HFONT>(static_cast<HGDIOBJ__*>(raw));
}

bool GdiRenderGlyph(GdiFont& font, UINT code, bool antialiased, const MAT2* matrix, GdiGlyph& out) {
  const bool plain =
      !matrix || (matrix->eM11.value == 1 && matrix->eM22.value == 1 && !matrix->eM11.fract && !matrix->eM22.fract &&
                  !matrix->eM12.value && !matrix->eM12.fract && !matrix->eM21.value && !matrix->eM21.fract);
  if (plain && font.lastGlyph && font.lastCode == code && font.lastAntialiased == antialiased) {
    out = *font.lastGlyph;
    return true;
  }
  if (!RasteriseGlyph(font, code, antialiased, plain ? nullptr : matrix, out)) return false;
  if (plain) {
    font.lastCode = code;
    font.lastAntialiased = antialiased;
    font.lastGlyph = std::make_shared<const GdiGlyph>(out);
  }
  return true;
}

static bool RasteriseGlyph(GdiFont& font, UINT code, bool antialiased, const MAT2* matrix, GdiGlyph& out) {
  FT_Face ft = font.face->face;
  FT_Activate_Size(static_cast<FT_Size>(font.size));
  std::uint32_t cp = Cp932ToCodePoint(code);
  FT_UInt index = cp ? FT_Get_Char_Index(ft, cp) : 0;  // undefined codes draw the face's missing-glyph box

  bool identity = true;
  if (matrix) {
    auto fixed = [](const FIXED& f) { return static_cast<FT_Fixed>(f.value) * 65536 + f.fract; };
    FT_Matrix m{fixed(matrix->eM11), fixed(matrix->eM21), fixed(matrix->eM12), fixed(matrix->eM22)};
    identity = m.xx == 0x10000 && m.yy == 0x10000 && m.xy == 0 && m.yx == 0;
    FT_Set_Transform(ft, identity ? nullptr : &m, nullptr);
  }
  // Light hinting: the fonts' own bytecode hints collapse thin strokes (an underscore) at small sizes.
  FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT;
  FT_Error err = FT_Load_Glyph(ft, index, flags);
  if (!identity) FT_Set_Transform(ft, nullptr, nullptr);
  if (err != 0) return false;
  FT_GlyphSlot slot = ft->glyph;
  if (font.bold) FT_GlyphSlot_Embolden(slot);
  if (font.italic) FT_GlyphSlot_Oblique(slot);
  if (FT_Render_Glyph(slot, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  out.width = static_cast<int>(bm.width);
  out.rows = static_cast<int>(bm.rows);
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.advance = static_cast<int>(Round26(slot->advance.x));
  out.coverage.assign(static_cast<std::size_t>(out.width) * out.rows, 0);
  for (int y = 0; y < out.rows; ++y) {
    const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
    std::uint8_t* dst = out.coverage.data() + static_cast<std::size_t>(y) * out.width;
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (int x = 0; x < out.width; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      unsigned levels = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
      for (int x = 0; x < out.width; ++x) dst[x] = static_cast<std::uint8_t>(src[x] * 255u / levels);
    } else {
      return false;
    }
  }
  return true;
}

// --- CP932 ------------------------------------------------------------------------------------

std::uint32_t Cp932ToCodePoint(unsigned code) {
  char bytes[2] = {static_cast<char>(code > 0xFF ? code >> 8 : code), static_cast<char>(code & 0xFF)};
  std::size_t used = 0;
  char32_t cp = OrvDecodeCp932Char(bytes, code > 0xFF ? 2 : 1, &used);
  return cp == 0xFFFD ? 0 : static_cast<std::uint32_t>(cp);
}

std::string Cp932ToUtf8(const char* text) { return text ? OrvCp932ToUtf8(text) : std::string(); }

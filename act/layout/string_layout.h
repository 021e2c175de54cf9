// CStringLayout: the text layout of an Act layer, a message window that types its text out. Scripts
// append text with mark-up to a queue; every Update moves characters from the queue into the
// displayed text and turns each into a glyph: a quad cut from a 512 x 512 glyph page into which the
// character was rendered once with a GDI font and is then reused through a cache keyed by character
// and colour. Pages are shared by reference count (a replicated glyph keeps another layout's page
// alive) and are released by the sweep only, never one by one.
//
// Threads and locks: Update and Draw run on the drawing thread under the device lock and the
// player's layer-list lock; the script operations run on the script thread. The layout's own lock
// (re-entrant) guards the queue, the displayed text, the glyphs, the pages, the cache and the
// cursor. Operations that may release page textures take the device lock before it, as the drawing
// thread does. Script writes to plain property fields take no lock: Update works on a snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "act/layout/act_layer_layout.h"
#include "device/draw2d/mfont.h"
#include "device/draw2d/sprite.h"
#include "framework/core/critical_section.h"
#include "framework/core/handles.h"
#include "framework/script/sqrat_object.h"

// The serialised properties of a text layout (file and script names match the field names).
struct CStringLayoutProperty {
  std::string stFontFaceName;  // the default face when constructed
  std::int32_t fontHeight = 16;
  std::int32_t fontWeight = 1;
  std::int32_t colorR = 0, colorG = 0, colorB = 0;
  std::int32_t colorR2 = -1, colorG2 = -1, colorB2 = -1;  // bottom-edge vertex colour, used when all >= 0
  std::int32_t baseR = 255, baseG = 255, baseB = 255;
  std::int32_t charactorSpace = 0;
  std::int32_t lineSpace = 2;
  bool addEdge = false;
  float edgeLevel = 1.1f;      // not stored in files
  std::int32_t alignment = 0;  // 0 left, 1 centred, 2 right
  float scaleX = 1.0f, scaleY = 1.0f;
  std::int32_t wordBreakWidth = -1;  // negative: no breaking
  bool priorDefaultFont = true;
  bool useShadow = false;
  float shadowOffsetX = 0.0f, shadowOffsetY = 0.0f;
  std::int32_t plotCharPerFrame = -1;  // above 0: at most this many characters per Update
  std::int32_t plotSliceTime = -1;     // above 0: milliseconds of plotting per Update
  float alpha = 1.0f;
  std::int32_t blend = 1;  // BLEND_ALPHA
};

// One page texture pair: glyphs are rendered into the staging texture and drawn from the other.
struct GlyphPage {
  static constexpr std::int32_t kSize = 512;
  std::int32_t x = 0, y = 0;
  std::int32_t rowHeight = 0;
  std::int32_t width = kSize, height = kSize;
  std::int32_t lastSequence = 0;
  CMFontGDI font;
  TextureHandle drawnTexture;    // default pool
  TextureHandle stagingTexture;  // system memory
  // Glyphs and cache entries of any layout that refer to the page.
  std::atomic<std::int32_t> referenceCount{0};
  // The layout that made the page and keeps it through device resets; null once that layout is
  // gone, and then each layout showing glyphs of the page looks after it.
  std::atomic<const void*> maker{nullptr};
  bool hasContent = false;

  GlyphPage() = default;
  ~GlyphPage();  // releases both textures
  GlyphPage(const GlyphPage&) = delete;
  GlyphPage& operator=(const GlyphPage&) = delete;
};
using GlyphPageRef = std::shared_ptr<GlyphPage>;

struct Glyph {
  std::int32_t x = 0, y = 0;  // the cursor when it was plotted
  std::int32_t sequence = 0;
  std::int32_t width = 0, height = 0;
  CSpriteEx sprite;
  GlyphPageRef page;
  // Where its character stands in the displayed text; -1 for a glyph copied from another layout.
  std::int32_t textOffset = -1;
  std::int32_t textBytes = 0;
};

struct GlyphCacheEntry {
  std::int32_t width = 0, height = 0;
  DWORD lastUsed = 0;
  CSpriteEx sprite;
  GlyphPageRef page;
};

class CStringLayout : public CActLayerLayout, public CStringLayoutProperty {
 public:
  static constexpr DWORD kGlyphCacheLifetimeMs = 300000;

  CStringLayout();
  ~CStringLayout() override;
  CStringLayout(const CStringLayout&) = delete;
  CStringLayout& operator=(const CStringLayout&) = delete;

  // Version 1 only; a short or damaged record fails. Requests a rebuild, so the stored displayed
  // text is plotted again in front of the stored queue.
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  bool Write(ByteWriter& stream) override;
  NamespaceProperty::IPropertyBinder* GetBinder() const override;
  // A copy that re-plots this layout's displayed text (without its mark-up); the queue is not copied.
  CActLayerLayout* Clone() const override;
  HRESULT Attach(CActLayer* layer) override;
  HRESULT Update() override;
  HRESULT Draw(float x, float y) override;
  HRESULT BindScript(CActLayer* layer) override;
  // The layer's size: the width of the text laid out so far, and the current line's top plus the
  // larger of its height and the font height.
  float LayerWidth(const CActLayer& layer) const override;
  float LayerHeight(const CActLayer& layer) const override;
  void SnapshotSize(std::int32_t* width, std::int32_t* height) const override;

  // Places one character (one multibyte character, a tab, a newline, or empty); false when nothing
  // could be plotted.
  bool PlotCharacter(const std::string& character);
  bool RebuildText();
  bool SweepGlyphPages();
  bool DropGlyphCache();
  bool CreateGlyphPage();
  void OnLostDevice();
  void OnResetDevice();

  // The operations behind the script methods.
  bool PushBack(const std::string& text);
  bool Clear();
  bool PopFront(std::int32_t count);
  bool PopBack(std::int32_t count);
  bool ReplicateText(CStringLayout* other);
  bool Rebuild();
  static std::int32_t GetCharacterBytes(const char* text);

  // Accessors of the script variables.
  std::string GetFontFaceName() const;
  void SetFontFaceName(const std::string& face);  // "" stores the gothic system face
  std::int32_t GetFontHeight() const { return fontHeight; }
  void SetFontHeight(std::int32_t value);  // clamped to 1..127
  std::int32_t GetFontWeight() const { return fontWeight; }
  void SetFontWeight(std::int32_t value);  // 0 or less stores 1
  std::int32_t GetColorR() const { return colorR; }
  std::int32_t GetColorG() const { return colorG; }
  std::int32_t GetColorB() const { return colorB; }
  // Clamped to 0..255, into the colour and the bottom colour alike.
  void SetColorR(std::int32_t value);
  void SetColorG(std::int32_t value);
  void SetColorB(std::int32_t value);
  std::int32_t GetColorR2() const { return colorR2; }
  std::int32_t GetColorG2() const { return colorG2; }
  std::int32_t GetColorB2() const { return colorB2; }
  void SetColorR2(std::int32_t value);
  void SetColorG2(std::int32_t value);
  void SetColorB2(std::int32_t value);
  std::int32_t GetBaseR() const { return baseR; }
  std::int32_t GetBaseG() const { return baseG; }
  std::int32_t GetBaseB() const { return baseB; }
  void SetBaseR(std::int32_t value);
  void SetBaseG(std::int32_t value);
  void SetBaseB(std::int32_t value);
  std::int32_t GetCharactorSpace() const { return charactorSpace; }
  void SetCharactorSpace(std::int32_t value) { charactorSpace = value; }
  std::int32_t GetLineSpace() const { return lineSpace; }
  void SetLineSpace(std::int32_t value) { lineSpace = value < 0 ? 0 : value; }
  bool GetAddEdge() const { return addEdge; }
  void SetAddEdge(bool value) { addEdge = value; }
  std::int32_t GetCursorX() const;
  std::int32_t GetCursorY() const;
  std::int32_t GetQueueCount() const;
  std::int32_t GetTextAreaWidth() const;
  std::int32_t GetTextAreaHeight() const;
  // The two strings Update reads and changes: reads and writes under the lock.
  std::string GetText() const;
  void SetText(const std::string& text);
  std::string GetBackQueue() const;
  void SetBackQueue(const std::string& text);

  // Registers "CStringLayout" (no constructor) in vm's root table.
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

  // Runtime state (read by tests and the layer snapshot under the lock).
  std::string stText;       // the displayed text, without mark-up (newlines kept)
  std::string stBackQueue;  // text waiting to be plotted, with its mark-up
  CStringLayoutProperty working;
  CActLayer* layer = nullptr;  // not owned
  std::vector<GlyphPageRef> pages;
  std::deque<Glyph> glyphs;
  std::map<std::string, GlyphCacheEntry> glyphCache;
  std::int32_t sequenceCounter = 0;
  std::int32_t cursorX = 0, cursorY = 0;
  std::int32_t textAreaWidth = 0;
  std::int32_t completedHeight = 0;
  std::int32_t lineHeight = 16;
  std::int32_t layerX = 0, layerY = 0;
  std::atomic<bool> rebuildRequested{false};
  std::atomic<DWORD> waitUntil{0};  // timeGetTime until which plotting pauses; 0 none

  QV::CCriticalSection& Lock() const { return lock_; }

 private:
  // One step of the plotting loop at the queue's front: 1 a character (or tab, newline) was
  // plotted, 0 mark-up changed the state only, -1 Update must return at once ("\d").
  int PlotQueueFront();
  // Plots a character that goes into the displayed text as well.
  void PlotDisplayed(const std::string& character);
  void ColourAndPlace();
  void DropGlyph(Glyph& glyph);
  // Calls f for each page this layout looks after: its own, and those of its glyphs whose maker is gone.
  template <class F>
  void ForServicedPages(F f);
  FontStyle GlyphStyle(const FontStyle& kept, double edge) const;

  mutable QV::CCriticalSection lock_;
};

// Reads a run of the digits 0 to 9 at the cursor (0 for none; saturates at the 32-bit maximum) and
// leaves the cursor after it.
std::int32_t ParseMarkupNumber(const char*& cursor);

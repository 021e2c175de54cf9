/*
 * Lays out text character by character and draws each visible character as a textured quad. Text
 * waits in stBackQueue; Update takes characters and backslash mark-up from its front, renders new
 * glyphs into shared texture pages, appends what it displayed to stText, and then colours and
 * places the glyphs for Draw. Pages live by shared pointers plus a count of the glyphs and cache
 * entries using them, and the sweep removes those no longer needed. Script calls and drawing share
 * lock_, which is re-entered by nested calls and so must be recursive; where the device lock is
 * also needed, it is taken first. Device loss is handled by callbacks registered in the
 * constructor.
 */
#include "act/layout/string_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "act/doc/act_layer.h"
#include "act/doc/act_types.h"
#include "act/layout/blend.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"
#include "framework/app/game_settings.h"
#include "platform/win32.h"

using NamespaceProperty::CBinder;
using QV::ScopedLock;

namespace {

// The face used when the game settings name none, or when a script sets an empty name.
constexpr const char* kGothicFace = "ＭＳ ゴシック";

// A property of the property block, entered as a member of the layout.
template <class V>
void Add(TUserData<CStringLayout>& table, const char* name, V CStringLayoutProperty::*member) {
  // The table takes members of CStringLayout, so the pointer to a base-class member is converted
  // to one of the derived class.
  table.AddProperty<V>(name, static_cast<V CStringLayout::*>(member));
}

void RegisterProperties(TUserData<CStringLayout>& table) {
  using L = CStringLayout;
  // Both the displayed and the still queued text go into the record. Glyphs do not, which is why
  // Read asks for a rebuild.
  table.AddProperty("stText", &L::stText);
  table.AddProperty("stBackQueue", &L::stBackQueue);
  Add(table, "stFontFaceName", &CStringLayoutProperty::stFontFaceName);
  Add(table, "fontHeight", &CStringLayoutProperty::fontHeight);
  Add(table, "fontWeight", &CStringLayoutProperty::fontWeight);
  Add(table, "colorR", &CStringLayoutProperty::colorR);
  Add(table, "colorG", &CStringLayoutProperty::colorG);
  Add(table, "colorB", &CStringLayoutProperty::colorB);
  Add(table, "colorR2", &CStringLayoutProperty::colorR2);
  Add(table, "colorG2", &CStringLayoutProperty::colorG2);
  Add(table, "colorB2", &CStringLayoutProperty::colorB2);
  Add(table, "baseR", &CStringLayoutProperty::baseR);
  Add(table, "baseG", &CStringLayoutProperty::baseG);
  Add(table, "baseB", &CStringLayoutProperty::baseB);
  Add(table, "charactorSpace", &CStringLayoutProperty::charactorSpace);
  Add(table, "lineSpace", &CStringLayoutProperty::lineSpace);
  Add(table, "addEdge", &CStringLayoutProperty::addEdge);
  Add(table, "alignment", &CStringLayoutProperty::alignment);
  Add(table, "scaleX", &CStringLayoutProperty::scaleX);
  Add(table, "scaleY", &CStringLayoutProperty::scaleY);
  Add(table, "wordBreakWidth", &CStringLayoutProperty::wordBreakWidth);
  Add(table, "priorDefaultFont", &CStringLayoutProperty::priorDefaultFont);
  Add(table, "useShadow", &CStringLayoutProperty::useShadow);
  Add(table, "shadowOffsetX", &CStringLayoutProperty::shadowOffsetX);
  Add(table, "shadowOffsetY", &CStringLayoutProperty::shadowOffsetY);
  Add(table, "plotCharPerFrame", &CStringLayoutProperty::plotCharPerFrame);
  Add(table, "plotSliceTime", &CStringLayoutProperty::plotSliceTime);
  Add(table, "alpha", &CStringLayoutProperty::alpha);
  Add(table, "blend", &CStringLayoutProperty::blend);
}

CBinder<CStringLayout> gStringLayoutBinder(act_class::kStringLayout, RegisterProperties);

std::int32_t ClampByte(std::int32_t v) { return std::clamp<std::int32_t>(v, 0, 255); }

std::uint32_t AlphaByte(float a) {
  const float scaled = a * 255.0f;
  // The negated comparison sends NaN to 0 instead of into the integer conversion. For example, 0.5
  // gives 127.
  return scaled >= 255.0f ? 255u : !(scaled > 0.0f) ? 0u : static_cast<std::uint32_t>(scaled);
}

std::int32_t Saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The bytes of the character at text (1 or 2; 0 at the end).
std::size_t CharacterBytes(const char* text) { return static_cast<std::size_t>(CharNextA(text) - text); }

// Steps over c at the cursor; false (cursor kept) when another character, or the end, stands there.
bool Expect(const char*& cursor, char c) {
  if (*cursor != c) return false;
  ++cursor;
  return true;
}

// True when the wait has not run out: the wait time is now or later (32-bit wrap aware).
bool Waiting(DWORD until, DWORD now) { return until != 0 && static_cast<std::int32_t>(until - now) >= 0; }

std::string DefaultFace() { return DefaultFontFace.empty() ? std::string(kGothicFace) : DefaultFontFace; }

}  // namespace

// Reads unsigned decimal digits; with none it returns 0 and leaves the cursor in place, so a minus
// sign makes the caller's next Expect fail. Once the value passes the 32-bit maximum, further
// digits are stepped over but not added, which keeps the 64-bit sum from overflowing: 99999999999
// returns 2147483647.
std::int32_t ParseMarkupNumber(const char*& cursor) {
  std::int64_t value = 0;
  while (*cursor >= '0' && *cursor <= '9') {
    if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (*cursor - '0');
    ++cursor;
  }
  return Saturate(value);
}

// Runs when the last shared pointer goes, be it held by a layout's page list, a glyph or a cache
// entry.
GlyphPage::~GlyphPage() {
  if (drawnTexture != 0) g_TextureManager.Release(drawnTexture);
  if (stagingTexture != 0) g_TextureManager.Release(stagingTexture);
}

CStringLayout::CStringLayout() {
  stFontFaceName = DefaultFace();
  // working is the set of properties used for plotting. Update refreshes it from the live
  // properties, so script writes made in between do not change a character halfway.
  working = static_cast<const CStringLayoutProperty&>(*this);
  lineHeight = fontHeight;
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  g_GraphicsDevice.AddRestoreFunction(
      this, [this] { OnLostDevice(); }, [this] { OnResetDevice(); });
}

CStringLayout::~CStringLayout() {
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  // The callbacks capture this, so they must be gone before any member is torn down.
  g_GraphicsDevice.RemoveRestoreFunction(this);
  ScopedLock lock(lock_);
  // Pages that replicated glyphs keep alive are looked after by the layouts showing them from now on.
  for (const GlyphPageRef& page : pages) page->maker = nullptr;
  Clear();
  RebuildText();
  DropGlyphCache();
  SweepGlyphPages();
  for (Glyph& g : glyphs) DropGlyph(g);
  glyphs.clear();
  pages.clear();
}

NamespaceProperty::IPropertyBinder* CStringLayout::GetBinder() const { return &gStringLayoutBinder; }

bool CStringLayout::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  ScopedLock lock(lock_);
  std::uint8_t hasSchema = 0;
  if (!stream.ReadU8(hasSchema)) return false;
  if (hasSchema != 0 && !gStringLayoutBinder.ReadSchema(stream)) return false;
  // A record cut short would leave the key reading its next fields out of the middle of a value.
  if (!gStringLayoutBinder.ReadValues(stream, *this)) return false;
  // The glyphs still show the old text, so the next Update has to plot again from the text just
  // read.
  rebuildRequested = true;
  if (priorDefaultFont && !DefaultFontFace.empty()) stFontFaceName = DefaultFontFace;
  return true;
}

bool CStringLayout::Write(ByteWriter& stream) {
  ScopedLock lock(lock_);
  gStringLayoutBinder.WriteRecord(stream, *this);
  return true;
}

// Builds a fresh layout and copies the state by hand, because the copy needs its own lock, its own
// device callbacks and its own glyph pages.
CActLayerLayout* CStringLayout::Clone() const {
  auto* copy = new (std::nothrow) CStringLayout();
  if (!copy) return nullptr;
  ScopedLock lock(lock_);
  static_cast<CStringLayoutProperty&>(*copy) = *this;
  copy->stText = stText;
  copy->stBackQueue = stBackQueue;
  copy->working = working;
  copy->layer = layer;
  copy->sequenceCounter = sequenceCounter;
  copy->cursorX = cursorX;
  copy->cursorY = cursorY;
  copy->lineHeight = lineHeight;
  copy->layerX = layerX;
  copy->layerY = layerY;
  copy->waitUntil = waitUntil.load();
  // Clear empties the copied texts and zeroes the sizes. The displayed text is then queued so that
  // the clone plots glyphs of its own, and the sizes are set last so that they can be asked for
  // before its first Update.
  copy->Clear();
  copy->PushBack(stText);
  copy->textAreaWidth = textAreaWidth;
  copy->completedHeight = completedHeight;
  return copy;
}

HRESULT CStringLayout::Attach(CActLayer* target) {
  if (!target) return E_FAIL;
  layer = target;
  return S_OK;
}

float CStringLayout::LayerWidth(const CActLayer&) const {
  ScopedLock lock(lock_);
  return static_cast<float>(textAreaWidth);
}

float CStringLayout::LayerHeight(const CActLayer&) const {
  ScopedLock lock(lock_);
  // The line being written is not yet part of cursorY, so its height is added, with the font
  // height as the least. The sum is made in 64 bits because cursorY can already be saturated.
  return static_cast<float>(static_cast<std::int64_t>(cursorY) + std::max(lineHeight, fontHeight));
}

void CStringLayout::SnapshotSize(std::int32_t* width, std::int32_t* height) const {
  ScopedLock lock(lock_);
  *width = textAreaWidth;
  *height = Saturate(static_cast<std::int64_t>(completedHeight) + std::max(fontHeight, lineHeight));
}

// Starts from a kept style so that fields not set here survive. Size, weight and colour come from
// working, whereas face, edge and spacing come from the live properties.
FontStyle CStringLayout::GlyphStyle(const FontStyle& kept, double edge) const {
  FontStyle s = kept;
  std::strncpy(s.faceName, stFontFaceName.c_str(), sizeof s.faceName - 1);
  // strncpy adds no terminator when the name fills the buffer.
  s.faceName[sizeof s.faceName - 1] = '\0';
  s.height = working.fontHeight;
  s.weight = working.fontWeight;
  s.SetColorPair(static_cast<BYTE>(working.colorR), static_cast<BYTE>(working.colorG),
                 static_cast<BYTE>(working.colorB));
  s.outline = addEdge ? 1 : 0;
  s.edgeLevel = edge;
  s.letterSpacing = charactorSpace;
  s.lineSpacing = lineSpace;
  return s;
}

bool CStringLayout::CreateGlyphPage() {
  auto page = std::make_shared<GlyphPage>();
  FontStyle blank;
  blank.weight = 0;
  blank.edgeLevel = 0;
  blank.reserved = 100000;
  page->font.SetStyle(GlyphStyle(blank, 0.5));
  // Text is rendered into the system-memory texture and copied by Update to the default-pool one
  // that is drawn. Only the latter is lost with the device, so glyphs need not be rendered again
  // after a reset.
  page->drawnTexture = g_TextureManager.CreateTexture(GlyphPage::kSize, GlyphPage::kSize, D3DPOOL_DEFAULT);
  page->stagingTexture = g_TextureManager.CreateTexture(GlyphPage::kSize, GlyphPage::kSize, D3DPOOL_SYSTEMMEM);
  page->maker = this;
  pages.push_back(std::move(page));
  return true;
}

// Plots one character at the cursor and moves the cursor on. Tab and newline only move it; other
// characters come from the cache or are rendered into the newest page. Returns false, with the
// cursor unmoved, when a glyph cannot be placed.
bool CStringLayout::PlotCharacter(const std::string& c) {
  if (c == "\t") {
    // Tab stops stand four font heights apart, and a cursor already on one goes to the next: at
    // font height 16 the step is 64, so 70 moves to 128 and 64 also moves to 128.
    const std::int64_t stop = 4 * static_cast<std::int64_t>(working.fontHeight);
    // A font height of 0 or less has no tab stops: the cursor moves one pixel.
    if (stop <= 0)
      cursorX = Saturate(static_cast<std::int64_t>(cursorX) + 1);
    else
      cursorX = Saturate(cursorX - cursorX % stop + stop);
    return true;
  }
  if (c == "\n") {
    // Sums of script-set spacings saturate instead of overflowing.
    cursorY = Saturate(static_cast<std::int64_t>(cursorY) + lineHeight + working.lineSpace);
    completedHeight = Saturate(static_cast<std::int64_t>(completedHeight) + working.fontHeight + working.lineSpace);
    lineHeight = working.fontHeight;
    cursorX = 0;
    return true;
  }
  if (pages.empty()) {
    CreateGlyphPage();
    return PlotCharacter(c);
  }
  // The colour is part of the key because it is rendered into the glyph's texels. A red A has the
  // key "A:255:0:0".
  const std::string key = c + ":" + std::to_string(working.colorR) + ":" + std::to_string(working.colorG) + ":" +
                          std::to_string(working.colorB);
  std::int32_t w = 0, h = 0;
  auto cached = glyphCache.find(key);
  if (cached != glyphCache.end()) {
    GlyphCacheEntry& e = cached->second;
    Glyph g;
    g.sprite = e.sprite;
    g.x = cursorX;
    g.y = cursorY;
    g.width = w = e.width;
    g.height = h = e.height;
    g.sequence = sequenceCounter++;
    g.page = e.page;
    // The glyph reuses the page area rendered earlier and takes a reference of its own, so the
    // page outlives the cache entry for as long as the glyph is shown.
    ++g.page->referenceCount;
    glyphs.push_back(std::move(g));
    e.lastUsed = timeGetTime();
  } else {
    GlyphPage& page = *pages.back();
    page.font.SetStyle(GlyphStyle(page.font.Style(), edgeLevel));
    int mw = 0, mh = 0;
    page.font.Measure(c.c_str(), &mw, &mh);
    w = mw;
    h = mh;
    // A glyph must be smaller than the page in both directions. This also guarantees that the
    // retry at the start of an empty row fits, so the recursion below ends.
    if (w >= page.width || h >= page.height || w <= 0 || h <= 0) return false;
    // Pages fill in rows from left to right. When the glyph does not fit in the rest of the row,
    // the next row starts below the tallest glyph of this one.
    if (page.x + w >= page.width) {
      page.y += page.rowHeight;
      page.x = 0;
      page.rowHeight = 0;
      return PlotCharacter(c);
    }
    if (page.y + h >= page.height) {
      // A lastSequence of 0 ends the attempt here instead of adding yet another page.
      if (page.lastSequence == 0) return false;
      CreateGlyphPage();
      return PlotCharacter(c);
    }
    int rw = 0, rh = 0;
    g_TextureManager.RenderText(page.stagingTexture, c.c_str(), &page.font, page.x, page.y, &rw, &rh);
    // The size reported by the rendering replaces the measured one, since both the quad and the
    // next free position must match what was drawn.
    w = rw;
    h = rh;
    ++page.referenceCount;
    page.hasContent = true;
    Glyph g;
    g.sprite.InitQuad(page.drawnTexture, page.x, page.y, w, h);
    g.sprite.ResetTransform();
    g.x = cursorX;
    g.y = cursorY;
    g.width = w;
    g.height = h;
    g.sequence = sequenceCounter;
    g.page = pages.back();
    // The page remembers the number of the newest glyph rendered into it; the sweep compares this
    // with the oldest glyph still shown.
    page.lastSequence = sequenceCounter++;
    GlyphCacheEntry entry;
    entry.width = w;
    entry.height = h;
    entry.lastUsed = timeGetTime();
    entry.sprite = g.sprite;
    entry.page = g.page;
    // This second reference belongs to the cache entry, the first one to the glyph. Each is given
    // back separately.
    ++page.referenceCount;
    glyphCache[key] = std::move(entry);
    glyphs.push_back(std::move(g));
    page.rowHeight = std::max(page.rowHeight, h);
    page.x += w;
  }
  cursorX = Saturate(static_cast<std::int64_t>(cursorX) + charactorSpace + w);
  lineHeight = std::max(lineHeight, h);
  // The break comes after the character that reaches the limit, so that glyph stays on its line:
  // with a width of 100, a cursor at 90 and a 16 pixel glyph, the cursor reaches 106 and returns
  // to 0 on the next line. A negative width turns breaking off.
  if (wordBreakWidth >= 0 && cursorX >= wordBreakWidth) {
    cursorX = 0;
    cursorY = Saturate(static_cast<std::int64_t>(cursorY) + lineHeight + working.lineSpace);
    completedHeight = Saturate(static_cast<std::int64_t>(completedHeight) + lineHeight + working.lineSpace);
    lineHeight = working.fontHeight;
  }
  textAreaWidth = std::max(textAreaWidth, cursorX);
  return true;
}

// Plots a character and adds it to stText, recording on the new glyph which bytes it stands for so
// that PopBack and PopFront can remove them. Tabs and newlines make no glyph but still join the
// text.
void CStringLayout::PlotDisplayed(const std::string& c) {
  const std::size_t offset = stText.size();
  const std::size_t before = glyphs.size();
  PlotCharacter(c);
  stText += c;
  if (glyphs.size() > before) {
    glyphs.back().textOffset = static_cast<std::int32_t>(offset);
    glyphs.back().textBytes = static_cast<std::int32_t>(c.size());
  }
}

// Takes one item from the front of the queue. Returns 1 for a plotted character, 0 for mark-up
// that only changes state, and -1 when the display was reset. q points into stBackQueue, so
// offsets are worked out before the queue is erased or replaced.
int CStringLayout::PlotQueueFront() {
  const char* q = stBackQueue.c_str();
  if (q[0] != '\\') {
    // Taking whole characters keeps the second byte of a double-byte character, which can equal a
    // backslash, from being read as mark-up.
    const std::size_t n = CharacterBytes(q);
    PlotDisplayed(std::string(q, n));
    stBackQueue.erase(0, n);
    return 1;
  }
  if (q[1] == '\0') {
    PlotDisplayed("\\");
    stBackQueue.erase(0, 1);
    return 1;
  }
  const char letter = q[1];
  const char* p = q + 2;  // after the letter
  std::size_t consumed = 0;
  switch (letter) {
    case 'n':
    case 'r':
      PlotDisplayed("\n");
      stBackQueue.erase(0, 2);
      return 1;
    case 'c':
      if (Expect(p, '[')) {
        const std::int32_t r = ParseMarkupNumber(p);
        if (Expect(p, ',')) {
          const std::int32_t g = ParseMarkupNumber(p);
          if (Expect(p, ',')) {
            const std::int32_t b = ParseMarkupNumber(p);
            if (Expect(p, ']')) {
              // Reached only when the whole form matched, so a malformed one changes nothing. The
              // live property is set along with working because the next Update copies the live
              // values over working. For "\c[255,0,0]" consumed is 11.
              colorR = working.colorR = r;
              colorG = working.colorG = g;
              colorB = working.colorB = b;
              consumed = static_cast<std::size_t>(p - q);
            }
          }
        }
      }
      break;
    case 's':
      if (Expect(p, '[')) {
        const std::int32_t n = ParseMarkupNumber(p);
        if (Expect(p, ']')) {
          fontHeight = working.fontHeight = n;
          consumed = static_cast<std::size_t>(p - q);
        }
      }
      break;
    case 'w':
      if (Expect(p, '[')) {
        const std::int32_t ms = ParseMarkupNumber(p);
        if (Expect(p, ']')) {
          // The wait is an absolute tick time in milliseconds. Update stops plotting as soon as it
          // is set, so "ab\w[500]c" shows ab first and c after about half a second.
          DWORD until = timeGetTime() + static_cast<DWORD>(ms);
          waitUntil = until == 0 ? 1 : until;  // 0 means no wait
          consumed = static_cast<std::size_t>(p - q);
        }
      }
      break;
    case 't':
      if (q[2] != '[') {
        PlotCharacter("\t");
        stBackQueue.erase(0, 2);
        return 1;
      }
      if (const char* close = std::strchr(q + 3, ']')) {
        // The C library's integer rules: leading blanks, a sign, digits; out-of-range values saturate.
        const std::int64_t n = Saturate(std::strtoll(q + 3, nullptr, 10));
        // Moves the cursor to a column counted in half font heights: "\t[10]" at font height 16
        // gives 80. Both factors fit in 32 bits, so the 64-bit product cannot overflow.
        cursorX = Saturate(n * working.fontHeight / 2);
        consumed = static_cast<std::size_t>(close + 1 - q);
      }
      break;
    case 'd': {
      // The remaining text is saved first because RebuildText puts the displayed text back in
      // front of the queue. Restoring only the remainder is what makes the old text disappear.
      std::string rest = stBackQueue.substr(2);
      RebuildText();
      stBackQueue = std::move(rest);
      return -1;
    }
    default: break;
  }
  if (consumed > 0) {
    stBackQueue.erase(0, consumed);
    return 0;  // mark-up that changes the state only is not a character
  }
  // No mark-up letter, or a malformed form: the letter stands for itself.
  const std::size_t n = CharacterBytes(q + 1);
  PlotDisplayed(std::string(q + 1, n));
  stBackQueue.erase(0, 1 + n);
  return 1;
}

// While a wait is running this returns before doing anything, so glyph positions and colours also
// stay as they are until it ends.
HRESULT CStringLayout::Update() {
  if (Waiting(waitUntil, timeGetTime())) return S_OK;
  waitUntil = 0;
  ScopedLock lock(lock_);
  working = static_cast<const CStringLayoutProperty&>(*this);
  if (!layer) return E_FAIL;
  // The flag is read and cleared in one atomic step, so a request that arrives afterwards is kept
  // for the next Update.
  if (rebuildRequested.exchange(false)) RebuildText();
  const DWORD start = timeGetTime();
  std::int32_t plotted = 0;
  while (!stBackQueue.empty()) {
    if (waitUntil != 0) break;
    // Plotting can be limited by milliseconds and by characters per Update; 0 or less lifts the
    // respective limit. Mark-up returning 0 does not use up the character allowance. The rest of
    // the queue waits for the next Update.
    if (working.plotSliceTime > 0 && timeGetTime() - start >= static_cast<DWORD>(working.plotSliceTime)) break;
    if (working.plotCharPerFrame > 0 && plotted >= working.plotCharPerFrame) break;
    const int step = PlotQueueFront();
    // The display was just emptied, so there is nothing to upload or place; the remaining queue is
    // plotted from the next Update on.
    if (step < 0) return S_OK;
    plotted += step;
  }
  if (IDirect3DDevice9* device = g_GraphicsDevice.GetDevice())
    ForServicedPages([&](GlyphPage& page) {
      if (!page.hasContent) return;
      IDirect3DTexture9* staging = g_TextureManager.GetTexture2D(page.stagingTexture);
      IDirect3DTexture9* drawn = g_TextureManager.GetTexture2D(page.drawnTexture);
      // UpdateTexture copies the dirty regions of the system-memory texture, so glyphs rendered
      // above become visible in this frame.
      if (staging && drawn) device->UpdateTexture(staging, drawn);
    });
  ColourAndPlace();
  return S_OK;
}

void CStringLayout::ColourAndPlace() {
  const std::uint32_t a = AlphaByte(working.alpha);
  const auto argb = [a](std::int32_t r, std::int32_t g, std::int32_t b) {
    return static_cast<D3DCOLOR>((a << 24) | ((static_cast<std::uint32_t>(r) & 0xFF) << 16) |
                                 ((static_cast<std::uint32_t>(g) & 0xFF) << 8) |
                                 (static_cast<std::uint32_t>(b) & 0xFF));
  };
  const D3DCOLOR top = argb(working.baseR, working.baseG, working.baseB);
  // A negative second colour component switches the gradient off, and the bottom vertices then
  // take the base colour like the top ones.
  const bool gradient = working.colorR2 >= 0 && working.colorG2 >= 0 && working.colorB2 >= 0;
  const D3DCOLOR bottom = gradient ? argb(working.colorR2, working.colorG2, working.colorB2) : top;
  const D3DCOLOR colors[4] = {top, top, bottom, bottom};
  for (Glyph& g : glyphs) g.sprite.SetColors(colors);

  float fx = 0, fy = 0, fz = 0;
  layer->GetWorldPosition(&fx, &fy, &fz);
  // The position is made finite and limited before the integer conversion, since converting NaN or
  // an out-of-range float is undefined. Fractions are cut off, which places the text on whole
  // pixels.
  layerX = Saturate(static_cast<std::int64_t>(std::isfinite(fx) ? std::clamp(fx, -2.1e9f, 2.1e9f) : 0.0f));
  layerY = Saturate(static_cast<std::int64_t>(std::isfinite(fy) ? std::clamp(fy, -2.1e9f, 2.1e9f) : 0.0f));
  for (Glyph& g : glyphs) {
    std::int32_t gx = g.x;
    // Alignment shifts by the width of the whole text area, not of the single line. With a width
    // of 100, alignment 1 moves a glyph left by 50 and alignment 2 by 100, so the layer's x
    // becomes the centre or the right edge.
    if (alignment == 1)
      gx -= textAreaWidth / 2;
    else if (alignment == 2)
      gx -= textAreaWidth;
    const float h = static_cast<float>(g.height);
    const float sx = scaleX * static_cast<float>(gx) + static_cast<float>(layerX);
    // The last term keeps a scaled glyph centred in its unscaled height: a height of 20 at scaleY
    // 0.5 adds 5.
    const float sy = static_cast<float>(layerY) + scaleY * static_cast<float>(g.y) + (h - h * scaleY) * 0.5f;
    g.sprite.ResetTransform();
    g.sprite.ScaleX(scaleX);
    g.sprite.ScaleY(scaleY);
    g.sprite.ScaleZ(1.0f);
    g.sprite.Translate(sx, sy, 0.0f);
  }
}

HRESULT CStringLayout::Draw(float x, float y) {
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  if (!device) return E_FAIL;
  DWORD src = 0, dest = 0, op = 0, enable = 0;
  device->GetRenderState(D3DRS_SRCBLEND, &src);
  device->GetRenderState(D3DRS_DESTBLEND, &dest);
  device->GetRenderState(D3DRS_BLENDOP, &op);
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &enable);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  SetBlendRenderStates(device, working.blend);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  {
    // lock_ covers the walk over the glyphs, which script calls such as PopFront may otherwise
    // change during drawing.
    ScopedLock lock(lock_);
    const bool shadow = useShadow;
    const float ox = x + shadowOffsetX, oy = y + shadowOffsetY, opacity = alpha;
    for (Glyph& g : glyphs) {
      if (shadow) {
        // SetColor overwrites the vertex colours that Update wrote, so they are kept here and
        // restored before the glyph itself is drawn.
        SpriteVertex kept[4];
        std::copy(std::begin(g.sprite.vertices), std::end(g.sprite.vertices), kept);
        SpriteVertex quads[25 * 6];
        int n = 0;
        for (int i = -3; i <= 3; ++i)
          for (int j = -3; j <= 3; ++j) {
            const float d = std::sqrt(static_cast<float>(i * i + j * j));
            // The offsets closer than 3 pixels to the centre are 25, five in each of the rows -2
            // to 2, which is exactly what quads holds. Changing the radius means changing the
            // array size too.
            if (d >= 3.0f) continue;
            // The black copies grow fainter outwards and overlap into a soft shadow. At full
            // opacity the alpha is 51 in the centre, 34 at distance 1 and 17 at distance 2.
            const float level = (3.0f - d) * 255.0f / 3.0f / 5.0f * opacity;
            const std::uint32_t sa = level >= 255.0f ? 255u : !(level > 0.0f) ? 0u : static_cast<std::uint32_t>(level);
            g.sprite.SetColor(static_cast<D3DCOLOR>(sa << 24));
            g.sprite.AppendTriangles(&quads[n * 6], ox + static_cast<float>(i), oy + static_cast<float>(j));
            ++n;
          }
        g_TextureManager.SetTexture(0, g.sprite.texture);
        device->SetFVF(kSpriteScreenFvf);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(n * 2), quads, sizeof(SpriteVertex));
        std::copy(std::begin(kept), std::end(kept), g.sprite.vertices);
      }
      g.sprite.DrawAt(x, y);
    }
  }
  device->SetRenderState(D3DRS_SRCBLEND, src);
  device->SetRenderState(D3DRS_DESTBLEND, dest);
  device->SetRenderState(D3DRS_BLENDOP, op);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, enable);
  return S_OK;
}

void CStringLayout::DropGlyph(Glyph& g) {
  if (g.page) --g.page->referenceCount;
  // Clearing the pointer makes a second call harmless, as the count is then not lowered twice.
  g.page.reset();
}

// Puts the displayed text back in front of the queue and drops the glyphs, so that later Updates
// plot it again in its old order. The glyph cache stays, which lets unchanged characters be
// reused. Mark-up already carried out is not part of stText and does not run again.
bool CStringLayout::RebuildText() {
  ScopedLock lock(lock_);
  stBackQueue = stText + stBackQueue;
  stText.clear();
  cursorX = cursorY = 0;
  lineHeight = fontHeight;
  textAreaWidth = 0;
  completedHeight = 0;
  for (Glyph& g : glyphs) DropGlyph(g);
  glyphs.clear();
  SweepGlyphPages();
  return true;
}

bool CStringLayout::SweepGlyphPages() {
  ScopedLock lock(lock_);
  const DWORD now = timeGetTime();
  // Expired cache entries go first, because the references they give back may be the last ones
  // holding a page.
  for (auto it = glyphCache.begin(); it != glyphCache.end();) {
    if (now - it->second.lastUsed >= kGlyphCacheLifetimeMs) {
      if (it->second.page) --it->second.page->referenceCount;
      it = glyphCache.erase(it);
    } else {
      ++it;
    }
  }
  std::int32_t oldest = std::numeric_limits<std::int32_t>::max();
  // With no glyphs left, oldest stays at the maximum and the reference count decides. Otherwise,
  // with glyphs numbered 40 to 60, a page last used at 35 may go and one at 45 stays.
  for (const Glyph& g : glyphs) oldest = std::min(oldest, g.sequence);
  // The page object goes (and its textures with it) once no replicated glyph holds it either.
  std::erase_if(pages, [oldest](const GlyphPageRef& page) {
    return page->lastSequence < oldest && page->referenceCount.load() <= 0;
  });
  return true;
}

bool CStringLayout::DropGlyphCache() {
  ScopedLock lock(lock_);
  for (auto& [key, entry] : glyphCache)
    if (entry.page) --entry.page->referenceCount;
  glyphCache.clear();
  SweepGlyphPages();
  return true;
}

// Visits this layout's own pages, then pages of destroyed layouts that its glyphs still show.
// Pages with a living maker are skipped, since that layout services them; orphans collects those
// already visited, so a page shared by many glyphs is handled once.
template <class F>
void CStringLayout::ForServicedPages(F f) {
  for (const GlyphPageRef& page : pages) f(*page);
  std::vector<const GlyphPage*> orphans;
  for (const Glyph& g : glyphs) {
    GlyphPage* page = g.page.get();
    if (!page || page->maker.load() != nullptr) continue;
    if (std::find(orphans.begin(), orphans.end(), page) != orphans.end()) continue;
    orphans.push_back(page);
    f(*page);
  }
}

void CStringLayout::OnLostDevice() {
  ScopedLock lock(lock_);
  // Direct3D 9 cannot reset a device while default-pool textures exist. The handle is kept,
  // because the sprites refer to it.
  ForServicedPages([](GlyphPage& page) { g_TextureManager.Unload(page.drawnTexture); });
}

void CStringLayout::OnResetDevice() {
  ScopedLock lock(lock_);
  ForServicedPages([](GlyphPage& page) {
    const TextureHandle fresh = g_TextureManager.CreateTexture(GlyphPage::kSize, GlyphPage::kSize, D3DPOOL_DEFAULT);
    if (fresh != 0) {
      if (page.drawnTexture == 0) {
        page.drawnTexture = fresh;
      } else {
        CTextureManager::TEXTURE_INFO* kept = g_TextureManager.Get(page.drawnTexture);
        CTextureManager::TEXTURE_INFO* made = g_TextureManager.Get(fresh);
        if (kept && made) {
          // The new texture moves under the old handle, so glyph and cache sprites that store the
          // handle remain valid without being rebuilt.
          std::swap(kept->texture, made->texture);
          kept->width = made->width;
          kept->height = made->height;
          kept->state = CTextureManager::kReady;
        }
        // The temporary handle now holds what the page's handle held before (nothing after a loss).
        g_TextureManager.Release(fresh);
      }
    }
    // The new drawn texture is empty. Marking the whole staging texture dirty makes the next
    // UpdateTexture copy the earlier glyphs too, not only those rendered since.
    if (IDirect3DTexture9* t = g_TextureManager.GetTexture2D(page.stagingTexture)) t->AddDirtyRect(nullptr);
    if (IDirect3DTexture9* t = g_TextureManager.GetTexture2D(page.drawnTexture)) t->AddDirtyRect(nullptr);
    page.hasContent = true;
  });
}

bool CStringLayout::PushBack(const std::string& text) {
  ScopedLock lock(lock_);
  stBackQueue += text;
  return true;
}

bool CStringLayout::Clear() {
  // The sweep may release page textures: the device lock comes first, as on the drawing thread.
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  ScopedLock lock(lock_);
  stText.clear();
  stBackQueue.clear();
  cursorX = cursorY = 0;
  lineHeight = fontHeight;
  textAreaWidth = 0;
  completedHeight = 0;
  // The glyphs themselves stay until the next Update carries out this request. Text pushed in the
  // meantime is kept, because the rebuild puts the now empty stText in front of it.
  rebuildRequested = true;
  SweepGlyphPages();
  return true;
}

// Removes from the end: queued text first, as it comes after the displayed text, then glyphs. With
// "ab" queued, a count of 3 removes b, a and the last glyph. Mark-up in the queue is counted by
// its single characters. A negative count is refused.
bool CStringLayout::PopBack(std::int32_t count) {
  // The sweep may release page textures: the device lock comes first, as on the drawing thread.
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  ScopedLock lock(lock_);
  if (count < 0) return false;
  if (count == 0) return true;
  while (count > 0 && !stBackQueue.empty()) {
    const char* begin = stBackQueue.c_str();
    // CharPrevA finds the start of the last character, so a double-byte one is not cut in half.
    const char* last = CharPrevA(begin, begin + stBackQueue.size());
    stBackQueue.erase(static_cast<std::size_t>(last - begin));
    --count;
  }
  while (count > 0 && !glyphs.empty()) {
    Glyph& g = glyphs.back();
    // Its character leaves the displayed text too, so a rebuild does not bring it back.
    if (g.textOffset >= 0 &&
        static_cast<std::size_t>(g.textOffset) + static_cast<std::size_t>(g.textBytes) <= stText.size())
      stText.erase(static_cast<std::size_t>(g.textOffset), static_cast<std::size_t>(g.textBytes));
    DropGlyph(g);
    glyphs.pop_back();
    --count;
  }
  SweepGlyphPages();
  return true;
}

// The mirror of PopBack: displayed glyphs come first, then the front of the queue. It stops early
// when both are empty.
bool CStringLayout::PopFront(std::int32_t count) {
  // The sweep may release page textures: the device lock comes first, as on the drawing thread.
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  ScopedLock lock(lock_);
  if (count < 0) return false;
  if (count == 0) return true;
  while (count > 0) {
    if (!glyphs.empty()) {
      Glyph& g = glyphs.front();
      if (g.textOffset >= 0 &&
          static_cast<std::size_t>(g.textOffset) + static_cast<std::size_t>(g.textBytes) <= stText.size()) {
        stText.erase(static_cast<std::size_t>(g.textOffset), static_cast<std::size_t>(g.textBytes));
        // Removing bytes at the front moves the later characters down, so their offsets must
        // follow: one-byte glyphs at 0, 1 and 2 leave two glyphs at 0 and 1.
        for (Glyph& later : glyphs)
          if (later.textOffset > g.textOffset) later.textOffset -= g.textBytes;
      }
      DropGlyph(g);
      glyphs.pop_front();
    } else if (!stBackQueue.empty()) {
      stBackQueue.erase(0, CharacterBytes(stBackQueue.c_str()));
    } else {
      break;
    }
    --count;
  }
  SweepGlyphPages();
  return true;
}

// Shows the other layout's glyphs without rendering them again. The copies share its pages and
// take references of their own; the final Update colours and places them by this layout's
// properties.
bool CStringLayout::ReplicateText(CStringLayout* other) {
  if (!other) return false;
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  if (other == this) {
    Update();
    return true;
  }
  // Both locks, the lower address first, so two scripts replicating each other cannot deadlock.
  CStringLayout* first = this < other ? this : other;
  CStringLayout* second = this < other ? other : this;
  ScopedLock a(first->lock_);
  ScopedLock b(second->lock_);
  for (Glyph& g : glyphs) DropGlyph(g);
  glyphs = other->glyphs;
  for (Glyph& g : glyphs) {
    if (g.page) ++g.page->referenceCount;
    g.textOffset = -1;  // the characters are the other layout's
    g.textBytes = 0;
  }
  Update();
  return true;
}

bool CStringLayout::Rebuild() {
  // Only sets the atomic flag, so it needs no lock; the work is done by the next Update that is
  // not waiting.
  rebuildRequested = true;
  return true;
}

std::int32_t CStringLayout::GetCharacterBytes(const char* text) {
  if (!text || !*text) return 0;
  return static_cast<std::int32_t>(CharacterBytes(text));
}

std::string CStringLayout::GetFontFaceName() const {
  ScopedLock lock(lock_);
  return stFontFaceName;
}

void CStringLayout::SetFontFaceName(const std::string& face) {
  ScopedLock lock(lock_);
  stFontFaceName = face.empty() ? std::string(kGothicFace) : face;
}

void CStringLayout::SetFontHeight(std::int32_t value) { fontHeight = std::clamp<std::int32_t>(value, 1, 127); }
void CStringLayout::SetFontWeight(std::int32_t value) { fontWeight = value <= 0 ? 1 : value; }
// Setting a main colour also sets the second one, so a script wanting two different colours has to
// set the second afterwards.
void CStringLayout::SetColorR(std::int32_t value) { colorR = colorR2 = ClampByte(value); }
void CStringLayout::SetColorG(std::int32_t value) { colorG = colorG2 = ClampByte(value); }
void CStringLayout::SetColorB(std::int32_t value) { colorB = colorB2 = ClampByte(value); }
void CStringLayout::SetColorR2(std::int32_t value) { colorR2 = ClampByte(value); }
void CStringLayout::SetColorG2(std::int32_t value) { colorG2 = ClampByte(value); }
void CStringLayout::SetColorB2(std::int32_t value) { colorB2 = ClampByte(value); }
void CStringLayout::SetBaseR(std::int32_t value) { baseR = ClampByte(value); }
void CStringLayout::SetBaseG(std::int32_t value) { baseG = ClampByte(value); }
void CStringLayout::SetBaseB(std::int32_t value) { baseB = ClampByte(value); }

std::int32_t CStringLayout::GetCursorX() const {
  ScopedLock lock(lock_);
  return cursorX;
}
std::int32_t CStringLayout::GetCursorY() const {
  ScopedLock lock(lock_);
  return cursorY;
}
std::int32_t CStringLayout::GetQueueCount() const {
  ScopedLock lock(lock_);
  // Counts bytes, mark-up included, rather than characters.
  return static_cast<std::int32_t>(std::min<std::size_t>(stBackQueue.size(), 0x7FFFFFFF));
}
std::int32_t CStringLayout::GetTextAreaWidth() const {
  ScopedLock lock(lock_);
  return textAreaWidth;
}
std::int32_t CStringLayout::GetTextAreaHeight() const {
  ScopedLock lock(lock_);
  // Adds the current line to the finished ones: after one line of height 16 with a line spacing of
  // 2, completedHeight is 18 and the result is 34.
  return Saturate(static_cast<std::int64_t>(std::max(lineHeight, fontHeight)) + completedHeight);
}
std::string CStringLayout::GetText() const {
  ScopedLock lock(lock_);
  return stText;
}
void CStringLayout::SetText(const std::string& text) {
  ScopedLock lock(lock_);
  stText = text;
  // The glyphs no longer stand for characters of this text.
  for (Glyph& g : glyphs) g.textOffset = -1;
}
std::string CStringLayout::GetBackQueue() const {
  ScopedLock lock(lock_);
  return stBackQueue;
}
void CStringLayout::SetBackQueue(const std::string& text) {
  ScopedLock lock(lock_);
  // Replaces what is still to be plotted; characters already displayed are not touched.
  stBackQueue = text;
}

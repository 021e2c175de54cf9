// Debug text: the character sheet's style and text, the tile that cuts cells out of it, the queue
// of overlay draws made during an update.
#include "device/draw2d/debug_text.h"

#include <cfenv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/app/game_subsystems.h"
#include "framework/script/sqrat_class.h"

namespace {

// Cuts the sheet into cells of 10 by 18 pixels and stores their size in texture coordinates: on a
// 256 pixel sheet uStep is 10/256, about 0.039, and vStep is 18/256, about 0.070. The height
// equals the debug style's height of 16 plus its line spacing of 2, so the two have to change
// together.
CTile MakeTile(TextureHandle texture, int textureWidth, int textureHeight) {
  CTile t;
  t.texture = texture;
  t.width = 10;
  t.height = 18;
  t.uStep = t.width / static_cast<float>(textureWidth);
  t.vStep = t.height / static_cast<float>(textureHeight);
  for (SpriteVertex& v : t.vertices) {
    v.color = 0xFFFFFFFF;
    v.z = 0.5f;
    v.rhw = 1;
  }
  return t;
}

struct DebugText {
  // Guards all the members below. It is not recursive: a function that holds it must not call
  // another one here that takes it.
  std::mutex lock;
  CTile tile = MakeTile(TextureHandle{}, 256, 256);
  TextureHandle sheet;             // the character sheet's handle
  std::vector<DebugDraw> pending;  // this update's draws
  // The last complete update's draws, shared with the frames that draw them (never changed in place).
  std::shared_ptr<const std::vector<DebugDraw>> published = std::make_shared<const std::vector<DebugDraw>>();
};

DebugText& State() {
  static DebugText state;
  return state;
}

// Number formatting must not follow the game thread's upward rounding.
class RoundToNearest {
 public:
  RoundToNearest() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
  ~RoundToNearest() { std::fesetround(saved_); }
  RoundToNearest(const RoundToNearest&) = delete;
  RoundToNearest& operator=(const RoundToNearest&) = delete;

 private:
  int saved_;
};

}  // namespace

FontStyle DebugFontStyle() {
  FontStyle s;
  std::strcpy(s.faceName, "ＭＳ ゴシック");
  s.height = 16;
  s.weight = 100;
  s.SetColorPair(255, 255, 255);
  s.outline = 1;
  s.letterSpacing = 2;
  s.lineSpacing = 2;
  return s;
}

// Lays out codes 32 to 127 as six lines of 16, the grid DrawString indexes. '<' would open a tag
// such as the <br> that ends each line, so a space takes its place; the cell count stays right,
// but a '<' in debug text shows as a blank.
std::string DebugSheetText() {
  std::string text;
  for (int row = 2; row <= 7; ++row) {
    for (int code = 16 * row; code < 16 * row + 16; ++code) text += code == '<' ? ' ' : static_cast<char>(code);
    text += "<br>";
  }
  return text;
}

RenderSwitches& GetRenderSwitches() {
  static RenderSwitches switches;
  return switches;
}

void InitDebugTile(TextureHandle texture) {
  int w = 256, h = 256;
  if (const CTextureManager::TEXTURE_INFO* info = texture ? g_TextureManager.Get(texture) : nullptr) {
    // An empty handle, an unknown texture or a zero size keeps 256 by 256, so MakeTile never
    // divides by zero.
    if (info->width && info->height) w = info->width, h = info->height;
  }
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.tile = MakeTile(texture, w, h);
}

CTile GetDebugTile() {
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.tile;
}

void InitDebugFont() {
  // The render manager's start: its texture threads, effects and targets, both pass switches on.
  GetGameSubsystems().renderManager->Initialize();
  {
    // Held only while the device states are set, and released before the sheet is created. Without
    // a device the states are skipped and the rest still runs.
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    if (IDirect3DDevice9* device = g_Renderer.GetDevice()) {
      g_Renderer.SetAlphaState(false, true);
      device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      // With the alpha test on, greater-or-equal against 1 rejects only pixels whose alpha is 0.
      g_Renderer.SetAlphaFunc(D3DCMP_GREATEREQUAL);
      g_Renderer.SetAlphaRef(1);
    }
  }
  CMFont font;
  font.SetStyle(DebugFontStyle());
  const std::string text = DebugSheetText();
  const TextureHandle sheet = g_TextureManager.CreateTextTexture(text.c_str(), &font);
  {
    // The scope ends before InitDebugTile, which takes the same lock.
    DebugText& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    st.sheet = sheet;
  }
  InitDebugTile(sheet);
}

void ReleaseDebugFontTexture() {
  TextureHandle sheet;
  {
    DebugText& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    // Takes the handle out under the lock, so a second call finds it empty and the sheet is
    // released once. The release itself happens outside the lock.
    sheet = std::exchange(st.sheet, TextureHandle{});
  }
  if (sheet) g_TextureManager.Release(sheet);
}

TextureHandle GetDebugFontTexture() {
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.sheet;
}

void SetRenderStateShadow(bool enabled) { GetRenderSwitches().shadowEnabled = enabled ? 1 : 0; }
void SetRenderStateOutline(bool enabled) { GetRenderSwitches().outlineEnabled = enabled ? 1 : 0; }

// Queues one textured quad per byte; nothing reaches the screen until EndDebugDrawUpdate publishes
// the queue and DrawDebugOverlay draws it. The lock is held for the whole string, so draws from
// another thread cannot land between its characters.
void DrawString(int x, int y, const char* text) {
  if (!text) return;
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  const CTile& t = st.tile;
  float penX = static_cast<float>(x);
  const float penY = static_cast<float>(y);
  // Read as unsigned, so that bytes from 0x80 up do not become negative codes.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    DebugDraw d;
    d.kind = DebugDraw::Kind::Cell;
    d.texture = t.texture;
    // Direct3D 9 puts pixel centres on whole coordinates; the half pixel shift lines texels up
    // with pixels.
    const float left = penX - t.pivotX * t.scaleX - 0.5f;
    const float top = penY - t.pivotY * t.scaleY - 0.5f;
    const float right = left + t.width * t.scaleX;
    const float bottom = top + t.height * t.scaleY;
    // Codes outside 0x20..0x7F pick cells outside the sheet's six rows, as the sheet has no others.
    const int code = *p;
    // The low four bits give the column, and the rest, counted from code 32, the row. 'A' is 65:
    // column 1, row 2, so its cell starts 10 pixels across and 36 down from the tile's origin.
    const int column = code & 15;
    const int row = (code - 32) >> 4;
    const float u0 = t.uOrigin + column * t.uStep, u1 = t.uOrigin + (column + 1) * t.uStep;
    const float v0 = t.vOrigin + row * t.vStep, v1 = t.vOrigin + (row + 1) * t.vStep;
    // Corners in triangle strip order: top left, top right, bottom left, bottom right.
    const float x[4] = {left, right, left, right}, y[4] = {top, top, bottom, bottom};
    const float u[4] = {u0, u1, u0, u1}, v[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; ++i)
      d.v[i] = {x[i], y[i], t.vertices[i].z, t.vertices[i].rhw, t.vertices[i].color, u[i], v[i]};
    if (t.rotation != 0) {
      // Degrees to radians, the last factor being 1/180. Each cell turns about its own pen
      // position while the pen still moves along x, so the characters turn but the line stays
      // level.
      const float a = t.rotation * 3.1415927f * 0.0055555557f;
      const float c = std::cos(a), s = std::sin(a);
      for (SpriteVertex& v : d.v) {
        const float dx = v.x - penX, dy = v.y - penY;
        v.x = penX + dx * c - dy * s;
        v.y = penY + dx * s + dy * c;
      }
    }
    st.pending.push_back(d);
    // The step is 8 although a cell is 10 wide, so at scale 1 neighbouring quads overlap by 2
    // pixels. The tile's scale does not change the step.
    penX += 8;
  }
}

// The buffer must hold at least 64 bytes, as that size is fixed here; longer results are cut to 63
// characters and the terminator.
void FormatString(char* buffer, const char* format, ...) {
  RoundToNearest nearest;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, 64, format, args);
  va_end(args);
}

void DrawInteger(int x, int y, int value) {
  char buffer[64];
  FormatString(buffer, "%d", value);
  DrawString(x, y, buffer);
}

void DrawFloat(int x, int y, float value) {
  char buffer[64];
  // Six decimals: 1.5 is drawn as 1.500000. Even the largest float needs only 46 characters.
  FormatString(buffer, "%f", static_cast<double>(value));
  DrawString(x, y, buffer);
}

void DrawGage(int x, int y, int width, int height, int value, int maximum, int color) {
  if (maximum <= 0) return;
  // Not clamped: a value outside 0..maximum draws a bar outside its frame.
  const long long fill = static_cast<long long>(width) * value / maximum;
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  DebugDraw bar;
  bar.kind = DebugDraw::Kind::Fill;
  const float left = static_cast<float>(x) - 0.5f, top = static_cast<float>(y) - 0.5f;
  const float right = static_cast<float>(x + fill) - 0.5f, bottom = static_cast<float>(y + height) - 0.5f;
  // Any alpha in the colour is overridden, so the bar is opaque: 0x00FF00 becomes 0xFF00FF00.
  const DWORD argb = static_cast<DWORD>(color) | 0xFF000000u;
  bar.v[0] = {left, top, 0.5f, 1, argb, 0, 0};
  bar.v[1] = {right, top, 0.5f, 1, argb, 0, 0};
  bar.v[2] = {left, bottom, 0.5f, 1, argb, 0, 0};
  bar.v[3] = {right, bottom, 0.5f, 1, argb, 0, 0};
  st.pending.push_back(bar);
  // Queued after the bar, so the black outline is drawn over its edges.
  DebugDraw frame;
  frame.kind = DebugDraw::Kind::Frame;
  frame.frameColor = 0xFF000000u;
  frame.left = static_cast<float>(x);
  frame.top = static_cast<float>(y);
  frame.right = static_cast<float>(x + width);
  frame.bottom = static_cast<float>(y + height);
  st.pending.push_back(frame);
}

void EndDebugDrawUpdate() {
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // Makes a new list instead of changing the old one, so a frame still drawing the old list keeps
  // it alive through its own pointer. An update that queued nothing publishes an empty list, which
  // removes the previous text.
  st.published = std::make_shared<const std::vector<DebugDraw>>(std::move(st.pending));
  // A moved-from vector has no guaranteed content; clearing it makes the next update start empty.
  st.pending.clear();
}

// The lock covers only the copy of the pointer; the caller then reads the list without it.
std::shared_ptr<const std::vector<DebugDraw>> PublishedDebugDraws() {
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.published;
}

void ClearDebugDraws() {
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.pending.clear();
  // An empty list rather than null, as DrawDebugOverlay dereferences the pointer unchecked.
  st.published = std::make_shared<const std::vector<DebugDraw>>();
}

void DrawDebugOverlay() {
  IDirect3DDevice9* device = g_Renderer.GetDevice();
  if (!device) return;
  struct ColorVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  // Holding this pointer keeps the list valid even if an update publishes a new one meanwhile.
  // Without a new update, the same list is drawn again in the next frame. Entries are drawn in
  // queue order, so later ones cover earlier ones.
  const std::shared_ptr<const std::vector<DebugDraw>> draws = PublishedDebugDraws();
  for (const DebugDraw& d : *draws) {
    switch (d.kind) {
      case DebugDraw::Kind::Cell:
        g_TextureManager.SetTexture(0, d.texture);
        device->SetFVF(kSpriteScreenFvf);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, d.v, sizeof(SpriteVertex));
        break;
      case DebugDraw::Kind::Fill: {
        // Repacked without texture coordinates, because the vertex layout has to match the FVF and
        // stride given below.
        ColorVertex v[4];
        for (int i = 0; i < 4; ++i) v[i] = {d.v[i].x, d.v[i].y, d.v[i].z, d.v[i].rhw, d.v[i].color};
        // Unbinds the sheet that an earlier cell may have left on stage 0.
        g_TextureManager.SetTexture(0, TextureHandle{});
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex));
        break;
      }
      case DebugDraw::Kind::Frame: g_Renderer.DrawRect(d.frameColor, d.left, d.top, d.right, d.bottom, false); break;
    }
  }
}

void RegisterDebugTextFunctions(Sqrat::TableBase& table) {
  // The thunk is chosen from each function's pointer type, so a changed signature also changes the
  // arguments scripts must pass.
  auto bind = [&table](const char* name, auto function) {
    using F = decltype(function);
    table.BindFunc(name, &function, sizeof(F), &Sqrat::FunctionThunk<F>::Call);
  };
  bind("DrawString", &DrawString);
  bind("DrawInteger", &DrawInteger);
  bind("DrawFloat", &DrawFloat);
  bind("DrawGage", &DrawGage);
  bind("SetRenderStateShadow", &SetRenderStateShadow);
  bind("SetRenderStateOutline", &SetRenderStateOutline);
}

// Debug text: the character sheet's style and text, the tile that cuts cells out of it, the queue
// of overlay draws made during an update.
#include "device/draw2d/debug_text.h"

#include <cfenv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct DebugText {
  std::mutex lock;
  DebugTile tile;
  std::vector<DebugDraw> pending;    // this update's draws
  std::vector<DebugDraw> published;  // the last complete update's draws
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

std::string DebugSheetText() {
  std::string text;
  for (int row = 2; row <= 7; ++row) {
    for (int code = 16 * row; code < 16 * row + 16; ++code) text += code == '<' ? ' ' : static_cast<char>(code);
    text += "<br>";
  }
  return text;
}

void InitDebugTile(DWORD texture, int textureWidth, int textureHeight) {
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  DebugTile t;
  t.texture = texture;
  if (textureWidth <= 0 || textureHeight <= 0 || !texture) textureWidth = textureHeight = 256;
  t.uStep = t.width / static_cast<float>(textureWidth);
  t.vStep = t.height / static_cast<float>(textureHeight);
  st.tile = t;
}

const DebugTile& GetDebugTile() { return State().tile; }

void DrawString(int x, int y, const char* text) {
  if (!text) return;
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  const DebugTile& t = st.tile;
  float penX = static_cast<float>(x);
  const float penY = static_cast<float>(y);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    DebugDraw d;
    d.kind = DebugDraw::Kind::Cell;
    d.texture = t.texture;
    const float left = penX - t.pivotX * t.scaleX - 0.5f;
    const float top = penY - t.pivotY * t.scaleY - 0.5f;
    const float right = left + t.width * t.scaleX;
    const float bottom = top + t.height * t.scaleY;
    // Codes outside 0x20..0x7F pick cells outside the sheet's six rows, as the sheet has no others.
    const int code = *p;
    const int column = code & 15;
    const int row = (code - 32) >> 4;
    const float u0 = t.uOrigin + column * t.uStep, u1 = t.uOrigin + (column + 1) * t.uStep;
    const float v0 = t.vOrigin + row * t.vStep, v1 = t.vOrigin + (row + 1) * t.vStep;
    d.v[0] = {left, top, t.z, t.rhw, t.color, u0, v0};
    d.v[1] = {right, top, t.z, t.rhw, t.color, u1, v0};
    d.v[2] = {left, bottom, t.z, t.rhw, t.color, u0, v1};
    d.v[3] = {right, bottom, t.z, t.rhw, t.color, u1, v1};
    if (t.rotation != 0) {
      const float a = t.rotation * 3.1415927f * 0.0055555557f;
      const float c = std::cos(a), s = std::sin(a);
      for (DebugVertex& v : d.v) {
        const float dx = v.x - penX, dy = v.y - penY;
        v.x = penX + dx * c - dy * s;
        v.y = penY + dx * s + dy * c;
      }
    }
    st.pending.push_back(d);
    penX += 8;
  }
}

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
  const DWORD argb = static_cast<DWORD>(color) | 0xFF000000u;
  bar.v[0] = {left, top, 0.5f, 1, argb, 0, 0};
  bar.v[1] = {right, top, 0.5f, 1, argb, 0, 0};
  bar.v[2] = {left, bottom, 0.5f, 1, argb, 0, 0};
  bar.v[3] = {right, bottom, 0.5f, 1, argb, 0, 0};
  st.pending.push_back(bar);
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
  st.published.swap(st.pending);
  st.pending.clear();
}

std::vector<DebugDraw> PublishedDebugDraws() {
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.published;
}

void ClearDebugDraws() {
  DebugText& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.pending.clear();
  st.published.clear();
}

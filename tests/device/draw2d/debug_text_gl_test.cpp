// A headless frame of debug text and a gauge: cells cut 1:1 out of the character sheet at the pen,
// the bar filled to its share inside its black frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/draw2d/debug_text.h"
#include "font_png.h"
#include "platform/hooks/d3d9.h"

namespace {

const DWORD kSheetHandle = 1;
const DWORD kBackground = 0xFF102040;

class DebugOverlayFrame : public testing::Test {
 protected:
  void SetUp() override {
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = 320;
    params.BackBufferHeight = 160;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                 &params, &device_),
              D3D_OK);
    // The character sheet, drawn as the texture manager draws a text texture.
    ASSERT_EQ(device_->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &sheet_, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(sheet_->LockRect(0, &locked, nullptr, 0), D3D_OK);
    CMFont font;
    font.SetStyle(DebugFontStyle());
    const std::string text = DebugSheetText();
    RenderTextToPixels(font, text.c_str(), static_cast<DWORD*>(locked.pBits), 256, 256, locked.Pitch / 4);
    texels_.resize(256 * 256);
    for (int y = 0; y < 256; ++y)
      std::memcpy(&texels_[y * 256], static_cast<char*>(locked.pBits) + y * locked.Pitch, 256 * 4);
    sheet_->UnlockRect(0);
    InitDebugTile(kSheetHandle, 256, 256);
    // The debug text's render states, set once at start-up.
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device_->SetRenderState(D3DRS_ALPHAREF, 1);
    ClearDebugDraws();
  }
  void TearDown() override {
    ClearDebugDraws();
    if (sheet_) sheet_->Release();
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
  }
  std::vector<std::uint32_t> Frame() {
    DebugOverlayTarget target;
    target.device = device_;
    target.bindTexture = [this](DWORD handle) { device_->SetTexture(0, handle == kSheetHandle ? sheet_ : nullptr); };
    target.drawFrame = [this](DWORD color, float l, float t, float r, float b) {
      struct V {
        float x, y, z, rhw;
        DWORD c;
      };
      const float e[4][4] = {{l, t, l, b}, {r, t, r, b}, {l, t, r, t}, {l, b, r, b}};
      for (const auto& s : e) {
        V v[2] = {{s[0] - 0.5f, s[1] - 0.5f, 0, 1, color}, {s[2] - 0.5f, s[3] - 0.5f, 0, 1, color}};
        device_->SetTexture(0, nullptr);
        device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(V));
      }
    };
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    DrawDebugOverlay(target);
    device_->EndScene();
    std::vector<std::uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(device_, &pixels, &w, &h));
    EXPECT_EQ(w, 320u);
    return pixels;
  }
  // The frame shows the sheet's cell of code at (x, y) in the cell's columns [first, end).
  void ExpectCell(const std::vector<std::uint32_t>& frame, int x, int y, int code, int first = 0, int end = 10) {
    const int cellX = (code & 15) * 10, cellY = ((code - 32) >> 4) * 18;
    int inked = 0;
    for (int dy = 0; dy < 18; ++dy)
      for (int dx = first; dx < end; ++dx) {
        const std::uint32_t texel = texels_[(cellY + dy) * 256 + cellX + dx];
        const std::uint32_t want = (texel >> 24) ? (0xFF000000u | (texel & 0xFFFFFF)) : kBackground;
        ASSERT_EQ(frame[(y + dy) * 320 + x + dx] | 0xFF000000u, want)
            << "code " << code << " at " << dx << "," << dy;
        inked += (texel >> 24) != 0;
      }
    EXPECT_GT(inked, 0) << code;
  }
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DTexture9* sheet_ = nullptr;
  std::vector<std::uint32_t> texels_;
};

TEST_F(DebugOverlayFrame, TextAndGaugeLandWhereTheScriptPutThem) {
  DrawString(0, 0, "A");
  DrawInteger(40, 30, -12);
  DrawFloat(40, 60, 1.5f);
  DrawGage(20, 110, 200, 12, 50, 100, 0x00E03020);
  EndDebugDrawUpdate();
  std::vector<std::uint32_t> frame = Frame();

  ExpectCell(frame, 0, 0, 'A');
  // Cells 8 pixels apart, 10 wide: a cell's first two columns are shared with the one before it
  // and its last two with the one after it.
  ExpectCell(frame, 40, 30, '-', 0, 8);
  ExpectCell(frame, 48, 30, '1', 2, 8);
  ExpectCell(frame, 56, 30, '2', 2, 10);
  const char* shown = "1.500000";
  for (int i = 0; shown[i]; ++i) ExpectCell(frame, 40 + 8 * i, 60, shown[i], i ? 2 : 0, shown[i + 1] ? 8 : 10);

  auto at = [&](int x, int y) { return frame[y * 320 + x] | 0xFF000000u; };
  // Lines on the rectangle's edges lie on one of the two pixels beside the half-pixel they run on.
  auto black = [&](int x0, int y0, int x1, int y1) { return at(x0, y0) == 0xFF000000u || at(x1, y1) == 0xFF000000u; };
  for (int y = 111; y < 120; ++y) {
    EXPECT_EQ(at(21, y), 0xFFE03020u) << y;   // filled: pixels 20..119 of 20..219
    EXPECT_EQ(at(119, y), 0xFFE03020u) << y;
    EXPECT_EQ(at(121, y), kBackground) << y;  // the rest of the frame is empty
    EXPECT_EQ(at(218, y), kBackground) << y;
    EXPECT_TRUE(black(19, y, 20, y)) << y;    // the frame's left and right edges
    EXPECT_TRUE(black(219, y, 220, y)) << y;
  }
  EXPECT_TRUE(black(150, 109, 150, 110));  // top edge
  EXPECT_TRUE(black(150, 121, 150, 122));  // bottom edge
  EXPECT_EQ(at(150, 140), kBackground);
  EXPECT_TRUE(fonttest::WritePng("debug_overlay.png", frame.data(), 320, 160, 320));

  // The next update without draws clears the overlay.
  EndDebugDrawUpdate();
  std::vector<std::uint32_t> empty = Frame();
  for (std::uint32_t p : empty) ASSERT_EQ(p | 0xFF000000u, kBackground);
}

TEST_F(DebugOverlayFrame, WithoutASheetTheCellsAreWhiteQuads) {
  InitDebugTile(0, 0, 0);
  DrawString(8, 8, "AB");
  EndDebugDrawUpdate();
  std::vector<std::uint32_t> frame = Frame();
  for (int y = 8; y < 26; ++y)
    for (int x = 8; x < 26; ++x) ASSERT_EQ(frame[y * 320 + x] | 0xFF000000u, 0xFFFFFFFFu) << x << "," << y;
  EXPECT_EQ(frame[8 * 320 + 26] | 0xFF000000u, kBackground);
}

}  // namespace

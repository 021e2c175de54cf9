// A headless frame of debug text and a gauge drawn by a script: cells cut 1:1 out of the character
// sheet at the pen, the bar filled to its share inside its black frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/draw2d/debug_text.h"
#include "font_png.h"
#include "device/graphics/renderer.h"
#include "font_gl_device.h"
#include "device/graphics/texture_manager.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_script.h"
#include "platform/hooks/d3d9.h"

namespace {

const DWORD kBackground = 0xFF102040;

class DebugOverlayFrame : public testing::Test {
 protected:
  void SetUp() override {
    ClearDebugDraws();
    InitDebugTile(GetDebugFontTexture());
    IDirect3DTexture9* sheet = g_TextureManager.GetTexture2D(GetDebugFontTexture());
    ASSERT_NE(sheet, nullptr);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(sheet->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    texels_.resize(256 * 256);
    for (int y = 0; y < 256; ++y)
      std::memcpy(&texels_[y * 256], static_cast<char*>(locked.pBits) + y * locked.Pitch, 256 * 4);
    sheet->UnlockRect(0);
  }
  void TearDown() override { ClearDebugDraws(); }
  std::vector<std::uint32_t> Frame() {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    IDirect3DDevice9* device = g_Renderer.GetDevice();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    DrawDebugOverlay();
    device->EndScene();
    std::vector<std::uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(device, &pixels, &w, &h));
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
        ASSERT_EQ(frame[(y + dy) * 320 + x + dx] | 0xFF000000u, want) << "code " << code << " at " << dx << "," << dy;
        inked += (texel >> 24) != 0;
      }
    EXPECT_GT(inked, 0) << code;
  }
  std::vector<std::uint32_t> texels_;
};

TEST_F(DebugOverlayFrame, TextAndGaugeFromAScriptLandWhereItPutThem) {
  HSQUIRRELVM v = CreateScriptVM();
  ASSERT_NE(v, nullptr);
  {
    Sqrat::RootTable root(v);
    RegisterDebugTextFunctions(root);
    Sqrat::Script script(v);
    script.CompileString(
        "DrawString(0, 0, \"A\");\n"
        "DrawInteger(40, 30, -12);\n"
        "DrawFloat(40, 60, 1.5);\n"
        "DrawGage(20, 110, 200, 12, 50, 100, 0xE03020);\n"
        "SetRenderStateShadow(0);\n");
    script.Run();
  }
  CloseScriptVM();
  EXPECT_EQ(GetRenderSwitches().shadowEnabled, 0);
  EXPECT_EQ(GetRenderSwitches().outlineEnabled, 1);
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
    EXPECT_EQ(at(21, y), 0xFFE03020u) << y;  // filled: pixels 20..119 of 20..219
    EXPECT_EQ(at(119, y), 0xFFE03020u) << y;
    EXPECT_EQ(at(121, y), kBackground) << y;  // the rest of the frame is empty
    EXPECT_EQ(at(218, y), kBackground) << y;
    EXPECT_TRUE(black(19, y, 20, y)) << y;  // the frame's left and right edges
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
  InitDebugTile(TextureHandle{});
  DrawString(8, 8, "AB");
  EndDebugDrawUpdate();
  std::vector<std::uint32_t> frame = Frame();
  for (int y = 8; y < 26; ++y)
    for (int x = 8; x < 26; ++x) ASSERT_EQ(frame[y * 320 + x] | 0xFF000000u, 0xFFFFFFFFu) << x << "," << y;
  EXPECT_EQ(frame[8 * 320 + 26] | 0xFF000000u, kBackground);
}

}  // namespace

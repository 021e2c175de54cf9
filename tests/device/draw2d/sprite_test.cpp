// Sprites: placement, pivot, scale and rotation, colours, the 3D corner operations, and a sprite
// drawn 1:1 reproducing its texels on screen (captured as a PNG frame the way the demo is).
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "device/draw2d/sprite.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "platform/hooks/d3d9.h"
#include "support/temp_dir.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

class SpriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    OrvD3D9ResetHooks();
    // The first presented frame is captured, as ORV_CAPTURE_DIR and ORV_CAPTURE_FRAMES ask.
    captureDir_ = new TempDir;
    setenv("ORV_CAPTURE_DIR", captureDir_->path().c_str(), 1);
    setenv("ORV_CAPTURE_FRAMES", "1", 1);
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, kWidth, kHeight));
    ASSERT_TRUE(g_Renderer.Init());
  }
  static void TearDownTestSuite() {
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
    unsetenv("ORV_CAPTURE_DIR");
    unsetenv("ORV_CAPTURE_FRAMES");
    delete captureDir_;
  }
  static TempDir* captureDir_;
  static std::vector<std::uint32_t> Read() {
    std::vector<std::uint32_t> pixels;
    UINT w, h;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h));
    return pixels;
  }
  // A managed 8 x 4 texture with distinct opaque texels.
  static std::uint32_t Texel(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(x * 31) << 16 | static_cast<std::uint32_t>(y * 63) << 8 | 0x40;
  }
  static TextureHandle MakeTexture() {
    const TextureHandle h = g_TextureManager.CreateTexture(8, 4, D3DPOOL_MANAGED);
    IDirect3DTexture9* t = g_TextureManager.GetTexture2D(h);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<char*>(locked.pBits) + y * locked.Pitch)[x] = Texel(x, y);
    t->UnlockRect(0);
    return h;
  }
  static void Clear() {
    g_GraphicsDevice.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  }
};

TempDir* SpriteTest::captureDir_ = nullptr;

TEST_F(SpriteTest, InitAndPlacementFollowThePivot) {
  CSprite sprite;
  sprite.Init(TextureHandle{}, 0, 0, 128, 64, 64, 32);
  EXPECT_FLOAT_EQ(sprite.vertices[3].u, 0.5f);  // 256 x 256 without a texture
  EXPECT_FLOAT_EQ(sprite.vertices[3].v, 0.25f);
  EXPECT_FLOAT_EQ(sprite.vertices[0].u, 0.0f);
  sprite.Draw(100, 50);
  EXPECT_FLOAT_EQ(sprite.vertices[0].x, 35.5f);
  EXPECT_FLOAT_EQ(sprite.vertices[0].y, 17.5f);
  EXPECT_FLOAT_EQ(sprite.vertices[3].x, 163.5f);
  EXPECT_FLOAT_EQ(sprite.vertices[3].y, 81.5f);
  EXPECT_FLOAT_EQ(sprite.vertices[0].z, 0.5f);
  sprite.scaleX = sprite.scaleY = 2;
  sprite.Draw(100, 50);
  EXPECT_FLOAT_EQ(sprite.vertices[0].x, 100 - 128 - 0.5f);  // twice as far from the pivot
  EXPECT_FLOAT_EQ(sprite.vertices[3].y, 50 + 64 - 0.5f);
  sprite.scaleX = sprite.scaleY = 1;
  sprite.rotation = 90;
  sprite.Draw(100, 50);
  // Vertex 0 moves from the pivot's upper left to its upper right on the screen.
  EXPECT_GT(sprite.vertices[0].x, 100);
  EXPECT_LT(sprite.vertices[0].y, 50);
}

TEST_F(SpriteTest, ColoursAndModulation) {
  CSprite sprite;
  sprite.InitTopLeft(TextureHandle{}, 0, 0, 4, 4);
  const D3DCOLOR four[4] = {0xFFFFFFFF, 0x10203040, 0, 0};
  sprite.SetColors(four);
  sprite.ModulateColor(0x80FFFFFF);  // only vertex 0's colour is used
  for (const SpriteVertex& v : sprite.vertices) EXPECT_EQ(v.color, 0x80FFFFFFu);
  sprite.SetColor(0xFF808080);
  sprite.ModulateColor(0xFF808080);
  EXPECT_EQ(sprite.vertices[2].color, 0xFF404040u);
}

TEST_F(SpriteTest, SpriteExCornersAndTriangles) {
  CSpriteEx ex;
  ex.InitQuad(TextureHandle{}, 0, 0, 10, 20);
  EXPECT_EQ(ex.textureWidth, 0.0f);
  ex.ResetTransform();
  ex.Rotate(0, 0, 0, 5, 5, 5);
  EXPECT_EQ(ex.transformed[3], D3DXVECTOR3(10, 20, 0));
  ex.Rotate(90, 0, 0, 0, 0, 0);  // about z: (10, 0) goes to (0, 10)
  EXPECT_NEAR(ex.transformed[1].x, 0, 1e-5f);
  EXPECT_NEAR(ex.transformed[1].y, 10, 1e-5f);
  ex.ResetTransform();
  ex.ScaleXAbout(5, 2);
  EXPECT_EQ(ex.transformed[0].x, -5.0f);
  ex.Translate(1, 2, 3);
  SpriteVertex six[6];
  ex.AppendTriangles(six, 100, 200);
  EXPECT_FLOAT_EQ(six[0].x, -5 + 1 + 100 - 0.5f);
  EXPECT_FLOAT_EQ(six[0].z, 3.5f);
  EXPECT_EQ(std::memcmp(&six[4], &six[2], sizeof(SpriteVertex)), 0);
  EXPECT_EQ(std::memcmp(&six[5], &six[1], sizeof(SpriteVertex)), 0);
}

TEST_F(SpriteTest, DrawnOneToOneItReproducesItsTexels) {
  const TextureHandle texture = MakeTexture();
  g_Renderer.SetAlphaState(false, false);
  g_Renderer.SetDepthState(false, false);
  g_Renderer.SetFilter(2);  // even with linear filtering, a 1:1 placement lands on texel centres
  Clear();
  CSprite sprite;
  sprite.InitTopLeft(texture, 0, 0, 8, 4);
  sprite.Draw(10, 5);
  CSpriteEx ex;
  ex.InitQuad(texture, 2, 1, 4, 2);
  ex.ResetTransform();
  ex.DrawAt(30, 20);
  const auto pixels = Read();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(pixels[(5 + y) * kWidth + 10 + x], Texel(x, y)) << x << "," << y;
  EXPECT_EQ(pixels[4 * kWidth + 10], 0xFF000000u);
  EXPECT_EQ(pixels[5 * kWidth + 18], 0xFF000000u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixels[(20 + y) * kWidth + 30 + x], Texel(2 + x, 1 + y));
  // Presenting the frame writes the capture the demo's headless run relies on.
  g_Renderer.SetFrameReady();
  ASSERT_TRUE(g_Renderer.Present());
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = (captureDir_->path() / "frame-00001.png").string();
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint32_t> png(image.width * image.height);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, png.data(), 0, nullptr));
  ASSERT_EQ(image.width, static_cast<unsigned>(kWidth));
  EXPECT_EQ(png, pixels);
  EXPECT_TRUE(g_TextureManager.Release(texture));
}

TEST_F(SpriteTest, WorldLayoutDrawsThroughTheMatrix) {
  const TextureHandle texture = MakeTexture();
  g_Renderer.SetAlphaState(false, false);
  g_Renderer.SetDepthState(false, false);
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Clear();
  CSpriteEx ex;
  ex.InitQuad(texture, 0, 0, 8, 4);
  ex.ResetTransform();
  // Pixels to clip space: x / 32 - 1, 1 - y / 24, as an orthographic screen projection; the corner
  // goes to (19.5, 9.5), so that pixel centres (whole numbers) meet texel centres.
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  m._11 = 2.0f / kWidth;
  m._22 = -2.0f / kHeight;
  m._41 = -1 + 2.0f * 19.5f / kWidth;
  m._42 = 1 - 2.0f * 9.5f / kHeight;
  ex.Draw(&m);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  const auto pixels = Read();
  EXPECT_EQ(pixels[11 * kWidth + 21], Texel(1, 1));
  EXPECT_EQ(pixels[9 * kWidth + 21], 0xFF000000u);
  EXPECT_EQ(ex.transformed[1], D3DXVECTOR3(8, 0, 0));  // the corners themselves are unchanged
  EXPECT_TRUE(g_TextureManager.Release(texture));
}

}  // namespace

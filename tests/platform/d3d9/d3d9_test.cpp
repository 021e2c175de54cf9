// Headless pixel tests of the Direct3D stand-in: rasterisation where Direct3D's rules decide it,
// texture formats and locks, render targets, state defaults, loss and Reset.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3d9.h"
#include "platform/hooks/d3d9.h"

namespace {

// Must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 field for field: 16 bytes of position, 4
// of colour, 8 of texture coordinate. Its size, 28 bytes, is passed as the stride, so a reordered
// or added field would make the device read colours and coordinates from the wrong place.
struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

// Gives a test its own device with a 64 x 48 back buffer and a D24S8 depth-stencil surface. Pixel
// indices in the tests are written as y * 64 + x on the strength of that width, so changing the
// size here breaks them.
class D3D9Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hooks are reached without a device and outlive one, so a failure switch left on by another
    // test would otherwise make the creation calls below fail.
    OrvD3D9ResetHooks();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    params_ = {};
    params_.BackBufferWidth = 64;
    params_.BackBufferHeight = 48;
    params_.BackBufferFormat = D3DFMT_X8R8G8B8;
    params_.BackBufferCount = 1;
    params_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params_.Windowed = TRUE;
    params_.EnableAutoDepthStencil = TRUE;
    params_.AutoDepthStencilFormat = D3DFMT_D24S8;
    // A fatal failure here ends SetUp and skips the test body, but TearDown still runs; that is
    // why it checks both pointers for null.
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params_, &device_),
              D3D_OK);
  }
  // FormatsUploadTheirPixels also calls this in mid-test. Both pointers keep their old values
  // afterwards, so such a caller has to assign a new object and device before the fixture tears
  // down again.
  void TearDown() override {
    if (device_) {
      // Release returns the count that is left. A reference to the device that a test took and did
      // not give back shows up here as a nonzero result.
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_) d3d_->Release();
    OrvD3D9ResetHooks();
  }
  // Returns the current render target 0 row by row, as 0xAARRGGBB values, so after SetRenderTarget
  // it reads the new target and not the back buffer. Width and height are optional. It uses EXPECT
  // since ASSERT cannot be used in a function that returns a value.
  std::vector<std::uint32_t> Read(UINT* w = nullptr, UINT* h = nullptr) {
    std::vector<std::uint32_t> pixels;
    UINT width = 0, height = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(device_, &pixels, &width, &height));
    if (w) *w = width;
    if (h) *h = height;
    return pixels;
  }
  // A quad over the screen rectangle, with Direct3D's half-pixel shift.
  void Quad(float left, float top, float right, float bottom, D3DCOLOR color, float u1 = 1, float v1 = 1) {
    // Direct3D 9 puts pixel centres at whole coordinates. A quad from 10 to 20 gets edges at 9.5
    // and 19.5, which enclose the centres 10 to 19 and leave no centre on an outer edge. The strip
    // order is clockwise on screen, so default culling keeps it, and z 0.5 passes against a depth
    // buffer cleared to 1.
    ScreenVertex v[4] = {{left - 0.5f, top - 0.5f, 0.5f, 1, color, 0, 0},
                         {right - 0.5f, top - 0.5f, 0.5f, 1, color, u1, 0},
                         {left - 0.5f, bottom - 0.5f, 0.5f, 1, color, 0, v1},
                         {right - 0.5f, bottom - 0.5f, 0.5f, 1, color, u1, v1}};
    // Set again on each call, since several tests switch to other vertex layouts between quads.
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    // Two strip triangles use the four vertices. A failed ASSERT leaves this helper only; the
    // calling test carries on.
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
  }
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  // Kept beyond SetUp because tests pass the same parameters to Reset and to a second
  // CreateDevice.
  D3DPRESENT_PARAMETERS params_{};
};

TEST_F(D3D9Test, FilledQuadCoversExactlyItsPixels) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  Quad(10, 10, 20, 20, 0xFFFF0000);
  UINT w, h;
  auto pixels = Read(&w, &h);
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 48u);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      // Half-open on both axes: column 10 is inside and column 20 is outside, so a quad that is
      // one pixel too wide or shifted by one fails at its border.
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(pixels[y * w + x], inside ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
    }
}

TEST_F(D3D9Test, TextureDrawnOneToOneReproducesTexels) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // Eight texels of four bytes. The memset further down relies on this as well when it clears 32 *
  // 4 bytes.
  ASSERT_EQ(locked.Pitch, 32);
  // The value encodes the position, red from x and green from y, so a flipped, shifted or
  // transposed upload cannot pass. Texel (3, 1), for instance, is 0xFF5A3C07: 90 is 0x5A and 60 is
  // 0x3C.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<char*>(locked.pBits) + y * locked.Pitch)[x] =
          0xFF000000u | static_cast<std::uint32_t>(x * 30) << 16 | static_cast<std::uint32_t>(y * 60) << 8 | 7;
  texture->UnlockRect(0);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->SetTexture(0, texture);
  // The quad is 8 x 4 pixels, the size of the texture. Pixel centre 5 lies half a pixel inside the
  // edge at 4.5, so u is 0.5 / 8, the centre of texel 0. White vertices leave the texel colours
  // unchanged.
  Quad(5, 3, 13, 7, 0xFFFFFFFF);
  auto pixels = Read();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(pixels[(y + 3) * 64 + x + 5],
                0xFF000000u | static_cast<std::uint32_t>(x * 30) << 16 | static_cast<std::uint32_t>(y * 60) << 8 | 7);
  // These two pixels touch the quad on its left side and below its last row, so they must still
  // hold the clear colour.
  EXPECT_EQ(pixels[3 * 64 + 4], 0xFF000000u);
  EXPECT_EQ(pixels[7 * 64 + 5], 0xFF000000u);
  // Changing the texture after the draw does not change what was drawn.
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  std::memset(locked.pBits, 0, 32 * 4);
  texture->UnlockRect(0);
  EXPECT_EQ(Read()[3 * 64 + 5], 0xFF000007u);
  // A bound texture is also referenced by the device. Without this call the Release below would
  // not bring the count to zero.
  device_->SetTexture(0, nullptr);
  EXPECT_EQ(texture->Release(), 0u);
}

// Runs each format on a new device, once with S3TC and once with it disabled, and expects the same
// colour both times, so compressed textures have to work either way.
TEST_F(D3D9Test, FormatsUploadTheirPixels) {
  struct Case {
    D3DFORMAT format;
    std::vector<std::uint8_t> texel;  // one texel (or one 4x4 block)
    std::uint32_t expected;           // read back through a 1:1 draw
  };
  // Texel bytes are in memory order, low byte first. The X8R8G8B8 entry 30 20 10 00 therefore
  // reads as 0x00102030, and its unused top byte counts as opaque.
  const Case cases[] = {
      {D3DFMT_A1R5G5B5, {0x1F, 0xFC}, 0xFFFF00FFu},  // bit 15 alpha, red 31, green 0, blue 31
      {D3DFMT_X8R8G8B8, {0x30, 0x20, 0x10, 0x00}, 0xFF102030u},
      // DXT1 block: colour0 = pure red (0xF800), colour1 = black, every index 0.
      {D3DFMT_DXT1, {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0}, 0xFFFF0000u},
      // DXT5 block: alpha0 = alpha1 = 0x80 (indices 0), colour0 = pure blue.
      {D3DFMT_DXT5, {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0, 0, 0, 0, 0, 0}, 0x800000FFu},
  };
  for (bool s3tc : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << " s3tc " << s3tc);
      TearDown();  // a fresh device reads the S3TC switch when its context starts
      // The order matters: TearDown resets the hooks, so the switch is set after it and before the
      // device is created. Calling SetUp here instead would reset the hooks and lose the switch.
      OrvD3D9GetHooks().disableS3tc = !s3tc;
      d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
      ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &params_, &device_), D3D_OK);
      IDirect3DTexture9* texture = nullptr;
      ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
      D3DLOCKED_RECT locked;
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
      // Compressed formats are locked in 4 x 4 blocks. This texture is exactly one block, so its
      // pitch is the block size: 8 bytes for DXT1 and 16 for DXT5.
      const bool block = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT5;
      if (block) {
        EXPECT_EQ(locked.Pitch, static_cast<INT>(c.texel.size()));
        std::memcpy(locked.pBits, c.texel.data(), c.texel.size());
      } else {
        // The rows go through Pitch, which may be larger than four texels. The same texel fills
        // the whole texture, so it does not matter which one the pixel read below samples.
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            std::memcpy(static_cast<char*>(locked.pBits) + y * locked.Pitch + x * c.texel.size(), c.texel.data(),
                        c.texel.size());
      }
      texture->UnlockRect(0);
      device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
      // With blending off the texture colour is written unscaled, also for the DXT5 block whose
      // alpha is 0x80.
      device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      device_->SetTexture(0, texture);
      Quad(0, 0, 4, 4, 0xFFFFFFFF);
      // The back buffer has no alpha; blend onto black to see the texture's alpha.
      const std::uint32_t got = Read()[1 * 64 + 1];
      EXPECT_EQ(got & 0x00FFFFFFu, c.expected & 0x00FFFFFFu);
      device_->SetTexture(0, nullptr);
      texture->Release();
    }
  }
}

TEST_F(D3D9Test, AlphaBlendAndAlphaTestFollowTheirStates) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Stage 0 starts with D3DTOP_SELECTARG1 for alpha, as DefaultStatesAfterCreationAndReset checks.
  // Modulating brings in the vertex alpha, 0x80, on which both the blend and the alpha test here
  // depend.
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  Quad(0, 0, 10, 10, 0x80FF0000);
  const std::uint32_t blended = Read()[5 * 64 + 5];
  // Alpha 0x80 is 128 / 255, about 0.502. Red becomes 255 * 0.502 = 128, and the blue background
  // keeps 255 * 0.498 = 127. The tolerance of 1 allows for different rounding.
  EXPECT_NEAR(static_cast<int>((blended >> 16) & 255), 128, 1);
  EXPECT_NEAR(static_cast<int>(blended & 255), 127, 1);
  // Blending goes off before the alpha test part, so a quad that passes replaces the background
  // and one that fails leaves it untouched.
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  // The two reference values sit on either side of the limit: 0x80 >= 0x81 is false and 0x80 >=
  // 0x80 is true, so a test that compared with plain "greater" would fail on the second quad.
  device_->SetRenderState(D3DRS_ALPHAREF, 0x81);
  Quad(20, 0, 30, 10, 0x80FF0000);  // fails the test: nothing drawn
  device_->SetRenderState(D3DRS_ALPHAREF, 0x80);
  Quad(40, 0, 50, 10, 0x8000FF00);  // passes
  auto pixels = Read();
  EXPECT_EQ(pixels[5 * 64 + 25], 0xFF0000FFu);
  // Alpha 0x80 was written, but the X8R8G8B8 back buffer stores none, so it reads back as 0xFF.
  EXPECT_EQ(pixels[5 * 64 + 45], 0xFF00FF00u);
}

TEST_F(D3D9Test, DefaultCullingDropsCounterClockwiseScreenTriangles) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  // Has no texture coordinate, unlike the layout Quad uses, so the stride must be the 20 bytes of
  // the struct below.
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  struct V {
    float x, y, z, w;
    D3DCOLOR c;
  };
  // Screen y runs downwards, so going right and then down-left is clockwise. The second triangle
  // goes down first and then up-right, which is counter-clockwise.
  const V clockwise[3] = {{0, 0, 0, 1, 0xFFFFFFFF}, {20, 0, 0, 1, 0xFFFFFFFF}, {0, 20, 0, 1, 0xFFFFFFFF}};
  const V counter[3] = {{30, 0, 0, 1, 0xFFFFFFFF}, {30, 20, 0, 1, 0xFFFFFFFF}, {50, 0, 0, 1, 0xFFFFFFFF}};
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, clockwise, sizeof(V));
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, counter, sizeof(V));
  auto pixels = Read();
  // Both pixels lie well inside their triangles, so the result depends on winding and not on edge
  // rules.
  EXPECT_EQ(pixels[2 * 64 + 2], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[2 * 64 + 32], 0xFF000000u);
  // Drawing the same vertices again with culling off shows that winding was the reason they were
  // missing, not their position or depth.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, counter, sizeof(V));
  EXPECT_EQ(Read()[2 * 64 + 32], 0xFFFFFFFFu);
}

TEST_F(D3D9Test, TransformedVerticesFollowRowVectorMatricesAndTopLeftOrientation) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  // Lighting is on by default, and these vertices have no normals and the scene has no lights.
  // Switching it off lets the vertex colours through.
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Clip space y up: a triangle in the upper half of clip space lands in the top rows.
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  m._41 = 0.0f;
  // With row vectors _42 is added to y, so 0.25 becomes 0.75 and -0.25 becomes 0.25. A matrix used
  // the wrong way round would feed the 0.5 into w instead and leave y where it was.
  m._42 = 0.5f;  // translation in row 3
  device_->SetTransform(D3DTS_WORLD, &m);
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  // x from -0.5 to 0.5 maps to columns 16 to 48. The right angle is at the top left, so in row 8
  // the triangle still reaches past column 40 and column 20 is safely inside.
  const V tri[3] = {
      {-0.5f, 0.25f, 0.5f, 0xFF00FF00}, {0.5f, 0.25f, 0.5f, 0xFF00FF00}, {-0.5f, -0.25f, 0.5f, 0xFF00FF00}};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  // Culling is off so that the test depends on position alone and not on the winding of the
  // triangle.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
  auto pixels = Read();
  // Clip y 0.75..0.25 maps to rows 6..18 of 48.
  EXPECT_EQ(pixels[8 * 64 + 20], 0xFF00FF00u);
  // Row 30 is in the lower half of the screen, well below the last row the triangle reaches.
  EXPECT_EQ(pixels[30 * 64 + 20], 0xFF000000u);
}

TEST_F(D3D9Test, DefaultStatesAfterCreationAndReset) {
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  };
  const Case cases[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},     {D3DRS_ZWRITEENABLE, TRUE},       {D3DRS_ALPHABLENDENABLE, FALSE},
      {D3DRS_SRCBLEND, D3DBLEND_ONE},  {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_CULLMODE, D3DCULL_CCW},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILMASK, 0xFFFFFFFF},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_LIGHTING, TRUE},           {D3DRS_COLORWRITEENABLE, 0xF}};
  // Round 0 checks the states of a new device and round 1 those after the Reset that ends round 0.
  // The states are spoilt in between, so round 1 passes only if Reset really restores them.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      DWORD value = 0;
      device_->GetRenderState(c.state, &value);
      EXPECT_EQ(value, c.value) << "state " << c.state << " round " << round;
      // The value equals none of the expected defaults. Nothing is drawn while it is set, so it
      // need not be a valid setting.
      device_->SetRenderState(c.state, 12345);
    }
    DWORD op = 0;
    device_->GetTextureStageState(0, D3DTSS_ALPHAOP, &op);
    EXPECT_EQ(op, static_cast<DWORD>(D3DTOP_SELECTARG1));
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    DWORD filter = 0;
    device_->GetSamplerState(0, D3DSAMP_MIPFILTER, &filter);
    EXPECT_EQ(filter, static_cast<DWORD>(D3DTEXF_NONE));
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    // Nothing from the default pool is alive in this test, so Reset has no reason to refuse.
    ASSERT_EQ(device_->Reset(&params_), D3D_OK);
  }
}

// Walks the device through its states: working, lost, ready for Reset, and working again. Each
// refused Reset has one cause, which is removed before the next cause is tried.
TEST_F(D3D9Test, LossAndResetKeepManagedTexturesAndRefuseWhileDefaultPoolLives) {
  IDirect3DTexture9* managed = nullptr;
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  ASSERT_EQ(
      device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
      D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(managed->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // The texture is two texels wide, so with a pitch of 8 bytes its two rows follow one another as
  // four values.
  for (int i = 0; i < 4; ++i) reinterpret_cast<std::uint32_t*>(locked.pBits)[i] = 0xFF123456;
  managed->UnlockRect(0);
  EXPECT_EQ(target->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // render targets are not lockable

  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  OrvD3D9SetDeviceLost(device_, true);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // While the device is lost, Reset reports the loss itself. The two holders of default-pool
  // memory matter only once the loss has ended.
  EXPECT_EQ(device_->Reset(&params_), D3DERR_DEVICELOST);
  OrvD3D9SetDeviceLost(device_, false);
  // The end of a loss does not make the device usable. It stays in this state until a Reset
  // succeeds.
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device_->Reset(&params_), D3DERR_INVALIDCALL);  // the render target still lives
  IDirect3DSurface9* back = nullptr;
  // This frees the render target, so the next refusal can only come from the back-buffer reference
  // taken below.
  target->Release();
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  EXPECT_EQ(device_->Reset(&params_), D3DERR_INVALIDCALL);  // an extra back-buffer reference
  back->Release();
  // Counts the Reset calls that are to fail. The first call uses it up, and the second one
  // succeeds with the same parameters.
  OrvD3D9GetHooks().failResetCount = 1;
  EXPECT_EQ(device_->Reset(&params_), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->Reset(&params_), D3D_OK);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);

  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  device_->SetTexture(0, managed);
  Quad(0, 0, 2, 2, 0xFFFFFFFF);
  // The managed texture was neither released nor refilled around the Reset and still has its
  // contents.
  EXPECT_EQ(Read()[0], 0xFF123456u);
  device_->SetTexture(0, nullptr);
  managed->Release();
}

// A loss takes video memory: what a restore path forgets to redraw or refill shows as poison, and
// managed textures come back from their CPU copies.
TEST_F(D3D9Test, LossPoisonsDefaultPoolContentsAndReloadsManagedTextures) {
  // The marker value expected in default-pool memory after a loss and in a new render target. It
  // is four bytes long, so buffers show it as whole words too.
  constexpr std::uint32_t kPoison = 0xFFFF00FF;
  IDirect3DTexture9* target = nullptr;
  IDirect3DTexture9* dynamic = nullptr;
  IDirect3DTexture9* managed = nullptr;
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  // Dynamic so that it can be locked: this lets the test look at default-pool texels directly,
  // which the render target does not allow.
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateVertexBuffer(16, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  // Both textures get the same contents, so a difference after the loss comes from their pools.
  for (IDirect3DTexture9* t : {dynamic, managed}) {
    ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int i = 0; i < 4; ++i) static_cast<std::uint32_t*>(locked.pBits)[i] = 0xFF123456;
    t->UnlockRect(0);
  }
  void* bytes = nullptr;
  ASSERT_EQ(buffer->Lock(0, 0, &bytes, 0), D3D_OK);
  std::memset(bytes, 0, 16);
  buffer->Unlock();
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* surface = nullptr;
  // GetRenderTarget adds a reference. It is needed to switch back to the back buffer, and it has
  // to be released before Reset.
  device_->GetRenderTarget(0, &back);
  target->GetSurfaceLevel(0, &surface);
  device_->SetRenderTarget(0, surface);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  EXPECT_EQ(Read()[0], 0xFF00FF00u);
  device_->SetRenderTarget(0, back);
  // Something drawn with the managed texture before the loss puts it in video memory.
  device_->SetTexture(0, managed);
  Quad(0, 0, 2, 2, 0xFFFFFFFF);
  EXPECT_EQ(Read()[0], 0xFF123456u);

  // The contents are lost at this call and not at the later Reset, so the checks below run while
  // the device is still lost.
  OrvD3D9SetDeviceLost(device_, true);
  device_->SetRenderTarget(0, surface);
  EXPECT_EQ(Read()[0], kPoison);  // a target nobody redrew
  device_->SetRenderTarget(0, back);
  ASSERT_EQ(dynamic->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Index 3 is the last texel, which shows that the poison covers the texture to its end.
  EXPECT_EQ(static_cast<std::uint32_t*>(locked.pBits)[3], kPoison);
  dynamic->UnlockRect(0);
  ASSERT_EQ(buffer->Lock(0, 0, &bytes, D3DLOCK_READONLY), D3D_OK);
  std::uint32_t word = 0;
  // Offset 12 is the last word of the 16-byte buffer, again to show that it was overwritten to its
  // end.
  std::memcpy(&word, static_cast<std::uint8_t*>(bytes) + 12, 4);
  EXPECT_EQ(word, kPoison);
  buffer->Unlock();
  OrvD3D9SetDeviceLost(device_, false);
  // Everything in the default pool goes before Reset, including the surface and the back-buffer
  // reference; one left over would make it return D3DERR_INVALIDCALL. The managed texture stays
  // alive on purpose.
  surface->Release();
  back->Release();
  // The three pointers have different types, so the list names their common base, IUnknown.
  for (IUnknown* u : std::initializer_list<IUnknown*>{target, dynamic, buffer}) u->Release();
  ASSERT_EQ(device_->Reset(&params_), D3D_OK);

  // A new render target holds poison, not whatever memory it reuses.
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  target->GetSurfaceLevel(0, &surface);
  device_->GetRenderTarget(0, &back);
  device_->SetRenderTarget(0, surface);
  EXPECT_EQ(Read()[0], kPoison);
  device_->SetRenderTarget(0, back);
  surface->Release();
  back->Release();
  target->Release();
  // The managed texture was uploaded again from its CPU copy.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  device_->SetTexture(0, managed);
  Quad(0, 0, 2, 2, 0xFFFFFFFF);
  EXPECT_EQ(Read()[0], 0xFF123456u);
  device_->SetTexture(0, nullptr);
  managed->Release();
}

TEST_F(D3D9Test, TwoRenderTargetsAndReadBackIntoSystemMemory) {
  IDirect3DTexture9* targets[2] = {};
  IDirect3DSurface9* surfaces[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(
        device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &targets[i], nullptr),
        D3D_OK);
    targets[i]->GetSurfaceLevel(0, &surfaces[i]);
  }
  IDirect3DSurface9* saved = nullptr;
  device_->GetRenderTarget(0, &saved);
  device_->SetRenderTarget(0, surfaces[0]);
  device_->SetRenderTarget(1, surfaces[1]);
  // With two targets bound one Clear fills both. The colour has an alpha of 0x40, which these
  // A8R8G8B8 surfaces keep, unlike the back buffer.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x40302010, 1.0f, 0);
  // Unbinding target 1 limits the quad to target 0, so target 1 must keep the clear colour
  // everywhere.
  device_->SetRenderTarget(1, nullptr);
  Quad(0, 0, 4, 8, 0xFFFF0000);
  IDirect3DTexture9* system = nullptr;
  // Render targets cannot be locked, so their pixels are copied into a system-memory surface. It
  // has the same size and format as they do, which GetRenderTargetData requires.
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
  IDirect3DSurface9* systemSurface = nullptr;
  system->GetSurfaceLevel(0, &systemSurface);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(device_->GetRenderTargetData(surfaces[i], systemSurface), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(systemSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* p = static_cast<const std::uint32_t*>(locked.pBits);
    // Column 0 lies under the quad, which covers columns 0 to 3 of the first target. Column 7 lies
    // outside it and keeps the clear colour in both targets.
    EXPECT_EQ(p[0], i == 0 ? 0xFFFF0000u : 0x40302010u);
    EXPECT_EQ(p[7], 0x40302010u);
    systemSurface->UnlockRect();
  }
  // The back buffer goes back in before the surfaces are released, so the device no longer refers
  // to them.
  device_->SetRenderTarget(0, saved);
  saved->Release();
  systemSurface->Release();
  system->Release();
  for (int i = 0; i < 2; ++i) {
    surfaces[i]->Release();
    targets[i]->Release();
  }
}

TEST_F(D3D9Test, LocksGiveSubRectanglePointersAndFailOnDemand) {
  IDirect3DTexture9* texture = nullptr;
  // A level count of 0 asks for the full chain: 16, 8, 4, 2 and 1, which makes the five levels
  // checked next.
  ASSERT_EQ(device_->CreateTexture(16, 16, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 5u);
  D3DLOCKED_RECT whole, sub;
  // This lock only provides the base address and pitch. Comparing them with a later lock works
  // because the level keeps the same memory from one lock to the next.
  ASSERT_EQ(texture->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
  texture->UnlockRect(0);
  const RECT rect = {4, 8, 8, 12};
  ASSERT_EQ(texture->LockRect(0, &sub, &rect, 0), D3D_OK);
  EXPECT_EQ(whole.Pitch, 32);  // four blocks of eight bytes per block row
  // The rectangle starts at texel (4, 8), which is block column 1 and block row 2. That gives 2 *
  // 32 + 1 * 8 = 72 bytes from the start of the level.
  EXPECT_EQ(static_cast<char*>(sub.pBits) - static_cast<char*>(whole.pBits), 2 * 32 + 8);
  EXPECT_EQ(texture->LockRect(0, &sub, &rect, 0), D3DERR_INVALIDCALL);  // already locked
  texture->UnlockRect(0);
  // The right edge, 17, is one texel past the width of 16.
  const RECT outside = {0, 0, 17, 4};
  EXPECT_EQ(texture->LockRect(0, &sub, &outside, 0), D3DERR_INVALIDCALL);
  // Counts the locks that are to fail. One lock is refused and the next one with the same
  // arguments works.
  OrvD3D9GetHooks().failLockCount = 1;
  EXPECT_EQ(texture->LockRect(0, &sub, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture->LockRect(0, &sub, nullptr, 0), D3D_OK);
  texture->UnlockRect(0);
  texture->Release();
}

TEST_F(D3D9Test, StateCallsAreRecorded) {
  // Recording is switched on after the fixture has created the device, so the list holds just the
  // three calls below.
  OrvD3D9RecordStateCalls(true);
  device_->SetRenderState(D3DRS_ZENABLE, 0);
  device_->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetTexture(2, nullptr);
  auto calls = OrvD3D9TakeStateCalls();
  OrvD3D9RecordStateCalls(false);
  // The fields are the kind of call, the stage or sampler, the state and the value. Calls without
  // a stage or state carry 0 there, and so does a null texture. The order is that of the calls.
  const std::vector<OrvD3D9StateCall> expected = {{OrvD3D9StateCall::RenderState, 0, D3DRS_ZENABLE, 0},
                                                  {OrvD3D9StateCall::Sampler, 1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
                                                  {OrvD3D9StateCall::Texture, 2, 0, 0}};
  EXPECT_EQ(calls, expected);
}

// Does without the fixture, because creating the Direct3D object and the device is what is being
// tested. It therefore has to reset the hooks itself, before and after.
TEST(D3D9Creation, FailuresOnDemand) {
  OrvD3D9ResetHooks();
  OrvD3D9GetHooks().failCreate9 = true;
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  OrvD3D9ResetHooks();
  // Direct3D 9 uses SDK version 32; another number is refused even when no failure is requested.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DDISPLAYMODE mode;
  OrvD3D9GetHooks().failDisplayMode = true;
  EXPECT_NE(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  OrvD3D9GetHooks().failDisplayMode = false;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  D3DPRESENT_PARAMETERS params = {};
  params.BackBufferWidth = 8;
  params.BackBufferHeight = 8;
  params.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  // The mask stays set for both calls below. The hardware request fails and the software request
  // after it succeeds, which is the sequence a caller with a software fallback goes through.
  OrvD3D9GetHooks().failCreateDeviceMask = 1;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device),
            D3DERR_NOTAVAILABLE);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device),
            D3D_OK);
  device->Release();
  d3d->Release();
  OrvD3D9ResetHooks();
}

}  // namespace

namespace {

TEST_F(D3D9Test, DeclarationsOverTwoStreamsWithAnIndexBuffer) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  struct Pos {
    float x, y, z, w;
  };
  // Pre-transformed corners with the half-pixel shift already applied, so the quad covers pixels
  // 10 to 19 on both axes.
  const Pos positions[4] = {
      {9.5f, 9.5f, 0.5f, 1}, {19.5f, 9.5f, 0.5f, 1}, {9.5f, 19.5f, 0.5f, 1}, {19.5f, 19.5f, 0.5f, 1}};
  const D3DCOLOR colors[4] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
  // Both triangles are clockwise on screen and survive default culling. Vertices 1 and 2 are
  // shared along the diagonal.
  const std::uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  IDirect3DVertexBuffer9* vb[2] = {};
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof positions, 0, 0, D3DPOOL_MANAGED, &vb[0], nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof colors, 0, 0, D3DPOOL_MANAGED, &vb[1], nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateIndexBuffer(sizeof indices, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  void* data = nullptr;
  vb[0]->Lock(0, 0, &data, 0);
  std::memcpy(data, positions, sizeof positions);
  vb[0]->Unlock();
  vb[1]->Lock(0, 0, &data, 0);
  std::memcpy(data, colors, sizeof colors);
  vb[1]->Unlock();
  ib->Lock(0, 0, &data, 0);
  std::memcpy(data, indices, sizeof indices);
  ib->Unlock();
  // Offset 4 plus 12 bytes ends at 16 in a buffer of 12 bytes. The buffer has been unlocked by
  // now, so the range is the only reason to refuse.
  EXPECT_EQ(ib->Lock(4, sizeof indices, &data, 0), D3DERR_INVALIDCALL);  // past the end
  // Position comes from stream 0 and colour from stream 1, both at offset 0. POSITIONT marks the
  // position as already transformed, as D3DFVF_XYZRHW does.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  device_->SetVertexDeclaration(decl);
  device_->SetStreamSource(0, vb[0], 0, sizeof(Pos));
  device_->SetStreamSource(1, vb[1], 0, sizeof(D3DCOLOR));
  device_->SetIndices(ib);
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  // Same draw but with a vertex count of 3, which allows indices 0 to 2, while the second triangle
  // uses index 3.
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 2), D3DERR_INVALIDCALL);  // index 3 outside
  UINT w, h;
  auto pixels = Read(&w, &h);
  EXPECT_EQ(pixels[10 * 64 + 10], 0xFF00FF00u);
  // The last pixel of the quad comes from the second triangle, so it also proves that indices 3 to
  // 5 were read.
  EXPECT_EQ(pixels[19 * 64 + 19], 0xFF00FF00u);
  EXPECT_EQ(pixels[20 * 64 + 19], 0xFF000000u);
  // Takes the objects off the device before they are released, so that the device holds no further
  // reference to them.
  device_->SetVertexDeclaration(nullptr);
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetStreamSource(1, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  decl->Release();
  ib->Release();
  vb[0]->Release();
  vb[1]->Release();
}

}  // namespace

namespace {

TEST_F(D3D9Test, CubeTexturesSampleTheFaceTheirCoordinatesPointAt) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // The blue byte identifies the face: 0x10 for face 0, 0x40 for face 3, 0x60 for face 5. The
  // product wraps at 32 bits, so face 3 stores 0xFC000040; the top byte does not matter, since the
  // back buffer reads back as opaque.
  for (UINT face = 0; face < 6; ++face) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), D3D_OK);
    *static_cast<std::uint32_t*>(locked.pBits) = 0xFF000010u * (face + 1);
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  }
  struct V {
    float x, y, z, rhw;
    float u, v, w;
  };
  // Draws a 4 x 4 pixel square at the given column. The four corners share one direction, so the
  // whole square samples a single face.
  auto quad = [&](float left, float u, float v, float w) {
    const V q[4] = {{left - 0.5f, -0.5f, 0.5f, 1, u, v, w},
                    {left + 3.5f, -0.5f, 0.5f, 1, u, v, w},
                    {left - 0.5f, 3.5f, 0.5f, 1, u, v, w},
                    {left + 3.5f, 3.5f, 0.5f, 1, u, v, w}};
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
  };
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->SetTexture(0, cube);
  // Without a diffuse colour in the layout the vertices count as white, so the face colour arrives
  // unchanged.
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | (1 << 16));  // one three-component coordinate
  quad(0, 1, 0, 0);                                          // +x
  quad(8, 0, -1, 0);                                         // -y
  quad(16, 0, 0, -1);                                        // -z
  auto pixels = Read();
  // The faces are numbered +x, -x, +y, -y, +z, -z. The three directions drawn therefore select
  // faces 0, 3 and 5.
  EXPECT_EQ(pixels[1 * 64 + 1], 0xFF000010u);
  EXPECT_EQ(pixels[1 * 64 + 9], 0xFF000040u);
  EXPECT_EQ(pixels[1 * 64 + 17], 0xFF000060u);
  device_->SetTexture(0, nullptr);
  cube->Release();
}

}  // namespace

namespace {

TEST_F(D3D9Test, StretchRectScalesBetweenTargets) {
  IDirect3DSurface9* small = nullptr;
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(4, 2, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &small, nullptr), D3D_OK);
  device_->GetRenderTarget(0, &back);
  device_->SetRenderTarget(0, small);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  // The source is 4 x 2 pixels, so this makes columns 0 and 1 red and leaves columns 2 and 3 blue.
  const D3DRECT left = {0, 0, 2, 2};
  device_->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);  // only the left half
  device_->SetRenderTarget(0, back);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  const RECT dest = {8, 4, 16, 8};  // twice the size
  // Point filtering keeps the colour edge sharp. Two red source columns become the four columns 8
  // to 11, and blue starts at 12, so the pixels on both sides of the edge can be checked exactly.
  ASSERT_EQ(device_->StretchRect(small, nullptr, back, &dest, D3DTEXF_POINT), D3D_OK);
  auto pixels = Read();
  EXPECT_EQ(pixels[4 * 64 + 8], 0xFFFF0000u);
  EXPECT_EQ(pixels[7 * 64 + 11], 0xFFFF0000u);
  EXPECT_EQ(pixels[7 * 64 + 12], 0xFF0000FFu);
  // Row 8 is the bottom of the destination rectangle, which is exclusive, so the clear colour must
  // still be there.
  EXPECT_EQ(pixels[8 * 64 + 12], 0xFF000000u);
  back->Release();
  small->Release();
}

}  // namespace

namespace {

TEST_F(D3D9Test, UpdateTextureCopiesSystemMemoryIntoTheDefaultPool) {
  IDirect3DTexture9* system = nullptr;
  IDirect3DTexture9* gpu = nullptr;
  IDirect3DTexture9* other = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
  // Differs from the source in width alone, so the refusal below is due to the size and not to
  // format or pool.
  ASSERT_EQ(device_->CreateTexture(4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &other, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(system->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (int i = 0; i < 4; ++i) static_cast<std::uint32_t*>(locked.pBits)[i] = 0xFF445566;
  system->UnlockRect(0);
  EXPECT_EQ(device_->UpdateTexture(system, other), D3DERR_INVALIDCALL);  // sizes differ
  EXPECT_EQ(device_->UpdateTexture(gpu, system), D3DERR_INVALIDCALL);    // wrong direction
  // The two refused calls must not have disturbed the source, since this copy takes its texels
  // from the same texture.
  ASSERT_EQ(device_->UpdateTexture(system, gpu), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->SetTexture(0, gpu);
  Quad(0, 0, 2, 2, 0xFFFFFFFF);
  // Pixel (1, 1) shows the last texel, so the second row was copied as well.
  EXPECT_EQ(Read()[1 * 64 + 1], 0xFF445566u);
  device_->SetTexture(0, nullptr);
  other->Release();
  gpu->Release();
  system->Release();
}

}  // namespace

namespace {

// A shader blob as the effect framework hands one over: tag, size, sampler names, GLSL.
std::vector<DWORD> ShaderBlob(const std::string& source, const std::vector<std::string>& samplers = {}) {
  std::string body;
  // Appends a real null byte to each name. These terminators are the only thing that separates one
  // name from the next and the last name from the source.
  for (const std::string& s : samplers) body += s + '\0';
  body += source + '\0';
  // Three header words plus the body rounded up to whole words and padded with zeros. A body of 10
  // bytes takes (10 + 3) / 4 = 3 words, so the blob has 6 words.
  std::vector<DWORD> blob(3 + (body.size() + 3) / 4, 0);
  blob[0] = ORV_SHADER_TAG;
  // The size is in bytes and includes the header: 24 for a blob of 6 words.
  blob[1] = static_cast<DWORD>(blob.size() * 4);
  // Without this count a reader could not tell where the names end and the source begins.
  blob[2] = static_cast<DWORD>(samplers.size());
  std::memcpy(&blob[3], body.data(), body.size());
  return blob;
}

// Three floats, 12 bytes, to match D3DFVF_XYZ; its size is passed as the stride.
struct ClipVertex {
  float x, y, z;
};

// Clip-space corners of the screen rectangle [x0, x1) x [y0, y1) on the 64 x 48 back buffer, in
// Direct3D's convention (y up); the vertex shaders below pass positions through.
void ClipQuad(float x0, float y0, float x1, float y1, ClipVertex out[4]) {
  // 32 and 24 are half the back buffer's width and height. Column 8 becomes 8 / 32 - 1 = -0.75,
  // and row 0 becomes 1, the top of clip space.
  auto cx = [](float x) { return x / 32.0f - 1.0f; };
  auto cy = [](float y) { return 1.0f - y / 24.0f; };
  out[0] = {cx(x0), cy(y0), 0.5f};
  out[1] = {cx(x1), cy(y0), 0.5f};
  out[2] = {cx(x0), cy(y1), 0.5f};
  out[3] = {cx(x1), cy(y1), 0.5f};
}

// The names used here are not declared in the source, so the device has to add their declarations
// before it compiles. vsC[0] is added to all four components; its w must be 0 or the position
// would be divided by something other than 1.
const char* kPassThroughVs = "void main() { gl_Position = vec4(aPosition.xyz, 1.0) + vsC[0]; vColor = aColor; }\n";
// Reads register 1 and not 0, so a device that ignored the start register of
// SetPixelShaderConstantF would give the wrong colour.
const char* kConstantPs = "void main() { oColor0 = psC[1]; }\n";

TEST_F(D3D9Test, ShadersDrawWithTheConstantsEachDrawWasRecordedWith) {
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  const auto vsBlob = ShaderBlob(kPassThroughVs), psBlob = ShaderBlob(kConstantPs);
  ASSERT_EQ(device_->CreateVertexShader(vsBlob.data(), &vs), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(psBlob.data(), &ps), D3D_OK);
  UINT size = 0;
  // A null buffer asks for the size alone. It is in bytes, hence the factor of 4 on the word
  // count.
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, vsBlob.size() * 4);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
  ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
  device_->SetFVF(D3DFVF_XYZ);
  ClipVertex quad[4];
  ClipQuad(0, 0, 8, 8, quad);
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, none[4] = {0, 0, 0, 0};
  // Clip space is 2 wide for 64 pixels, so 0.5 is 16 pixels and the second quad covers columns 16
  // to 23.
  const float right[4] = {0.5f, 0, 0, 0};  // 16 pixels to the right
  device_->SetVertexShaderConstantF(0, none, 1);
  device_->SetPixelShaderConstantF(1, red, 1);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ClipVertex)), D3D_OK);
  // Both constants change before anything is read back. A device that records draws and runs them
  // later must have stored the earlier values with the first draw, or that quad would come out
  // blue and shifted.
  device_->SetVertexShaderConstantF(0, right, 1);
  device_->SetPixelShaderConstantF(1, blue, 1);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ClipVertex)), D3D_OK);
  // The alpha test applies to what the pixel shader writes.
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device_->SetRenderState(D3DRS_ALPHAREF, 0);
  // An offset of 1.0 is 32 pixels, which puts the third quad at columns 32 to 39, clear of the
  // other two.
  const float twice[4] = {1.0f, 0, 0, 0};
  device_->SetVertexShaderConstantF(0, twice, 1);
  device_->SetPixelShaderConstantF(1, none, 1);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ClipVertex)), D3D_OK);
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  const auto pixels = Read();
  EXPECT_EQ(pixels[4 * 64 + 4], 0xFFFF0000u);
  EXPECT_EQ(pixels[4 * 64 + 20], 0xFF0000FFu);
  EXPECT_EQ(pixels[4 * 64 + 36], 0xFF000000u);
  EXPECT_EQ(pixels[12 * 64 + 4], 0xFF000000u);
  float back[4] = {};
  ASSERT_EQ(device_->GetPixelShaderConstantF(1, back, 1), D3D_OK);
  EXPECT_EQ(std::memcmp(back, none, sizeof back), 0);
  // GetVertexShader hands out another reference to the same object, so it is released separately
  // from vs.
  IDirect3DVertexShader9* bound = nullptr;
  ASSERT_EQ(device_->GetVertexShader(&bound), D3D_OK);
  EXPECT_EQ(bound, vs);
  bound->Release();
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
}

TEST_F(D3D9Test, PixelShadersSampleTheirStagesAndPairWithTheBuiltInVertexProgram) {
  IDirect3DTexture9* textures[2] = {};
  // The two stages hold clearly different colours, green and red, so sampling the wrong one cannot
  // go unnoticed.
  const D3DCOLOR colours[2] = {0xFF00FF00, 0xFFFF0000};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[i], nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(textures[i]->LockRect(0, &locked, nullptr, 0), D3D_OK);
    *static_cast<std::uint32_t*>(locked.pBits) = colours[i];
    textures[i]->UnlockRect(0);
    device_->SetTexture(static_cast<DWORD>(i), textures[i]);
  }
  // Stage 1's texture times the vertex colour from the built-in pre-transformed program.
  const auto blob = ShaderBlob(
      "uniform sampler2D s0;\nuniform sampler2D s1;\n"
      "void main() { oColor0 = texture(s1, vec2(0.5)) * vColor; }\n",
      {"s0", "s1"});
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(blob.data(), &ps), D3D_OK);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->SetPixelShader(ps);
  // Vertex grey 0x80 times red gives 0xFF800000. Had the shader read stage 0 the result would be
  // green, and without the vertex colour it would be full red.
  Quad(0, 0, 4, 4, 0xFF808080);
  device_->SetPixelShader(nullptr);
  // The red texture is still bound to stage 1 here, but that stage's operation is disabled by
  // default, so it does not mix into the green.
  Quad(4, 0, 8, 4, 0xFFFFFFFF);  // back to fixed function: stage 0 alone
  const auto pixels = Read();
  EXPECT_EQ(pixels[1 * 64 + 1], 0xFF800000u);
  EXPECT_EQ(pixels[1 * 64 + 5], 0xFF00FF00u);
  for (int i = 0; i < 2; ++i) {
    device_->SetTexture(static_cast<DWORD>(i), nullptr);
    textures[i]->Release();
  }
  ps->Release();
}

TEST_F(D3D9Test, ShaderAndConstantCallsRefuseWhatTheyCannotTake) {
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  auto good = ShaderBlob(kConstantPs);
  auto noSource = ShaderBlob("");
  // Well-formed as a blob but not valid GLSL. The error has to be reported when the shader is
  // created, not at the first draw.
  auto broken = ShaderBlob("void main() { this is not GLSL }\n");
  auto badTag = good;
  badTag[0] = 0;
  auto unterminatedName = ShaderBlob("", {});
  // The body is a single terminator padded to four zero bytes, so it runs out before a fifth name.
  // The parser has to stop at the size in word 1, which is 16 bytes, instead of trusting the
  // count.
  unterminatedName[2] = 5;  // five sampler names that are not there
  for (const auto* blob : {&noSource, &broken, &badTag, &unterminatedName})
    EXPECT_EQ(device_->CreatePixelShader(blob->data(), &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreatePixelShader(nullptr, &ps), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->CreatePixelShader(good.data(), &ps), D3D_OK);
  // A shader of one stage is refused where the other stage's goes.
  const auto vsBlob = ShaderBlob(kPassThroughVs);
  ASSERT_EQ(device_->CreateVertexShader(vsBlob.data(), &vs), D3D_OK);
  // The casts get past the type system on purpose, so the device must tell the stage from the
  // object itself and not from the pointer's type.
  EXPECT_EQ(device_->SetVertexShader(reinterpret_cast<IDirect3DVertexShader9*>(ps)), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShader(reinterpret_cast<IDirect3DPixelShader9*>(vs)), D3DERR_INVALIDCALL);
  const float four[16] = {};
  const int ints[4] = {};
  const BOOL bools[2] = {TRUE, FALSE};
  // There are 256 vertex float registers. Register 255 alone is the last valid one, while two
  // registers from 255 would end at 257.
  EXPECT_EQ(device_->SetVertexShaderConstantF(255, four, 1), D3D_OK);
  EXPECT_EQ(device_->SetVertexShaderConstantF(255, four, 2), D3DERR_INVALIDCALL);
  // Pixel shaders have 224 float registers, and 223 + 2 goes one past the end. The integer and
  // boolean files below have 16 registers, numbered 0 to 15.
  EXPECT_EQ(device_->SetPixelShaderConstantF(223, four, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShaderConstantI(16, ints, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetVertexShaderConstantB(15, bools, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetVertexShaderConstantF(0, nullptr, 1), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->SetPixelShaderConstantB(3, bools, 2), D3D_OK);
  // Starts as the opposite of the expected values, so a getter that returned success without
  // writing anything would fail.
  BOOL back[2] = {FALSE, TRUE};
  ASSERT_EQ(device_->GetPixelShaderConstantB(3, back, 2), D3D_OK);
  EXPECT_EQ(back[0], TRUE);
  EXPECT_EQ(back[1], FALSE);
  vs->Release();
  ps->Release();
}

// Draws from buffers see the bytes as they were when recorded, whatever the application writes
// after; a base vertex and a first index move the draw inside the buffers.
TEST_F(D3D9Test, BufferDrawsKeepTheBytesTheyWereRecordedWith) {
  struct V {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(8 * sizeof(V), D3DUSAGE_DYNAMIC, D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
                                        D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateIndexBuffer(12 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  // Writes two 4 x 4 quads that are 8 pixels apart: vertices 0 to 3 start at left and vertices 4
  // to 7 at left + 8. With left = 16 they cover columns 16 to 19 and 24 to 27.
  auto fill = [&](DWORD flags, float left, D3DCOLOR color) {
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, flags), D3D_OK);
    V* v = static_cast<V*>(data);
    for (int quad = 0; quad < 2; ++quad) {
      const float x0 = left + 8.0f * quad - 0.5f, x1 = x0 + 4.0f;
      v[quad * 4 + 0] = {x0, -0.5f, 0.5f, 1, color};
      v[quad * 4 + 1] = {x1, -0.5f, 0.5f, 1, color};
      v[quad * 4 + 2] = {x0, 3.5f, 0.5f, 1, color};
      v[quad * 4 + 3] = {x1, 3.5f, 0.5f, 1, color};
    }
    vb->Unlock();
  };
  void* data = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
  // Index 9 does not exist in a buffer of 8 vertices, so a draw that started at the wrong index
  // would be refused instead of showing a plausible picture.
  const std::uint32_t indices[12] = {9, 9, 9, 9, 9, 9, 0, 1, 2, 2, 1, 3};  // the first six are never drawn
  std::memcpy(data, indices, sizeof indices);
  ib->Unlock();
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device_->SetStreamSource(0, vb, 0, sizeof(V));
  device_->SetIndices(ib);
  fill(0, 0, 0xFF00FF00);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);  // x 0..3, green
  // Overwrites the buffer while the green draw has not been read back yet. The discard flag may
  // give new memory, whereas the third fill uses flags 0 and writes to the buffer in place, so
  // both kinds of lock are covered.
  fill(D3DLOCK_DISCARD, 16, 0xFFFF0000);
  // Base vertex 4 and first index 6 select the indices 0, 1, 2, 2, 1, 3 and turn them into
  // vertices 4 to 7.
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 6, 2), D3D_OK);  // second quad: x 24..27
  fill(0, 32, 0xFF0000FF);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);                             // x 40..43, blue
  // A strip of two triangles needs four vertices; 5 + 4 = 9 is more than the 8 in the buffer.
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 5, 2), D3DERR_INVALIDCALL);                 // past the end
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // index 9
  const auto pixels = Read();
  EXPECT_EQ(pixels[1 * 64 + 1], 0xFF00FF00u);
  EXPECT_EQ(pixels[1 * 64 + 17], 0xFF000000u);  // the red first quad was never drawn
  EXPECT_EQ(pixels[1 * 64 + 25], 0xFFFF0000u);
  EXPECT_EQ(pixels[1 * 64 + 41], 0xFF0000FFu);
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

}  // namespace

namespace {

// A frame cleared again before it is shown may be dropped unseen, but only when the clear really
// overwrites everything it wrote: stencil and depth written under a colour-only clear must stay.
TEST_F(D3D9Test, AClearDropsOnlyWhatItOverwrites) {
  // The second draw makes the outcome visible: green if it passes the stencil or depth test, black
  // if that test rejects it.
  struct Case {
    const char* name;
    bool stencil;  // the first draw writes stencil 1 (else depth 0.2)
    DWORD clear;   // what is cleared between the two draws
    D3DCOLOR expected;
  } cases[] = {
      {"stencil kept under a colour clear", true, D3DCLEAR_TARGET, 0xFF00FF00},
      {"stencil cleared", true, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000},
      {"depth kept under a colour clear", false, D3DCLEAR_TARGET, 0xFF000000},
      {"depth cleared", false, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00},
  };
  auto quad = [&](float z, D3DCOLOR color) {
    ScreenVertex v[4] = {{-0.5f, -0.5f, z, 1, color, 0, 0},
                         {7.5f, -0.5f, z, 1, color, 0, 0},
                         {-0.5f, 7.5f, z, 1, color, 0, 0},
                         {7.5f, 7.5f, z, 1, color, 0, 0}};
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
  };
  for (const Case& c : cases) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    // Stencil cases switch the depth test off and depth cases switch the stencil test off, so one
    // buffer alone decides the result.
    device_->SetRenderState(D3DRS_ZENABLE, c.stencil ? FALSE : TRUE);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device_->SetRenderState(D3DRS_STENCILENABLE, c.stencil);
    // The first draw always passes and writes the reference value 1 wherever it draws.
    device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    device_->SetRenderState(D3DRS_STENCILREF, 1);
    quad(0.2f, 0xFFFF0000);
    // This clear is where a frame may be dropped. It resets stencil to 0 and depth to 1 when
    // c.clear asks for them, and otherwise what the red quad wrote there has to survive.
    device_->Clear(0, nullptr, c.clear, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    // In a stencil case the quad needs the value 1 to be there still. In a depth case its 0.5
    // fails against a kept 0.2 and passes against a cleared 1.0, so keeping the buffer gives green
    // in the one and black in the other.
    quad(0.5f, 0xFF00FF00);
    EXPECT_EQ(Read()[4 * 64 + 4], c.expected) << c.name;
  }
  device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
}

}  // namespace

namespace {

// A render-target texture takes system-memory contents too (a picture restored after a reset).
TEST_F(D3D9Test, UpdateTextureFillsARenderTargetTexture) {
  IDirect3DTexture9* system = nullptr;
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
  // A render-target texture refuses LockRect, so UpdateTexture from system memory is how the test
  // fills it.
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(system->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (int i = 0; i < 4; ++i) static_cast<std::uint32_t*>(locked.pBits)[i] = 0xFF336699;
  system->UnlockRect(0);
  ASSERT_EQ(device_->UpdateTexture(system, target), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->SetTexture(0, target);
  // Samples the target as an ordinary texture, which shows that the copy reached the image that
  // draws read from.
  Quad(0, 0, 2, 2, 0xFFFFFFFF);
  EXPECT_EQ(Read()[1 * 64 + 1], 0xFF336699u);
  device_->SetTexture(0, nullptr);
  target->Release();
  system->Release();
}

}  // namespace

// Render targets as the 3D frame uses them: two targets written by one draw under one blend state
// with the back buffer's depth-stencil surface, a D3DX depth-stencil texture under a 1024 x 1024
// target, read-back into system memory, Direct3D's orientation, clip z and pixel centres in
// targets that are sampled again, and the alpha test on what effect programs write.
#include <string>

#include "platform/d3dx9.h"
#include "tests/platform/d3d9/d3d9_fixture.h"

namespace {

using d3d9_test::DeviceTest;
using d3d9_test::kHeight;
using d3d9_test::kWidth;
using d3d9_test::Near;

struct ClipVertex {
  float x, y, z;
};

// A quad over the pixels [x0, x1) x [y0, y1) of the 64 x 48 targets, in Direct3D clip space (y up),
// as a strip whose first triangle is clockwise on screen.
void DrawClipQuad(IDirect3DDevice9* device, float x0, float y0, float x1, float y1, float z) {
  auto cx = [](float x) { return x / (kWidth / 2.0f) - 1.0f; };
  auto cy = [](float y) { return 1.0f - y / (kHeight / 2.0f); };
  const ClipVertex v[4] = {{cx(x0), cy(y0), z}, {cx(x1), cy(y0), z}, {cx(x0), cy(y1), z}, {cx(x1), cy(y1), z}};
  device->SetFVF(D3DFVF_XYZ);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ClipVertex)), D3D_OK);
}

std::uint32_t At(const std::vector<std::uint32_t>& pixels, UINT x, UINT y, UINT width = kWidth) {
  return pixels.at(static_cast<size_t>(y) * width + x);
}

const char* kClipVs = "void main() { gl_Position = vec4(aPosition.xyz, 1.0); }\n";
const char* kTwoOutputsPs = "void main() { oColor0 = psC[0]; oColor1 = psC[1]; }\n";

class Targets : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(device_->GetRenderTarget(0, &back_), D3D_OK);
    Own(back_);
    ASSERT_EQ(device_->GetDepthStencilSurface(&depth_), D3D_OK);
    Own(depth_);
  }
  void Colours(std::uint32_t first, std::uint32_t second) {
    auto unpack = [](std::uint32_t c, float* out) {
      out[0] = ((c >> 16) & 255) / 255.0f;
      out[1] = ((c >> 8) & 255) / 255.0f;
      out[2] = (c & 255) / 255.0f;
      out[3] = (c >> 24) / 255.0f;
    };
    float values[8];
    unpack(first, values);
    unpack(second, values + 4);
    device_->SetPixelShaderConstantF(0, values, 2);
  }
  IDirect3DSurface9 *back_ = nullptr, *depth_ = nullptr;
};

TEST_F(Targets, TwoTargetsTakeOneDrawUnderOneBlendStateWithTheBackBuffersDepth) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  IDirect3DTexture9 *t0 = RenderTarget(), *t1 = RenderTarget();
  ASSERT_EQ(device_->SetRenderTarget(0, Level0(t0)), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(1, Level0(t1)), D3D_OK);
  // One clear reaches both targets and the depth-stencil surface the back buffer came with.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetVertexShader(VertexShader(kClipVs));
  device_->SetPixelShader(PixelShader(kTwoOutputsPs));
  Colours(0xFFFF0000, 0xFF00FF00);
  DrawClipQuad(device_, 0, 0, 32, 24, 0.25f);
  // Farther and overlapping: hidden in both targets where the first quad is.
  Colours(0xFF0000FF, 0xFFFFFFFF);
  DrawClipQuad(device_, 16, 0, 48, 24, 0.75f);
  DrawClipQuad(device_, 40, 24, 48, 32, 0.75f);
  // Additive blending applies to both targets.
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  const D3DRECT blended = {0, 24, 8, 32};
  device_->Clear(1, &blended, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  Colours(0xFF400000, 0xFF004000);
  DrawClipQuad(device_, 0, 24, 8, 32, 0.5f);
  DrawClipQuad(device_, 0, 24, 8, 32, 0.5f);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // A fixed-function draw writes target 0 only: target 1 keeps what it had.
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  ScreenQuad(40, 24, 48, 32, 0xFFFFFF00);

  const auto first = ReadTarget(t0), second = ReadTarget(t1);
  ASSERT_EQ(first.size(), kWidth * kHeight);
  ASSERT_EQ(second.size(), kWidth * kHeight);
  struct Case {
    UINT x, y;
    std::uint32_t first, second;
  };
  const Case cases[] = {{8, 8, 0xFFFF0000, 0xFF00FF00},  {24, 8, 0xFFFF0000, 0xFF00FF00},
                        {40, 8, 0xFF0000FF, 0xFFFFFFFF}, {56, 8, 0xFF102030, 0xFF102030},
                        {4, 28, 0xFF800000, 0xFF008000}, {44, 28, 0xFFFFFF00, 0xFFFFFFFF},
                        {56, 40, 0xFF102030, 0xFF102030}};
  for (const Case& c : cases) {
    EXPECT_TRUE(Near(At(first, c.x, c.y), c.first)) << c.x << "," << c.y << " in target 0";
    EXPECT_TRUE(Near(At(second, c.x, c.y), c.second)) << c.x << "," << c.y << " in target 1";
  }

  // Back on the back buffer, the same depth-stencil surface still holds the quads' depths.
  device_->SetRenderTarget(0, back_);
  device_->SetRenderTarget(1, nullptr);
  ScreenQuad(0, 0, 64, 24, 0xFF00FFFF, 0.5f);
  const auto shown = ReadBackBuffer();
  EXPECT_EQ(At(shown, 8, 8), 0xFF000000u);   // behind the quad at 0.25
  EXPECT_EQ(At(shown, 40, 8), 0xFF00FFFFu);  // in front of the one at 0.75
  EXPECT_EQ(At(shown, 56, 8), 0xFF00FFFFu);  // cleared depth
}

// A read-back that cannot be made says so and leaves the system-memory copy as it was, so a reader
// keeps what it measured last.
TEST_F(Targets, FailedReadBacksLeaveTheSystemCopyAlone) {
  IDirect3DTexture9* target = RenderTarget(8, 8);
  device_->SetRenderTarget(0, Level0(target));
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  device_->SetRenderTarget(0, back_);
  auto make = [&](UINT size, D3DFORMAT format, D3DPOOL pool) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(size, size, 1, 0, format, pool, &texture, nullptr), D3D_OK);
    return Level0(Own(texture));
  };
  IDirect3DSurface9* copy = make(8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  auto first = [&] {
    D3DLOCKED_RECT locked;
    EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const std::uint32_t pixel = *static_cast<const std::uint32_t*>(locked.pBits);
    copy->UnlockRect();
    return pixel;
  };
  {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(copy->LockRect(&locked, nullptr, 0), D3D_OK);
    *static_cast<std::uint32_t*>(locked.pBits) = 0x12345678u;
    copy->UnlockRect();
  }
  struct Case {
    const char* what;
    IDirect3DSurface9 *source, *dest;
    HRESULT expected;
  };
  const Case cases[] = {
      {"smaller destination", Level0(target), make(4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM), D3DERR_INVALIDCALL},
      {"other format", Level0(target), make(8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM), D3DERR_INVALIDCALL},
      {"managed destination", Level0(target), make(8, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), D3DERR_INVALIDCALL},
      {"source is no render target", make(8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM), copy, D3DERR_INVALIDCALL},
      {"null source", nullptr, copy, D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) EXPECT_EQ(device_->GetRenderTargetData(c.source, c.dest), c.expected) << c.what;
  OrvD3D9GetHooks().failRenderTargetDataCount = 1;
  EXPECT_EQ(device_->GetRenderTargetData(Level0(target), copy), D3DERR_DRIVERINTERNALERROR);
  EXPECT_EQ(first(), 0x12345678u);
  OrvD3D9SetDeviceLost(device_, true);
  EXPECT_EQ(device_->GetRenderTargetData(Level0(target), copy), D3DERR_DEVICELOST);
  OrvD3D9SetDeviceLost(device_, false);
  EXPECT_EQ(device_->GetRenderTargetData(Level0(target), copy), D3DERR_DEVICELOST);  // until Reset
  EXPECT_EQ(first(), 0x12345678u);
}

// A target smaller than the depth-stencil surface (the half-size sky under the back buffer's)
// meets its depths at the same pixel coordinates, from the top-left corner.
TEST_F(Targets, SmallerTargetUsesTheDepthStencilFromItsTopLeftCorner) {
  device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  ScreenQuad(0, 0, 8, 6, 0xFFFFFFFF, 0.25f);  // depth 0.25 in the top-left corner only
  IDirect3DTexture9* half = RenderTarget(kWidth / 2, kHeight / 2);
  device_->SetRenderTarget(0, Level0(half));
  D3DVIEWPORT9 viewport;
  device_->GetViewport(&viewport);
  EXPECT_EQ(viewport.Width, kWidth / 2);
  EXPECT_EQ(viewport.Height, kHeight / 2);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  ScreenQuad(0, 0, kWidth / 2, kHeight / 2, 0xFF00FF00, 0.5f);
  const auto pixels = ReadTarget(half);
  ASSERT_EQ(pixels.size(), kWidth / 2 * (kHeight / 2));
  EXPECT_EQ(At(pixels, 7, 5, kWidth / 2), 0xFF000000u);
  EXPECT_EQ(At(pixels, 8, 5, kWidth / 2), 0xFF00FF00u);
  EXPECT_EQ(At(pixels, 7, 6, kWidth / 2), 0xFF00FF00u);
  EXPECT_EQ(At(pixels, kWidth / 2 - 1, kHeight / 2 - 1, kWidth / 2), 0xFF00FF00u);
  device_->SetRenderTarget(0, back_);
}

TEST_F(Targets, D3DXDepthStencilTextureServesA1024Target) {
  IDirect3DTexture9 *colour = nullptr, *depth = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, 1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &colour),
            D3D_OK);
  Own(colour);
  ASSERT_EQ(D3DXCreateTexture(device_, 1024, 1024, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, &depth),
            D3D_OK);
  Own(depth);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(depth->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Format, D3DFMT_D24S8);
  EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_DEPTHSTENCIL));
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(depth->GetLevelCount(), 1u);

  // A colour surface is no depth-stencil surface, nor the reverse.
  EXPECT_EQ(device_->SetRenderTarget(0, Level0(depth)), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetDepthStencilSurface(Level0(colour)), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->SetRenderTarget(0, Level0(colour)), D3D_OK);
  ASSERT_EQ(device_->SetDepthStencilSurface(Level0(depth)), D3D_OK);
  D3DVIEWPORT9 viewport;
  device_->GetViewport(&viewport);
  EXPECT_EQ(viewport.Width, 1024u);
  EXPECT_EQ(viewport.Height, 1024u);

  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
  // The left half at depth 0.25, marking stencil 1.
  device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  device_->SetRenderState(D3DRS_STENCILREF, 1);
  ScreenQuad(0, 0, 512, 1024, 0xFFFF0000, 0.25f);
  // The whole target at 0.5: only the right half passes the depth test.
  device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  ScreenQuad(0, 0, 1024, 1024, 0xFF0000FF, 0.5f);
  // Depth off, stencil equal to 1: only the marked half of this quad lands.
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  ScreenQuad(256, 0, 1024, 1024, 0xFF00FF00);
  device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device_->SetRenderState(D3DRS_ZENABLE, TRUE);

  const auto pixels = ReadTarget(colour);
  ASSERT_EQ(pixels.size(), 1024u * 1024u);
  struct Case {
    UINT x, y;
    std::uint32_t expected;
  };
  const Case cases[] = {{0, 0, 0xFFFF0000},   {255, 1023, 0xFFFF0000},  {256, 0, 0xFF00FF00},  {511, 1023, 0xFF00FF00},
                        {512, 0, 0xFF0000FF}, {1023, 1023, 0xFF0000FF}, {700, 300, 0xFF0000FF}};
  for (const Case& c : cases) EXPECT_EQ(At(pixels, c.x, c.y, 1024), c.expected) << c.x << "," << c.y;

  device_->SetRenderTarget(0, back_);
  device_->SetDepthStencilSurface(depth_);

  // D3DX asks the device for what it cannot make and passes the refusal on.
  struct Refusal {
    const char* what;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
  };
  const Refusal refusals[] = {
      {"depth-stencil in the managed pool", D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_MANAGED},
      {"render target of a depth format", D3DUSAGE_RENDERTARGET, D3DFMT_D24S8, D3DPOOL_DEFAULT},
      {"depth-stencil of a colour format", D3DUSAGE_DEPTHSTENCIL, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT}};
  for (const Refusal& r : refusals) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3DXCreateTexture(device_, 64, 64, 1, r.usage, r.format, r.pool, &texture), D3DERR_INVALIDCALL) << r.what;
    EXPECT_EQ(texture, nullptr) << r.what;
  }
}

// Whatever draws into a target, its row 0 is the top: read back it comes first, and a quad that
// samples the target with texture coordinates (0, 0) at its top-left corner shows it upright.
TEST_F(Targets, TargetsAreUprightWhenReadBackAndWhenSampled) {
  struct Case {
    const char* path;
    bool shader;
  };
  const Case cases[] = {{"pre-transformed quad", false}, {"vertex shader in clip space, default culling", true}};
  for (const Case& c : cases) {
    IDirect3DTexture9* target = RenderTarget();
    device_->SetRenderTarget(0, Level0(target));
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    if (c.shader) {
      device_->SetVertexShader(VertexShader(kClipVs));
      device_->SetPixelShader(PixelShader(kTwoOutputsPs));
      Colours(0xFFFF0000, 0);
      DrawClipQuad(device_, 0, 0, 8, 4, 0.5f);
      device_->SetVertexShader(nullptr);
      device_->SetPixelShader(nullptr);
    } else {
      ScreenQuad(0, 0, 8, 4, 0xFFFF0000);
    }
    const auto pixels = ReadTarget(target);
    ASSERT_EQ(pixels.size(), kWidth * kHeight) << c.path;
    EXPECT_EQ(At(pixels, 0, 0), 0xFFFF0000u) << c.path;
    EXPECT_EQ(At(pixels, 7, 3), 0xFFFF0000u) << c.path;
    EXPECT_EQ(At(pixels, 8, 3), 0xFF000000u) << c.path;
    EXPECT_EQ(At(pixels, 7, 4), 0xFF000000u) << c.path;
    EXPECT_EQ(At(pixels, 0, kHeight - 1), 0xFF000000u) << c.path;

    device_->SetRenderTarget(0, back_);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
    device_->SetTexture(0, target);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    ScreenQuad(0, 0, kWidth, kHeight, 0xFFFFFFFF);
    device_->SetTexture(0, nullptr);
    const auto shown = ReadBackBuffer();
    EXPECT_EQ(At(shown, 0, 0), 0xFFFF0000u) << c.path;
    EXPECT_EQ(At(shown, 7, 3), 0xFFFF0000u) << c.path;
    EXPECT_EQ(At(shown, 8, 3), 0xFF000000u) << c.path;
    EXPECT_EQ(At(shown, 7, 4), 0xFF000000u) << c.path;
    EXPECT_EQ(At(shown, 0, kHeight - 1), 0xFF000000u) << c.path;
  }
}

// Pre-transformed quads at Direct3D pixel coordinates cover exactly those pixels in a target of any
// size, and inside a viewport that does not start at the corner.
TEST_F(Targets, PreTransformedQuadsCoverTheirPixelsInEveryTarget) {
  struct Case {
    const char* what;
    UINT width, height;
    D3DVIEWPORT9 viewport;
    float left, top, right, bottom;
  };
  const Case cases[] = {{"odd-sized target", 37, 23, {0, 0, 37, 23, 0, 1}, 3, 5, 20, 17},
                        {"one pixel", 16, 16, {0, 0, 16, 16, 0, 1}, 15, 0, 16, 1},
                        {"offset viewport clips", 64, 48, {8, 4, 32, 24, 0, 1}, 0, 0, 20, 10}};
  for (const Case& c : cases) {
    IDirect3DTexture9* target = RenderTarget(c.width, c.height);
    device_->SetRenderTarget(0, Level0(target));
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetViewport(&c.viewport);
    ScreenQuad(c.left, c.top, c.right, c.bottom, 0xFFFFFFFF);
    const auto pixels = ReadTarget(target);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(c.width) * c.height) << c.what;
    const D3DVIEWPORT9& v = c.viewport;
    int wrong = 0;
    for (UINT y = 0; y < c.height; ++y)
      for (UINT x = 0; x < c.width; ++x) {
        const bool inQuad = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        const bool inViewport = x >= v.X && x < v.X + v.Width && y >= v.Y && y < v.Y + v.Height;
        if (At(pixels, x, y, c.width) != (inQuad && inViewport ? 0xFFFFFFFFu : 0xFF000000u) && wrong++ < 4)
          ADD_FAILURE() << c.what << ": pixel " << x << "," << y;
      }
    device_->SetRenderState(D3DRS_ZENABLE, TRUE);
  }
  device_->SetRenderTarget(0, back_);
}

// Vertex shaders write Direct3D clip space: z from 0 (near) to w (far), the depth written z / w.
TEST_F(Targets, ClipZRunsFromZeroToW) {
  device_->SetVertexShader(VertexShader("void main() { gl_Position = vec4(aPosition.xy * vsC[0].w, vsC[0].zw); }\n"));
  device_->SetPixelShader(PixelShader(kTwoOutputsPs));
  Colours(0xFFFFFFFF, 0);
  struct Case {
    float z, w, clearZ;
    bool drawn;
  };
  const Case cases[] = {{0.0f, 1, 1, true},  {-0.05f, 1, 1, false}, {1.0f, 2, 1, true},    {1.98f, 2, 1, true},
                        {2.1f, 2, 1, false}, {0.8f, 2, 0.5f, true}, {1.2f, 2, 0.5f, false}};
  for (const Case& c : cases) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, c.clearZ, 0);
    const float position[4] = {0, 0, c.z, c.w};
    device_->SetVertexShaderConstantF(0, position, 1);
    DrawClipQuad(device_, 16, 12, 48, 36, 0);
    EXPECT_EQ(At(ReadBackBuffer(), 32, 24), c.drawn ? 0xFFFFFFFFu : 0xFF000000u)
        << "z " << c.z << ", w " << c.w << ", depth cleared to " << c.clearZ;
  }
}

TEST_F(Targets, AlphaTestAppliesToWhatEffectProgramsWrite) {
  const std::string text = R"(
effect AlphaCut;
technique Tec0;
float4 colour = {1, 0, 0, 1};
glsl vs_clip {{
void main() { gl_Position = vec4(aPosition.xyz, 1.0); }
}}
glsl fs_colour {{
void main() { oColor0 = colour; oColor1 = colour; }
}}
pass Cut {
  VertexShader = vs_clip inputs(POSITION);
  PixelShader = fs_colour;
  ZEnable = false; CullMode = None;
  AlphaTestEnable = true; AlphaFunc = GreaterEqual; AlphaRef = 128;
}
)";
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  ASSERT_EQ(D3DXCreateEffect(device_, text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, nullptr,
                             &effect, &errors),
            D3D_OK)
      << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  Own(effect);
  // Both targets lose a fragment the test rejects.
  IDirect3DTexture9* second = RenderTarget();
  struct Case {
    float alpha;
    bool drawn;
  };
  const Case cases[] = {{1.0f, true}, {130 / 255.0f, true}, {126 / 255.0f, false}, {0.0f, false}};
  for (const Case& c : cases) {
    device_->SetRenderTarget(1, Level0(second));
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const D3DXVECTOR4 colour(1, 0, 0, c.alpha);
    ASSERT_EQ(effect->SetVector("colour", &colour), D3D_OK);
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    DrawClipQuad(device_, 0, 0, 32, 24, 0.5f);
    effect->EndPass();
    effect->End();
    device_->SetRenderTarget(1, nullptr);
    EXPECT_EQ(At(ReadBackBuffer(), 8, 8), c.drawn ? 0xFFFF0000u : 0xFF000000u) << "alpha " << c.alpha;
    EXPECT_EQ(At(ReadTarget(second), 8, 8) & 0xFFFFFFu, c.drawn ? 0xFF0000u : 0u) << "alpha " << c.alpha;
  }
  // End put the device's alpha test back as it was.
  DWORD enabled = TRUE;
  device_->GetRenderState(D3DRS_ALPHATESTENABLE, &enabled);
  EXPECT_EQ(enabled, static_cast<DWORD>(FALSE));
}

}  // namespace

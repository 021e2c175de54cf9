// The renderer's state cache as the states actually sent, its reset rule, the 2D primitives'
// pixels, render targets across a reset, Present, and the effect wrapper.
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "device/graphics/texture_manager.h"
#include "tests/device/graphics/graphics_env.h"

namespace {

using Call = OrvD3D9StateCall;

Call Rs(DWORD state, DWORD value) { return {Call::RenderState, 0, state, value}; }
Call Samp(DWORD state, DWORD value) { return {Call::Sampler, 0, state, value}; }
Call Tss(DWORD state, DWORD value) { return {Call::TextureStage, 0, state, value}; }

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start each sequence from the construction values, as a fresh renderer has them.
    g_Renderer.blendMode = g_Renderer.filter = g_Renderer.cullMode = 0;
    g_Renderer.alphaBlendEnable = g_Renderer.alphaTestEnable = 0;
    OrvD3D9RecordStateCalls(true);
  }
  void TearDown() override { OrvD3D9RecordStateCalls(false); }
  static std::vector<Call> Sent() { return OrvD3D9TakeStateCalls(); }
};

TEST_F(RendererTest, BlendModeSendsOnlyWhatDiffers) {
  const Call op = Rs(D3DRS_BLENDOP, D3DBLENDOP_ADD), rev = Rs(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
  const Call srcAlpha = Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), srcZero = Rs(D3DRS_SRCBLEND, D3DBLEND_ZERO);
  const Call invSrc = Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), one = Rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
  const Call srcColor = Rs(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
  struct Case {
    std::vector<int> before;  // modes set before recording
    int mode;
    std::vector<Call> sent;
  };
  const Case cases[] = {
      {{}, 1, {op, srcAlpha, invSrc}},
      {{1}, 2, {one}},
      {{1}, 4, {srcZero, srcColor}},
      {{2}, 3, {rev}},
      {{4}, 3, {rev, srcAlpha, one}},
      {{1}, 0, {}},
      {{1, 0}, 1, {op, srcAlpha, invSrc}},
      {{1}, 1, {}},
      {{1}, 6, {}},
      // After a mode the table does not cover, the device's blend states are unknown: the whole row.
      {{6}, 1, {op, srcAlpha, invSrc}},
      {{2, 7}, 2, {op, srcAlpha, one}},
  };
  for (const Case& c : cases) {
    g_Renderer.blendMode = 0;
    for (int m : c.before) g_Renderer.SetBlendMode(m);
    Sent();
    g_Renderer.SetBlendMode(c.mode);
    EXPECT_EQ(Sent(), c.sent) << "to mode " << c.mode;
    EXPECT_EQ(g_Renderer.blendMode, c.mode);
  }
}

TEST_F(RendererTest, FilterIsRememberedEvenWhenNothingIsSent) {
  g_Renderer.SetFilter(5);
  EXPECT_TRUE(Sent().empty());
  g_Renderer.SetFilter(5);
  g_Renderer.SetFilter(1);
  const std::vector<Call> point = {Samp(D3DSAMP_MAGFILTER, D3DTEXF_POINT), Samp(D3DSAMP_MINFILTER, D3DTEXF_POINT),
                                   Samp(D3DSAMP_MIPFILTER, D3DTEXF_POINT)};
  EXPECT_EQ(Sent(), point);
  g_Renderer.SetFilter(3);
  EXPECT_EQ(Sent()[0], Samp(D3DSAMP_MAGFILTER, D3DTEXF_GAUSSIANQUAD));
}

TEST_F(RendererTest, AlphaAndDepthSetters) {
  g_Renderer.SetAlphaState(true, false);
  EXPECT_EQ(Sent(), (std::vector<Call>{Rs(D3DRS_ALPHABLENDENABLE, 1), Tss(D3DTSS_ALPHAOP, D3DTOP_MODULATE)}));
  g_Renderer.SetAlphaState(true, false);
  EXPECT_EQ(Sent(), (std::vector<Call>{Tss(D3DTSS_ALPHAOP, D3DTOP_MODULATE)}));
  g_Renderer.SetDepthState(false, false);
  g_Renderer.SetDepthState(false, false);
  EXPECT_EQ(Sent().size(), 4u);  // depth states are always sent
}

TEST_F(RendererTest, ResetPutsTheCachedStatesBack) {
  EXPECT_FALSE(g_Renderer.Init());  // a second Init changes nothing
  g_Renderer.SetAlphaState(false, true);
  g_Renderer.alphaFunc = D3DCMP_GREATEREQUAL;
  g_Renderer.alphaRef = 0;
  g_Renderer.SetDepthState(true, false);
  g_Renderer.zFunc = D3DCMP_LESSEQUAL;
  g_Renderer.SetFilter(2);
  g_Renderer.SetBlendMode(2);
  g_Renderer.cullMode = D3DCULL_NONE;
  g_Renderer.SetFrameReady();
  Sent();
  ASSERT_TRUE(g_GraphicsDevice.Reset());
  auto sent = Sent();
  // Stage unbinding comes first; keep the state calls.
  std::vector<Call> states;
  for (const Call& c : sent)
    if (c.kind != Call::Texture) states.push_back(c);
  const std::vector<Call> expected = {
      Rs(D3DRS_ALPHATESTENABLE, 1),  // alpha-blend 0 is not sent: already the device default
      Tss(D3DTSS_ALPHAOP, D3DTOP_MODULATE),
      Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL),  // alpha ref 0 is not sent
      Rs(D3DRS_ZENABLE, 1),
      Rs(D3DRS_ZWRITEENABLE, 0),
      Rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL),
      Samp(D3DSAMP_MAGFILTER, D3DTEXF_LINEAR),
      Samp(D3DSAMP_MINFILTER, D3DTEXF_LINEAR),
      Samp(D3DSAMP_MIPFILTER, D3DTEXF_LINEAR),
      Rs(D3DRS_BLENDOP, D3DBLENDOP_ADD),
      Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA),
      Rs(D3DRS_DESTBLEND, D3DBLEND_ONE),
      Rs(D3DRS_CULLMODE, D3DCULL_NONE),
      Rs(D3DRS_STENCILMASK, 255),
  };
  EXPECT_EQ(states, expected);
  EXPECT_EQ(g_Renderer.frameReady.load(), 0);  // a frame drawn before a reset is never presented
  EXPECT_NE(g_Renderer.savedBackBuffer, nullptr);
  g_Renderer.SetAlphaState(false, false);
  g_Renderer.SetDepthState(true, true);
}

TEST(RendererDraw, FilledRectCoversExactlyItsPixels) {
  ClearScreen();
  g_Renderer.SetAlphaState(false, false);
  g_Renderer.SetDepthState(false, false);
  g_Renderer.DrawRect(0xFF00FF00, 10, 10, 20, 20, true);
  const auto pixels = ReadScreen();
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(Pixel(pixels, x, y), inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
    }
}

TEST(RendererDraw, OutlineAndLinesLandOnTheirEdges) {
  ClearScreen();
  g_Renderer.DrawRect(0xFFFFFFFF, 10, 10, 30, 20, false);
  const D3DCOLOR colors[2] = {0xFFFF0000, 0xFFFF0000};
  const float xs[2] = {40, 40}, ys[2] = {5, 40};
  g_Renderer.DrawLines(colors, xs, ys, 1);
  const auto pixels = ReadScreen();
  // A line on the rectangle's edge lies on a boundary between two pixel columns or rows:
  // one of the two neighbours is lit, and nothing further away.
  auto lit = [&](int x, int y) { return Pixel(pixels, x, y) != 0xFF000000u; };
  EXPECT_TRUE(lit(9, 15) || lit(10, 15));   // left edge
  EXPECT_TRUE(lit(29, 15) || lit(30, 15));  // right edge
  EXPECT_TRUE(lit(20, 9) || lit(20, 10));   // top edge
  EXPECT_TRUE(lit(20, 19) || lit(20, 20));  // bottom edge
  EXPECT_FALSE(lit(20, 15));                // inside stays empty
  EXPECT_FALSE(lit(7, 15));
  EXPECT_TRUE(Pixel(pixels, 39, 20) == 0xFFFF0000u || Pixel(pixels, 40, 20) == 0xFFFF0000u);
  EXPECT_EQ(g_TextureManager.GetStage(0), 0u);
}

TEST(RendererPresent, NeverWaitsAndKeepsAFailedFramePending) {
  g_Renderer.frameReady = 0;
  EXPECT_FALSE(g_Renderer.Present());
  g_Renderer.SetFrameReady();
  std::atomic<bool> held{false}, release{false};
  std::thread other([&] {
    g_GraphicsDevice.DeviceLock().Enter();
    held = true;
    while (!release) std::this_thread::yield();
    g_GraphicsDevice.DeviceLock().Leave();
  });
  while (!held) std::this_thread::yield();
  EXPECT_FALSE(g_Renderer.Present());
  release = true;
  other.join();
  OrvD3D9GetHooks().presentStillDrawingCount = 1;
  EXPECT_FALSE(g_Renderer.Present());
  EXPECT_EQ(g_Renderer.frameReady.load(), 1);
  const auto before = OrvD3D9PresentedFrames(g_GraphicsDevice.GetDevice());
  EXPECT_TRUE(g_Renderer.Present());
  EXPECT_EQ(g_Renderer.frameReady.load(), 0);
  EXPECT_EQ(OrvD3D9PresentedFrames(g_GraphicsDevice.GetDevice()), before + 1);
}

// A render-target owner as the render manager is one: targets released when lost, made when reset.
struct TargetOwner : IRestore {
  void Make() { handle = g_Renderer.CreateRenderTarget(16, 8); }
  void OnLost() override { g_TextureManager.Unload(handle); }
  void OnReset() override {
    g_TextureManager.Release(handle);
    Make();
  }
  TextureHandle handle;
};

TEST(RendererTargets, DrawIntoATargetAndSurviveAReset) {
  TargetOwner owner;
  owner.Make();
  ASSERT_NE(owner.handle, 0u);
  g_GraphicsDevice.AddRestoreListener(&owner);
  auto drawInto = [&](D3DCOLOR color) {
    g_Renderer.SetRenderTarget(owner.handle);
    g_Renderer.SetDepthState(false, false);
    g_GraphicsDevice.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    g_Renderer.DrawRect(color, 0, 0, 4, 4, true);
    std::vector<std::uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h));
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 8u);
    g_Renderer.SetRenderTarget(TextureHandle{});
    return pixels;
  };
  auto pixels = drawInto(0xFFFF0000);
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  EXPECT_EQ(pixels[5], 0xFF000000u);
  // A default-pool target blocks the device reset until its owner lets it go in OnLost.
  OrvD3D9SetDeviceLost(g_GraphicsDevice.GetDevice(), true);
  g_GraphicsDevice.TestCooperativeLevel();
  OrvD3D9SetDeviceLost(g_GraphicsDevice.GetDevice(), false);
  ASSERT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  ASSERT_TRUE(g_GraphicsDevice.Reset());
  g_GraphicsDevice.TestCooperativeLevel();
  ASSERT_NE(g_TextureManager.GetTexture2D(owner.handle), nullptr);
  pixels = drawInto(0xFF0000FF);
  EXPECT_EQ(pixels[0], 0xFF0000FFu);
  // The back buffer is the target again.
  ClearScreen(0xFF102030);
  EXPECT_EQ(ReadScreen()[0], 0xFF102030u);
  g_GraphicsDevice.RemoveRestoreListener(&owner);
  EXPECT_TRUE(g_TextureManager.Release(owner.handle));
  // A stale handle leaves the target unchanged.
  g_Renderer.SetRenderTarget(owner.handle);
  ClearScreen(0xFF000000);
  EXPECT_EQ(ReadScreen()[0], 0xFF000000u);
}

// A target owner that makes its target again after a reset but forgets to redraw it: what its test
// reads back is the lost device's poison, not the picture drawn before the loss.
TEST(RendererTargets, ATargetNotRedrawnAfterAResetReadsAsPoison) {
  TargetOwner owner;
  owner.Make();
  ASSERT_NE(owner.handle, 0u);
  g_GraphicsDevice.AddRestoreListener(&owner);
  auto firstPixel = [&] {
    g_Renderer.SetRenderTarget(owner.handle);
    std::vector<std::uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h));
    g_Renderer.SetRenderTarget(TextureHandle{});
    return pixels.empty() ? 0u : pixels[0];
  };
  g_Renderer.SetRenderTarget(owner.handle);
  g_GraphicsDevice.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  g_Renderer.SetRenderTarget(TextureHandle{});
  EXPECT_EQ(firstPixel(), 0xFFFF0000u);
  OrvD3D9SetDeviceLost(g_GraphicsDevice.GetDevice(), true);
  g_GraphicsDevice.TestCooperativeLevel();
  OrvD3D9SetDeviceLost(g_GraphicsDevice.GetDevice(), false);
  ASSERT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  ASSERT_TRUE(g_GraphicsDevice.Reset());
  EXPECT_EQ(firstPixel(), 0xFFFF00FFu);
  g_GraphicsDevice.RemoveRestoreListener(&owner);
  EXPECT_TRUE(g_TextureManager.Release(owner.handle));
}

// An effect with two techniques of two passes each; pass "b1" samples two textures.
class FakeEffect : public ID3DXEffect {
 public:
  FakeEffect() {
    const char names[] = "texColor\0texShadow\0";
    shader_ = {ORV_SHADER_TAG, 12 + sizeof names - 1, 2, 0, 0, 0, 0, 0};
    std::memcpy(&shader_[3], names, sizeof names - 1);
  }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnLostDevice() override {
    ++lost;
    return S_OK;
  }
  HRESULT OnResetDevice() override {
    ++reset;
    return S_OK;
  }
  HRESULT GetTechniqueDesc(D3DXHANDLE, D3DXTECHNIQUE_DESC* desc) override {
    *desc = {"t", 2, 0};
    return S_OK;
  }
  D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) override {
    return passes_[technique == techniques_[0] ? 0 : 1][index];
  }
  HRESULT GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) override {
    *desc = {pass, 0, nullptr, pass == passes_[1][1] ? shader_.data() : nullptr};
    return S_OK;
  }
  D3DXHANDLE GetParameterByName(D3DXHANDLE, LPCSTR name) override {
    return std::string(name) == "texColor" ? "p0" : "p1";
  }
  HRESULT GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) override {
    *desc = {};
    desc->Name = parameter;
    desc->Type = D3DXPT_SAMPLER2D;
    return S_OK;
  }
  const char* techniques_[2] = {"ta", "tb"};
  const char* passes_[2][2] = {{"a0", "a1"}, {"b0", "b1"}};
  int lost = 0, reset = 0;

 private:
  std::vector<DWORD> shader_;
};

TEST(BaseEffect, FollowsLossAndFindsPassesAndSamplers) {
  FakeEffect fake;
  CBaseEffect effect;
  effect.OnLost();  // no effect yet: nothing happens
  effect.effect = &fake;
  g_GraphicsDevice.AddEffectListener(&effect);
  ASSERT_TRUE(g_GraphicsDevice.Reset());
  EXPECT_EQ(fake.lost, 1);
  EXPECT_EQ(fake.reset, 1);
  g_GraphicsDevice.RemoveEffectListener(&effect);
  EXPECT_EQ(effect.FindPass("tb", fake.passes_[1][1]), 1);
  EXPECT_EQ(effect.FindPass("ta", fake.passes_[1][1]), -1);  // a pass of another technique
  const D3DXPARAMETER_DESC* descriptions = nullptr;
  UINT count = 99;
  effect.GetPassSamplers(fake.passes_[1][1], &descriptions, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(descriptions[0].Name, "p0");
  EXPECT_STREQ(descriptions[1].Name, "p1");
  effect.GetPassSamplers(fake.passes_[0][0], nullptr, &count);
  EXPECT_EQ(count, 0u);
}

}  // namespace

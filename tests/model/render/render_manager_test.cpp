// The render manager's life: targets and records made at its start, the colour target's handle
// kept across a device reset, the luminance read back from its target, lights and tone curves.
#include <cmath>

#include "device/graphics/texture_manager.h"
#include "support/image_files.h"
#include "framework/io/file_reader.h"
#include "model/mesh/mesh_controller.h"
#include "support/temp_dir.h"
#include "tests/model/render/render_fixture.h"

namespace {

using RenderManagerLife = RenderManagerTest;

TEST_F(RenderManagerLife, StartMakesEveryRecordAndTarget) {
  RenderManager& rm = g_RenderManager;
  ASSERT_EQ(rm.passes.size(), static_cast<std::size_t>(kRenderPassCount));
  for (int i = 0; i < kRenderPassCount; ++i) {
    const EffectPass* record = rm.Pass(i);
    ASSERT_NE(record, nullptr);
    // These two numbers have a record but no effect, so that passes can still be looked up by
    // their number without gaps.
    if (i == 10 || i == 38) {
      EXPECT_EQ(record->fx, nullptr) << i;
    } else {
      EXPECT_NE(record->fx, nullptr) << i;
      // An effect alone is not enough: the pass inside it must have been found too.
      EXPECT_GE(record->passIndex, 0) << i;
    }
  }
  // Only the outline shadow map has a chained record: effect 1's "ShadowMap".
  for (int i = 0; i < kRenderPassCount; ++i) EXPECT_EQ(rm.Pass(i)->next != nullptr, i == 28) << i;
  const EffectPass* chained = rm.Pass(28)->next.get();
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(chained->effect, &rm.effects[kEffectSkin]);
  D3DXPASS_DESC desc{};
  ASSERT_EQ(chained->fx->GetPassDesc(chained->pass, &desc), D3D_OK);
  // The name is read back through the effect, which shows which pass the record really points at.
  EXPECT_STREQ(desc.Name, "ShadowMap");

  struct Target {
    TextureHandle handle;
    UINT width, height;
  };
  // The sky target is half the back buffer each way. Bloom level i is 256 halved i times, so level
  // 3 is 32 and level 1 is 128.
  const Target targets[] = {{rm.colorTarget, 1280, 720},    {rm.sceneTarget, 1280, 720}, {rm.depthTarget, 1280, 720},
                            {rm.skyTarget, 640, 360},       {rm.shadowMap, 1024, 1024},  {rm.toneCurveTarget, 256, 1},
                            {rm.luminanceTarget, 256, 256}, {rm.bloomA[3], 32, 32},      {rm.bloomB[1], 128, 128}};
  for (const Target& t : targets) {
    IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(t.handle);
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC level{};
    texture->GetLevelDesc(0, &level);
    EXPECT_EQ(level.Width, t.width);
    EXPECT_EQ(level.Height, t.height);
  }
  // The frame holds plain texture pointers beside the handles, so they have to agree with what the
  // texture manager has now.
  EXPECT_EQ(rm.frame.input0, g_TextureManager.Get(rm.colorTarget)->texture);
  EXPECT_EQ(rm.frame.input1, g_TextureManager.Get(rm.depthTarget)->texture);
  EXPECT_EQ(rm.frame.toneCurve, g_TextureManager.Get(rm.toneCurveTarget)->texture);
  EXPECT_EQ(rm.frame.light, nullptr);
  EXPECT_EQ(rm.screenQuad.texture, rm.colorTarget);
  // The starting value, in use until a first measurement succeeds.
  EXPECT_EQ(rm.lighting.measuredLuminance, 0.5f);
  EXPECT_TRUE(rm.ShadowEnabled());
  EXPECT_TRUE(rm.OutlineEnabled());
}

TEST_F(RenderManagerLife, AResetKeepsTheColourHandleWhichThenShowsTheNewTarget) {
  RenderManager& rm = g_RenderManager;
  const TextureHandle held = rm.GetColorTarget();  // what an Act's "hTargetColor0" keeps
  ASSERT_NE(held, 0u);
  // Direct3D 9 keeps render targets in the default pool, which has to be released before a reset,
  // so the texture behind the handle is a new one afterwards.
  ASSERT_TRUE(g_GraphicsDevice.Reset());
  EXPECT_EQ(rm.GetColorTarget(), held);
  EXPECT_EQ(rm.colorTarget, held);
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(held);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(g_TextureManager.Get(held)->state, CTextureManager::kReady);
  // The pointer in the frame has to be renewed with the texture; the one from before the reset
  // would be dangling.
  EXPECT_EQ(rm.frame.input0, texture);
  EXPECT_EQ(rm.screenQuad.texture, held);
  // Records were made again from nothing.
  ASSERT_EQ(rm.passes.size(), static_cast<std::size_t>(kRenderPassCount));
  EXPECT_NE(rm.Pass(0)->declaration, nullptr);
  EXPECT_NE(rm.Pass(28)->next, nullptr);
  // What is drawn into the target after the reset is what the held handle shows.
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  g_Renderer.SetRenderTarget(held);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
  const std::vector<std::uint32_t> pixels = ReadTarget();
  // This stops the test on a short read, before the pixel below is indexed.
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kGameWidth) * kGameHeight);
  // Row 360, column 640 is the middle of the picture.
  EXPECT_EQ(pixels[360 * kGameWidth + 640], 0xFF336699u);
  // Puts the back buffer in place again, so that later tests do not draw into this target.
  g_Renderer.SetRenderTarget(TextureHandle{});
}

// Fills the luminance target: the top rows and the rest with their own greys.
void FillLuminance(D3DCOLOR top, D3DCOLOR rest) {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  g_Renderer.SetRenderTarget(g_RenderManager.luminanceTarget);
  // The whole target is cleared first and the top 64 of its 256 rows after it; the other way round
  // the second clear would wipe out the first.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, rest, 1.0f, 0);
  const D3DRECT upper{0, 0, 256, 64};
  device->Clear(1, &upper, D3DCLEAR_TARGET, top, 1.0f, 0);
  g_Renderer.SetRenderTarget(TextureHandle{});
}

TEST_F(RenderManagerLife, LuminanceIsTheMeanGreenOfTheLowerThreeQuarters) {
  struct Case {
    D3DCOLOR top, rest;
    int level;
  };
  // The top quarter is never sampled; green alone counts.
  const Case cases[] = {{0xFF808080, 0xFF808080, 128}, {0xFFFFFFFF, 0xFF404040, 64}, {0xFF00FF00, 0xFFFF20FF, 32}};
  for (const Case& c : cases) {
    FillLuminance(c.top, c.rest);
    g_RenderManager.MeasureLuminance();
    // One level of 255 is allowed for rounding.
    EXPECT_NEAR(g_RenderManager.lighting.measuredLuminance, c.level / 255.0f, 1.0f / 255.0f) << std::hex << c.rest;
  }
}

TEST_F(RenderManagerLife, AFailedReadBackOrNoTargetsKeepTheLuminance) {
  FillLuminance(0xFF404040, 0xFF404040);
  g_RenderManager.MeasureLuminance();
  const float measured = g_RenderManager.lighting.measuredLuminance;
  EXPECT_NEAR(measured, 64 / 255.0f, 1 / 255.0f);
  // The target is now white, so a measurement that went through by mistake would give 1 and not
  // the old 64 / 255.
  FillLuminance(0xFFFFFFFF, 0xFFFFFFFF);
  // The copy out of the render target fails here and the lock further down, so both ways of losing
  // the read-back are covered.
  OrvD3D9GetHooks().failRenderTargetDataCount = 1;
  g_RenderManager.MeasureLuminance();
  EXPECT_EQ(g_RenderManager.lighting.measuredLuminance, measured);
  OrvD3D9GetHooks().failLockCount = 1;
  g_RenderManager.MeasureLuminance();
  EXPECT_EQ(g_RenderManager.lighting.measuredLuminance, measured);
  OrvD3D9ResetHooks();
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    // The lock is held for the release alone and is free again when the measurement runs.
    g_RenderManager.ReleaseTargets();
  }
  g_RenderManager.MeasureLuminance();
  EXPECT_EQ(g_RenderManager.lighting.measuredLuminance, measured);
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  // The targets are made again so that the fixture's teardown finds the manager complete.
  g_RenderManager.CreateTargets();
}

TEST_F(RenderManagerLife, LightsGrowOnlyPastTheLargestFrameAndAreOverwrittenAfter) {
  RenderManager& rm = g_RenderManager;
  rm.lightCount = 0;
  for (int i = 0; i < 3; ++i) {
    RenderLight light;
    light.radius = static_cast<float>(i + 1);
    rm.AddLight(light);
  }
  EXPECT_EQ(rm.lightCount, 3);
  ASSERT_EQ(rm.lights.size(), 3u);
  // Setting the count to 0 empties the list without giving up its entries, so a frame with no more
  // lights than an earlier one adds none to the vector.
  rm.lightCount = 0;  // the next frame
  RenderLight spot;
  spot.kind = 1;
  spot.radius = 9;
  rm.AddLight(spot);
  EXPECT_EQ(rm.lightCount, 1);
  ASSERT_EQ(rm.lights.size(), 3u);
  EXPECT_EQ(rm.lights[0].kind, 1);
  EXPECT_EQ(rm.lights[0].radius, 9.0f);
  // The third light of the first frame is still in the vector, so a loop over the lights has to
  // stop at lightCount and not at the vector's size.
  EXPECT_EQ(rm.lights[2].radius, 3.0f);
}

TEST_F(RenderManagerLife, ToneCurvesThatDoNotLoadLeaveTheirHandleZero) {
  SetConvertedData(false);
  TempDir dir;
  const std::string curve =
      dir.Write("curve.bmp", test_support::BmpFile(2, 1, 24, {std::string("\x10\x20\x30\x40\x50\x60", 6)}));
  // The two curves load independently: the missing second file does not undo the first.
  g_RenderManager.SetTimeTextures(curve.c_str(), (dir / "missing.dds").c_str());
  EXPECT_NE(g_RenderManager.toneCurveA, 0u);
  EXPECT_EQ(g_RenderManager.toneCurveB, 0u);
  g_RenderManager.SetTimeTextures(nullptr, curve.c_str());
  // A null name sets the handle to 0 even though a curve was loaded there before; the old one is
  // not kept.
  EXPECT_EQ(g_RenderManager.toneCurveA, 0u);
  EXPECT_NE(g_RenderManager.toneCurveB, 0u);
}

TEST_F(RenderManagerLife, TheEmptyRecordsIgnoreWhatIsPushed) {
  CMeshControllerNodeEx node;
  for (int i : {10, 38}) {
    EffectPass* record = g_RenderManager.Pass(i);
    record->PushObject(&node);
    // Any matrix will do here, and the item may be null, because a record without an effect takes
    // nothing in.
    record->PushSortedItem(g_RenderManager.frame.viewProjection, nullptr, 0);
    EXPECT_EQ(record->count, 0) << i;
    EXPECT_EQ(record->itemCount, 0) << i;
    // Drawing an empty record has to return without touching the effect it does not have.
    record->DrawBucket();
  }
}

}  // namespace

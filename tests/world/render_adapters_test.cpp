// The World's adapters onto the render manager: the time of day loads and blends the render
// manager's lighting state, and the World's frame values and lights land in its records.
#include <gtest/gtest.h>

#include "model/render/render_manager.h"
#include "support/temp_dir.h"
#include "world/world/render_manager_adapters.h"

namespace {

// The two tests drive the render manager through its accessor interfaces and read the results
// straight from the global g_RenderManager. That object outlives each test, so the fixture copies
// the lighting state beforehand and puts it back afterwards, while the light count is set to zero
// instead of restored. Lighting flows from two CSV files into a from set and a to set and is then
// mixed into current by a weight.
class RenderAdaptersTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = g_RenderManager.lighting; }
  void TearDown() override {
    g_RenderManager.lighting = saved_;
    g_RenderManager.lightCount = 0;
  }
  TempDir dir_;
  LightParameterBlend saved_;
};

TEST_F(RenderAdaptersTest, APairLoadsFromAndToAndBlendsBetweenThem) {
  const std::string a = dir_.Write("dawn.csv", "TextureAlpha,0.2\r\nFogLength,100\r\n");
  const std::string b = dir_.Write("noon.csv", "TextureAlpha,0.6\r\nFogLength,300\r\n");
  ITimeOfDayLighting& lighting = RenderManagerTimeOfDay();
  LightParameterBlend& state = g_RenderManager.lighting;
  // A non-zero weight is planted first, so the zero read after LoadPair shows that loading resets
  // it.
  state.weight = 0.7f;
  lighting.LoadPair(a, b);
  EXPECT_FLOAT_EQ(state.from.textureAlpha, 0.2f);
  EXPECT_FLOAT_EQ(state.to.fogLength, 300.0f);
  EXPECT_FLOAT_EQ(state.current.fogLength, 100.0f);  // current starts as the first set
  EXPECT_EQ(state.weight, 0.0f);
  lighting.Blend(0.25f);
  // The weight runs from the first set to the second: 0.2 + 0.25 * (0.6 - 0.2) = 0.3, and for the
  // fog 100 + 0.25 * (300 - 100) = 150.
  EXPECT_FLOAT_EQ(state.current.textureAlpha, 0.3f);
  EXPECT_FLOAT_EQ(state.current.fogLength, 150.0f);
  EXPECT_FLOAT_EQ(state.weight, 0.25f);
}

TEST_F(RenderAdaptersTest, TheFrameValuesAndLightsReachTheRenderManager) {
  IWorldRenderer& renderer = RenderManagerWorldRenderer();
  renderer.SetFade(0.1f, 0.2f, 0.3f, 0.4f);
  renderer.SetLuminanceRatio(0.5f);
  const float* colour = g_RenderManager.lighting.screenColour;
  EXPECT_FLOAT_EQ(colour[0], 0.1f);
  EXPECT_FLOAT_EQ(colour[3], 0.4f);
  EXPECT_FLOAT_EQ(g_RenderManager.lighting.adaptationRate, 0.5f);

  LightData spot;
  spot.kind = LightData::kSpot;
  spot.x = 1, spot.y = 2, spot.z = 3;
  spot.xDir = 0, spot.yDir = -1, spot.zDir = 0;
  spot.r = 1, spot.g = 0.5f, spot.b = 0.25f, spot.a = 1;
  spot.radius = 40;
  spot.angle = 30;
  renderer.AddLight(spot);
  renderer.AddLight(spot);
  renderer.ClearLights();  // a new frame starts the list again
  EXPECT_EQ(g_RenderManager.lightCount, 0);
  renderer.AddLight(spot);
  ASSERT_EQ(g_RenderManager.lightCount, 1);
  // After a clear the next light goes into slot 0 again, over whatever the earlier lights left
  // there.
  const RenderLight& r = g_RenderManager.lights[0];
  EXPECT_EQ(r.kind, 1);
  EXPECT_FLOAT_EQ(r.centre.z, 3.0f);
  EXPECT_FLOAT_EQ(r.centre.w, 1.0f);
  EXPECT_FLOAT_EQ(r.direction.y, -1.0f);
  EXPECT_FLOAT_EQ(r.colour.y, 0.5f);
  EXPECT_FLOAT_EQ(r.radius, 40.0f);
  EXPECT_FLOAT_EQ(r.coneAngle, 30.0f);
}

}  // namespace

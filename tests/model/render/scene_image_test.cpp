// The generated scene rendered headless through the whole frame, judged on coarse properties of
// the finished image: sky colour, the figure's shadow, outlines, bloom, the fade and the anaglyph;
// and frames with parts missing or a device lost in the middle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/mesh/mesh_system.h"
#include "model/render/frame_trace.h"
#include "support/temp_dir.h"
#include "tests/model/render/render_fixture.h"
#include "tests/scene/scene_assets.h"
#include "tests/scene/scene_driver.h"

namespace {

using Image = std::vector<std::uint32_t>;

struct Rgb {
  double r = 0, g = 0, b = 0;
  double Sum() const { return r + g + b; }
};

// Mean colour of the pixels in [x0, x1) x [y0, y1), clipped to the frame.
Rgb Mean(const Image& image, int x0, int y0, int x1, int y1) {
  Rgb m;
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(kGameHeight, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(kGameWidth, x1); ++x) {
      const std::uint32_t p = image[static_cast<std::size_t>(y) * kGameWidth + x];
      m.r += Channel(p, 16);
      m.g += Channel(p, 8);
      m.b += Channel(p, 0);
      ++n;
    }
  if (n > 0) m = {m.r / n, m.g / n, m.b / n};
  return m;
}

double Luma(std::uint32_t p) { return 0.299 * Channel(p, 16) + 0.587 * Channel(p, 8) + 0.114 * Channel(p, 0); }

// Writes the image as a binary PPM when ORV_SCENE_IMAGES names a folder, for a person to look at.
void Keep(const Image& image, const std::string& name) {
  const char* dir = std::getenv("ORV_SCENE_IMAGES");
  if (!dir || image.size() != static_cast<std::size_t>(kGameWidth) * kGameHeight) return;
  std::FILE* f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", kGameWidth, kGameHeight);
  for (std::uint32_t p : image) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

class SceneImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMeshSystem();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    ASSERT_TRUE(g_RenderManager.Initialize());
    folder_ = dir_.path().string() + "/";
    ASSERT_TRUE(scene_test::WriteSceneFiles(folder_));
    driver_ = std::make_unique<scene_test::SceneDriver>();
    ASSERT_TRUE(driver_->Load(folder_));
  }
  void TearDown() override {
    driver_.reset();
    g_RenderManager.Finalize();
    ResetMeshSystem();
  }

  // Draws `frames` frames (the bloom's persistence settles over a few) and reads the last.
  Image Render(int frames = 8) {
    for (int i = 0; i < frames; ++i) EXPECT_TRUE(driver_->DrawFrame());
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    return ReadTarget();
  }

  // The pixel where a world point lands.
  void At(const D3DXVECTOR3& p, int* x, int* y) const {
    float fx = 0, fy = 0;
    ASSERT_TRUE(driver_->Project(p, &fx, &fy));
    *x = static_cast<int>(fx);
    *y = static_cast<int>(fy);
  }

  TempDir dir_;
  std::string folder_;
  std::unique_ptr<scene_test::SceneDriver> driver_;
};

TEST_F(SceneImageTest, TheSceneIsDrawn) {
  const Image image = Render();
  ASSERT_EQ(image.size(), static_cast<std::size_t>(kGameWidth) * kGameHeight);
  Keep(image, "scene");
  int x = 0, y = 0;
  At(D3DXVECTOR3(0, 0, 130), &x, &y);
  const Rgb figure = Mean(image, x - 4, y - 4, x + 4, y + 4);
  EXPECT_GT(figure.r, figure.b + 20) << "the figure is red";
  At(D3DXVECTOR3(600, 800, 0), &x, &y);
  const Rgb ground = Mean(image, x - 4, y - 4, x + 4, y + 4);
  EXPECT_GT(ground.g, ground.b + 20) << "the ground is green";
}

// The figure plays its walk: a quarter of the take later its legs have swung, and nothing away
// from the figure changed.
TEST_F(SceneImageTest, TheFigureWalks) {
  driver_->switches.light = driver_->switches.billboard = driver_->switches.fog = false;
  driver_->switches.shadow = false;
  const Image standing = Render();
  driver_->Advance(80, 0);
  const Image stepping = Render();
  auto change = [&](const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    At(a, &x0, &y0);
    At(b, &x1, &y1);
    double sum = 0;
    int n = 0;
    for (int y = std::min(y0, y1); y < std::max(y0, y1); ++y)
      for (int x = std::min(x0, x1); x < std::max(x0, x1); ++x, ++n) {
        const std::size_t i = static_cast<std::size_t>(y) * kGameWidth + x;
        for (int shift : {0, 8, 16}) sum += std::abs(Channel(standing[i], shift) - Channel(stepping[i], shift));
      }
    return n > 0 ? sum / n : 0.0;
  };
  EXPECT_GT(change(D3DXVECTOR3(-30, 0, 40), D3DXVECTOR3(30, 0, -10)), 5.0) << "the feet moved";
  EXPECT_LT(change(D3DXVECTOR3(300, 600, 0), D3DXVECTOR3(700, 900, 0)), 0.5) << "the ground stayed";
}

// Above the horizon, where only the sky dome is, blue dominates red.
TEST_F(SceneImageTest, TheSkyIsBluerThanRed) {
  const Image image = Render();
  const Rgb sky = Mean(image, 0, 0, kGameWidth, 60);
  EXPECT_GT(sky.b, sky.r + 10) << sky.r << " " << sky.g << " " << sky.b;
}

// The figure's shadow falls on the ground away from the sun, at the morning's low sun and, six
// hours on, at the higher noon sun: the ground there is darker than the same ground on the other
// side of the figure, and with shadows off it is not.
TEST_F(SceneImageTest, TheFigureShadowsTheGroundAwayFromTheSun) {
  driver_->switches.light = driver_->switches.billboard = driver_->switches.fog = false;
  struct Case {
    float hours;
    bool shadow;
  };
  float morningHeight = 0;
  for (const Case& c : {Case{0, true}, Case{0, false}, Case{6, true}}) {
    SCOPED_TRACE(std::string(c.shadow ? "shadows on" : "shadows off") + " at hour " + std::to_string(c.hours));
    driver_->switches.shadow = c.shadow;
    driver_->Advance(0, c.hours);
    const Image image = Render();
    const D3DXVECTOR3 sun = driver_->SunDirection();
    ASSERT_GT(sun.z, 0.1f);
    if (c.hours == 0)
      morningHeight = sun.z;
    else
      EXPECT_GT(sun.z, morningHeight + 0.2f) << "the noon sun stands higher";
    // Where the sun's ray through the middle of the torso meets the ground.
    const D3DXVECTOR3 torso(0, 0, 130);
    const D3DXVECTOR3 shadowAt = torso - sun * (torso.z / sun.z);
    int sx = 0, sy = 0, lx = 0, ly = 0;
    At(shadowAt, &sx, &sy);
    At(D3DXVECTOR3(-shadowAt.x, shadowAt.y, 0), &lx, &ly);
    const Rgb shade = Mean(image, sx - 3, sy - 3, sx + 3, sy + 3);
    const Rgb lit = Mean(image, lx - 3, ly - 3, lx + 3, ly + 3);
    if (c.shadow)
      EXPECT_LT(shade.Sum(), lit.Sum() * 0.85) << shade.Sum() << " against " << lit.Sum();
    else
      EXPECT_NEAR(shade.Sum(), lit.Sum(), lit.Sum() * 0.08);
  }
}

// Across the left leg's outer edge: with the outline on some pixel there is much darker than both the
// leg and the ground next to it; with it off none is.
TEST_F(SceneImageTest, TheOutlineDarkensTheFigureSilhouetteOnlyWhenOn) {
  driver_->switches.light = driver_->switches.billboard = driver_->switches.fog = false;
  for (bool outline : {true, false}) {
    SCOPED_TRACE(outline ? "outline on" : "outline off");
    driver_->switches.outline = outline;
    const Image image = Render();
    Keep(image, outline ? "outline_on" : "outline_off");
    int x = 0, y = 0;
    At(D3DXVECTOR3(-18, -7, 45), &x, &y);
    auto luma = [&](int px) { return Luma(image[static_cast<std::size_t>(y) * kGameWidth + px]); };
    double darkest = 1e9;
    for (int px = x - 4; px <= x + 4; ++px) darkest = std::min(darkest, luma(px));
    const double inside = luma(x + 5), outside = luma(x - 8);
    // The aerial perspective over the outlined scene lifts the line a little: it is dark, not black.
    if (outline)
      EXPECT_LT(darkest, 0.7 * std::min(inside, outside)) << darkest << " " << inside << " " << outside;
    else
      EXPECT_GT(darkest, 0.9 * std::min(inside, outside)) << darkest << " " << inside << " " << outside;
  }
}

// The additive flare leaves bloom around its quad: the ground just outside it is brighter with the
// flare than without.
TEST_F(SceneImageTest, TheBillboardGlowSpreadsPastItsQuad) {
  driver_->switches.light = driver_->switches.fog = false;
  driver_->switches.billboard = false;
  const Image without = Render();
  driver_->switches.billboard = true;
  const Image with = Render();
  Keep(with, "billboard");
  int x = 0, y = 0, ex = 0, ey = 0;
  At(driver_->billboardAt, &x, &y);
  At(driver_->billboardAt + D3DXVECTOR3(60, 0, 0), &ex, &ey);
  const int half = ex - x;
  ASSERT_GT(half, 10);
  // A ring just outside the quad: a band right of it.
  const Rgb before = Mean(without, ex + 4, y - half / 2, ex + 24, y + half / 2);
  const Rgb after = Mean(with, ex + 4, y - half / 2, ex + 24, y + half / 2);
  EXPECT_GT(after.Sum(), before.Sum() + 6) << before.Sum() << " -> " << after.Sum();
  // The flare's centre itself is bright.
  EXPECT_GT(Mean(with, x - 2, y - 2, x + 2, y + 2).Sum(), 600);
}

// The point light beside the figure adds its (orange) colour through the bright pass and the bloom
// onto the figure's side that faces it, and nothing far from it.
TEST_F(SceneImageTest, ThePointLightBrightensTheFigureNearIt) {
  driver_->switches.billboard = driver_->switches.fog = false;
  driver_->switches.light = false;
  const Image dark = Render();
  driver_->switches.light = true;
  const Image lit = Render();
  Keep(lit, "light");
  int x = 0, y = 0;
  At(D3DXVECTOR3(-20, 0, 130), &x, &y);
  const Rgb before = Mean(dark, x - 30, y - 30, x + 30, y + 30);
  const Rgb after = Mean(lit, x - 30, y - 30, x + 30, y + 30);
  EXPECT_GT(after.r, before.r + 4) << before.r << " -> " << after.r;
  EXPECT_GT(after.r - before.r, after.b - before.b) << "the light is orange";
  At(D3DXVECTOR3(900, 1500, 0), &x, &y);
  EXPECT_NEAR(Mean(lit, x - 4, y - 4, x + 4, y + 4).Sum(), Mean(dark, x - 4, y - 4, x + 4, y + 4).Sum(), 3);
  // The same light moved beyond its radius from the figure lights nothing of it.
  driver_->lightAt = D3DXVECTOR3(-600, -120, 140);
  const Image away = Render();
  At(D3DXVECTOR3(-20, 0, 130), &x, &y);
  EXPECT_NEAR(Mean(away, x - 30, y - 30, x + 30, y + 30).r, before.r, 1.5);
}

// A spot light lights what lies inside its cone only: aimed at the figure it brightens it, turned
// away (from the same place) it adds nothing.
TEST_F(SceneImageTest, ASpotLightLightsOnlyInsideItsCone) {
  driver_->switches.billboard = driver_->switches.fog = false;
  driver_->switches.light = false;
  const Image dark = Render();
  driver_->switches.light = true;
  driver_->lightKind = 1;
  driver_->lightAt = D3DXVECTOR3(0, -200, 130);
  driver_->lightCone = 30;
  int x = 0, y = 0;
  At(D3DXVECTOR3(0, -12, 130), &x, &y);
  const double before = Mean(dark, x - 20, y - 20, x + 20, y + 20).r;
  struct Case {
    D3DXVECTOR3 direction;
    bool lit;
  };
  for (const Case& c : {Case{{0, 1, 0}, true}, Case{{0, -1, 0}, false}, Case{{1, 0, 0}, false}}) {
    driver_->lightDirection = c.direction;
    const Image image = Render();
    const double after = Mean(image, x - 20, y - 20, x + 20, y + 20).r;
    if (c.lit)
      EXPECT_GT(after, before + 4) << before << " -> " << after;
    else
      EXPECT_NEAR(after, before, 1.5) << c.direction.x << " " << c.direction.y;
  }
}

// A screen colour with alpha 1 covers the finished frame whatever it shows.
TEST_F(SceneImageTest, AFadeWithAlphaOneCoversTheFrame) {
  struct Case {
    float r, g, b;
    std::uint32_t expected;
  };
  for (const Case& c : {Case{0, 0, 0, 0xFF000000u}, Case{1, 1, 1, 0xFFFFFFFFu}}) {
    driver_->switches.screenColour[0] = c.r;
    driver_->switches.screenColour[1] = c.g;
    driver_->switches.screenColour[2] = c.b;
    driver_->switches.screenColour[3] = 1;
    const Image image = Render(1);
    std::size_t other = 0;
    for (std::uint32_t p : image)
      if ((p | 0xFF000000u) != c.expected) ++other;
    EXPECT_EQ(other, 0u) << std::hex << c.expected;
  }
  // Half way: neither the scene nor the colour.
  driver_->switches.screenColour[3] = 0.5f;
  driver_->switches.screenColour[0] = driver_->switches.screenColour[1] = driver_->switches.screenColour[2] = 0;
  const Image half = Render(1);
  const Rgb mean = Mean(half, 0, 0, kGameWidth, kGameHeight);
  EXPECT_GT(mean.Sum(), 20);
}

// The anaglyph's red channel is the left eye's image, its green and blue the right eye's.
TEST_F(SceneImageTest, TheAnaglyphTakesRedFromTheLeftEye) {
  driver_->switches.light = driver_->switches.billboard = driver_->switches.fog = false;
  // Frames compared across time: no eye adaptation between them.
  driver_->switches.adaptationRate = 0;
  const D3DXVECTOR3 eye = driver_->eye, at = driver_->at;
  Image eyes[2];
  for (int side = 0; side < 2; ++side) {
    const D3DXVECTOR3 shift = driver_->EyePosition(side) - eye;
    driver_->eye = eye + shift;
    driver_->at = at + shift;
    eyes[side] = Render();
    driver_->eye = eye;
    driver_->at = at;
  }
  driver_->switches.anaglyph = true;
  const Image both = Render();
  Keep(both, "anaglyph");
  // Mean channel differences against each eye's own frame, over the figure, where the eyes see it
  // in different places.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  At(D3DXVECTOR3(-60, 0, 200), &x0, &y0);
  At(D3DXVECTOR3(60, 0, 0), &x1, &y1);
  auto difference = [&](const Image& a, const Image& b, int shift) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n) {
        const std::size_t i = static_cast<std::size_t>(y) * kGameWidth + x;
        sum += std::abs(Channel(a[i], shift) - Channel(b[i], shift));
      }
    return n > 0 ? sum / n : 0.0;
  };
  const double redLeft = difference(both, eyes[0], 16), redRight = difference(both, eyes[1], 16);
  const double greenLeft = difference(both, eyes[0], 8), greenRight = difference(both, eyes[1], 8);
  EXPECT_LT(redLeft, 0.5 * redRight) << redLeft << " " << redRight;
  EXPECT_LT(greenRight, 0.5 * greenLeft) << greenRight << " " << greenLeft;
}

// Frames with parts of the scene missing still render a whole image, and bind only the render
// manager's own targets.
TEST_F(SceneImageTest, FramesWithoutLightsFogShadowsOrOutlineRenderWhole) {
  struct Case {
    const char* name;
    bool light, fog, shadow, outline;
  };
  const Case cases[] = {{"no lights", false, true, true, true},
                        {"no fog volume", true, false, true, true},
                        {"shadows off", true, true, false, true},
                        {"outline off", true, true, true, false},
                        {"all off", false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_->switches.light = c.light;
    driver_->switches.fog = c.fog;
    driver_->switches.shadow = c.shadow;
    driver_->switches.outline = c.outline;
    FrameTrace trace;
    driver_->trace = &trace;
    const Image image = Render(2);
    driver_->trace = nullptr;
    ASSERT_FALSE(trace.events.empty());
    for (const std::string& event : trace.events) EXPECT_EQ(event.find("other"), std::string::npos) << event;
    const bool lightPass = std::find(trace.events.begin(), trace.events.end(), "screen 48") != trace.events.end();
    const bool fogPass = std::find(trace.events.begin(), trace.events.end(), "draw 13") != trace.events.end();
    EXPECT_EQ(lightPass, c.light);
    EXPECT_EQ(fogPass, c.fog);
    int x = 0, y = 0;
    At(D3DXVECTOR3(0, 0, 130), &x, &y);
    const Rgb figure = Mean(image, x - 4, y - 4, x + 4, y + 4);
    EXPECT_GT(figure.r, figure.b + 20);
    At(D3DXVECTOR3(600, 800, 0), &x, &y);
    const Rgb ground = Mean(image, x - 4, y - 4, x + 4, y + 4);
    EXPECT_GT(ground.g, ground.b + 20);
  }
}

// Tone curves whose files do not load leave the frame unmapped rather than black.
TEST_F(SceneImageTest, MissingToneCurvesLeaveTheImageUnmapped) {
  ASSERT_EQ(std::remove((folder_ + scene_test::kMorningCurve).c_str()), 0);
  ASSERT_EQ(std::remove((folder_ + scene_test::kNoonCurve).c_str()), 0);
  const Image image = Render();
  EXPECT_EQ(g_RenderManager.toneCurveA, 0u);
  int x = 0, y = 0;
  At(D3DXVECTOR3(0, 0, 130), &x, &y);
  const Rgb figure = Mean(image, x - 4, y - 4, x + 4, y + 4);
  EXPECT_GT(figure.r, figure.b + 20);
  At(D3DXVECTOR3(600, 800, 0), &x, &y);
  const Rgb ground = Mean(image, x - 4, y - 4, x + 4, y + 4);
  EXPECT_GT(ground.g, ground.b + 20);
}

// A device lost in the middle of a frame: that frame draws into nothing, the next is skipped while
// the device stays lost, and after the reset every target is made again and the scene looks as it
// did before.
TEST_F(SceneImageTest, ADeviceLostDuringAFrameSkipsFramesUntilTheReset) {
  driver_->switches.light = driver_->switches.billboard = false;
  driver_->switches.adaptationRate = 0;
  const Image before = Render();
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  driver_->onSceneBegun = [device] { OrvD3D9SetDeviceLost(device, true); };
  driver_->DrawFrame();
  driver_->onSceneBegun = nullptr;
  EXPECT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_FALSE(driver_->DrawFrame());
  OrvD3D9SetDeviceLost(device, false);
  EXPECT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_FALSE(driver_->DrawFrame());
  ASSERT_TRUE(g_GraphicsDevice.Reset());
  EXPECT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3D_OK);
  RenderManager& rm = g_RenderManager;
  for (TextureHandle t :
       {rm.colorTarget, rm.sceneTarget, rm.depthTarget, rm.shadowMap, rm.skinShadowMap, rm.skyTarget,
        rm.luminanceTarget, rm.brightTarget, rm.glowTarget, rm.toneCurveTarget, rm.bloomA[0], rm.bloomB[3]})
    EXPECT_NE(t, 0u);
  const Image after = Render();
  ASSERT_EQ(after.size(), before.size());
  double difference = 0;
  for (std::size_t i = 0; i < after.size(); ++i)
    for (int shift : {0, 8, 16}) difference += std::abs(Channel(after[i], shift) - Channel(before[i], shift));
  EXPECT_LT(difference / static_cast<double>(after.size()), 3.0);
}

}  // namespace

// The frame render's sequence of target binds, clears and pass draws under each combination of its
// switches, compared with the order the frame is defined by; and the anaglyph's two eyes.
#include <algorithm>
#include <string>
#include <vector>

#include "device/draw2d/debug_text.h"
#include "model/render/frame_trace.h"
#include "tests/model/render/render_fixture.h"

namespace {

// Compares the events a rendered frame records with a list written out by hand. A FrameCase names
// the switches; ExpectedFrame turns it into the full list of event strings, and Prepare brings the
// render manager and the global switches into the same state. Each test then renders between
// BeginScene and EndScene under the device lock and compares the whole vectors, so a missing,
// extra or swapped step fails. Events pile up in the fixture's one trace, so Prepare has to run
// before each recorded sequence.
struct FrameCase {
  bool shadow, outline, light, fog;
};

using Events = std::vector<std::string>;

void Add(Events& e, std::initializer_list<const char*> items) {
  for (const char* s : items) e.emplace_back(s);
}

// The frame as it is defined, step by step, for one combination; final is the composition's target.
Events ExpectedFrame(const FrameCase& c, const std::string& final) {
  Events e;
  Add(e, {"rt0 tone-curve", "rt1 none", "screen 44"});
  // No second "ds" event comes before the skin-shadow clear: the shadow depth surface stays bound
  // for both maps and its Z is cleared again.
  if (c.shadow)
    Add(e, {"rt0 shadow", "rt1 none", "ds shadow-depth", "clear TZ 0xFFFFFFFF", "draw 28", "draw 20", "rt0 skin-shadow",
            "clear TZ 0xFFFFFFFF", "draw 19"});
  // "ds saved" is expected with shadows off too, so this step reads the same whether or not the
  // shadow block changed the depth surface.
  Add(e, {"rt0 sky", "ds saved", "rt1 none", "clear T 0xFF000000", "draw 31"});
  // With outlines the scene is first drawn into the colour target and "screen 40" later carries it
  // over to the scene target; without them it goes there directly.
  const char* scene = c.outline ? "rt0 colour" : "rt0 scene";
  Add(e, {scene, "rt1 depth", "clear TZ 0xFFFF0000", "sky-stretch", "draw 32"});
  if (c.outline) Add(e, {"draw 18"});
  Add(e, {"draw 2", "draw 1", "draw 8", "draw 12", "draw 7", "draw 9", "draw 11", "draw 0", "draw 6"});
  // The luminance step takes over target 0 and unbinds target 1, so both are bound again before
  // the scene goes on.
  Add(e, {"rt0 luminance", "rt1 none", "screen 42", scene, "rt1 depth", "draw 21", "draw 25", "draw 23"});
  // Both branches end with the scene on target 0 and the depth on target 1, as the two draws after
  // them expect.
  if (c.outline)
    Add(e, {"rt0 scene", "rt1 none", "screen 40", "rt1 depth", "draw 27"});
  else
    Add(e, {"rt0 scene", "rt1 depth"});
  Add(e, {"draw 26", "draw 24"});
  if (c.fog) Add(e, {"rt0 colour", "rt1 none", "clear T 0xFF000000", "draw 15", "rt0 scene", "draw 13"});
  Add(e, {"back-to-front 3"});
  Add(e, {"rt0 colour", "rt1 none", "clear T 0xFF000000", "draw 5", "draw 22", "items 35", "rt0 glow", "screen 45"});
  Add(e, {"rt0 colour", "rt1 none", "screen 39", "items 33", "items 37", "items 34", "items 36", "items 35", "draw 5"});
  Add(e, {"rt0 bright", "screen 43"});
  if (c.light) Add(e, {"rt0 scene", "clear T 0x00000000", "bucket 29", "rt0 bright", "screen 48"});
  const char* sizes[4] = {"256", "128", "64", "32"};
  for (int i = 0; i < 4; ++i) {
    e.push_back("rt0 bloomA" + std::to_string(i));
    e.push_back(std::string("reduce ") + sizes[i]);
  }
  // Each level goes from A to B and back, so the result ends in A.
  for (int i = 0; i < 4; ++i) {
    const std::string a = "rt0 bloomA" + std::to_string(i), b = "rt0 bloomB" + std::to_string(i);
    e.insert(e.end(), {b, "screen 46", a, "screen 47"});
  }
  e.insert(e.end(), {"rt0 " + final, "rt1 none", "screen 50"});
  return e;
}

class FrameOrderTest : public RenderManagerTest {
 protected:
  void SetUp() override {
    RenderManagerTest::SetUp();
    saved_ = GetRenderSwitches();
    SetFrameTrace(&trace_);
  }
  void TearDown() override {
    // The trace is detached first, so nothing the base teardown does is recorded into a member
    // about to die.
    SetFrameTrace(nullptr);
    GetRenderSwitches() = saved_;
    RenderManagerTest::TearDown();
  }

  void Prepare(const FrameCase& c) {
    GetRenderSwitches().shadowEnabled = c.shadow ? 1 : 0;
    GetRenderSwitches().outlineEnabled = c.outline ? 1 : 0;
    // Clearing has to come before the fog item is pushed, or the item would be lost.
    g_RenderManager.ClearPasses();
    g_RenderManager.lightCount = 0;
    if (c.light) {
      RenderLight light;
      light.kind = 0;
      light.radius = 100;
      g_RenderManager.AddLight(light);
    }
    if (c.fog) {
      D3DXMATRIX world;
      D3DXMatrixIdentity(&world);
      g_RenderManager.Pass(13)->PushSortedItem(world, &fogItem_, 0xFFFFFFFF);
    }
    // Emptied last, so that nothing recorded while preparing counts as part of the frame.
    trace_.events.clear();
  }

  FrameTrace trace_;
  RenderSwitches saved_{};
  CSpriteEx fogItem_;
};

TEST_F(FrameOrderTest, EveryCombinationOfTheSwitchesFollowsTheFrameOrder) {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  // Each bit is one switch: 5 is binary 0101, which gives shadow and light without outline or fog.
  for (int bits = 0; bits < 16; ++bits) {
    const FrameCase c{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    SCOPED_TRACE("shadow " + std::to_string(c.shadow) + " outline " + std::to_string(c.outline) + " light " +
                 std::to_string(c.light) + " fog " + std::to_string(c.fog));
    Prepare(c);
    {
      QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      g_RenderManager.RenderFrame(TextureHandle{}, 0);
      device->EndScene();
    }
    EXPECT_EQ(trace_.events, ExpectedFrame(c, "back"));
  }
}

// Both eyes render their own frame into their target; only then is the pair composed into the back
// buffer.
TEST_F(FrameOrderTest, TheAnaglyphRendersEachEyeThenComposesThem) {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  for (bool outline : {false, true}) {
    const FrameCase c{true, outline, false, false};
    Prepare(c);
    {
      QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      g_RenderManager.RenderFrame(g_RenderManager.leftEyeTarget, 0);
      g_RenderManager.RenderFrame(g_RenderManager.rightEyeTarget, 0);
      g_RenderManager.ComposeAnaglyph(0);
      device->EndScene();
    }
    // Each eye repeats the whole frame, shadow maps included; composing adds one bind and one
    // draw.
    Events expected = ExpectedFrame(c, "left-eye");
    const Events right = ExpectedFrame(c, "right-eye");
    expected.insert(expected.end(), right.begin(), right.end());
    expected.insert(expected.end(), {"rt0 back", "screen 51"});
    EXPECT_EQ(trace_.events, expected);
  }
}

// A light of a kind the frame does not know adds no light pass; the normals are still drawn.
TEST_F(FrameOrderTest, ALightOfAnUnknownKindIsSkipped) {
  // Prepare resets the light count, so the odd light is added after it.
  Prepare({false, false, false, false});
  RenderLight odd;
  odd.kind = 2;
  g_RenderManager.AddLight(odd);
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    g_RenderManager.RenderFrame(TextureHandle{}, 0);
    device->EndScene();
  }
  // The light block is still expected with its clear and "bucket 29"; just its "screen 48" is
  // taken out.
  Events expected = ExpectedFrame({false, false, true, false}, "back");
  expected.erase(std::find(expected.begin(), expected.end(), "screen 48"));
  EXPECT_EQ(trace_.events, expected);
}

}  // namespace

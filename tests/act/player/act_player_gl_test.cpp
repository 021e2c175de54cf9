// The Act manager, player and image layout on a headless device: a title scene started by a boot
// script and drawn after ten ticks (layer quadrants, blits under and lines over the layers, hidden
// subtrees, the template layer, letterbox bands), the frame clock's end and loop rules, the stage's
// refusals, the blend table and the image layout's geometry and clamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>

#include "act/layout/blend.h"
#include "act/layout/sprite_layout.h"
#include "act/player/act_manager.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "platform/hooks/d3d9.h"
#include "support/act_scene_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace act_fixture;

constexpr int kWidth = 1280;
// Taller than the 720 lines of the picture, so one device serves both the windowed and the
// letterboxed cases.
constexpr int kBackBufferHeight = 1024;
constexpr std::uint32_t kClear = 0xFF000000;
constexpr std::uint32_t kGrey = 0xFF303030;

// The device and renderer are made once for the whole program, so a test that switches the render
// target has to switch it back for the tests that follow.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, kWidth, kBackBufferHeight));
    ASSERT_TRUE(g_Renderer.Init());
  }
  void TearDown() override {
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

struct Rgb {
  int r, g, b;
};
// Alpha is dropped; the callers compare colour channels with a tolerance.
Rgb ToRgb(std::uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF)};
}

// The screen as the draws left it.
class Screen {
 public:
  // Copies whatever render target is bound at this moment, so a test can look into a texture by
  // binding it first. Later draws do not change a Screen that was already taken.
  Screen() {
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels_, &w, &h));
    width_ = static_cast<int>(w);
  }
  // The alpha byte is forced to FF, so comparisons concern colour alone. The coordinates must lie
  // inside the target.
  std::uint32_t At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x] | 0xFF000000; }

 private:
  std::vector<std::uint32_t> pixels_;
  int width_ = 0;
};

// The title scene: a root layer at (100, 50); a hidden parent at (300, 50) with a child at (0, 100)
// below it and the template layer at (100, 100) below it; an Act script whose Update queues a
// half-transparent blit of order -1 over the root layer's top-left corner and a cyan line of order
// 0 across it.
ActFixture TitleAct(const std::string& name = "a2") {
  ActFixture act;
  act.record = ActRecord().Set("stName", name).Set("templateLayerID", 4);
  act.script = SourceScript(
      "function Init() { pl.templateLayerID = 4; }"
      "function Update() {"
      "  pl.SetBltOrder(-1);"
      "  pl.BitBlt(80, 40, 64, 32, resource.img, 0, 0, 1, 0.5);"
      "  pl.SetBltOrder(0);"
      "  pl.DrawLine(90.0, 60.0, 200.0, 60.0, 0xFF00FFFF);"
      "}");
  // The path has no extension; SetUp writes the bitmap as quad.bmp. The script finds the image by
  // its name, as resource.img.
  act.resources.push_back(QuadImage(1, "img", "data/act/quad"));
  act.layers.push_back(SpriteLayer(1, -1, "logo", 100, 50));
  LayerFixture hidden = SpriteLayer(2, -1, "hidden", 300, 50);
  hidden.record.Set("visible", false);
  act.layers.push_back(hidden);
  // Positions add up along the parents: this layer lies at (300, 150) and the template layer at
  // (400, 150). Only the template layer is expected on screen, although both hang below the hidden
  // one.
  act.layers.push_back(SpriteLayer(3, 2, "child", 0, 100));
  act.layers.push_back(SpriteLayer(4, 2, "tmpl", 100, 100));
  return act;
}

std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

class ActPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    previous_ = std::filesystem::current_path();
    // The scripts and the image records name their files relative to the working directory, so the
    // tests run inside the temporary one.
    std::filesystem::current_path(dir_.path());
    dir_.Write("data/act/quad.bmp", QuadBitmap());
    vm_ = CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    RegisterActScriptApi(vm_);
  }
  void TearDown() override {
    // The Acts are released while the VM that their tables and scripts live in is still open. The
    // working directory is put back before dir_ is destroyed.
    ReleaseAllActs();
    CloseScriptVM();
    std::filesystem::current_path(previous_);
  }

  void WriteAct(const std::string& file, const ActFixture& act) { dir_.Write(file, Bytes(act_fixture::WriteAct(act))); }

  // False stands for a compile error as well as for an error thrown while running.
  bool Run(const std::string& source) {
    Sqrat::StackGuard guard(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()), "test", SQTrue)))
      return false;
    sq_pushroottable(vm_);
    return SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQTrue));
  }
  SQInteger RootInt(const char* name) {
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, name, -1);
    // A value that no test expects, so a missing or non-numeric slot shows up as a failed
    // comparison and not as a plausible 0.
    SQInteger value = -12345;
    if (SQ_SUCCEEDED(sq_get(vm_, -2))) sq_getinteger(vm_, -1, &value);
    return value;
  }

  // The clear gets a scene of its own, which must be closed before DrawActs, because DrawActs
  // begins its own scene and fails if one is still open.
  void Frame(const ActScreen& screen, std::uint32_t clear) {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
    device->EndScene();
    ASSERT_TRUE(DrawActs(screen));
  }

  // Boots the title scene and runs ten ticks.
  void BootTitle() {
    WriteAct("data/act/a2.act", TitleAct());
    // The Act's table appears in the root under its stName, "a2", and holds the player as "pl".
    // CreateAct answers 1 on success, BeginStage 0.
    ASSERT_TRUE(Run("r <- CreateAct(\"data/act/a2.act\"); b <- ::a2.pl.BeginStage(0);"));
    ASSERT_EQ(RootInt("r"), 1);
    ASSERT_EQ(RootInt("b"), 0);
    for (int tick = 0; tick < 10; ++tick) UpdateActs();
  }

  TempDir dir_;
  std::filesystem::path previous_;
  HSQUIRRELVM vm_ = nullptr;
};

// The two screens differ in the last value alone: 720 gives no offset, 1024 gives (1024 - 720) / 2
// = 152.
const ActScreen kWindowed{1280, 720, kBackBufferHeight, 720};
const ActScreen kFullScreen54{1280, 720, kBackBufferHeight, 1024};

// Pixels of the title scene at tick 10, relative to the picture's top.
void ExpectTitleScene(const Screen& s, int dy, int blitRed) {
  SCOPED_TRACE(dy);
  // The layer's four quadrants (opaque, over the blit of order -1).
  EXPECT_EQ(s.At(110, 53 + dy), 0xFF000000 | kQuadColors[0]);
  // The logo covers x 100 to 163 and y 50 to 81, so the four points lie on both sides of its
  // centre at (132, 66), one in each quadrant.
  EXPECT_EQ(s.At(150, 53 + dy), 0xFF000000 | kQuadColors[1]);
  EXPECT_EQ(s.At(110, 75 + dy), 0xFF000000 | kQuadColors[2]);
  EXPECT_EQ(s.At(150, 75 + dy), 0xFF000000 | kQuadColors[3]);
  // The blit where the layer does not cover it: the bitmap's red at alpha 127/255.
  const Rgb blit = ToRgb(s.At(85, 45 + dy));
  EXPECT_NEAR(blit.r, blitRed, 1);
  EXPECT_NEAR(blit.g, ToRgb(s.At(5, 400 + dy)).g * 128 / 255, 1);
  // The line of order 0 is drawn over the layer.
  // (The line's half-pixel placement may land it on either row.)
  EXPECT_TRUE(s.At(120, 59 + dy) == 0xFF00FFFF || s.At(120, 60 + dy) == 0xFF00FFFF);
  // The child of the hidden parent is absent; the template layer under it is drawn.
  EXPECT_EQ(s.At(310, 155 + dy), s.At(5, 400 + dy));
  // The template layer starts at (400, 150), so this point falls into its first quadrant and the
  // next one into its last.
  EXPECT_EQ(s.At(410, 155 + dy), 0xFF000000 | kQuadColors[0]);
  EXPECT_EQ(s.At(450, 175 + dy), 0xFF000000 | kQuadColors[3]);
}

TEST_F(ActPlayerTest, TheTitleSceneAtTickTenShowsItsLayersBlitsAndLines) {
  BootTitle();
  Frame(kWindowed, kClear);
  ExpectTitleScene(Screen(), 0, 127);
  // Below the picture nothing was drawn: no bands in a window.
  EXPECT_EQ(Screen().At(640, 900), kClear);
}

TEST_F(ActPlayerTest, ATallerBackBufferMovesThePictureDownBetweenBlackBands) {
  BootTitle();
  Frame(kFullScreen54, kGrey);
  const Screen s;
  // The red expected over the grey background is the blit's 127 plus what is left of the grey, 48
  // * 128 / 255 = 24, which makes 151.
  ExpectTitleScene(s, 152, 127 + 0x30 * 128 / 255);
  // The picture fills rows 152 to 871, since 152 + 720 = 872. The rows tested include the last one
  // above the picture and the first one below it.
  for (int y : {0, 75, 151, 872, 950, 1023}) EXPECT_EQ(s.At(640, y), 0xFF000000) << y;
  // Between the bands the clear colour remains, so the bands do not reach into the picture.
  for (int y : {152, 500, 871}) EXPECT_EQ(s.At(1000, y), kGrey) << y;
}

TEST_F(ActPlayerTest, ARenderTargetIsClearedEveryFrameAndIgnoresTheLetterbox) {
  BootTitle();
  CActPlayer& player = *RunningActs()[0]->player;
  auto* target = new CActResource2D();
  {
    QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
    target->texture = g_Renderer.CreateRenderTarget(1280, 720);
  }
  ASSERT_NE(target->texture, 0u);
  player.SetRenderTarget(target);
  Frame(kFullScreen54, kGrey);
  // The back buffer keeps its clear colour where the picture would be, and has its bands.
  const Screen back;
  EXPECT_EQ(back.At(110, 53 + 152), kGrey);
  EXPECT_EQ(back.At(640, 10), 0xFF000000);
  // The target holds the picture without the offset, over opaque black.
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  {
    QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
    // Binding the texture as target 0 lets Screen read it.
    g_Renderer.SetRenderTargetAt(0, target->texture);
    const Screen inTarget;
    EXPECT_EQ(inTarget.At(110, 53), 0xFF000000 | kQuadColors[0]);
    // No layer covers this point. It is black although the back buffer was cleared to grey, so the
    // target gets its own clear.
    EXPECT_EQ(inTarget.At(600, 400), 0xFF000000);
    // The target is painted white so that a frame which left out the clear would show at (600,
    // 400). The back buffer is then bound again for the next Frame.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    g_Renderer.SetRenderTargetAt(0, TextureHandle{});
  }
  Frame(kWindowed, kGrey);
  {
    QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
    g_Renderer.SetRenderTargetAt(0, target->texture);
    EXPECT_EQ(Screen().At(600, 400), 0xFF000000) << "cleared again in the next frame";
    g_Renderer.SetRenderTargetAt(0, TextureHandle{});
  }
  // Once the resource is gone the player draws to the back buffer again.
  {
    QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
    g_TextureManager.Release(target->texture);
  }
  // The texture has just been released, so the resource's handle is emptied before the resource
  // itself is let go.
  target->texture = {};
  CActResource::ResetSelfHandle(target);
  Frame(kWindowed, kClear);
  ExpectTitleScene(Screen(), 0, 127);
}

TEST_F(ActPlayerTest, AFailedSceneDrawsNothingAfterEveryPreparationRan) {
  BootTitle();
  CActPlayer& player = *RunningActs()[0]->player;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  ASSERT_TRUE(SUCCEEDED(device->BeginScene()));  // a scene already open: the Acts' cannot begin
  EXPECT_FALSE(DrawActs(kWindowed));
  device->EndScene();
  // BootTitle only updates, so these lists can have been filled by nothing but the failed
  // DrawActs. The script queued a blit and a line in each of ten ticks, yet there are two sprites:
  // commands do not pile up over updates that were not drawn.
  EXPECT_EQ(player.CommandSprites().size(), 2u);
  EXPECT_EQ(player.DrawableCount(), 2u) << "the logo and the template layer";
}

// The odd case is 725: (725 - 720) / 2 is 2.5 and becomes 2.
TEST(LetterboxTest, TheOffsetIsHalfTheExtraHeightTruncated) {
  struct Case {
    int present, offset;
  } cases[] = {{720, 0}, {1024, 152}, {800, 40}, {725, 2}};
  for (const Case& c : cases) EXPECT_EQ(LetterboxOffset({1280, 720, c.present, c.present}), c.offset) << c.present;
}

TEST_F(ActPlayerTest, AMissingFileGivesAnActWithOnlyThePictureResource) {
  ASSERT_TRUE(Run("r <- CreateAct(\"data/act/none.act\");"));
  // The missing file does not make CreateAct fail; the Act runs with no layers and is found as
  // ::act.
  EXPECT_EQ(RootInt("r"), 1);
  const auto acts = RunningActs();
  ASSERT_EQ(acts.size(), 1u);
  const CAct& act = *acts[0]->act;
  EXPECT_TRUE(act.layers.empty());
  ASSERT_EQ(act.resources.size(), 1u);
  const auto* picture = dynamic_cast<const CActResource2D*>(act.resources[0]);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->stName, "hTargetColor0");
  EXPECT_EQ(picture->resourceID, 0xFFFF);
  EXPECT_TRUE(picture->borrowed);
  EXPECT_NE(picture->texture, 0u);
  EXPECT_EQ(picture->src_width, 256.0f);
  EXPECT_EQ(picture->image_height, 256);
  // Staged, it draws nothing of its own and the frame goes on.
  ASSERT_TRUE(Run("b <- ::act.pl.BeginStage(0);"));
  EXPECT_EQ(RootInt("b"), 0);
  UpdateActs();
  Frame(kWindowed, kGrey);
  EXPECT_EQ(Screen().At(100, 100), kGrey);
}

TEST_F(ActPlayerTest, TheSecondActOfOneNameIsNotAttachedAndCannotStage) {
  WriteAct("data/act/a2.act", TitleAct());
  ASSERT_TRUE(Run("CreateAct(\"data/act/a2.act\"); CreateAct(\"data/act/a2.act\");"));
  const auto acts = RunningActs();
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_TRUE(acts[0]->player->IsAttached());
  EXPECT_FALSE(acts[1]->player->IsAttached());
  // Stages are refused to a player that is not attached, and the refusal leaves staging off.
  EXPECT_EQ(acts[1]->player->BeginStage(0), E_FAIL);
  EXPECT_FALSE(acts[1]->player->staging);
  // The first Act's table is its own: the script reaches the first player.
  ASSERT_TRUE(Run("b <- ::a2.pl.BeginStage(0);"));
  EXPECT_EQ(RootInt("b"), 0);
  EXPECT_TRUE(acts[0]->player->staging);
  // Destroying the unattached player leaves the first Act's table in place.
  acts[1]->player.reset();
  // The script keeps the player's instance in "kept" so that it can still be called after the
  // player is gone.
  ASSERT_TRUE(Run("t <- ::a2.pl.GetCurrentTime(); kept <- ::a2.pl;"));
  EXPECT_EQ(RootInt("t"), 0);
  // A script that kept a player's instance past the player gets an error, not a destroyed object.
  acts[0]->player.reset();
  EXPECT_FALSE(Run("::kept.GetCurrentTime();"));
}

TEST_F(ActPlayerTest, TheStageStartsOnceAndKeepsOrSetsItsTime) {
  WriteAct("data/act/a2.act", TitleAct());
  ASSERT_TRUE(
      Run("CreateAct(\"data/act/a2.act\");"
          "local p = ::a2.pl;"
          "endIdle <- p.EndStage();"
          "p.SetCurrentTime(160); first <- p.BeginStage(-1); kept <- p.GetCurrentTime();"
          "again <- p.BeginStage(0);"
          "p.EndStage(); p.BeginStage(100); t100 <- p.GetCurrentTime(); f100 <- p.GetCurrentFrame();"));
  EXPECT_EQ(RootInt("endIdle"), static_cast<SQInteger>(E_FAIL));
  EXPECT_EQ(RootInt("first"), 0);
  // A start time of -1 keeps the time set before the stage began, here 160.
  EXPECT_EQ(RootInt("kept"), 160);
  EXPECT_EQ(RootInt("again"), static_cast<SQInteger>(E_FAIL));
  // The start time is brought down to a whole frame of 16: 100 / 16 gives frame 6, and 6 * 16 =
  // 96.
  EXPECT_EQ(RootInt("t100"), 96);
  EXPECT_EQ(RootInt("f100"), 6);
}

// A root layer whose keys show different layouts: the stage binds the one of the key holding the
// start frame, so the layer's script variables reach the layout that is drawn.
TEST_F(ActPlayerTest, TheStageBindsTheLayoutOfTheKeyHoldingItsStartFrame) {
  // The first key holds frames 0 to 4; the second one, added below, takes over at frame 5 with
  // blend 3.
  LayerFixture layer = SpriteLayer(1, -1, "two", 0, 0, 0, 5);
  KeyFixture later = layer.keys.front();
  later.record.Set("beginFrame", 5).Set("activeLength", 100);
  later.layout = SpriteLayout(SpriteLayoutRecord().Set("blend", 3));
  layer.keys.push_back(later);
  // A start of -1 keeps the new player's time of 0, so frame 0 selects the first key and blend 1.
  // A start of 80 is frame 80 / 16 = 5, which selects the second key and blend 3.
  for (const auto& [name, start, blend] : {std::tuple{"k0", -1, 1}, std::tuple{"k5", 80, 3}}) {
    SCOPED_TRACE(name);
    ActFixture act;
    act.record = ActRecord().Set("stName", std::string(name));
    act.resources.push_back(QuadImage(1, "img", "data/act/quad"));
    act.layers.push_back(layer);
    WriteAct(std::string("data/act/") + name + ".act", act);
    ASSERT_TRUE(Run(std::string("CreateAct(\"data/act/") + name + ".act\"); ::" + name + ".pl.BeginStage(" +
                    std::to_string(start) + "); b <- ::" + name + ".two.blend;"));
    EXPECT_EQ(RootInt("b"), blend);
  }
}

// SetCurrentFrame at frame 5 on Acts whose layers finish at frame 2 or fail (keys, no resource).
TEST_F(ActPlayerTest, TheClockEndsLoopsOrGoesOnByItsLayers) {
  LayerFixture finished = SpriteLayer(1, -1, "done", 0, 0, 0, 2);
  LayerFixture failed = SpriteLayer(2, -1, "failing", 0, 0);
  // The Act holds only resource 1, so a layer asking for 7 cannot find its image.
  failed.record.Set("resourceID", 7);
  LayerFixture keyless;
  keyless.record = LayerRecord(3, -1, "empty");
  // The result is what SetCurrentFrame returns, and the time is what the clock shows afterwards:
  // frame 5 is 5 * 16 = 80. A finished layer restarts a looping Act at 0; without the loop the
  // call gives E_FAIL but the time still moves to 80. Failed layers alone, or no layers at all, do
  // not end the Act.
  struct Case {
    const char* name;
    std::vector<LayerFixture> layers;
    bool loop;
    std::int32_t frame;
    SQInteger result;
    SQInteger time;
  } cases[] = {
      {"finished and failed, looping", {finished, failed}, true, 5, 0, 0},
      {"finished and failed, once", {finished, failed}, false, 5, static_cast<SQInteger>(E_FAIL), 80},
      {"all failed", {failed, failed}, false, 5, 0, 80},
      {"no layers", {}, false, 5, 0, 80},
      {"still running", {SpriteLayer(1, -1, "long", 0, 0), failed}, false, 5, 0, 80},
      {"a negative frame is frame 0", {SpriteLayer(1, -1, "long", 0, 0)}, false, -5, 0, 0},
      {"keyless and looping restarts once", {keyless}, true, 5, 0, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Acts of earlier cases keep running until TearDown, and a second Act of the same name
    // would not be attached, so each case takes its own name.
    const std::string name = "clock" + std::to_string(i++);
    ActFixture act;
    act.record = ActRecord().Set("stName", name).Set("loop", c.loop);
    act.resources.push_back(QuadImage(1, "img", "data/act/quad"));
    act.layers = c.layers;
    WriteAct("data/act/" + name + ".act", act);
    ASSERT_TRUE(Run("CreateAct(\"data/act/" + name + ".act\"); local p = ::" + name +
                    ".pl; p.BeginStage(0); r <- p.SetCurrentFrame(" + std::to_string(c.frame) +
                    "); t <- p.GetCurrentTime();"));
    EXPECT_EQ(RootInt("r"), c.result);
    EXPECT_EQ(RootInt("t"), c.time);
  }
}

TEST_F(ActPlayerTest, AnEndedActStillAdvancesItsTimeEveryTick) {
  ActFixture act;
  act.record = ActRecord().Set("stName", "once").Set("loop", false);
  act.resources.push_back(QuadImage(1, "img", "data/act/quad"));
  act.layers.push_back(SpriteLayer(1, -1, "done", 0, 0, 0, 2));
  WriteAct("data/act/once.act", act);
  ASSERT_TRUE(Run("CreateAct(\"data/act/once.act\"); ::once.pl.BeginStage(0);"));
  CActPlayer& player = *RunningActs()[0]->player;
  for (int tick = 1; tick <= 4; ++tick) {
    UpdateActs();
    // The layer is finished from frame 2 on, but the time goes on through 16, 32, 48 and 64. The
    // end shows in the result of IncrementFrame alone.
    EXPECT_EQ(player.timeMs, tick * 16);
  }
  EXPECT_EQ(player.IncrementFrame(), E_FAIL);
}

TEST_F(ActPlayerTest, ACallbackThatRestartsTheStageDoesNotDestroyTheRunningCopy) {
  ActFixture act;
  act.record = ActRecord().Set("stName", "restart");
  // The stage is ended and begun again from inside its own update, so the staged copy is replaced
  // while the player is still working through it.
  act.script = SourceScript("function Update() { ::count++; pl.EndStage(); pl.BeginStage(0); }");
  act.resources.push_back(QuadImage(1, "img", "data/act/quad"));
  act.layers.push_back(SpriteLayer(1, -1, "a", 0, 0));
  act.layers.push_back(SpriteLayer(2, -1, "b", 0, 0));
  WriteAct("data/act/restart.act", act);
  // The counter must exist before the first update, because the script increments it and does not
  // create it.
  ASSERT_TRUE(Run("::count <- 0; CreateAct(\"data/act/restart.act\"); ::restart.pl.BeginStage(0);"));
  CActPlayer& player = *RunningActs()[0]->player;
  // The layers' updates run after the Act's own on a copy that was replaced under them.
  UpdateActs();
  UpdateActs();
  EXPECT_TRUE(player.staging);
  // Two updates call the script twice: restarting the stage does not run its Update again within
  // the same tick.
  EXPECT_EQ(RootInt("count"), 2);
  Frame(kWindowed, kClear);
  EXPECT_EQ(Screen().At(10, 10), 0xFF000000 | kQuadColors[0]);
}

TEST_F(ActPlayerTest, ADeletedLayerLivesUntilTheUpdateAfterTheNextPreparation) {
  BootTitle();
  CActPlayer& player = *RunningActs()[0]->player;
  // This draw fills the player's list with the logo, which is what makes an immediate deletion
  // dangerous.
  Frame(kWindowed, kClear);
  CAct& staged = *player.StagedAct();
  CActLayer* logo = staged.layers[0];
  std::weak_ptr<CActLayer> watch = logo->SelfHandle();
  staged.layers.erase(staged.layers.begin());
  // The player takes a share of the layer before the test gives up its own handle in the next
  // line; from then on the deferred entry keeps the layer alive.
  player.DeferLayerDeletion(logo->SelfHandle());
  CActLayer::ResetSelfHandle(logo);
  UpdateActs();
  EXPECT_FALSE(watch.expired()) << "no preparation yet";
  player.PrepareDraw();  // the list no longer holds the layer
  EXPECT_FALSE(watch.expired());
  // The preparation has rebuilt the draw list without the layer, so this update may drop the
  // deferred entry, and the layer dies with it.
  UpdateActs();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(player.DeferredLayerCount(), 0u);
}

TEST(CommandBatchTest, ConsecutiveLinesOfOneBlendShareACallAndTheFirstLineSetsThePass) {
  // The order decides the pass: a negative one is drawn under the layers. The blend decides
  // whether neighbouring lines can share a call.
  auto line = [](std::int32_t blend, std::int32_t order) {
    CommandSprite s;
    s.command.kind = BlitCommand::kLine;
    s.command.blend = blend;
    s.command.order = order;
    return s;
  };
  CommandSprite blit;
  blit.command.order = 3;
  struct Case {
    const char* name;
    std::vector<CommandSprite> sprites;
    // In the row "order -1 then 5" both lines go out in one call in the negative pass, because the
    // first line of a batch decides for all of it. A blit ends the run even when the lines around
    // it have the same blend.
    std::vector<std::pair<std::size_t, bool>> batches;  // size, negative pass
  } cases[] = {
      {"three of blend 1, one of blend 2", {line(1, 0), line(1, 0), line(1, 0), line(2, 0)}, {{3, false}, {1, false}}},
      {"order -1 then 5", {line(1, -1), line(1, 5)}, {{2, true}}},
      {"a blit splits a run", {line(1, 0), blit, line(1, 0)}, {{1, false}, {1, false}, {1, false}}},
      {"blits are single", {blit, blit}, {{1, false}, {1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto batches = SplitCommandBatches(c.sprites);
    ASSERT_EQ(batches.size(), c.batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
      EXPECT_EQ(batches[i].count, c.batches[i].first);
      EXPECT_EQ(batches[i].firstNegative, c.batches[i].second);
    }
  }
}

TEST_F(ActPlayerTest, BlitSpritesTakeTheirAlphaAndScale) {
  BootTitle();
  CActPlayer& player = *RunningActs()[0]->player;
  CActResource2D* image = dynamic_cast<CActResource2D*>(player.StagedAct()->resources[0]);
  ASSERT_NE(image, nullptr);
  struct Case {
    float alpha;
    std::int32_t srcWidth, dstWidth;
    D3DCOLOR color;
    float right;
  } cases[] = {{0.5f, 64, 64, 0x7FFFFFFF, 64}, {1.0f, 64, 128, 0xFFFFFFFF, 128}, {0.0f, 0, 50, 0x00FFFFFF, 0}};
  for (const Case& c : cases) {
    BlitCommand b;
    b.alpha = c.alpha;
    b.srcWidth = c.srcWidth, b.dstWidth = c.dstWidth, b.srcHeight = b.dstHeight = 32;
    b.texture = image->texture;
    player.QueueCommand(b);
  }
  player.Update();
  player.PrepareDraw();
  auto sprites = player.CommandSprites();
  ASSERT_EQ(sprites.size(), 5u) << "the script's two and these three";
  // The script's blit and line come first in the list; without them, sprite i belongs to case i.
  sprites.erase(sprites.begin(), sprites.begin() + 2);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sprites[i].sprite.vertices[0].color, cases[i].color) << i;
    EXPECT_EQ(sprites[i].sprite.transformed[1].x, cases[i].right) << i;
  }
}

TEST(BlendTableTest, SixModesAndEverythingElseIsNormal) {
  // The rows for 7 and -1 lie outside the table and expect the states of mode 0, where the source
  // replaces the destination. Mode 3 subtracts the source, scaled by its alpha, from the
  // destination.
  struct Case {
    std::int32_t mode;
    BlendStates states;
  } cases[] = {
      {0, {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO}},
      {1, {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}},
      {2, {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE}},
      {3, {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE}},
      {4, {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR}},
      {5, {D3DBLENDOP_ADD, D3DBLEND_DESTCOLOR, D3DBLEND_ONE}},
      {7, {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO}},
      {-1, {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO}},
  };
  for (const Case& c : cases) {
    const BlendStates s = GetBlendStates(c.mode);
    EXPECT_EQ(s.blendOp, c.states.blendOp) << c.mode;
    EXPECT_EQ(s.srcBlend, c.states.srcBlend) << c.mode;
    EXPECT_EQ(s.destBlend, c.states.destBlend) << c.mode;
  }
  // Sent to the device in the order BLENDOP, SRCBLEND, DESTBLEND.
  QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
  // Recording is on just around the one call, so the three entries checked below come from
  // SetBlendRenderStates alone.
  OrvD3D9RecordStateCalls(true);
  SetBlendRenderStates(3);
  const auto calls = OrvD3D9TakeStateCalls();
  OrvD3D9RecordStateCalls(false);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].state, static_cast<DWORD>(D3DRS_BLENDOP));
  EXPECT_EQ(calls[1].state, static_cast<DWORD>(D3DRS_SRCBLEND));
  EXPECT_EQ(calls[2].state, static_cast<DWORD>(D3DRS_DESTBLEND));
}

TEST_F(ActPlayerTest, TheLayoutsColourVariablesAreClampedThroughTheScript) {
  BootTitle();
  // The local "l" is the layout bound to the logo, so writing the layer's own colorB and reading
  // it back through "l" shows that both names reach one value.
  ASSERT_TRUE(
      Run("local l = ::a2.logo.layout;"
          "l.colorG = 300; g <- l.colorG; l.colorR = -4; r <- l.colorR; l.colorB = 128; b <- l.colorB;"
          "::a2.logo.colorB = 7; alias <- l.colorB; w <- ::a2.logo.width; h <- ::a2.logo.height;"));
  EXPECT_EQ(RootInt("w"), 64) << "a layer with an image layout is as wide as its image";
  EXPECT_EQ(RootInt("h"), 32);
  EXPECT_EQ(RootInt("g"), 255);
  EXPECT_EQ(RootInt("r"), 0);
  EXPECT_EQ(RootInt("b"), 128);
  EXPECT_EQ(RootInt("alias"), 7) << "the layer's alias reaches the bound layout";
}

TEST(SpriteLayoutTest, TheVertexColourClampsAlphaAndTakesTheColours) {
  // The alpha is limited to 0 to 1 before it becomes an integer: 1e30 times 255 would not fit one,
  // and the last row still expects FF. The product is cut, not rounded, so 0.5 gives 7F.
  struct Case {
    float alpha;
    std::int32_t r, g, b;
    D3DCOLOR color;
  } cases[] = {{1.2f, 255, 255, 255, 0xFFFFFFFF},
               {-0.5f, 255, 255, 255, 0x00FFFFFF},
               {0.5f, 255, 255, 255, 0x7FFFFFFF},
               {1.0f, 255, 128, 0, 0xFFFF8000},
               {1e30f, 0, 0, 0, 0xFF000000}};
  for (const Case& c : cases) {
    C2DLayout l;
    l.alpha = c.alpha, l.colorR = c.r, l.colorG = c.g, l.colorB = c.b;
    EXPECT_EQ(l.VertexColor(), c.color) << c.alpha;
  }
}

// A layer over the loaded bitmap, for the layout's own operations.
class SpriteLayoutGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    dir_.Write("quad.bmp", QuadBitmap());
    image_ = new CActResource2D();
    image_->stTextureName = "quad";
    ASSERT_TRUE(image_->LoadTexture(dir_.path().c_str()));
    layer_ = new CActLayer();
    layer_->AssociateResource(image_);
    // A position other than the origin, so that a quad built without the layer's offset would
    // fail; Box takes the 10 and 20 off again.
    layer_->dst_x = 10, layer_->dst_y = 20;
  }
  void TearDown() override {
    // The layer is let go before the image it was associated with.
    CActLayer::ResetSelfHandle(layer_);
    CActResource::ResetSelfHandle(image_);
  }
  // The box of the transformed corners relative to the layer's position.
  static void Box(const C2DLayout& l, float* left, float* top, float* right, float* bottom) {
    *left = *top = 1e9f, *right = *bottom = -1e9f;
    for (const auto& c : l.transformed) {
      *left = std::min(*left, c.x - 10), *right = std::max(*right, c.x - 10);
      *top = std::min(*top, c.y - 20), *bottom = std::max(*bottom, c.y - 20);
    }
  }
  TempDir dir_;
  CActResource2D* image_ = nullptr;
  CActLayer* layer_ = nullptr;
};

TEST_F(SpriteLayoutGlTest, AScriptMadeLayoutCentresOnItsImageAndAFileLayoutKeepsItsPivots) {
  C2DLayout made;
  EXPECT_EQ(made.Attach(layer_), S_OK);
  // The image is 64 by 32, so the centre is (32, 16). Attach works this out only while "centred"
  // is false; a layout with the flag already set keeps its pivot of 0.
  EXPECT_EQ(made.cor_x, 32.0f);
  EXPECT_EQ(made.cos_y, 16.0f);
  C2DLayout read;
  read.centred = true;  // as Read leaves it
  EXPECT_EQ(read.Attach(layer_), S_OK);
  EXPECT_EQ(read.cor_x, 0.0f);
  EXPECT_EQ(C2DLayout().Attach(nullptr), E_FAIL);
}

TEST_F(SpriteLayoutGlTest, ScaleRotationAndPositionShapeTheQuad) {
  struct Case {
    const char* name;
    float scaleX, rollZ;
    bool centre;
    float left, top, right, bottom;
  } cases[] = {
      {"plain", 1, 0, false, 0, 0, 64, 32},
      {"scale x 2 about 0 grows to the right", 2, 0, false, 0, 0, 128, 32},
      {"a quarter turn about the centre", 1, 90, true, 16, -16, 48, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C2DLayout l;
    // Setting the flag beforehand keeps the pivots at 0, so just the rotated case turns about the
    // image's centre.
    l.centred = !c.centre;
    ASSERT_EQ(l.Attach(layer_), S_OK);
    // The quarter turn makes the 64 by 32 quad 32 wide and 64 high about (32, 16): x runs from 32
    // - 16 = 16 to 48, and y from 16 - 32 = -16 to 48.
    l.scale_x = c.scaleX, l.roll_z = c.rollZ;
    ASSERT_EQ(l.Update(), S_OK);
    float left, top, right, bottom;
    Box(l, &left, &top, &right, &bottom);
    EXPECT_NEAR(left, c.left, 1e-3);
    EXPECT_NEAR(top, c.top, 1e-3);
    EXPECT_NEAR(right, c.right, 1e-3);
    EXPECT_NEAR(bottom, c.bottom, 1e-3);
  }
}

TEST_F(SpriteLayoutGlTest, AHiddenLayerOrANewTextureLeavesTheSpriteAsItWas) {
  C2DLayout l;
  ASSERT_EQ(l.Attach(layer_), S_OK);
  ASSERT_EQ(l.Update(), S_OK);
  const float right = l.transformed[1].x;
  layer_->visible = false;
  l.scale_x = 3;
  // A hidden layer counts as success, but the scale of 3 is not worked into the corners, as the
  // unchanged right edge shows.
  EXPECT_EQ(l.Update(), S_OK);
  EXPECT_EQ(l.Draw(0, 0), S_OK);
  EXPECT_EQ(l.transformed[1].x, right);
  layer_->visible = true;
  // The resource's texture reloaded under another handle: no draw until the next update.
  dir_.Write("quad2.bmp", QuadBitmap());
  // Another file name makes the resource load a second texture under a new handle, while the
  // sprite was built for the old one.
  image_->stTextureName = "quad2";
  ASSERT_TRUE(image_->LoadTexture(dir_.path().c_str()));
  QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
  // The sprite must match the resource's current texture, so Draw refuses until Update has rebuilt
  // it for the new handle.
  EXPECT_EQ(l.Draw(0, 0), E_FAIL);
  EXPECT_EQ(l.Update(), S_OK);
  EXPECT_EQ(l.Draw(0, 0), S_OK);
  // Without a texture neither updates nor draws.
  image_->Release();
  EXPECT_EQ(l.Update(), E_FAIL);
  EXPECT_EQ(l.Draw(0, 0), E_FAIL);
}

// The demo ships the title Act its writer makes (regenerate with demo_title_writer).
TEST(DemoTitleActTest, TheShippedFilesAreTheWritersOutput) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string, which shows as a mismatch with the writer's output.
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(ORV_DEMO_SOURCE_DIR) + "/00/data/act/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read("title.act"), Bytes(DemoTitleAct()));
  EXPECT_EQ(read("logo.png"), DemoLogoPng());
}

}  // namespace

// The environment must be registered before the tests run. GoogleTest takes ownership of it, so it
// is made with new and not deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);
  return RUN_ALL_TESTS();
}

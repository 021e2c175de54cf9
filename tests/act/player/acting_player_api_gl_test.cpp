// The ActingPlayer script API on a headless device: layer IDs, order, swaps and deletion of the
// staged copy; blit queuing; script-made resources and snapshots (back buffer and layer, across a
// device reset, and their restore registrations); file search; pixel shaders in the render;
// suspension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "act/doc/act_render_target.h"
#include "act/layout/sprite_layout.h"
#include "act/player/act_manager.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "platform/hooks/d3d9.h"
#include "platform/hooks/user.h"
#include "support/act_scene_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace act_fixture;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
const ActScreen kScreen{1280, 720, kHeight, 720};

// One device and one renderer serve the whole process, created before the first test and released
// after the last. Whatever a test leaves registered or drawn there is seen by the next one, which
// is why the listener tests count against a starting value or take the renderer out of the list.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The hooks are reset before the device is created, so that the device comes up on their
    // initial state.
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, kWidth, kHeight));
    ASSERT_TRUE(g_Renderer.Init());
  }
  void TearDown() override {
    // The renderer goes first: it leaves the listener list and gives up its surfaces while the
    // device they were made on still exists. Releasing the device has to stay last.
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

// Drops the alpha byte, so a block painted with 0xFFC04020 compares equal to 0xC04020 whatever
// alpha the target holds.
std::uint32_t Rgb(std::uint32_t argb) { return argb & 0xFFFFFF; }

// The back buffer as the draws left it.
class Screen {
 public:
  // The pixels are copied once, here, so an object goes on showing the frame it was made after; a
  // test that draws again needs a new one. The check is an EXPECT because gtest's ASSERT macros
  // return from the function and cannot be used in a constructor.
  Screen() {
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels_, &w, &h));
    width_ = static_cast<int>(w);
  }
  // Rows lie one after another from the top: in a frame 1280 wide, (110, 55) is element 55 * 1280
  // + 110 = 70510. Callers keep x and y inside the frame.
  std::uint32_t At(int x, int y) const { return Rgb(pixels_[static_cast<std::size_t>(y) * width_ + x]); }

 private:
  std::vector<std::uint32_t> pixels_;
  int width_ = 0;
};

// A layout of the test's own that measures like a text block and paints its area in one colour.
class BlockLayout : public CActLayerLayout {
 public:
  BlockLayout(std::int32_t width, std::int32_t height, D3DCOLOR color)
      : width_(width), height_(height), color_(color) {}
  // Neither writing nor reading is supported, so this layout can only be put on a layer made at
  // run time, never into an Act file.
  bool Write(ByteWriter&) override { return false; }
  bool Read(BoundedReader&, std::uint32_t) override { return false; }
  NamespaceProperty::IPropertyBinder* GetBinder() const override { return nullptr; }
  // The copy carries size and colour but no layer; it has to be attached before it can draw.
  CActLayerLayout* Clone() const override { return new BlockLayout(width_, height_, color_); }
  HRESULT Attach(CActLayer* layer) override {
    layer_ = layer;
    return S_OK;
  }
  HRESULT Update() override { return S_OK; }
  // Needs Attach first, since the position comes from the layer. A Clear limited to one rectangle
  // paints the plain colour without texture, shader or blending. Drawn at (0, 0) for a layer at
  // (300, 200) with a 120 x 52 block, the rectangle runs from (300, 200) to (420, 252).
  HRESULT Draw(float x, float y) override {
    const LONG left = static_cast<LONG>(x + layer_->dst_x), top = static_cast<LONG>(y + layer_->dst_y);
    const D3DRECT rect{left, top, left + width_, top + height_};
    return g_GraphicsDevice.GetDevice()->Clear(1, &rect, D3DCLEAR_TARGET, color_, 1.0f, 0);
  }
  HRESULT BindScript(CActLayer*) override { return S_OK; }
  // The size a layer snapshot gets for its target. The snapshot test sets it against an image
  // layout, whose snapshot comes out 0 x 0.
  void SnapshotSize(std::int32_t* width, std::int32_t* height) const override {
    *width = width_;
    *height = height_;
  }

 private:
  std::int32_t width_, height_;
  D3DCOLOR color_;
  // Set by Attach and not owned.
  CActLayer* layer_ = nullptr;
};

// Built from the iterator range, so zero bytes inside the file data are kept.
std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// An Act "api" over the quad bitmap: layers 1 (root at 100, 50), 4 (root) with child 2, and 2's
// child 3, in the file order 1, 4, 2, 3.
ActFixture ApiAct() {
  ActFixture act;
  act.record = ActRecord().Set("stName", std::string("api"));
  act.resources.push_back(QuadImage(1, "img", "data/act/quad"));
  // The second argument is the parent's ID, -1 for a root. The IDs deliberately differ from the
  // positions: indices 0, 1, 2, 3 hold the layers 1, 4, 2, 3, so a call that mixes up index and ID
  // gives a visibly wrong result.
  act.layers.push_back(SpriteLayer(1, -1, "logo", 100, 50));
  act.layers.push_back(SpriteLayer(4, -1, "top", 400, 50));
  act.layers.push_back(SpriteLayer(2, 4, "mid", 0, 40));
  act.layers.push_back(SpriteLayer(3, 2, "leaf", 0, 40));
  return act;
}

// Each test gets its own folder, its own script VM and a freshly written "api" Act. A test that
// needs another Act overwrites the file before it calls Stage.
class ActingPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    // The scripts name their files relative to the working directory, so the test runs inside its
    // temporary folder. TearDown goes back to the old directory before dir_ is destroyed.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    dir_.Write("data/act/quad.bmp", QuadBitmap());
    dir_.Write("data/act/api.act", Bytes(WriteAct(ApiAct())));
    vm_ = CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    RegisterActScriptApi(vm_);
  }
  void TearDown() override {
    // The Acts go while the VM their scripts ran in is still open.
    ReleaseAllActs();
    CloseScriptVM();
    std::filesystem::current_path(previous_);
  }

  // Compiles and calls the source with the root table as its "this". A slot made with "<-"
  // therefore lands in the root table, where Int and Text and later Run calls find it, while a
  // "local" ends with the call. False means a compile error or an uncaught script error; the guard
  // restores the VM stack on every way out.
  bool Run(const std::string& source) {
    Sqrat::StackGuard guard(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()), "test", SQTrue)))
      return false;
    sq_pushroottable(vm_);
    return SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQTrue));
  }
  // Reads a root slot as a number, with booleans as 1 and 0.
  SQInteger Int(const char* name) {
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, name, -1);
    // Stays as the answer when the slot is missing or holds no number, so that a script which
    // never set it cannot pass for the 0 or -1 many checks expect.
    SQInteger value = -12345;
    if (SQ_SUCCEEDED(sq_get(vm_, -2))) {
      SQBool b = SQFalse;
      if (sq_gettype(vm_, -1) == OT_BOOL && SQ_SUCCEEDED(sq_getbool(vm_, -1, &b))) return b ? 1 : 0;
      sq_getinteger(vm_, -1, &value);
    }
    return value;
  }
  std::string Text(const char* name) {
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, name, -1);
    const SQChar* text = nullptr;
    // The characters belong to the VM. The returned std::string is built from them before the
    // guard's destructor pops the value.
    if (SQ_SUCCEEDED(sq_get(vm_, -2)) && SQ_SUCCEEDED(sq_getstring(vm_, -1, &text))) return text;
    return "<none>";
  }

  // Creates and stages the "api" Act; p is its player in the script.
  CActPlayer& Stage() {
    EXPECT_TRUE(Run("CreateAct(\"data/act/api.act\"); p <- ::api.pl; p.BeginStage(0);"));
    // The Act just created is the last one in the list. The reference holds only as long as that
    // Act runs.
    return *RunningActs().back()->player;
  }
  // The IDs in the staged copy's own list order, which is what the swap, insert and delete tests
  // compare.
  std::vector<std::int32_t> LayerIDs(const CActPlayer& player) {
    std::vector<std::int32_t> ids;
    for (const CActLayer* l : player.StagedAct()->layers) ids.push_back(l->layerID);
    return ids;
  }

  // Clears in a scene of its own and then lets the Acts draw over it, so a pixel no layer or blit
  // covers keeps the clear colour. A failed ASSERT in here leaves only this helper; the calling
  // test goes on.
  void Frame(std::uint32_t clear) {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
    device->EndScene();
    ASSERT_TRUE(DrawActs(kScreen));
  }

  TempDir dir_;
  std::filesystem::path previous_;
  HSQUIRRELVM vm_ = nullptr;
};

// The file's largest ID is 4, so the first new layer gets 5 and the second 6. With true the layer
// goes to the front of the list, at index 0; with false it goes to the end, index 5 of six layers.
TEST_F(ActingPlayerTest, NewLayersTakeTheNextIDAndTheirPlace) {
  ASSERT_TRUE(Run("CreateAct(\"data/act/api.act\"); idle <- ::api.pl.GetLayerOrder(null);"));
  EXPECT_EQ(Int("idle"), 0) << "not staging: 0, not -1";
  CActPlayer& player = *RunningActs().back()->player;
  ASSERT_TRUE(
      Run("p <- ::api.pl; p.BeginStage(0);"
          "local a = p.CreateLayer2D(\"a\", true); id <- a.layerID; at <- p.GetLayerOrder(a);"
          "local b = p.CreateLayer2D(\"b\", false); idB <- b.layerID; atB <- p.GetLayerOrder(b);"
          "named <- ::api.b.layerID;"
          "absent <- p.GetLayerOrder(null); notLayer <- p.GetLayerOrder(p);"));
  EXPECT_EQ(Int("id"), 5);
  EXPECT_EQ(Int("at"), 0);
  EXPECT_EQ(Int("idB"), 6);
  EXPECT_EQ(Int("atB"), 5);
  EXPECT_EQ(Int("named"), 6) << "bound into the Act table under its name";
  EXPECT_EQ(Int("absent"), -1);
  EXPECT_EQ(Int("notLayer"), -1) << "an instance of another class is no layer";
  EXPECT_EQ(LayerIDs(player), (std::vector<std::int32_t>{5, 1, 4, 2, 3, 6}));
  // The new layer shows frame 0 only, through an image layout.
  const CActLayer* a = player.StagedAct()->layers[0];
  ASSERT_EQ(a->keys.size(), 1u);
  EXPECT_EQ(a->keys[0]->beginFrame, 0);
  EXPECT_EQ(a->keys[0]->activeLength, 1);
  EXPECT_NE(dynamic_cast<C2DLayout*>(a->keys[0]->layout), nullptr);

  // An Act without layers starts at 1.
  ActFixture empty;
  empty.record = ActRecord().Set("stName", std::string("empty"));
  dir_.Write("data/act/empty.act", Bytes(WriteAct(empty)));
  ASSERT_TRUE(
      Run("CreateAct(\"data/act/empty.act\"); ::empty.pl.BeginStage(0);"
          "first <- ::empty.pl.CreateLayer2D(\"x\", true).layerID;"));
  EXPECT_EQ(Int("first"), 1);

  // No room above the largest ID: image and text layers alike start at 1 again.
  ActFixture full;
  full.record = ActRecord().Set("stName", std::string("full"));
  // One above INT32_MAX would overflow, so numbering falls back to 1. The image layer taking 1
  // does not change the largest ID, so the text layer gets 1 as well and the two share it.
  full.layers.push_back(SpriteLayer(INT32_MAX, -1, "last", 0, 0));
  dir_.Write("data/act/full.act", Bytes(WriteAct(full)));
  ASSERT_TRUE(
      Run("CreateAct(\"data/act/full.act\"); local p = ::full.pl; p.BeginStage(0);"
          "image <- p.CreateLayer2D(\"i\", true).layerID; text <- p.CreateLayerString(\"t\", false).layerID;"));
  EXPECT_EQ(Int("image"), 1);
  EXPECT_EQ(Int("text"), 1);
}

// The arguments are list indices, not IDs. Refused are equal indices, a negative one, one past the
// end (4 with four layers), and a pair where one layer is an ancestor of the other, whichever of
// the two comes first.
TEST_F(ActingPlayerTest, SwapsRefuseBadIndicesAndAncestorsAndMoveWholeSubtrees) {
  CActPlayer& player = Stage();
  ASSERT_EQ(LayerIDs(player), (std::vector<std::int32_t>{1, 4, 2, 3}));
  struct Case {
    const char* call;
    bool result;
  } refusals[] = {
      {"p.SwapLayer(0, 0)", false}, {"p.SwapLayer(-1, 2)", false},
      {"p.SwapLayer(0, 4)", false}, {"p.SwapLayer(1, 2)", false},  // 4 is the parent of 2
      {"p.SwapLayer(3, 1)", false},                                // 4 is an ancestor of 3
  };
  for (const Case& c : refusals) {
    ASSERT_TRUE(Run(std::string("r <- ") + c.call + ";")) << c.call;
    EXPECT_EQ(Int("r"), c.result ? 1 : 0) << c.call;
  }
  EXPECT_EQ(LayerIDs(player), (std::vector<std::int32_t>{1, 4, 2, 3}));
  // Index 0 is layer 1 and index 1 is layer 4, which brings its descendants 2 and 3 along: 1, 4,
  // 2, 3 becomes 4, 2, 3, 1.
  ASSERT_TRUE(Run("r <- p.SwapLayer(0, 1);"));
  EXPECT_EQ(Int("r"), 1);
  EXPECT_EQ(LayerIDs(player), (std::vector<std::int32_t>{4, 2, 3, 1})) << "the subtree follows its root";
}

// Deleting layer 4 also removes 2 and 3, and templateLayerID, which named it, falls back to -1.
// The script variable "kept" still holds an instance afterwards: reading a field through it gives
// null, and passing it to a player method has no effect.
TEST_F(ActingPlayerTest, DeletingALayerTakesItsSubtreeAndClearsTheTemplate) {
  CActPlayer& player = Stage();
  Frame(0xFF000000);
  ASSERT_TRUE(Run("kept <- ::api.top; p.templateLayerID = 4; p.DeleteLayer(::api.top); t <- p.templateLayerID;"));
  EXPECT_EQ(Int("t"), -1);
  EXPECT_EQ(LayerIDs(player), (std::vector<std::int32_t>{1}));
  // The script's instance of the deleted layer reaches nothing any more.
  ASSERT_TRUE(
      Run("stale <- typeof ::kept.layerID;"
          "gone <- p.GetLayerOrder(::kept); p.DeleteLayer(::kept); p.DeleteLayer(p);"));
  EXPECT_EQ(Text("stale"), "null");
  EXPECT_EQ(Int("gone"), -1);
  EXPECT_EQ(LayerIDs(player), (std::vector<std::int32_t>{1}));
  // Not staging: nothing happens.
  ASSERT_TRUE(Run("p.EndStage(); p.DeleteLayer(::api.logo);"));
  EXPECT_EQ(player.StagedAct()->layers.size(), 1u);
}

TEST_F(ActingPlayerTest, ADeletedLayerOutlivesTheNextPreparationOnly) {
  CActPlayer& player = Stage();
  Frame(0xFF000000);  // the draw side now lists the logo
  // A weak pointer, so that watching the layer does not keep it alive.
  std::weak_ptr<CActLayer> watch = player.StagedAct()->layers[0]->SelfHandle();
  ASSERT_TRUE(Run("p.DeleteLayer(::api.logo);"));
  EXPECT_FALSE(watch.expired());
  UpdateActs();
  EXPECT_FALSE(watch.expired()) << "no preparation since the deletion";
  // Preparing replaces the list the draw side holds, but frees nothing itself. The layer goes in
  // the first update that follows a preparation made after the deletion, so both steps are needed
  // and in this order.
  player.PrepareDraw();
  EXPECT_FALSE(watch.expired());
  UpdateActs();
  EXPECT_TRUE(watch.expired());
}

TEST_F(ActingPlayerTest, ALayerScriptMayDeleteItsOwnAncestor) {
  ActFixture act = ApiAct();
  // The script sits on the layer "leaf" and deletes "top", its grandparent, so the layer whose
  // code is running is removed with the subtree. The assignment after the call shows whether the
  // function could go on.
  act.layers[3].script = SourceScript("function Update() { ::api.pl.DeleteLayer(::api.top); ::after <- 1; }");
  dir_.Write("data/act/api.act", Bytes(WriteAct(act)));
  CActPlayer& player = Stage();
  std::weak_ptr<CActLayer> leaf = player.StagedAct()->layers[3]->SelfHandle();
  UpdateActs();
  EXPECT_EQ(Int("after"), 1) << "the script ran to its end";
  EXPECT_EQ(LayerIDs(player), (std::vector<std::int32_t>{1}));
  EXPECT_FALSE(leaf.expired()) << "the running layer waits for the draw side with its ancestor";
  player.PrepareDraw();
  UpdateActs();
  EXPECT_TRUE(leaf.expired());
}

// The calls return 0 whether or not something was queued, so only the number of prepared sprites
// tells a refused blit from an accepted one. Alpha 1.5 becomes 1 and -2.0 becomes 0.
TEST_F(ActingPlayerTest, BlitsClampTheirAlphaAndAWrongResourceQueuesNothing) {
  CActPlayer& player = Stage();
  ASSERT_TRUE(
      Run("local img = ::api.resource.img;"
          "a <- p.BitBlt(0, 0, 8, 8, img, 0, 0, 1, 1.5);"
          "p.BitBlt(0, 0, 8, 8, img, 0, 0, 2, -2.0);"
          "b <- p.BitBlt(0, 0, 8, 8, ::api.logo, 0, 0, 1, 1.0);"
          "c <- p.BitBlt(0, 0, 8, 8, null, 0, 0, 1, 1.0);"
          "p.SetBlend(3, 0.25); p.BitBltPS(1, 2, 8, 8, img, 0, 0, 7);"
          "d <- p.BitBltPS(1, 2, 8, 8, 5, 0, 0, 7);"));
  EXPECT_EQ(Int("a"), 0);
  EXPECT_EQ(Int("b"), 0);
  EXPECT_EQ(Int("c"), 0);
  EXPECT_EQ(Int("d"), 0);
  // Queued commands are looked at only after an update and then a preparation, the same two steps
  // a normal frame takes.
  player.Update();
  player.PrepareDraw();
  const auto sprites = player.CommandSprites();
  ASSERT_EQ(sprites.size(), 3u) << "the layer, null and integer resources queued nothing";
  EXPECT_EQ(sprites[0].command.alpha, 1.0f);
  EXPECT_EQ(sprites[1].command.alpha, 0.0f);
  EXPECT_EQ(sprites[1].command.blend, 2);
  // BitBltPS takes its alpha, 0.25, from SetBlend but not the mode: 3 was set and 1 is stored.
  // Index 7 is kept as given although the script created no shader.
  EXPECT_EQ(sprites[2].command.blend, 1) << "a shader blit blends by alpha";
  EXPECT_EQ(sprites[2].command.alpha, 0.25f);
  EXPECT_EQ(sprites[2].command.pixelShader, 7);
}

// A stretched blit and a line take the player's blend state and order when they are queued.
TEST_F(ActingPlayerTest, StretchBltsAndLinesTakeTheBlendStateWhenQueued) {
  CActPlayer& player = Stage();
  // Each command keeps the state of the moment it was queued: the later SetBlend(4, 0.5) and
  // SetBltOrder(2) leave the blit at mode 2, alpha 1 and order -3. SetBltOrder returns the order
  // it replaces, 0 at first.
  ASSERT_TRUE(
      Run("p.SetBlend(2, 1.5); old <- p.SetBltOrder(-3);"
          "p.StretchBlt(10, 20, 128, 16, ::api.resource.img, 4, 8, 32, 0);"
          "p.SetBlend(4, 0.5); p.SetBltOrder(2);"
          "p.DrawLine(1.5, 2.0, 30.0, 40.0, 0x80FF0000);"));
  EXPECT_EQ(Int("old"), 0);
  player.Update();
  player.PrepareDraw();
  const auto sprites = player.CommandSprites();
  // The blit is first both by the time it was queued and by its order, -3 against 2, so the
  // indices below do not depend on which of the two decides.
  ASSERT_EQ(sprites.size(), 2u);
  const BlitCommand& blit = sprites[0].command;
  EXPECT_EQ(blit.kind, BlitCommand::kBlit);
  EXPECT_EQ(blit.blend, 2);
  EXPECT_EQ(blit.alpha, 1.0f) << "the blend value is clamped";
  EXPECT_EQ(blit.order, -3);
  EXPECT_EQ(blit.x, 10.0f);
  EXPECT_EQ(blit.y, 20.0f);
  EXPECT_EQ(blit.srcX, 4);
  EXPECT_EQ(blit.srcY, 8);
  EXPECT_EQ(blit.srcWidth, 32);
  // A source height of 0 is stored as it was passed.
  EXPECT_EQ(blit.srcHeight, 0);
  EXPECT_EQ(blit.dstWidth, 128);
  EXPECT_EQ(blit.dstHeight, 16);
  EXPECT_EQ(blit.pixelShader, -1);
  const BlitCommand& line = sprites[1].command;
  EXPECT_EQ(line.kind, BlitCommand::kLine);
  EXPECT_EQ(line.blend, 4);
  EXPECT_EQ(line.order, 2);
  EXPECT_EQ(line.x, 1.5f);
  EXPECT_EQ(line.endY, 40.0f);
  EXPECT_EQ(line.color, 0x80FF0000u);
}

// The Act's settings read and write the staged copy, and nothing while no stage runs.
TEST_F(ActingPlayerTest, TheActVariablesReachOnlyTheStagedCopy) {
  // Before BeginStage a read gives null and a write is dropped without a script error. After it
  // the same names reach the copy, so marginLeft reads 9 there while the loaded Act keeps its 128.
  ASSERT_TRUE(
      Run("CreateAct(\"data/act/api.act\"); p <- ::api.pl;"
          "idle <- typeof p.marginLeft; p.marginLeft = 7; p.stName = \"x\";"
          "p.BeginStage(0); p.marginLeft = 9; p.offsetX = 12.5; p.visible = false; p.stName = \"renamed\";"
          "margin <- p.marginLeft; name <- p.stName; tmpl <- p.templateLayerID;"));
  CActPlayer& player = *RunningActs().back()->player;
  EXPECT_EQ(Text("idle"), "null");
  EXPECT_EQ(Int("margin"), 9);
  EXPECT_EQ(Text("name"), "renamed");
  EXPECT_EQ(Int("tmpl"), -1);
  EXPECT_EQ(player.StagedAct()->offsetX, 12.5f);
  EXPECT_FALSE(player.StagedAct()->visible);
  EXPECT_EQ(player.LoadedAct()->marginLeft, 128) << "neither the idle write nor the stage reached the loaded Act";
  EXPECT_EQ(player.LoadedAct()->stName, "api");
  // Once staging has been set to false, the stage can be begun again on the same player.
  ASSERT_TRUE(
      Run("p.staging = false; active <- p.IsActive(); again <- p.BeginStage(0);"
          "p.EndStage(); ended <- typeof p.offsetX;"));
  EXPECT_EQ(Int("active"), 0) << "writing false to staging ends the stage";
  EXPECT_EQ(Int("again"), 0);
  EXPECT_EQ(Text("ended"), "null");
}

TEST_F(ActingPlayerTest, ScriptMadeImagesAreNamedNumberedAndRemovable) {
  CActPlayer& player = Stage();
  // Counted after staging, so the hTargetColor0 picture is already included.
  const std::size_t before = player.StagedAct()->resources.size();
  // An empty name and a file that does not exist both return an instance, not null, so a script
  // has to read a field to notice the failure. Neither adds a resource or uses up a number: the
  // count grows by one, for the image that loads.
  ASSERT_TRUE(
      Run("none <- p.CreateResource2D(\"\"); kind <- typeof none;"
          "missing <- typeof p.CreateResource2D(\"data/act/nothing\");"
          "img <- p.CreateResource2D(\"data/act/quad\"); id <- img.resourceID; name <- img.stName;"
          "w <- img.image_width; bound <- ::api.resource[name].resourceID;"));
  EXPECT_EQ(Text("kind"), "instance") << "an instance without an object";
  EXPECT_EQ(Text("missing"), "instance");
  EXPECT_EQ(Int("id"), 0x10000) << "after hTargetColor0's 0xFFFF";
  EXPECT_EQ(Text("name").rfind("res", 0), 0u) << Text("name");
  EXPECT_EQ(Int("w"), 64);
  EXPECT_EQ(Int("bound"), 0x10000);
  ASSERT_EQ(player.StagedAct()->resources.size(), before + 1);
  ASSERT_TRUE(Run("noneID <- typeof ::none.resourceID;"));
  EXPECT_EQ(Text("noneID"), "null") << "it has no object to read";
  // The image is put on the logo first, so the deletion has to clear a layer's pointer too.
  // Passing the player where a resource belongs is ignored.
  ASSERT_TRUE(Run("::api.logo.AssociateResource(img); p.DeleteResource(img); p.DeleteResource(p);"));
  EXPECT_EQ(player.StagedAct()->resources.size(), before);
  EXPECT_EQ(player.StagedAct()->layers[0]->resource, nullptr) << "a layer showing it lets go";
  ASSERT_TRUE(Run("imgID <- typeof ::img.resourceID;"));
  EXPECT_EQ(Text("imgID"), "null") << "the deleted resource's instance reaches nothing";
}

TEST_F(ActingPlayerTest, FileSearchHandsOutIdsAndStaysBelowTheGameFolder) {
  dir_.Write("saves/a.dat", "a");
  dir_.Write("saves/b.dat", "b");
  dir_.Write("saves/c.txt", "c");
  Stage();
  // Two searches are open at once and keep separate positions: closing the first leaves the second
  // able to move on to b.dat. The upper-case pattern with a backslash finds the same files.
  // Backslashes are escaped twice here, once for C++ and once for the script.
  ASSERT_TRUE(
      Run("one <- p.FindFirstFile(\"saves/*.dat\"); two <- p.FindFirstFile(\"SAVES\\\\*.DAT\");"
          "first <- p.GetFindFileName(1); closed <- p.FindClose(1); next1 <- p.FindNextFile(1);"
          "name1 <- p.GetFindFileName(1); next2 <- p.FindNextFile(2); second <- p.GetFindFileName(2);"
          "end2 <- p.FindNextFile(2); again <- p.FindClose(1);"
          "none <- p.FindFirstFile(\"saves/*.bin\");"
          "absolute <- p.FindFirstFile(\"" +
          (dir_.path() / "saves" / "*").string() +
          "\");"
          "up <- p.FindFirstFile(\"saves/../saves/*\"); drive <- p.FindFirstFile(\"c:\\\\saves\\\\*\");"
          "three <- p.FindFirstFile(\"saves/c.*\");"));
  EXPECT_EQ(Int("one"), 1);
  EXPECT_EQ(Int("two"), 2);
  EXPECT_EQ(Text("first"), "a.dat");
  EXPECT_EQ(Int("closed"), 1);
  EXPECT_EQ(Int("next1"), 0);
  EXPECT_EQ(Text("name1"), "<none>") << "null for a closed search";
  EXPECT_EQ(Int("next2"), 1);
  EXPECT_EQ(Text("second"), "b.dat");
  EXPECT_EQ(Int("end2"), 0);
  EXPECT_EQ(Int("again"), 0);
  // A search that finds nothing or is refused returns 0 and uses up no ID; four of them lie
  // between the second search and the one that gets 3.
  EXPECT_EQ(Int("none"), 0);
  EXPECT_EQ(Int("absolute"), 0);
  EXPECT_EQ(Int("up"), 0);
  EXPECT_EQ(Int("drive"), 0);
  EXPECT_EQ(Int("three"), 3) << "ids are never reused";
}

// SetCurrentPixelShader returns the index it replaces, with -1 for none, or E_FAIL for an index
// outside the list. E_FAIL is a different negative number, so the two can be told apart. A shader
// that fails to compile takes no index: the first good one is still 0.
TEST_F(ActingPlayerTest, PixelShaderIndicesAndTheCurrentShader) {
  CActPlayer& player = Stage();
  ASSERT_TRUE(
      Run("bad <- p.CreatePixelShader(\"ps_1_4\\nbogus r0, t0\\n\"); nothing <- p.CreatePixelShader(null);"
          "unset <- p.SetCurrentPixelShader(-1);"
          "s <- p.CreatePixelShader(\"ps_1_4\\ntexld r0, t0\\nmov r0.rgb, 1-r0\\n\");"
          "prev <- p.SetCurrentPixelShader(s); beyond <- p.SetCurrentPixelShader(1);"
          "rel <- p.ReleasePixelShader(s); relAgain <- p.ReleasePixelShader(s); relBad <- p.ReleasePixelShader(-1);"
          "setReleased <- p.SetCurrentPixelShader(s);"));
  EXPECT_EQ(Int("bad"), -1);
  EXPECT_EQ(Int("nothing"), -1);
  EXPECT_EQ(Int("unset"), static_cast<SQInteger>(E_FAIL));
  EXPECT_EQ(Int("s"), 0);
  EXPECT_EQ(Int("prev"), -1);
  EXPECT_EQ(Int("beyond"), static_cast<SQInteger>(E_FAIL));
  EXPECT_EQ(Int("rel"), 0);
  EXPECT_EQ(Int("relAgain"), static_cast<SQInteger>(E_FAIL));
  EXPECT_EQ(Int("relBad"), static_cast<SQInteger>(E_FAIL));
  EXPECT_EQ(Int("setReleased"), -1) << "releasing the current shader cleared it; a released index may be set";
  // The released index 0 was accepted and is now the current one.
  EXPECT_EQ(player.CurrentPixelShader(), 0);
}

// The shader computes 1 - colour per channel, so red FF0000 becomes 00FFFF and yellow FFFF00
// becomes 0000FF. With the bitmap at (600, 300), the pixels read are its (5, 5) and (55, 25);
// (110, 55) is (10, 5) of the logo at (100, 50).
TEST_F(ActingPlayerTest, AShaderBlitAndTheCurrentShaderChangeThePicture) {
  Stage();
  // An inverting shader on a blit of the bitmap at (600, 300); the layers drawn through the current
  // shader once it is set.
  ASSERT_TRUE(
      Run("s <- p.CreatePixelShader(\"ps_1_4\\ntexld r0, t0\\nmov r0.rgb, 1-r0\\n\");"
          "p.SetBlend(1, 1.0); p.BitBltPS(600, 300, 64, 32, ::api.resource.img, 0, 0, s);"));
  UpdateActs();
  Frame(0xFF000000);
  {
    const Screen screen;
    EXPECT_EQ(screen.At(605, 305), 0x00FFFF) << "red inverted";
    EXPECT_EQ(screen.At(655, 325), 0x0000FF) << "yellow inverted";
    EXPECT_EQ(screen.At(110, 55), kQuadColors[0]) << "the layers draw without it";
  }
  // No update comes between this and the next frame: the current shader takes effect at the draw,
  // and the blit queued earlier is still drawn, inverted once by its own shader.
  ASSERT_TRUE(Run("p.SetCurrentPixelShader(s);"));
  Frame(0xFF000000);
  const Screen screen;
  EXPECT_EQ(screen.At(110, 55), 0x00FFFF) << "the logo through the current shader";
  EXPECT_EQ(screen.At(605, 305), 0x00FFFF);
}

// SetCapture only asks for a copy; the picture is taken during the next frame. The request is good
// for one frame, since the second clear colour does not replace the captured one.
TEST_F(ActingPlayerTest, ABackBufferSnapshotShowsThePreviousFrame) {
  Stage();
  ASSERT_TRUE(
      Run("snap <- p.CreateBackbufferSnap(); w <- snap.image_width; h <- snap.image_height;"
          "snap.SetCapture();"));
  EXPECT_EQ(Int("w"), kWidth);
  EXPECT_EQ(Int("h"), kHeight);
  UpdateActs();
  Frame(0xFF204080);  // captured under the layers: the clear colour
  // The next frame blits the snapshot's top-left corner over a new colour.
  ASSERT_TRUE(Run("p.SetBltOrder(5); p.BitBlt(0, 0, 64, 64, ::snap, 0, 0, 0, 1.0);"));
  UpdateActs();
  Frame(0xFF608020);
  const Screen screen;
  EXPECT_EQ(screen.At(30, 30), 0x204080u) << "the previous frame";
  EXPECT_EQ(screen.At(300, 600), 0x608020u);
}

TEST_F(ActingPlayerTest, ALayerSnapshotHasTheLayoutsSizeAndKeepsItsPictureAcrossAReset) {
  CActPlayer& player = Stage();
  // A layer at (300, 200) under a hidden parent, its block 120 x 52 in one colour.
  CActLayer* block = player.CreateLayer("block", false, new BlockLayout(120, 52, 0xFFC04020));
  ASSERT_NE(block, nullptr);
  block->dst_x = 300, block->dst_y = 200;
  CActLayer* top = player.StagedAct()->layers[1];
  top->visible = false;
  ASSERT_TRUE(CActLayer::SetParent(block, top));
  CActRenderTarget* layerSnap = player.CreateLayerSnap(block);
  ASSERT_NE(layerSnap, nullptr);
  EXPECT_EQ(layerSnap->image_width, 120);
  EXPECT_EQ(layerSnap->image_height, 52);
  EXPECT_EQ(layerSnap->src_width, 120.0f);
  EXPECT_EQ(layerSnap->src_height, 52.0f);
  EXPECT_EQ(layerSnap->stName.rfind("res", 0), 0u);
  EXPECT_EQ(layerSnap->GetSourceName(), "@RenderTarget VRAM");
  EXPECT_FALSE(block->visible == false) << "the layer's own state is put back";
  EXPECT_EQ(block->parent, top);
  // An image layout measures nothing.
  CActRenderTarget* imageSnap = player.CreateLayerSnap(player.StagedAct()->layers[0]);
  ASSERT_NE(imageSnap, nullptr);
  EXPECT_EQ(imageSnap->image_width, 0);
  EXPECT_EQ(imageSnap->src_height, 0.0f);

  // Only the back-buffer snapshot is in capture mode: the layer snapshot's request copies nothing.
  ASSERT_TRUE(Run("back <- p.CreateBackbufferSnap(); back.SetCapture(); ::api.resource[\"" + layerSnap->stName +
                  "\"].SetCapture();"));
  UpdateActs();
  Frame(0xFF2040A0);
  // Clears to black, so any colour found at the two test points comes from the snapshots. They are
  // blitted to (0, 0) and (0, 300).
  auto blitBoth = [&] {
    ASSERT_TRUE(Run("p.SetBltOrder(5); p.BitBlt(0, 0, 100, 40, ::api.resource[\"" + layerSnap->stName +
                    "\"], 0, 0, 0, 1.0); p.BitBlt(0, 300, 100, 40, ::back, 0, 0, 0, 1.0);"));
    UpdateActs();
    Frame(0xFF000000);
  };
  blitBoth();
  {
    const Screen screen;
    EXPECT_EQ(screen.At(50, 20), 0xC04020u) << "the layer's block at the snapshot's origin";
    EXPECT_EQ(screen.At(50, 320), 0x2040A0u) << "the captured frame";
  }
  // The render targets' part of a device reset, as the device runs it for its listeners: every
  // texture object of the targets is released and made again.
  {
    QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
    // Works on a copy, so taking the renderer out does not unregister it from the device.
    std::vector<IRestore*> listeners = g_GraphicsDevice.GetListeners();
    listeners.erase(std::remove(listeners.begin(), listeners.end(), static_cast<IRestore*>(&g_Renderer)),
                    listeners.end());
    ASSERT_EQ(listeners.size(), 3u) << "the two layer snapshots and the back-buffer snapshot";
    // All targets let go before the first is made again, because a Direct3D 9 reset requires every
    // default-pool resource to be released beforehand.
    for (IRestore* l : listeners) l->OnLost();
    for (IRestore* l : listeners) l->OnReset();
  }
  blitBoth();
  const Screen screen;
  EXPECT_EQ(screen.At(50, 20), 0xC04020u) << "restored from its backup";
  EXPECT_NE(screen.At(50, 320), 0x2040A0u) << "a back-buffer snapshot comes back without its picture";
}

TEST_F(ActingPlayerTest, NoRestoreListenerOutlivesTheActsResources) {
  // Every count below is relative to this, as the shared device may already have listeners of its
  // own.
  const std::size_t before = g_GraphicsDevice.GetListeners().size();
  // A render target read from the file, and the snapshots a script makes.
  ActFixture act = ApiAct();
  ResourceFixture target;
  target.classId = kRenderTargetId;
  target.record = ImageRecord(9, "canvas", "").Set("image_width", 32).Set("image_height", 16);
  act.resources.push_back(target);
  dir_.Write("data/act/api.act", Bytes(WriteAct(act)));
  CActPlayer& player = Stage();
  ASSERT_TRUE(
      Run("p.CreateBackbufferSnap(); p.CreateLayerSnap(::api.logo); local s = p.CreateBackbufferSnap();"
          "p.DeleteResource(s); canvasW <- ::api.resource.canvas.image_width;"));
  EXPECT_EQ(Int("canvasW"), 32);
  const CAct* loaded = RunningActs().back()->act.get();
  const auto* canvas = dynamic_cast<const CActRenderTarget*>(loaded->resources[1]);
  ASSERT_NE(canvas, nullptr);
  EXPECT_NE(canvas->texture, 0u) << "made by the loading";
  EXPECT_TRUE(canvas->IsRegisteredForRestore());
  // The file's target counts once although the Act is also staged, so the staged copy of it adds
  // no registration. The third snapshot was deleted in the same script and is gone from the list.
  EXPECT_EQ(g_GraphicsDevice.GetListeners().size(), before + 3) << "the file's target and two snapshots";
  // A second Create on one object keeps one registration.
  auto* twice = new CActRenderTarget();
  twice->Create(4, 4);
  twice->Create(8, 8);
  EXPECT_EQ(g_GraphicsDevice.GetListeners().size(), before + 4);
  // Gives the object up; no delete follows. The count further down shows that its registration
  // went with it.
  CActResource::ResetSelfHandle(twice);
  // One whose texture could not be made still goes without a trace.
  auto* failed = new CActRenderTarget();
  failed->Create(70000, 70000);
  EXPECT_EQ(failed->texture, 0u);
  CActResource::ResetSelfHandle(failed);
  EXPECT_EQ(g_GraphicsDevice.GetListeners().size(), before + 3);
  (void)player;
  ReleaseAllActs();
  EXPECT_EQ(g_GraphicsDevice.GetListeners().size(), before);
}

TEST_F(ActingPlayerTest, SuspendDropsTheImagesAndResumeBringsThemAndThePictureBack) {
  CActPlayer& player = Stage();
  ASSERT_TRUE(
      Run("a <- p.IsActive(); p.BitBlt(0, 0, 8, 8, ::api.resource.img, 0, 0, 1, 1.0); p.Suspend();"
          "s <- p.IsActive();"));
  EXPECT_EQ(Int("a"), 1);
  EXPECT_EQ(Int("s"), 0);
  // The staged copy and its resource objects stay in place through Suspend and Resume, so these
  // pointers are read again after both; only the textures change.
  const CAct& staged = *player.StagedAct();
  const auto* image = dynamic_cast<const CActResource2D*>(staged.resources[0]);
  const auto* picture = dynamic_cast<const CActResource2D*>(staged.resources.back());
  ASSERT_NE(image, nullptr);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->stName, "hTargetColor0");
  EXPECT_EQ(image->texture, 0u);
  EXPECT_NE(picture->texture, 0u) << "the 3D picture is kept";
  // Kept to show that Resume leaves this texture alone and does not make a new one.
  const TextureHandle pictureTexture = picture->texture;
  UpdateActs();
  Frame(0xFF000000);
  EXPECT_EQ(Screen().At(110, 55), 0u) << "a suspended player draws nothing";
  ASSERT_TRUE(Run("p.Resume(); r <- p.IsActive();"));
  EXPECT_EQ(Int("r"), 1);
  EXPECT_NE(image->texture, 0u);
  EXPECT_EQ(picture->texture, pictureTexture);
  UpdateActs();
  Frame(0xFF000000);
  EXPECT_EQ(Screen().At(110, 55), kQuadColors[0]);
}

TEST_F(ActingPlayerTest, SleepToSkipsTheScriptTicksUntilItsTimeAndResumeWakes) {
  // With the virtual clock the sleep passes by calls and not by waiting.
  OrvSetVirtualClockEnabled(true);
  ActFixture act = ApiAct();
  act.script = SourceScript("function Update() { ::ticks++; }");
  dir_.Write("data/act/api.act", Bytes(WriteAct(act)));
  // The slot has to exist before the Act's script runs, as "++" on a missing slot is a script
  // error.
  ASSERT_TRUE(Run("::ticks <- 0;"));
  Stage();
  UpdateActs();
  EXPECT_EQ(Int("ticks"), 1);
  ASSERT_TRUE(Run("p.SleepTo(100); month <- p.month; year <- p.year;"));
  EXPECT_GE(Int("month"), 1);
  EXPECT_LE(Int("month"), 12);
  EXPECT_GE(Int("year"), 2000);
  OrvAdvanceVirtualClock(50);
  UpdateActs();
  EXPECT_EQ(Int("ticks"), 1) << "still asleep";
  // 50 + 51 = 101, just past the 100 asked for, so the next update runs the script again.
  OrvAdvanceVirtualClock(51);
  UpdateActs();
  EXPECT_EQ(Int("ticks"), 2);
  // The sleep would last far beyond this test; no time is advanced before the next update, so the
  // third tick can only come from Resume.
  ASSERT_TRUE(Run("p.SleepTo(100000); p.Suspend(); p.Resume();"));
  UpdateActs();
  EXPECT_EQ(Int("ticks"), 3) << "Resume ends the sleep";
  // The fixture does not reset the clock, so the test switches it back itself.
  OrvSetVirtualClockEnabled(false);
}

}  // namespace

// The environment is added before the tests run, and gtest takes ownership of it, so it is not
// deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);
  return RUN_ALL_TESTS();
}

// Text layers in running Acts on a headless device and the virtual clock: the demo's dialogue Act
// typed out character by character over its scrolling map band, with its wait and its red words
// read back from the frame; text layers made by a script through "CreateLayerString"; and the
// demo's shipped dialogue files against their writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "act/layout/string_layout.h"
#include "act/player/act_manager.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "platform/hooks/d3d9.h"
#include "platform/hooks/user.h"
#include "support/demo_dialogue.h"
#include "support/temp_dir.h"

namespace {

using namespace act_fixture;

class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, 1280, 720));
    ASSERT_TRUE(g_Renderer.Init());
    OrvSetVirtualClockEnabled(true);
  }
  void TearDown() override {
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

const ActScreen kScreen{1280, 720, 720, 720};

class DialogueActTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    dir_.Write("data/act/dialogue.act", Bytes(DemoDialogueAct()));
    dir_.Write("data/act/tiles.chp", Bytes(DemoDialogueChips()));
    dir_.Write("data/act/tiles.png", DemoDialogueTilesPng());
    vm_ = CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    RegisterActScriptApi(vm_);
    ASSERT_TRUE(Run("r <- CreateAct(\"data/act/dialogue.act\");"));
    ASSERT_EQ(Eval("r"), "1");
  }
  void TearDown() override {
    ReleaseAllActs();
    CloseScriptVM();
    std::filesystem::current_path(previous_);
  }
  bool Run(const std::string& source) {
    Sqrat::StackGuard guard(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()), "test", SQTrue)))
      return false;
    sq_pushroottable(vm_);
    return SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQTrue));
  }
  std::string Eval(const std::string& expression) {
    if (!Run("s <- (" + expression + ").tostring();")) return "error";
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, "s", -1);
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_get(vm_, -2)) || SQ_FAILED(sq_getstring(vm_, -1, &s))) return "null";
    return s;
  }
  // One game tick and one drawn frame.
  void Frame() {
    OrvAdvanceVirtualClock(16);
    UpdateActs();
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->EndScene();
    ASSERT_TRUE(DrawActs(kScreen));
  }
  std::vector<std::uint32_t> Pixels() {
    std::vector<std::uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h));
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }
  CStringLayout* Message() {
    CAct* act = RunningActs()[0]->player->StagedAct();
    return act ? dynamic_cast<CStringLayout*>(act->layers[0]->keys[0]->layout) : nullptr;
  }

  TempDir dir_;
  std::filesystem::path previous_;
  HSQUIRRELVM vm_ = nullptr;
};

// Pixels of the rectangle [x0, x1) x [y0, y1) that match the test.
template <class Test>
int Count(const std::vector<std::uint32_t>& f, int x0, int x1, int y0, int y1, Test test) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += test(f[static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)]);
  return n;
}
bool White(std::uint32_t c) { return (c >> 16) > 0xE0 && ((c >> 8) & 0xFF) > 0xE0 && (c & 0xFF) > 0xE0; }
bool Red(std::uint32_t c) { return (c >> 16) > 0xE0 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x60; }
bool Tile(std::uint32_t c) {
  for (std::uint32_t t : kDialogueTileColors) {
    const int dr = static_cast<int>(c >> 16) - static_cast<int>(t >> 16);
    const int dg = static_cast<int>((c >> 8) & 0xFF) - static_cast<int>((t >> 8) & 0xFF);
    const int db = static_cast<int>(c & 0xFF) - static_cast<int>(t & 0xFF);
    if (dr * dr + dg * dg + db * db < 12 * 12) return true;
  }
  return false;
}

TEST_F(DialogueActTest, TheLineIsTypedOutWithItsWaitAndColourOverTheScrollingBand) {
  ASSERT_TRUE(Run("b <- ::dialogue.pl.BeginStage(0);"));
  ASSERT_EQ(Eval("b"), "0");
  CStringLayout* message = Message();
  ASSERT_NE(message, nullptr);
  // Typed out one character at a time: a wait of 50 ms (four 16 ms frames) after each.
  const std::string first = "ようこそ、霧の森へ。";
  int frames = 0;
  std::string shown;
  while (shown != first && frames < 200) {
    Frame();
    ++frames;
    const std::string now = message->GetText();
    if (now != shown) {
      EXPECT_EQ(now.size(), shown.size() + 2) << frames;  // one double-byte character more
      EXPECT_EQ(now.compare(0, shown.size(), shown), 0);
      shown = now;
    }
  }
  EXPECT_EQ(shown, first);
  EXPECT_GE(frames, 9 * 4);
  // Then the sentence's wait holds the rest.
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(message->GetText(), first);
  const auto f = Pixels();
  const int top = kDialogueTextY, bottom = kDialogueTextY + 30;
  const int x = kDialogueTextX;
  EXPECT_GT(Count(f, x, x + 5 * 28, top, bottom, White), 100);
  EXPECT_EQ(Count(f, x, x + 5 * 28, top, bottom, Red), 0);
  EXPECT_GT(Count(f, x + 5 * 28, x + 8 * 28, top, bottom, Red), 100);
  EXPECT_EQ(Count(f, x + 5 * 28, x + 8 * 28, top, bottom, White), 0);
  // Nothing beyond the first sentence yet; the band is all tiles where no text stands.
  EXPECT_EQ(Count(f, x + 10 * 28, 1280, top, bottom, White), 0);
  const int bandBottom = kDialogueBandTop + kDialogueBandHeight;
  EXPECT_EQ(Count(f, 0, 1280, bandBottom - 24, bandBottom, Tile), 1280 * 24);
  // The band has moved two pixels a frame, wrapping after a pair of tiles.
  EXPECT_EQ(Eval("::dialogue.ground.dst_x"), std::to_string(-((RunningActs()[0]->player->GetCurrentFrame() * 2) % 64)));
  // After the wait the rest follows, through the second wait and the newline.
  for (int i = 0; i < 200; ++i) Frame();
  EXPECT_EQ(message->GetText(), "ようこそ、霧の森へ。この先は道が細くなります。\nどうか、足元にお気をつけて。");
  EXPECT_GT(message->GetTextAreaHeight(), 2 * 28);
}

TEST_F(DialogueActTest, ScriptMadeTextLayers) {
  // Not staging: an instance without a layer.
  EXPECT_EQ(Eval("typeof ::dialogue.pl.CreateLayerString(\"early\", true)"), "instance");
  ASSERT_TRUE(Run("::dialogue.pl.BeginStage(0);"));
  ASSERT_TRUE(
      Run("note <- ::dialogue.pl.CreateLayerString(\"note\", true);"
          "back <- ::dialogue.pl.CreateLayerString(\"back\", false);"));
  CAct* act = RunningActs()[0]->player->StagedAct();
  ASSERT_EQ(act->layers.size(), 4u);
  EXPECT_EQ(act->layers[0]->stName, "note");  // in front
  EXPECT_EQ(act->layers[0]->layerID, 3);
  EXPECT_EQ(act->layers[3]->stName, "back");  // behind
  EXPECT_EQ(act->layers[3]->layerID, 4);
  ASSERT_NE(dynamic_cast<CStringLayout*>(act->layers[0]->keys[0]->layout), nullptr);
  // Bound into the Act table with its layout, and the returned instance is the same layer.
  EXPECT_EQ(Eval("::dialogue.note.layout.PushBack(\"AB\")"), "true");
  EXPECT_EQ(Eval("note.stName"), "note");
  EXPECT_EQ(Eval("::dialogue.note.layout.queueCount"), "2");
  // Drawn while the player stands on frame 0, the one frame its key covers.
  ASSERT_TRUE(Run("::dialogue.pl.SetCurrentFrame(0);"));
  OrvAdvanceVirtualClock(16);
  ASSERT_TRUE(DrawActs(kScreen));
  EXPECT_EQ(Eval("::dialogue.note.layout.stText"), "AB");
}

// The demo ships the dialogue Act its writer makes (regenerate with demo_dialogue_writer).
TEST(DemoDialogueActTest, TheShippedFilesAreTheWritersOutput) {
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(ORV_DEMO_SOURCE_DIR) + "/00/data/act/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read("dialogue.act"), Bytes(DemoDialogueAct()));
  EXPECT_EQ(read("tiles.chp"), Bytes(DemoDialogueChips()));
  EXPECT_EQ(read("tiles.png"), DemoDialogueTilesPng());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);
  return RUN_ALL_TESTS();
}

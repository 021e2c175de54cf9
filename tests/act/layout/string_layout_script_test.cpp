// The script class "CStringLayout" over a layout attached to a layer and drawn on a headless device:
// the clamping accessors, the read-only state, the methods and their refusals, and the layer's
// "layout" slot and aliases after BindScript.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "act/doc/act_layer.h"
#include "act/layout/string_layout.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "platform/hooks/d3d9.h"
#include "platform/hooks/user.h"

namespace {

// One 64 by 64 device serves every test of the program. The virtual clock is turned on here so
// that time moves by the steps the tests ask for and not by the speed of the machine.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, 64, 64));
    ASSERT_TRUE(g_Renderer.Init());
    OrvSetVirtualClockEnabled(true);
  }
  void TearDown() override {
    // The renderer leaves the device's restore list and gives up its surfaces while the device
    // still exists; the device goes last.
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

// Two layouts share one layer, and the scripts reach them as the root slots "t" (layout_) and "u"
// (other_).
class StringLayoutScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = new CActLayer();
    ASSERT_EQ(layout_.Attach(layer_), S_OK);
    ASSERT_EQ(other_.Attach(layer_), S_OK);
    vm_ = CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    ASSERT_EQ(CStringLayout::RegisterScriptClass(vm_), S_OK);
    Put("t", &layout_);
    Put("u", &other_);
  }
  // The VM closes first because its instances refer to layout_ and other_, which are members and
  // so live until after TearDown. The layer is let go through its self handle, not with delete.
  void TearDown() override {
    CloseScriptVM();
    CActLayer::ResetSelfHandle(layer_);
  }
  // The newslot call takes the name and the instance off the stack and writes into the root table
  // at -3; the guard drops the table itself. The instance refers to the caller's object, which is
  // how tests see script changes through layout_.
  void Put(const char* name, CStringLayout* layout) {
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, name, -1);
    Sqrat::PushInstance<CStringLayout>(vm_, layout, false);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(vm_, -3, SQFalse)));
  }
  // A compile error and a runtime error both give false. The one argument passed to the call is
  // the root table as "this", so "x <- ..." in a source creates a root slot.
  bool Run(const std::string& source) {
    Sqrat::StackGuard guard(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()), "test", SQTrue)))
      return false;
    sq_pushroottable(vm_);
    return SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQFalse));
  }
  // The expression's value as text ("null" when the evaluation failed).
  std::string Eval(const std::string& expression) {
    // The value passes through the root slot "r" as a string, so numbers, booleans and strings are
    // compared alike. A source that does not compile or throws gives "error"; "null" stands for a
    // slot that cannot be read as a string.
    if (!Run("r <- (" + expression + ").tostring();")) return "error";
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, "r", -1);
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_get(vm_, -2)) || SQ_FAILED(sq_getstring(vm_, -1, &s))) return "null";
    return s;
  }
  void Tick() {
    OrvAdvanceVirtualClock(16);
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(layout_.Update(), S_OK);
  }

  CActLayer* layer_ = nullptr;
  CStringLayout layout_, other_;
  HSQUIRRELVM vm_ = nullptr;
};

TEST_F(StringLayoutScriptTest, AccessorsClampWhatTheyStore) {
  struct Case {
    const char* write;
    const char* read;
    const char* expected;
  };
  // The rows run in order on one layout, and what a row writes stays for the later ones. Fractions
  // are cut off (24.9 reads 24), an empty face name falls back to a default, and a negative
  // charactorSpace is kept where a negative lineSpace becomes 0.
  const Case cases[] = {
      {"t.fontHeight = 0", "t.fontHeight", "1"},
      {"t.fontHeight = 200", "t.fontHeight", "127"},
      {"t.fontHeight = 24.9", "t.fontHeight", "24"},
      {"t.fontWeight = -3", "t.fontWeight", "1"},
      {"t.fontWeight = 700", "t.fontWeight", "700"},
      {"t.lineSpace = -5", "t.lineSpace", "0"},
      {"t.charactorSpace = -5", "t.charactorSpace", "-5"},
      {"t.stFontFaceName = \"\"", "t.stFontFaceName", "ＭＳ ゴシック"},
      {"t.stFontFaceName = \"ＭＳ 明朝\"", "t.stFontFaceName", "ＭＳ 明朝"},
      {"t.colorG = 300", "t.colorG + \",\" + t.colorG2", "255,255"},
      {"t.colorB = -4", "t.colorB + \",\" + t.colorB2", "0,0"},
      {"t.colorR2 = 999", "t.colorR2", "255"},
      {"t.baseB = 256", "t.baseB", "255"},
      {"t.baseR = -1", "t.baseR", "0"},
      {"t.addEdge = true", "t.addEdge", "true"},
      {"t.alpha = 0.25", "t.alpha", "0.25"},
      {"t.plotCharPerFrame = 3", "t.plotCharPerFrame", "3"},
      {"t.edgeLevel = 2.5", "t.edgeLevel", "2.5"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Run(std::string(c.write) + ";")) << c.write;
    EXPECT_EQ(Eval(c.read), c.expected) << c.write;
  }
  // Writing one colour turns the bottom-edge colour on only once all three were written.
  CStringLayout fresh;
  // This layout has no layer and was not touched by the table above, so its unwritten bottom-edge
  // channels still read -1.
  Put("f", &fresh);
  ASSERT_TRUE(Run("f.colorG = 300;"));
  EXPECT_EQ(Eval("f.colorR2 + \",\" + f.colorB2"), "-1,-1");
  ASSERT_TRUE(Run("f.colorR = 1; f.colorB = 2;"));
  EXPECT_EQ(Eval("f.colorR2 + \",\" + f.colorG2 + \",\" + f.colorB2"), "1,255,2");
}

TEST_F(StringLayoutScriptTest, StateVariablesAreReadOnly) {
  for (const char* name : {"cursorX", "cursorY", "queueCount", "textAreaWidth", "textAreaHeight"}) {
    // An empty layout is one line of the font height high.
    EXPECT_EQ(Eval(std::string("t.") + name), std::string(name) == "textAreaHeight" ? "16" : "0") << name;
    // Assigning to a read-only variable is a script error, which Run reports as false.
    EXPECT_FALSE(Run(std::string("t.") + name + " = 5;")) << name;
  }
  ASSERT_TRUE(Run("t.PushBack(\"A\\nB\");"));
  Tick();
  // With a lineHeight of at least 16, this is the second line's top plus the font height: for 16,
  // the cursor is at 16 + 2 = 18 and the area is 18 + 16 = 34 high.
  EXPECT_EQ(Eval("t.textAreaHeight"), std::to_string(std::max(layout_.lineHeight, 16) + 18));
  EXPECT_EQ(Eval("t.cursorY"), std::to_string(layout_.lineHeight + 2));
  EXPECT_EQ(Eval("t.stText"), "A\nB");
  // Lines of the largest spacing end at the largest position rather than wrapping round.
  ASSERT_TRUE(Run("t.lineSpace = 2147483647; t.PushBack(\"\\n\\n\");"));
  Tick();
  EXPECT_EQ(Eval("t.cursorY"), "2147483647");
  EXPECT_EQ(Eval("t.textAreaHeight"), "2147483647");
}

TEST_F(StringLayoutScriptTest, QueueMethods) {
  EXPECT_EQ(Eval("t.PushBack(\"あい\")"), "true");
  // The queue is counted in bytes: two characters of two bytes each give 4.
  EXPECT_EQ(Eval("t.queueCount"), "4");
  EXPECT_EQ(Eval("t.PushBack(12)"), "true");
  EXPECT_EQ(Eval("t.stBackQueue"), "あい12");
  EXPECT_EQ(Eval("t.PushBack()"), "false");
  EXPECT_EQ(Eval("t.GetCharacterBytes(\"あa\")"), "2");
  EXPECT_EQ(Eval("t.GetCharacterBytes(\"\")"), "0");
  // A number is turned into text first, so 12 is measured by its first character "1".
  EXPECT_EQ(Eval("t.GetCharacterBytes(12)"), "1");
  // Assigning the queue replaces the pending text: five glyphs follow, not the nine that "あい12"
  // and "abcde" would give together.
  ASSERT_TRUE(Run("t.stBackQueue = \"abcde\";"));
  Tick();
  ASSERT_EQ(layout_.glyphs.size(), 5u);
  // From the back, the queue goes first.
  ASSERT_TRUE(Run("t.PushBack(\"abc\");"));
  EXPECT_EQ(Eval("t.PopBack(3)"), "true");
  EXPECT_EQ(Eval("t.queueCount"), "0");
  EXPECT_EQ(layout_.glyphs.size(), 5u);
  ASSERT_TRUE(Run("t.PushBack(\"ab\");"));
  // Two of the five come from the queue "ab" and the other three from the glyphs, which leaves 5 -
  // 3 = 2.
  EXPECT_EQ(Eval("t.PopBack(5)"), "true");
  EXPECT_EQ(Eval("t.queueCount"), "0");
  EXPECT_EQ(layout_.glyphs.size(), 2u);
  EXPECT_EQ(Eval("t.PopBack(-1)"), "false");
  EXPECT_EQ(Eval("t.PopFront(-1)"), "false");
  EXPECT_EQ(Eval("t.PopFront(\"x\")"), "false");
  EXPECT_EQ(layout_.glyphs.size(), 2u);
  EXPECT_EQ(Eval("t.PopFront(2)"), "true");
  EXPECT_TRUE(layout_.glyphs.empty());
  ASSERT_TRUE(Run("t.PushBack(\"あいう\");"));
  // With no glyphs left, PopFront goes on into the queue. It counts characters, not bytes: 2
  // removes four bytes and leaves "う".
  EXPECT_EQ(Eval("t.PopFront(2)"), "true");
  EXPECT_EQ(Eval("t.stBackQueue"), "う");
  EXPECT_EQ(Eval("t.Rebuild()"), "true");
  Tick();
  EXPECT_EQ(Eval("t.stText"), "う");
  EXPECT_EQ(Eval("t.Clear()"), "true");
  Tick();
  EXPECT_TRUE(layout_.glyphs.empty());
  EXPECT_EQ(Eval("t.stText"), "");
}

TEST_F(StringLayoutScriptTest, ReplicateTextTakesOnlyATextLayout) {
  ASSERT_TRUE(Run("u.PushBack(\"xyz\");"));
  {
    OrvAdvanceVirtualClock(16);
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(other_.Update(), S_OK);
  }
  // Only u has been updated, so the three glyphs found in t straight after this call were copied,
  // not laid out by t.
  EXPECT_EQ(Eval("t.ReplicateText(u)"), "true");
  EXPECT_EQ(layout_.glyphs.size(), 3u);
  EXPECT_EQ(Eval("t.ReplicateText(5)"), "false");
  EXPECT_EQ(Eval("t.ReplicateText({})"), "false");
  EXPECT_EQ(Eval("t.ReplicateText()"), "false");
}

TEST_F(StringLayoutScriptTest, BindScriptPutsTheLayoutIntoTheLayer) {
  ASSERT_EQ(CActLayer::RegisterScriptClass(vm_), S_OK);
  Sqrat::Table act(vm_), global(vm_);
  Sqrat::RootTable(vm_).Bind("act", act);
  layer_->stName = "message";
  // The layer has to be bound before the layout, which puts itself into the layer's script object.
  // The name is set earlier still because the script finds the layer under it, as act.message.
  ASSERT_EQ(layer_->BindScript(act, global), S_OK);
  ASSERT_EQ(layout_.BindScript(layer_), S_OK);
  EXPECT_EQ(Eval("act.message.layout.fontHeight"), "16");
  // The layer's colour and opacity variables reach the layout's fields.
  ASSERT_TRUE(Run("act.message.colorR = 77; act.message.alpha = 0.5;"));
  EXPECT_EQ(layout_.colorR, 77);
  EXPECT_FLOAT_EQ(layout_.alpha, 0.5f);
  CActLayer* bare = new CActLayer();  // never bound: no script object to bind into
  EXPECT_EQ(layout_.BindScript(bare), E_FAIL);
  CActLayer::ResetSelfHandle(bare);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);
  return RUN_ALL_TESTS();
}

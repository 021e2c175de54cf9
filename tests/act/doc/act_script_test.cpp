// Act scripts and layer binding in a real VM: table preparation, callbacks, the script-table map,
// "CompileFile" with the extension rule and compiled closures, clones of compiled scripts, and the
// "CActLayer" script class with its child lookup.
#include <gtest/gtest.h>

#include <memory>

#include "act/doc/act.h"
#include "act/doc/act_resource_chip.h"
#include "framework/app/win_main.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_script.h"
#include "support/le_bytes.h"
#include "support/temp_dir.h"
#include "framework/io/bounded_reader.h"

namespace {

// Compiles source text and returns the closure's compiled stream (it starts with FA FA).
std::string CompileToBytes(HSQUIRRELVM v, const std::string& source) {
  // The compiled closure stays on the VM stack, where sq_writeclosure expects it, and the guard
  // restores the stack on return.
  Sqrat::StackGuard guard(v);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, source.data(), static_cast<SQInteger>(source.size()), "t", SQTrue)));
  std::string out;
  sq_writeclosure(
      v,
      [](SQUserPointer up, SQUserPointer data, SQInteger n) -> SQInteger {
        // The VM may hand the stream over in several pieces, so each is appended by length; the
        // bytes can contain zeros. Returning n reports the piece as fully written, and a different
        // count would make sq_writeclosure fail.
        static_cast<std::string*>(up)->append(static_cast<const char*>(data), static_cast<std::size_t>(n));
        return n;
      },
      &out);
  return out;
}

class ActScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The converted-data flag and the script extension are globals that outlive a test, so they
    // are set to a known state before the VM is made.
    SetConvertedData(false);
    ActScriptExtension.clear();
    vm_ = CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
  }
  void TearDown() override {
    // A test that sets ".cv4" would otherwise change which files the next user of the global
    // opens.
    ActScriptExtension.clear();
    CloseScriptVM();
  }

  // Runs source text with the root table as this; false on a compile or runtime error.
  bool Run(const std::string& source) {
    // The guard covers each way out, including a failed compile or call, so leftovers do not pile
    // up on the stack between runs.
    Sqrat::StackGuard guard(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()), "test", SQTrue)))
      return false;
    sq_pushroottable(vm_);
    // The one argument counted here is the root table, passed as this. That is why plain "name <-
    // value" in a test script creates a global.
    return SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQTrue));
  }
  SQInteger RootInt(const char* name) {
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, name, -1);
    // A missing slot or a value that is not a number leaves this marker, so a failed script cannot
    // pass for a real 0 or 1.
    SQInteger value = -12345;
    if (SQ_SUCCEEDED(sq_get(vm_, -2))) sq_getinteger(vm_, -1, &value);
    return value;
  }
  std::string RootString(const char* name) {
    Sqrat::Object o = Sqrat::RootTable(vm_).GetSlot(name);
    Sqrat::StackGuard guard(vm_);
    o.Push(vm_);
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_getstring(vm_, -1, &s))) return "(not a string)";
    // The text belongs to the VM. It is copied into the returned string before the guard pops the
    // value.
    return s;
  }
  void SetSource(CActScript& script, const std::string& text) { script.SetSource(text.data(), text.size()); }

  HSQUIRRELVM vm_ = nullptr;
  TempDir dir_;
};

TEST_F(ActScriptTest, SetupWithoutCodePreparesTheTable) {
  CActScript script;
  Sqrat::Table table(vm_);
  // A script that was never given text still succeeds: the table is prepared and no code runs.
  // Empty text that was set counts as code and fails, as
  // FailuresOfTheCodeFailTheSetupAfterThePreparation shows.
  EXPECT_EQ(CActScript::Setup(&script, table), S_OK);
  // The table gets a global name so that test scripts can look inside it.
  Sqrat::RootTable(vm_).Bind("t", table);
  EXPECT_TRUE(
      Run("ok <- t.u == t && t.BLEND_NORMAL == 0 && t.BLEND_ALPHA == 1 && t.BLEND_ADD == 2 &&"
          " t.BLEND_SUB == 3 && t.BLEND_MULTI == 4 && t.BLEND_INVERT == 5 &&"
          " typeof t.CompileFile == \"function\" ? 1 : 0"));
  EXPECT_EQ(RootInt("ok"), 1);
  EXPECT_EQ(CActScript::FindByTable(table), nullptr);  // nothing ran, nothing mapped
  EXPECT_EQ(CActScript::Setup(&script, Sqrat::Object()), E_FAIL);
}

TEST_F(ActScriptTest, AnExistingUIsKept) {
  CActScript script;
  Sqrat::Table table(vm_);
  // Set-up normally makes u refer to the table itself, but a value that is already there must
  // survive.
  table.SetValue("u", SQInteger(7));
  EXPECT_EQ(CActScript::Setup(&script, table), S_OK);
  Sqrat::RootTable(vm_).Bind("t", table);
  EXPECT_TRUE(Run("u7 <- t.u"));
  EXPECT_EQ(RootInt("u7"), 7);
}

TEST_F(ActScriptTest, TheCallbacksAreWhatTheScriptDefines) {
  CActScript script;
  // The function counts its own calls in a global, so the test can tell defining Init from running
  // it.
  SetSource(script, "function Init() { ::inits <- (\"inits\" in getroottable()) ? ::inits + 1 : 1 }");
  Sqrat::Table table(vm_);
  ASSERT_EQ(CActScript::Setup(&script, table), S_OK);
  EXPECT_FALSE(script.Init.IsEmpty());
  EXPECT_TRUE(script.Update.IsEmpty());
  EXPECT_TRUE(script.OnCreate.IsEmpty());
  // Set-up only collects the callback. The count is 1 after this call, so set-up itself did not
  // run Init.
  script.Init.Execute();
  EXPECT_EQ(RootInt("inits"), 1);
  // Every set-up runs the code again.
  ASSERT_EQ(CActScript::Setup(&script, table), S_OK);
  EXPECT_EQ(CActScript::FindByTable(table), &script);
}

TEST_F(ActScriptTest, FailuresOfTheCodeFailTheSetupAfterThePreparation) {
  struct Case {
    const char* name;
    std::string source;
  } cases[] = {{"empty text", ""}, {"compile error", "function ("}, {"runtime error", "throw \"no\""}};
  for (const Case& c : cases) {
    CActScript script;
    SetSource(script, c.source);
    Sqrat::Table table(vm_);
    EXPECT_EQ(CActScript::Setup(&script, table), E_FAIL) << c.name;
    // The blend constants are present even though the code failed, so preparation comes before
    // compiling and running.
    EXPECT_FALSE(table.GetSlot("BLEND_INVERT").IsNull()) << c.name;
  }
  // A record of size 0 holds empty text.
  LeBytes bytes;
  bytes.U8(1).U32(0).U32(0);
  BoundedReader stream(bytes.Data(), bytes.Size());
  CActScript script;
  ASSERT_TRUE(script.Read(stream, 1));
  Sqrat::Table table(vm_);
  EXPECT_EQ(CActScript::Setup(&script, table), E_FAIL);
}

TEST_F(ActScriptTest, TheMapKeepsTheFirstScriptOfATableAndCompileFileRefreshesOnlyIt) {
  dir_.Write("more.nut", "function OnCreate() {}");
  CActScript first, second;
  SetSource(first, "function Update() {}");
  SetSource(second, "function Init() {}");
  Sqrat::Table table(vm_);
  ASSERT_EQ(CActScript::Setup(&first, table), S_OK);
  // The second script runs in the same table and collects its own callbacks, but the table's entry
  // in the map stays with the first.
  ASSERT_EQ(CActScript::Setup(&second, table), S_OK);
  EXPECT_EQ(CActScript::FindByTable(table), &first);
  Sqrat::RootTable(vm_).Bind("t", table);
  // The / of dir_ binds tighter than +, so the path is joined first and then placed between the
  // quotes. CompileFile runs the file in t, looks up the script mapped to t and collects its
  // callbacks again.
  EXPECT_TRUE(Run("loaded <- t.CompileFile(\"" + dir_ / "more.nut" + "\", t) ? 1 : 0"));
  EXPECT_EQ(RootInt("loaded"), 1);
  EXPECT_FALSE(first.OnCreate.IsEmpty());
  EXPECT_FALSE(first.Init.IsEmpty());  // the table now holds the second script's Init too
  // The new function is in the shared table, but this script is not the mapped one, so it keeps
  // the callbacks from its own set-up.
  EXPECT_TRUE(second.OnCreate.IsEmpty());
  // A destroyed script leaves the map.
  {
    CActScript third;
    SetSource(third, "x <- 1");
    Sqrat::Table other(vm_);
    ASSERT_EQ(CActScript::Setup(&third, other), S_OK);
    EXPECT_EQ(CActScript::FindByTable(other), &third);
    // The root table keeps this table alive after the script is gone. The lookup below therefore
    // tests the removed map entry and not a vanished table; a stale entry would hand out a
    // dangling pointer.
    Sqrat::RootTable(vm_).Bind("other", other);
  }
  EXPECT_EQ(CActScript::FindByTable(Sqrat::RootTable(vm_).GetSlot("other")), nullptr);
}

// Just the last dot after the last slash or backslash counts: "menu.x.nut" becomes "menu.x.cv4",
// while the dot in "act.v2" is left alone. A name without a dot gains no extension, and an empty
// extension leaves the path as it is.
TEST_F(ActScriptTest, TheExtensionRuleAppliesToTheFileNamePart) {
  struct Case {
    const char* path;
    const char* extension;
    const char* opened;
  } cases[] = {
      {"data/act/menu.nut", ".cv4", "data/act/menu.cv4"},
      {"data/act/menu", ".cv4", "data/act/menu"},
      {"data/act.v2/menu", ".cv4", "data/act.v2/menu"},
      {"data\\act.v2\\menu.x.nut", ".cv4", "data\\act.v2\\menu.x.cv4"},
      {"data/act/menu.nut", "", "data/act/menu.nut"},
  };
  for (const Case& c : cases) EXPECT_EQ(CActScript::ScriptFileName(c.path, c.extension), c.opened) << c.path;
}

TEST_F(ActScriptTest, CompileFileOpensTheConvertedNameAndRunsAClosureOnce) {
  // With this set, the calls below ask for ".nut" names, and the files on disk are the ".cv4"
  // ones.
  ActScriptExtension = ".cv4";
  dir_.Write("plain.cv4", "plain <- 1");
  dir_.Write("noext", "noext <- 2");
  // The closure adds one to a global each time it runs. Compiling it here does not run it, so a
  // count of 1 afterwards means that CompileFile ran it exactly once.
  dir_.Write("closure.cv4", CompileToBytes(vm_, "::runs <- (\"runs\" in getroottable()) ? ::runs + 1 : 1"));
  Sqrat::RootTable root(vm_);
  EXPECT_TRUE(CActScript::CompileFile((dir_ / "plain.nut").c_str(), root));
  EXPECT_EQ(RootInt("plain"), 1);
  EXPECT_TRUE(CActScript::CompileFile((dir_ / "noext").c_str(), root));
  EXPECT_EQ(RootInt("noext"), 2);
  EXPECT_TRUE(CActScript::CompileFile((dir_ / "closure.nut").c_str(), root));
  EXPECT_EQ(RootInt("runs"), 1);
  EXPECT_FALSE(CActScript::CompileFile((dir_ / "missing.nut").c_str(), root));
  dir_.Write("broken.cv4", "function (");
  EXPECT_FALSE(CActScript::CompileFile((dir_ / "broken.nut").c_str(), root));
  // The leading FA FA marks the content as a compiled closure, so it is not compiled as text. The
  // length is given as 2 + 13 = 15 bytes.
  dir_.Write("bad.cv4", std::string("\xFA\xFAnot a closure", 15));
  EXPECT_TRUE(CActScript::CompileFile((dir_ / "bad.nut").c_str(), root));  // unreadable closure: nothing runs
  // A null path and a null table are both refused with false.
  EXPECT_FALSE(CActScript::CompileFile(nullptr, root));
  EXPECT_FALSE(CActScript::CompileFile("x", Sqrat::Object()));
}

TEST_F(ActScriptTest, AScriptWithAFilePathRunsTheFile) {
  dir_.Write("layer.nut", "function Update() { ::updated <- 1 }");
  LeBytes bytes;
  // The record names two fields, compiled and filePath, and then gives their values in the same
  // order: 0 and the path.
  bytes.U8(1).U32(2).Str("compiled").U32(2).Str("filePath").U32(3).U8(0).Str(dir_ / "layer.nut").U32(1).U8(0);
  BoundedReader stream(bytes.Data(), bytes.Size());
  CActScript script;
  ASSERT_TRUE(script.Read(stream, 1));
  EXPECT_EQ(script.filePath, dir_ / "layer.nut");
  Sqrat::Table table(vm_);
  // Update is defined nowhere but in the file, so a callback that runs proves that the path was
  // followed.
  ASSERT_EQ(CActScript::Setup(&script, table), S_OK);
  script.Update.Execute();
  EXPECT_EQ(RootInt("updated"), 1);
  // Set-up opens the file anew each time, so changing the path to a missing file makes the next
  // one fail.
  script.filePath = dir_ / "none.nut";
  EXPECT_EQ(CActScript::Setup(&script, table), E_FAIL);
}

TEST_F(ActScriptTest, ACompiledScriptRunsAndItsClonesKeepTheirCallbacks) {
  const std::string closure =
      CompileToBytes(vm_, "function Update() { ::ticks <- (\"ticks\" in getroottable()) ? ::ticks + 1 : 1 }");
  CActLayer* layer = new CActLayer();
  layer->stName = "hud";
  layer->script.SetSource(closure.data(), closure.size());
  // The source bytes do not set this flag here, so the test sets it by hand before cloning.
  layer->script.compiled = true;
  std::string text;
  // Compiled code has no readable text. The call fails but still fills the string with a
  // placeholder, so callers must check the result and not whether the string is empty.
  EXPECT_EQ(layer->script.GetSource(text), E_FAIL);
  EXPECT_EQ(text, CActScript::kCompiledPlaceholder);

  CActLayer* copy = layer->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->script.compiled);
  Sqrat::Table act(vm_);
  // Binding runs the closure in the clone's own table and collects Update from there. The original
  // layer is never bound, so the tick below can only come from the clone.
  ASSERT_EQ(copy->BindScript(act, Sqrat::Object()), S_OK);
  EXPECT_FALSE(copy->script.Update.IsEmpty());
  EXPECT_EQ(copy->Update(), S_OK);
  EXPECT_EQ(RootInt("ticks"), 1);
  CActLayer::ResetSelfHandle(copy);
  CActLayer::ResetSelfHandle(layer);
}

// Adds a small tree inside an act: "menu" with the children "Button", "x" and "script", in that
// order. The last two names collide on purpose with members of the script class, so the tests can
// see which one wins. The menu has an image and a script and is bound into the global table "act".
class ActLayerScriptTest : public ActScriptTest {
 protected:
  void SetUp() override {
    ActScriptTest::SetUp();
    act_.resolutionMs = 16;
    menu_ = Add(1, "menu");
    button_ = Add(2, "Button");
    shadow_ = Add(3, "x");
    scriptChild_ = Add(4, "script");
    // The order of these links fixes the indexes used by GetChild: Button is 0, x is 1 and script
    // is 2.
    CActLayer::SetParent(button_, menu_);
    CActLayer::SetParent(shadow_, menu_);
    CActLayer::SetParent(scriptChild_, menu_);
    image_ = new CActResource2D();
    image_->stName = "picture";
    image_->resourceID = 9;
    act_.resources.push_back(image_);
    menu_->AssociateResource(image_);
    // The position and the script must be in place before BindScript, which takes the origin from
    // the position and runs the script.
    menu_->dst_x = 3;
    SetSource(menu_->script,
              "function Update() { ::menuUpdates <- (\"menuUpdates\" in getroottable()) ? ::menuUpdates + 1 : 1 }");
    // The table needs a live VM, so it is created here, after the base set-up, and not as a member
    // initialiser.
    actTable_ = Sqrat::Table(vm_);
    Sqrat::RootTable(vm_).Bind("act", actTable_);
    ASSERT_EQ(menu_->BindScript(actTable_, Sqrat::Object()), S_OK);
  }
  void TearDown() override {
    // The layers, resources and table hold references into the VM, so they are released before the
    // base class closes it. One test has already released the children by then, so a second
    // ReleaseChildren must be harmless.
    act_.ReleaseChildren();
    actTable_.Release();
    ActScriptTest::TearDown();
  }
  // The act's list takes the layer, so the returned pointer is good until ReleaseChildren.
  CActLayer* Add(std::int32_t id, const char* name) {
    auto* layer = new CActLayer();
    layer->layerID = id;
    layer->stName = name;
    act_.layers.push_back(layer);
    return layer;
  }

  CAct act_;
  CActLayer *menu_ = nullptr, *button_ = nullptr, *shadow_ = nullptr, *scriptChild_ = nullptr;
  CActResource2D* image_ = nullptr;
  Sqrat::Table actTable_;
};

TEST_F(ActLayerScriptTest, ChildLayersAreFoundByNameBeforeVariables) {
  EXPECT_TRUE(Run("name <- act.menu.Button.stName"));
  EXPECT_EQ(RootString("name"), "Button");
  // The child named "x" hides the position on reads: the answer is an instance, where the variable
  // would give a float.
  EXPECT_TRUE(Run("shadowed <- typeof act.menu.x"));
  EXPECT_EQ(RootString("shadowed"), "instance");
  EXPECT_TRUE(Run("act.menu.x = 42.0"));  // a write still reaches dst_x
  EXPECT_EQ(menu_->dst_x, 42.0f);
  EXPECT_TRUE(Run("member <- typeof act.menu.script"));  // the declared member, not the child
  EXPECT_EQ(RootString("member"), "table");
  EXPECT_TRUE(Run("count <- act.menu.GetChildCount()"));
  EXPECT_EQ(RootInt("count"), 3);
  // There are three children, so -1 and 3 lie just outside the range; both give null and not an
  // error.
  EXPECT_TRUE(Run("nulls <- (act.menu.GetChild(-1) == null && act.menu.GetChild(3) == null) ? 1 : 0"));
  EXPECT_EQ(RootInt("nulls"), 1);
  EXPECT_TRUE(Run("first <- act.menu.GetChild(0).stName"));
  EXPECT_EQ(RootString("first"), "Button");
  // GetChild makes a new instance; the lookup by name answers the bound one with its table.
  EXPECT_TRUE(Run("fresh <- (act.menu.GetChild(0).script == null && act.menu.Button.script != null) ? 1 : 0"));
  EXPECT_EQ(RootInt("fresh"), 1);
  EXPECT_TRUE(Run("try { act.menu.nothing; err <- \"none\" } catch (e) { err <- e }"));
  EXPECT_NE(RootString("err"), "none");  // an unknown name is still an error
}

TEST_F(ActLayerScriptTest, TheLayerTableHoldsTheActTheLayerItsChildrenAndItsResource) {
  EXPECT_TRUE(Run("same <- (act.menu.script.thisAct == act) ? 1 : 0"));
  EXPECT_EQ(RootInt("same"), 1);
  EXPECT_TRUE(Run("own <- act.menu.script.layer.stName"));
  EXPECT_EQ(RootString("own"), "menu");
  EXPECT_TRUE(Run("child <- act.menu.script.Button.stName"));
  EXPECT_EQ(RootString("child"), "Button");
  // For a nested layer, thisAct is the table of the parent layer and not the act's table, so a
  // script climbs one level at a time.
  EXPECT_TRUE(Run("childAct <- (act.menu.script.Button.script.thisAct == act.menu.script) ? 1 : 0"));
  EXPECT_EQ(RootInt("childAct"), 1);
  // The resource can be reached both as a member of the layer and as a slot of its table; the two
  // halves of "picture,9" come from one each.
  EXPECT_TRUE(Run("res <- act.menu.resource.stName + \",\" + act.menu.script.resource.resourceID"));
  EXPECT_EQ(RootString("res"), "picture,9");
  EXPECT_TRUE(Run("blend <- act.menu.script.BLEND_ADD"));
  EXPECT_EQ(RootInt("blend"), 2);
  EXPECT_EQ(menu_->ox, 3.0f);  // the origin is the position at binding
  EXPECT_FALSE(menu_->GetScriptTable().IsNull());
}

TEST_F(ActLayerScriptTest, AliasesAreNullUntilALayoutBindsThem) {
  // Without a bound layout, reading an alias gives null, and writing to one is accepted without an
  // error or an effect.
  EXPECT_TRUE(Run("alpha <- act.menu.alpha == null ? 1 : 0; act.menu.alpha = 0.5; act.menu.blend = 3"));
  EXPECT_EQ(RootInt("alpha"), 1);
  float alpha = 1.0f;
  std::int32_t blend = 1;
  // The aliases now point at local variables, so writes from the script land in them directly and
  // the read of blend comes back from there.
  menu_->floatAlias[AliasPtr::kAlpha] = &alpha;
  menu_->intAlias[AliasPtr::kBlend] = &blend;
  EXPECT_TRUE(Run("act.menu.alpha = 0.25; act.menu.blend = 2; b <- act.menu.blend"));
  EXPECT_EQ(alpha, 0.25f);
  EXPECT_EQ(blend, 2);
  EXPECT_EQ(RootInt("b"), 2);
  EXPECT_TRUE(Run("w <- act.menu.width + act.menu.height"));
  EXPECT_EQ(RootInt("w"), 0);
}

TEST_F(ActLayerScriptTest, AssociateResourceTakesOnlyResourceInstances) {
  // The argument is checked in two steps: a plain table is no instance at all, and act.menu below
  // is an instance of the wrong class. Both answer E_FAIL as a number and do not throw.
  EXPECT_TRUE(Run("bad <- act.menu.Button.AssociateResource({})"));
  EXPECT_EQ(RootInt("bad"), static_cast<SQInteger>(E_FAIL));
  EXPECT_TRUE(Run("bad2 <- act.menu.Button.AssociateResource(act.menu)"));
  EXPECT_EQ(RootInt("bad2"), static_cast<SQInteger>(E_FAIL));
  EXPECT_TRUE(Run("good <- act.menu.Button.AssociateResource(act.menu.resource)"));
  EXPECT_EQ(RootInt("good"), 0);
  // The button shows the very image that the menu uses, not a copy.
  EXPECT_EQ(button_->resource.get(), image_);
}

TEST_F(ActLayerScriptTest, UpdateRunsTheLayerScriptAfterSavingThePosition) {
  // A layer that was never bound has nothing to run, so Update fails. A bound layer without a
  // script succeeds, as the button shows below.
  CActLayer* unbound = new CActLayer();
  EXPECT_EQ(unbound->Update(), E_FAIL);
  CActLayer::ResetSelfHandle(unbound);
  menu_->dst_x = 11;
  EXPECT_EQ(menu_->Update(), S_OK);
  // The previous position is taken from dst_x at the update, so 11 replaces the value from
  // binding.
  EXPECT_EQ(menu_->prev_x, 11.0f);
  EXPECT_EQ(RootInt("menuUpdates"), 1);
  EXPECT_EQ(button_->Update(), S_OK);  // bound, without a script
}

TEST_F(ActLayerScriptTest, InstancesKeptByScriptsAreCutLooseWhenTheLayersGo) {
  // The script keeps three kinds of instance: one bound at set-up, one made by GetChild and one of
  // a resource. Each must lose its pointer when the C++ object goes, or later use would touch
  // freed memory.
  ASSERT_TRUE(Run("::kept <- act.menu.Button; ::keptChild <- act.menu.GetChild(1); ::keptRes <- act.menu.resource"));
  act_.ReleaseChildren();
  // A method call on a cut-loose instance throws, so k is set by the catch branch.
  EXPECT_TRUE(Run("try { k <- kept.GetChildCount(); } catch (e) { k <- -1 }"));
  EXPECT_EQ(RootInt("k"), -1);
  EXPECT_TRUE(Run("try { kc <- keptChild.GetChildCount(); } catch (e) { kc <- -1 }"));
  EXPECT_EQ(RootInt("kc"), -1);
  // A variable read shows the call stack and gives null.
  EXPECT_TRUE(Run("n <- (kept.stName == null && keptRes.stName == null) ? 1 : 0"));
  EXPECT_EQ(RootInt("n"), 1);
}

TEST_F(ActLayerScriptTest, ImageResourcesBindUnderTheirNameOrTheGivenOne) {
  // An empty name falls back to stName, so the image appears as "picture"; the next call adds a
  // second name for the same object.
  EXPECT_EQ(image_->BindScript(actTable_, ""), S_OK);
  EXPECT_EQ(image_->BindScript(actTable_, "alias"), S_OK);
  EXPECT_EQ(image_->BindScriptAs(menu_->scriptInstance, ""), E_FAIL);
  EXPECT_EQ(image_->BindScript(Sqrat::Object(), nullptr), E_FAIL);
  // The names are joined before the rename, hence "picturepicture". The writes through "alias"
  // reach the C++ object itself, as the checks on image_ show.
  EXPECT_TRUE(
      Run("names <- act.picture.stName + act.alias.stName; act.alias.src_x = 4.5; act.alias.stName = \"renamed\""));
  EXPECT_EQ(RootString("names"), "picturepicture");
  EXPECT_EQ(image_->src_x, 4.5f);
  EXPECT_EQ(image_->stName, "renamed");
  // A texture that cannot be loaded answers false and does not raise a script error.
  EXPECT_TRUE(Run("loaded <- act.picture.LoadTexture(\"no/such\") ? 1 : 0"));
  EXPECT_EQ(RootInt("loaded"), 0);
  void* out = nullptr;
  EXPECT_TRUE(image_->QueryType(typeid(CActResource2D), &out));
  EXPECT_EQ(out, image_);
  // The match is on the exact class, so asking for the base class fails. The pointer still held
  // the image from the call before, so null shows that a failure clears it.
  EXPECT_FALSE(image_->QueryType(typeid(CActResource), &out));
  EXPECT_EQ(out, nullptr);
}

TEST_F(ActLayerScriptTest, ChipResourcesGiveScriptsTheSharedChipRecords) {
  auto* chips = new CActResourceChip();
  // Being in the act's list is enough for TearDown to release it.
  act_.resources.push_back(chips);
  chips->stName = "tiles";
  chips->stChipFile = "tiles.chp";
  // A null name, like an empty one, binds the resource under its stName, here "tiles".
  EXPECT_EQ(chips->BindScript(actTable_, nullptr), S_OK);
  // The test sets a file name but loads no chips, so there is no record 1, and the script gets
  // null.
  EXPECT_TRUE(Run("none <- act.tiles.GetChipInfo(1) == null ? 1 : 0"));
  EXPECT_EQ(RootInt("none"), 1);
}

}  // namespace

// The game scene driven through recording subsystems: the start and end orders, one update and
// one draw under each device and World state, the World's life through CreateWorld and
// ReleaseWorld, and the script globals for keys, controllers, settings and the global update
// function as the scripts call them.
#include "framework/app/logo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/app/game_script_api.h"
#include "framework/app/game_settings.h"
#include "framework/app/scene_manager.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "support/msgbox_log.h"
#include "support/temp_dir.h"

namespace {

using Log = std::vector<std::string>;

// DirectInput key codes.
constexpr int DIK_ESCAPE = 0x01;
// 0x39 is 57, well above the 1 of DIK_ESCAPE. With both keys held, the test for GetKeyboardState
// expects 1, so the pair shows that the lowest code wins.
constexpr int DIK_SPACE = 0x39;

// Every call the scene makes, in order; the drawing-thread test writes it from two threads.
class CallLog {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Swapping under the lock empties the log in the same step, so a call added from another thread
  // lands either in this result or in the next one and is not lost. Each result therefore holds
  // just the calls since the previous Take, and tests also use it to throw away calls they don't
  // care about.
  Log Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    Log out;
    out.swap(entries_);
    return out;
  }

 private:
  std::mutex mutex_;
  Log entries_;
};

// Global because Worlds and the native Note function write to it without a pointer to the fixture.
// It outlives each test, so SetUp empties it.
CallLog g_calls;

// A World whose log entries carry its own name, so a test can tell the old World from the new one.
// The code under test owns and deletes it; the destructor's entry shows the moment of deletion
// relative to the other calls.
class RecordingWorld : public IWorld {
 public:
  explicit RecordingWorld(int id) : name_("w" + std::to_string(id)) {}
  ~RecordingWorld() override { g_calls.Add(name_ + " destroy"); }
  void Init(const WorldProperty& property) override { g_calls.Add(name_ + " init " + property.scriptName); }
  void Start() override { g_calls.Add(name_ + " start"); }
  // The entry is written before the hook runs, so a hook that blocks or signals another thread
  // does so with the shutdown already in the log.
  void Shutdown() override {
    g_calls.Add(name_ + " shutdown");
    if (onShutdown) onShutdown();
  }
  void Update() override {
    g_calls.Add(name_ + " update");
    if (onUpdate) onUpdate();
    // Reads the World's own members after its script ran, as a real update handler does.
    g_calls.Add(name_ + " update end");
  }
  bool Draw() override {
    g_calls.Add(name_ + " draw");
    return drawResult;
  }

  bool drawResult = true;
  // Both are empty unless a test sets them, and calling an empty std::function throws, hence the
  // checks before the calls.
  std::function<void()> onUpdate, onShutdown;

 private:
  std::string name_;
};

struct Joystick {
  std::array<float, 8> axes{};
  // Codes of the buttons held down, in the ranges JoystickButton accepts: 0 to 31 and 512 to 528.
  std::set<int> down;
};

// Backs the script function Note. Stack slot 1 holds the script's this, so the argument is in slot
// 2. sq_tostring pushes a converted copy, whose characters belong to the VM; Add takes them into a
// std::string before the pop lets that copy go. Returning 0 tells Squirrel there is no result
// value.
SQInteger SqNote(HSQUIRRELVM v) {
  const SQChar* text = "";
  sq_tostring(v, 2);
  sq_getstring(v, -1, &text);
  g_calls.Add(text);
  sq_poptop(v);
  return 0;
}

// Every seam of the game scene, each recording its calls in the log; the state the tests set
// (device, Acts' scene, keyboard, controllers, Worlds made) is shared by all of them.
class RecordingServices {
 public:
  // The table points at members of this same object, so a RecordingServices must stay where it is
  // and outlive the time its table is installed. A copy would still point at the original's
  // members.
  RecordingServices() {
    subsystems.voiceTable = &voiceTable_;
    subsystems.meshSystem = &meshSystem_;
    subsystems.scriptApi = &scriptApi_;
    subsystems.sound = &sound_;
    subsystems.debugFont = &debugFont_;
    subsystems.renderManager = &renderManager_;
    subsystems.graphics = &graphics_;
    subsystems.input = &input_;
    subsystems.acts = &acts_;
    subsystems.worlds = &worlds_;
  }

  bool deviceUsable = true;
  bool actsDrawResult = true;
  bool hasKeyboard = true;
  std::array<BYTE, 256> keys{};
  std::vector<Joystick> joysticks;
  // Numbers the Worlds: the first is w1. Tests that loop over cases set it back to 0 so that each
  // case can expect the same names.
  int worldsMade = 0;
  // Does not own the World. It is good only until the scene deletes that World, so tests set hooks
  // and results through it right after CreateWorld.
  RecordingWorld* lastWorld = nullptr;
  std::function<void(RecordingWorld&)> onNewWorld;
  GameSubsystems subsystems;

 private:
  struct VoiceTable : IVoiceTable {
    void Attach() override { g_calls.Add("AttachVoiceNameTable"); }
  } voiceTable_;
  struct MeshSystem : IMeshSystem {
    void Initialize() override { g_calls.Add("InitializeMeshSystem"); }
  } meshSystem_;
  struct ScriptApi : IScriptApi {
    // Creates the VM that the boot script and Eval run in, then adds Note and the scene's own
    // globals to its root table. This has to happen before the boot script runs, or the names it
    // calls would not exist.
    void Register() override {
      g_calls.Add("RegisterScriptApi");
      CreateScriptVM();
      Sqrat::RootTable root;
      root.BindNative("Note", &SqNote, 2, nullptr);
      GameScriptApi::BindGameSceneFunctions(root);
    }
  } scriptApi_;
  struct Sound : ISoundSystem {
    void Init() override { g_calls.Add("InitSound"); }
    // Records whether the VM still exists at this moment. The plain "TermSound" in the expected
    // end order is thus the proof that the VM was closed first.
    void Term() override { g_calls.Add(GetScriptVM() ? "TermSound (VM open)" : "TermSound"); }
  } sound_;
  struct DebugFont : IDebugFont {
    void Init() override { g_calls.Add("InitDebugFont"); }
    void ReleaseTexture() override { g_calls.Add("ReleaseDebugFontTexture"); }
    void EndUpdate() override { g_calls.Add("EndUpdate"); }
  } debugFont_;
  struct RenderManager : IRenderManager {
    bool Initialize() override {
      g_calls.Add("InitializeRenderManager");
      return true;
    }
    void Finalize() override { g_calls.Add("FinalizeRenderManager"); }
  } renderManager_;
  struct Graphics : IGraphicsSystem {
    // Only stores the reference, which is why passing *this while the owner is still being built
    // is fine. The owner's flags are read at each call, so a test can change them after the scene
    // has started.
    explicit Graphics(RecordingServices& owner) : owner(owner) {}
    // Queries such as this one and the keyboard and controller reads leave no log entry, so
    // expected logs don't depend on how often the scene asks.
    bool DeviceUsable() override { return owner.deviceUsable; }
    void ToggleFullscreen() override { g_calls.Add("ToggleFullscreen"); }
    RecordingServices& owner;
  } graphics_{*this};
  struct Input : IInputSystem {
    explicit Input(RecordingServices& owner) : owner(owner) {}
    void Init() override { g_calls.Add("InitInput"); }
    void Update() override { g_calls.Add("UpdateInput"); }
    void Delete() override { g_calls.Add("DeleteInput"); }
    const BYTE* KeyboardState() override { return owner.hasKeyboard ? owner.keys.data() : nullptr; }
    int JoystickCount() override { return static_cast<int>(owner.joysticks.size()); }
    float JoystickAxis(int joystick, int axis) override {
      // The scene may ask only for axes 0 to 7; anything else fails the test here. A controller
      // number past the end makes at() throw instead of reading outside the vector.
      EXPECT_TRUE(axis >= 0 && axis < 8) << axis;
      return owner.joysticks.at(static_cast<size_t>(joystick)).axes.at(static_cast<size_t>(axis));
    }
    bool JoystickButton(int joystick, int code) override {
      EXPECT_TRUE((code >= 0 && code <= 31) || (code >= 512 && code <= 528)) << code;
      return owner.joysticks.at(static_cast<size_t>(joystick)).down.count(code) != 0;
    }
    RecordingServices& owner;
  } input_{*this};
  struct Acts : IActSystem {
    explicit Acts(RecordingServices& owner) : owner(owner) {}
    void Update() override { g_calls.Add("UpdateActs"); }
    bool Draw() override {
      g_calls.Add("DrawActs");
      return owner.actsDrawResult;
    }
    void ReleaseAll() override { g_calls.Add("ReleaseAllActs"); }
    RecordingServices& owner;
  } acts_{*this};
  struct Worlds : IWorldFactory {
    explicit Worlds(RecordingServices& owner) : owner(owner) {}
    IWorld* NewWorld() override {
      // The count goes up before the name is made, so the first World is w1. The raw pointer
      // passes to the caller, which must delete it.
      auto* world = new RecordingWorld(++owner.worldsMade);
      g_calls.Add("new w" + std::to_string(owner.worldsMade));
      owner.lastWorld = world;
      if (owner.onNewWorld) owner.onNewWorld(*world);
      return world;
    }
    RecordingServices& owner;
  } worlds_{*this};
};

WorldProperty Property(const char* script) {
  WorldProperty property;
  property.scriptName = script;
  return property;
}

// Installs the recording subsystems around each test and gives it a private working directory. A
// typical test calls Start to build the scene from a boot script, acts through logo, the World
// functions or Eval, and compares the result of g_calls.Take() with the calls it expects.
class GameSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    // The boot script is found by a relative path, data/script/boot.nut, so the working directory
    // must be the temporary one before a scene is built. The old directory is saved first for
    // TearDown.
    std::filesystem::current_path(dir_.path());
    SetConvertedData(false);
    SetGameSubsystems(services.subsystems);
    // The flag is global and stays set once a script has called ExitGame, so without this a later
    // test's first Update would return -1.
    g_ExitRequested.store(false);
    g_calls.Take();
    boxes.Clear();
  }
  void TearDown() override {
    // The order matters. The scene ends while the recording subsystems are still installed, then
    // any World left over is released, and only then are the subsystems replaced, before the
    // services they point into are destroyed. The working directory is restored last, before dir_
    // goes.
    logo.reset();
    ReleaseWorld();
    SetGameSubsystems();
    std::filesystem::current_path(previousDir_);
  }

  // Builds the scene with this boot script and forgets the start-up calls.
  void Start(const std::string& boot) {
    // Must be on disk before the scene is constructed, because the constructor runs it.
    dir_.Write("data/script/boot.nut", boot);
    // The assignment builds the new scene before it destroys the old one. Tests that start several
    // scenes therefore call logo.reset() first, so that two scenes never share the global World
    // and VM.
    logo = std::make_unique<CLogo>();
    g_calls.Take();
  }

  // The value of a script expression, as text.
  std::string Eval(const std::string& expression) {
    HSQUIRRELVM v = GetScriptVM();
    Sqrat::StackGuard guard(v);
    // Wrapping the text makes its value the result of the compiled chunk: "IsKeyDown(1)" is run as
    // "return (IsKeyDown(1));" and comes back as "true" or "false". Only expressions fit in the
    // parentheses, not statements.
    const std::string source = "return (" + expression + ");";
    if (SQ_FAILED(sq_compilebuffer(v, source.data(), static_cast<SQInteger>(source.size()), "eval", SQFalse)))
      return "compile error";
    // The root table is the one argument counted in the call: it becomes this, so the expression
    // sees the same globals as the boot script. Neither compiling nor calling raises through the
    // error handler, so failures come back as text without a message box.
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return "error";
    sq_tostring(v, -1);
    const SQChar* text = "";
    sq_getstring(v, -1, &text);
    // The characters belong to the VM. The returned std::string is built from them before the
    // guard is destroyed, so the copy is made while the value is still on the stack.
    return text;
  }

  TempDir dir_;
  std::filesystem::path previousDir_;
  RecordingServices services;
  std::unique_ptr<CLogo> logo;
  test_support::MsgBoxLog boxes;
};

TEST_F(GameSceneTest, StartAndEndRunInTheirOrder) {
  // Whatever the record held before, the start sets every field.
  g_GameSettings.reverseCameraH = 1;
  // These values differ from the defaults checked below (50 and 100), so a field the start left
  // alone would show.
  g_GameSettings.mouseSpeed = 3;
  g_GameSettings.volume2 = 7;
  // Fills the whole array and leaves no terminating zero, so the string comparison below holds
  // only if the start writes the terminator along with the name.
  std::memset(g_GameSettings.fontFace, 'x', sizeof(g_GameSettings.fontFace));
  // Notes "boot true" only when the script runs with the root table as its this.
  dir_.Write("data/script/boot.nut", "Note(\"boot \" + (this == getroottable()));");
  SceneManager manager;
  EXPECT_EQ(nullptr, manager.CreateScene(1));
  // The manager hands back a raw pointer and logo takes ownership. A scene of another type would
  // turn into null here and stop the test at the assertion.
  logo.reset(dynamic_cast<CLogo*>(manager.CreateScene(0)));
  ASSERT_NE(nullptr, logo);
  // The whole list is compared, so an extra call fails as well as a missing one. The boot script
  // comes last, when the input and sound have already been initialised and a script may use them.
  EXPECT_EQ((Log{"AttachVoiceNameTable", "InitializeMeshSystem", "RegisterScriptApi", "InitSound", "InitDebugFont",
                 "InitInput", "boot true"}),
            g_calls.Take());
  EXPECT_EQ(100, g_GameSettings.volume1);
  EXPECT_EQ(100, g_GameSettings.volume2);
  EXPECT_EQ(100, g_GameSettings.volume3);
  EXPECT_EQ(0, g_GameSettings.reverseCameraH);
  EXPECT_EQ(0, g_GameSettings.reverseCameraV);
  EXPECT_EQ(50, g_GameSettings.mouseSpeed);
  EXPECT_EQ(0, g_GameSettings.startFullscreen);
  EXPECT_STREQ("ＭＳ ゴシック", g_GameSettings.fontFace);
  EXPECT_EQ("ＭＳ ゴシック", DefaultFontFace);

  // A World is left alive on purpose, so that the end of the scene has to release it.
  CreateWorld(Property("a"));
  g_calls.Take();
  logo.reset();
  // The World goes first; the VM is closed before the sound is taken down.
  EXPECT_EQ((Log{"w1 shutdown", "w1 destroy", "DeleteInput", "ReleaseAllActs", "FinalizeRenderManager",
                 "ReleaseDebugFontTexture", "TermSound"}),
            g_calls.Take());
  EXPECT_EQ(nullptr, g_World);
  EXPECT_EQ(nullptr, GetScriptVM());
}

TEST_F(GameSceneTest, SlotsLeftEmptyAreTheNullSubsystems) {
  // Only the script API is wired: the rest of the start, a pass, a draw and the end meet the null set.
  GameSubsystems only;
  only.scriptApi = services.subsystems.scriptApi;
  // Replaces the full set that SetUp installed. The recording objects still exist but are no
  // longer wired, so the empty log at the end shows that the scene did not keep calling them.
  SetGameSubsystems(only);
  dir_.Write("data/script/boot.nut", "Note(\"boot\");");
  logo = std::make_unique<CLogo>();
  EXPECT_EQ((Log{"RegisterScriptApi", "boot"}), g_calls.Take());
  EXPECT_EQ(0, logo->Update());
  EXPECT_EQ("false", Eval("IsKeyDown(1)"));
  EXPECT_EQ("-1", Eval("GetJoyAxisState()"));
  EXPECT_EQ("-1", Eval("GetJoyButtonState()"));
  CreateWorld(Property("a"));
  EXPECT_EQ(nullptr, g_World) << "no World factory, no World";
  EXPECT_TRUE(logo->Draw());
  logo.reset();
  EXPECT_TRUE(g_calls.Take().empty());
  EXPECT_EQ(nullptr, GetScriptVM());
}

TEST_F(GameSceneTest, BootScriptFailuresLeaveTheGameRunning) {
  // A script that does not compile shows its box; a missing one is silent. Either way the start
  // completes and the scene updates.
  Start("Note(\"half\"");
  ASSERT_EQ(1u, boxes.Boxes().size());
  EXPECT_EQ("RunScript Error", boxes.Boxes()[0].caption);
  EXPECT_EQ(0, logo->Update());
  logo.reset();
  boxes.Clear();
  // Start would write the file again, so the scene is built directly here.
  std::filesystem::remove(dir_ / "data/script/boot.nut");
  logo = std::make_unique<CLogo>();
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(0, logo->Update());
}

// The exit flag is looked at before the device: with both conditions the result is -1, not 0. In
// the three cases that do no work the log is empty and the World's frame count stays at 0, though
// the World itself lives on.
TEST_F(GameSceneTest, UpdateUnderEachDeviceAndExitState) {
  struct Case {
    const char* what;
    bool exitRequested;
    bool deviceUsable;
    int result;
    Log calls;
    std::uint32_t frames;
  } cases[] = {
      {"usable device",
       false,
       true,
       0,
       {"UpdateInput", "global", "UpdateActs", "w1 update", "w1 update end", "EndUpdate"},
       1},
      {"device lost: game time stands still", false, false, 0, {}, 0},
      {"exit requested", true, true, -1, {}, 0},
      {"exit requested while the device is lost", true, false, -1, {}, 0},
  };
  for (const Case& c : cases) {
    Start("SetGlobalUpdateFunction(function() { Note(\"global\"); });");
    CreateWorld(Property("a"));
    g_calls.Take();
    // The previous case may have left the flag set, and building a new scene is not relied on to
    // clear it.
    g_ExitRequested.store(false);
    if (c.exitRequested) Eval("ExitGame()");
    services.deviceUsable = c.deviceUsable;
    EXPECT_EQ(c.result, logo->Update()) << c.what;
    EXPECT_EQ(c.calls, g_calls.Take()) << c.what;
    EXPECT_EQ(c.frames, g_World->frameCount) << c.what;
    // Destroys this case's World and VM before the next Start builds its own. The entries this
    // adds to the log are dropped by the Take inside Start.
    logo.reset();
    services.worldsMade = 0;
  }
}

// The flag takes effect at the beginning of a pass. The pass in which the script calls ExitGame
// still updates the Acts, reaches EndUpdate and returns 0; the following ones return -1 without
// doing anything, and keep doing so because the flag stays set.
TEST_F(GameSceneTest, ExitFromTheUpdateFunctionEndsAfterThisPass) {
  Start("SetGlobalUpdateFunction(function() { ExitGame(); });");
  EXPECT_EQ(0, logo->Update());
  EXPECT_EQ((Log{"UpdateInput", "UpdateActs", "EndUpdate"}), g_calls.Take());
  EXPECT_EQ(-1, logo->Update());
  EXPECT_EQ(-1, logo->Update());
  EXPECT_TRUE(g_calls.Take().empty());
}

// With a World, the result is true only if both the World and the Acts drew. A World that returns
// false ends the draw before the Acts are reached, so their own true result doesn't count.
TEST_F(GameSceneTest, DrawUnderEachWorldState) {
  struct Case {
    const char* what;
    bool world;
    bool worldDraws;
    bool actsDraw;
    bool result;
    Log calls;
  } cases[] = {
      {"no World: the Acts decide", false, false, true, true, {"DrawActs"}},
      {"no World, the Acts' scene failed", false, false, false, false, {"DrawActs"}},
      {"World drew", true, true, true, true, {"w1 draw", "DrawActs"}},
      {"World drew, the Acts failed", true, true, false, false, {"w1 draw", "DrawActs"}},
      {"World skipped its frame: nothing else", true, false, true, false, {"w1 draw"}},
  };
  Start("");
  for (const Case& c : cases) {
    services.worldsMade = 0;
    if (c.world) {
      CreateWorld(Property("a"));
      services.lastWorld->drawResult = c.worldDraws;
    }
    services.actsDrawResult = c.actsDraw;
    g_calls.Take();
    EXPECT_EQ(c.result, logo->Draw()) << c.what;
    EXPECT_EQ(c.calls, g_calls.Take()) << c.what;
    ReleaseWorld();
  }
}

TEST_F(GameSceneTest, WorldIsReplacedAndReleased) {
  Start("");
  ReleaseWorld();  // no World: nothing
  EXPECT_TRUE(g_calls.Take().empty());
  CreateWorld(Property("a"));
  CreateWorld(Property("b"));
  // The old World is shut down and destroyed before the new one is constructed.
  EXPECT_EQ((Log{"new w1", "w1 init a", "w1 start", "w1 shutdown", "w1 destroy", "new w2", "w2 init b", "w2 start"}),
            g_calls.Take());
  EXPECT_EQ(services.lastWorld, g_World);
  // The script global must do the same as the C++ call: shut down, destroy, and leave g_World
  // null.
  Eval("ReleaseWorld()");
  EXPECT_EQ((Log{"w2 shutdown", "w2 destroy"}), g_calls.Take());
  EXPECT_EQ(nullptr, g_World);
  EXPECT_EQ(0, logo->Update());
  EXPECT_TRUE(logo->Draw());
}

TEST_F(GameSceneTest, DrawWaitsWhileTheWorldIsReplaced) {
  Start("");
  CreateWorld(Property("a"));
  std::promise<void> shuttingDown;
  // Runs on the replacer thread, inside the old World's Shutdown. It signals that the replacement
  // has begun and then holds it there for 50 ms, so the draw below arrives in the middle. The hook
  // belongs to w1 alone, so the promise is set once, as it must be.
  services.lastWorld->onShutdown = [&] {
    shuttingDown.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  g_calls.Take();
  std::thread replacer([] { CreateWorld(Property("b")); });
  shuttingDown.get_future().wait();
  // The drawing thread comes while the old World is half gone: it waits and draws the new one.
  EXPECT_TRUE(DrawWorld());
  // The hook refers to locals of this test, so the thread has to finish before they go. The join
  // also ensures that the log is complete before it is compared; "w2 draw" after "w2 start" shows
  // that the draw waited for the whole replacement.
  replacer.join();
  EXPECT_EQ((Log{"w1 shutdown", "w1 destroy", "new w2", "w2 init b", "w2 start", "w2 draw"}), g_calls.Take());
}

// Shutdown happens at once inside the handler, but destruction waits until the handler has
// returned: "w1 destroy" follows "w1 update end". When replaced, the new World is already started
// while the old one is still in its handler.
TEST_F(GameSceneTest, WorldReleasedOrReplacedByItsOwnUpdate) {
  struct Case {
    const char* what;
    std::function<void()> script;
    Log calls;
    bool worldAfter;
  } cases[] = {
      {"released", [] { ReleaseWorld(); }, {"w1 update", "w1 shutdown", "w1 update end", "w1 destroy"}, false},
      {"replaced",
       [] { CreateWorld(Property("b")); },
       {"w1 update", "w1 shutdown", "new w2", "w2 init b", "w2 start", "w1 update end", "w1 destroy"},
       true},
  };
  for (const Case& c : cases) {
    Start("");
    services.worldsMade = 0;
    CreateWorld(Property("a"));
    services.lastWorld->onUpdate = c.script;
    g_calls.Take();
    // Called directly rather than through logo->Update(), so the log holds only what the Worlds
    // did.
    UpdateWorld();
    // The World stays in memory until its update handler has returned.
    EXPECT_EQ(c.calls, g_calls.Take()) << c.what;
    ASSERT_EQ(c.worldAfter, g_World != nullptr) << c.what;
    if (g_World) {
      // The frame belonged to the old World, so it must not be counted on the one that g_World now
      // points to.
      EXPECT_EQ(0u, g_World->frameCount) << c.what << ": the new World has not run a frame";
    }
    logo.reset();
  }
}

TEST_F(GameSceneTest, KeyAndControllerGlobals) {
  Start("");
  struct Case {
    const char* expression;
    std::function<void(RecordingServices&)> setup;
    const char* result;
  } cases[] = {
      {"IsKeyDown(256 + 1)", [](RecordingServices& s) { s.keys[DIK_ESCAPE] = 0x80; }, "true"},
      {"IsKeyDown(1)", [](RecordingServices& s) { s.keys[DIK_ESCAPE] = 0x80; }, "true"},
      {"IsKeyDown(2)", [](RecordingServices& s) { s.keys[DIK_ESCAPE] = 0x80; }, "false"},
      {"IsKeyDown(1)", [](RecordingServices& s) { s.keys[DIK_ESCAPE] = 0x7F; }, "false"},  // only bit 7
      {"IsKeyDown(1)", [](RecordingServices& s) { s.hasKeyboard = false; }, "false"},
      {"GetKeyboardState()", [](RecordingServices& s) { s.keys[DIK_SPACE] = s.keys[DIK_ESCAPE] = 0x80; }, "1"},
      {"GetKeyboardState()", [](RecordingServices& s) { s.keys[255] = 0x80; }, "255"},
      {"GetKeyboardState()", [](RecordingServices&) {}, "-1"},
      {"GetKeyboardState()", [](RecordingServices& s) { s.hasKeyboard = false; }, "-1"},
      {"GetJoyAxisState()", [](RecordingServices&) {}, "-1"},
      {"GetJoyAxisState()",
       [](RecordingServices& s) {
         s.joysticks.resize(1);
         // Axis results are 256 plus the axis number: axis 0 gives 256 and axis 3 gives 259. The
         // controller's number is not part of the result.
         s.joysticks[0].axes[0] = 1.0f;
       },
       "256"},
      {"GetJoyAxisState()",
       [](RecordingServices& s) {
         s.joysticks.resize(1);
         // Exactly half deflection does not count, while the 0.6 used further down does.
         s.joysticks[0].axes[2] = 0.5f;
       },
       "-1"},
      {"GetJoyAxisState()",
       [](RecordingServices& s) {
         s.joysticks.resize(2);
         // A negative deflection counts like a positive one: -0.75 on axis 3 of the second
         // controller gives 256 + 3 = 259.
         s.joysticks[1].axes[3] = -0.75f;
       },
       "259"},
      {"GetJoyAxisState()",
       [](RecordingServices& s) {
         s.joysticks.resize(2);
         s.joysticks[0].axes[7] = 0.6f;
         // The first controller wins even though the second has a lower axis pushed further: 256 +
         // 7 = 263, not 256.
         s.joysticks[1].axes[0] = 1.0f;
       },
       "263"},
      {"GetJoyButtonState()", [](RecordingServices& s) { s.joysticks.resize(2); }, "-1"},
      {"GetJoyButtonState()",
       [](RecordingServices& s) {
         s.joysticks.resize(1);
         // Within one controller the lowest code is reported, so 31 comes before 512.
         s.joysticks[0].down = {31, 512};
       },
       "31"},
      {"GetJoyButtonState()",
       [](RecordingServices& s) {
         s.joysticks.resize(1);
         s.joysticks[0].down = {528};
       },
       "528"},
      {"GetJoyButtonState()",
       [](RecordingServices& s) {
         s.joysticks.resize(2);
         s.joysticks[0].down = {520};
         // Controllers are searched in order before codes are compared, so 520 on the first beats
         // 0 on the second.
         s.joysticks[1].down = {0};
       },
       "520"},
  };
  for (const Case& c : cases) {
    // One scene serves all the cases, so the input state goes back to no keys, a keyboard present
    // and no controllers before each setup.
    services.keys.fill(0);
    services.hasKeyboard = true;
    services.joysticks.clear();
    c.setup(services);
    EXPECT_EQ(c.result, Eval(c.expression)) << c.expression;
  }
}

TEST_F(GameSceneTest, SettingsGlobals) {
  // Set from the boot script, so the 7 also shows that the defaults are written before that script
  // runs; otherwise the speed would be back at 50.
  Start("SetReverseCameraH(true); SetReverseCameraV(1); SetMouseSpeed(7);");
  EXPECT_EQ(1, g_GameSettings.reverseCameraH);
  EXPECT_EQ(1, g_GameSettings.reverseCameraV);
  EXPECT_EQ(7, g_GameSettings.mouseSpeed);
  Eval("SetReverseCameraH(false)");
  // The setters accept more than booleans: the number 1 above counts as true and null here as
  // false.
  Eval("SetReverseCameraV(null)");
  EXPECT_EQ(0, g_GameSettings.reverseCameraH);
  EXPECT_EQ(0, g_GameSettings.reverseCameraV);
}

// Each case runs three updates from one boot script, so a change made during the first must show
// in the second and last through the third. A function that fails is dropped, which keeps it to
// one message box instead of one per frame. One that replaces itself still runs to its end, as "f
// end" shows, and its successor starts with the next update.
TEST_F(GameSceneTest, GlobalUpdateFunction) {
  struct Case {
    const char* what;
    const char* boot;
    Log perFrame[3];  // what three updates call between the input and the Acts
    size_t boxes;
  } cases[] = {
      {"nothing set", "SetGlobalUpdateFunction(null);", {{}, {}, {}}, 0},
      {"the second of two replaces the first",
       "SetGlobalUpdateFunction(function() { Note(\"first\"); });"
       "SetGlobalUpdateFunction(function() { Note(\"second\"); });",
       {{"second"}, {"second"}, {"second"}},
       0},
      {"a native function clears it",
       "SetGlobalUpdateFunction(function() { Note(\"f\"); }); SetGlobalUpdateFunction(print);",
       {{}, {}, {}},
       0},
      {"an error on the first call drops it",
       "SetGlobalUpdateFunction(function() { Note(\"fail\"); throw \"x\"; });",
       {{"fail"}, {}, {}},
       1},
      {"a closure that cannot take one parameter",
       "SetGlobalUpdateFunction(function(a, b) { Note(\"never\"); });",
       {{}, {}, {}},
       1},
      {"it replaces itself while it runs",
       "SetGlobalUpdateFunction(function() {"
       "  Note(\"f\"); SetGlobalUpdateFunction(function() { Note(\"g\"); }); Note(\"f end\"); });",
       {{"f", "f end"}, {"g"}, {"g"}},
       0},
      {"it clears itself while it runs",
       "SetGlobalUpdateFunction(function() { SetGlobalUpdateFunction(null); Note(\"once\"); });",
       {{"once"}, {}, {}},
       0},
  };
  for (const Case& c : cases) {
    boxes.Clear();
    Start(c.boot);
    for (const Log& expected : c.perFrame) {
      logo->Update();
      const Log calls = g_calls.Take();
      // Keep only what the script noted: the frame's fixed calls are checked elsewhere.
      Log noted;
      for (const std::string& call : calls)
        if (call != "UpdateInput" && call != "UpdateActs" && call != "EndUpdate") noted.push_back(call);
      EXPECT_EQ(expected, noted) << c.what;
    }
    const auto shown = boxes.Boxes();
    // Asserted after all three updates, so a box shown again on a later frame would be counted
    // too.
    ASSERT_EQ(c.boxes, shown.size()) << c.what;
    for (const auto& box : shown) {
      EXPECT_EQ("Error-Update", box.caption);
      EXPECT_EQ("GlobalUpdateFunction", box.text);
    }
    logo.reset();
  }
}

TEST_F(GameSceneTest, ReplacedUpdateFunctionIsLetGo) {
  // Squirrel frees an object when its last strong reference goes. The weak reference in ::first
  // does not keep the closure alive and reads as null once it is gone; setting f to null drops the
  // script's own reference, leaving the scene's as the one that holds it.
  Start("local f = function() {}\n::first <- f.weakref();\nSetGlobalUpdateFunction(f);\nf = null;\n");
  EXPECT_EQ("false", Eval("::first == null"));
  // Replacing the function must release the old closure at once, which the next check sees as
  // ::first turning null.
  Eval("SetGlobalUpdateFunction(function() {})");
  EXPECT_EQ("true", Eval("::first == null"));
}

}  // namespace

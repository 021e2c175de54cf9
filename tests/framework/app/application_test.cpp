// The application object: start-up order and failures, the first pass, pacing on the virtual
// clock, scene changes, quitting, the window procedure, the title, and shutdown order.
#include "framework/app/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app/frame_timer.h"
#include "platform/hooks/user.h"

namespace {

// One log shared by the devices, the manager and the scenes, so that orders can be compared.
struct Log {
  std::mutex lock;
  std::vector<std::string> lines;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    lines.push_back(s);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
    return std::move(lines);
  }
  bool Has(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& l : lines)
      if (l == s) return true;
    return false;
  }
};

struct RecordingDevices : IAppDevices {
  explicit RecordingDevices(Log& l) : log(l) {}
  Log& log;
  std::string failAt;  // the creation step that fails
  bool windowed = true;
  bool refuseToggle = false;
  Application* app = nullptr;
  bool toggleSawSceneLockHeld = false;
  std::atomic<int> presents{0};
  bool logPresents = false;

  bool Step(const char* name) {
    log.Add(name);
    return failAt != name;
  }
  bool CreateGraphics(HWND, int, int) override { return Step("graphics"); }
  void InitRenderer() override { log.Add("renderer"); }
  bool HasGraphics() override { return true; }
  CooperativeLevel UpdateCooperativeLevel() override { return CooperativeLevel::Ok; }
  bool ResetGraphics() override { return true; }
  bool IsWindowed() override { return windowed; }
  bool ToggleFullscreen() override {
    // Another thread must find the scene lock taken while the device switches.
    std::thread probe([this] {
      bool got = app->SceneLock().TryEnter();
      if (got) app->SceneLock().Leave();
      toggleSawSceneLockHeld = !got;
    });
    probe.join();
    if (!refuseToggle) windowed = !windowed;
    return !refuseToggle;
  }
  void SetFrameReady(bool) override {}
  bool Present() override {
    ++presents;
    if (logPresents) log.Add("present");
    return true;
  }
  void ReleaseGraphics() override { log.Add("release graphics"); }
  bool CreateDirectInput(HWND, HINSTANCE) override { return Step("dinput"); }
  bool CreateKeyboard() override { return Step("keyboard"); }
  bool CreateJoysticks() override { return Step("joysticks"); }
  bool CreateMouse() override { return Step("mouse"); }
  void PollInput() override {}
  void ReleaseDirectInput() override { log.Add("release input"); }
  bool CreateDirectSound(HWND, int) override { return Step("sound"); }
  void ReleaseDirectSound() override { log.Add("release sound"); }
  void InitIme() override { log.Add("ime"); }
  bool ImeHandleMessage(UINT, WPARAM, HWND, LPARAM) override { return false; }
  void ReleaseIme(HWND) override { log.Add("release ime"); }
};

// A scene whose Update is a script of the test: it gets the pass number and returns the next id.
struct ScriptScene : IScene {
  ScriptScene(Log& l, int sceneId, std::function<int(int)> u) : log(l), id(sceneId), update(std::move(u)) {
    log.Add("construct " + std::to_string(id));
  }
  ~ScriptScene() override {
    log.Add("delete " + std::to_string(id) + (std::this_thread::get_id() == mainThread ? " on main" : " elsewhere"));
  }
  int Update() override {
    if (std::fegetround() != FE_UPWARD) log.Add("game thread not rounding upward");
    return update(++passes);
  }
  bool Draw() override {
    if (std::fegetround() != FE_TONEAREST) log.Add("draw thread not rounding to nearest");
    return true;
  }
  void OnEnter(int previous) override { log.Add("enter " + std::to_string(id) + " from " + std::to_string(previous)); }
  void OnLeave(int next) override { log.Add("leave " + std::to_string(id) + " to " + std::to_string(next)); }
  Log& log;
  int id;
  std::function<int(int)> update;
  int passes = 0;
  static std::thread::id mainThread;
};
std::thread::id ScriptScene::mainThread;

struct ScriptManager : ISceneManager {
  ScriptManager(Log& l, std::function<int(int, int)> u) : log(l), update(std::move(u)) {}
  ~ScriptManager() override { log.Add("delete manager"); }
  void Init() override { log.Add("manager init"); }
  void Term() override { log.Add("manager term"); }
  void Update() override {}
  bool CanPresent() override { return true; }
  IScene* CreateScene(int id) override {
    if (id > 1) return nullptr;
    auto u = update;
    return new ScriptScene(log, id, [u, id](int pass) { return u(id, pass); });
  }
  Log& log;
  std::function<int(int, int)> update;
};

Application* g_procTarget = nullptr;
LRESULT CALLBACK ForwardProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  return g_procTarget ? g_procTarget->WindowProc(hwnd, m, w, l) : DefWindowProcA(hwnd, m, w, l);
}

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptScene::mainThread = std::this_thread::get_id();
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = ForwardProc;
      wc.lpszClassName = "apptest";
      ASSERT_NE(RegisterClassExA(&wc), 0);
      registered = true;
    }
    window = CreateWindowExA(0, "apptest", "t", WS_CAPTION, 0, 0, 1286, 749, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    app = std::make_unique<Application>();
    g_procTarget = app.get();
    devices.app = app.get();
    app->SetDevices(&devices);
  }
  void TearDown() override {
    g_procTarget = nullptr;
    app.reset();
    if (IsWindow(window)) DestroyWindow(window);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}
    OrvSetVirtualClockEnabled(false);
  }
  AppInitInfo Info(std::function<int(int, int)> update) {
    AppInitInfo info;
    info.window = window;
    info.sceneManager = new ScriptManager(log, std::move(update));
    info.graphics = 1;
    info.input = 1;
    info.sound = 1;
    info.cursorVisible = 1;
    info.drawFreeRunning = 1;
    info.convertedData = 1;
    return info;
  }
  // Runs the message loop until the application stops, then shuts down.
  void RunToEnd() {
    app->MessageLoop();
    app->Shutdown();
  }

  Log log;
  RecordingDevices devices{log};
  HWND window = nullptr;
  std::unique_ptr<Application> app;
};

TEST_F(ApplicationTest, StartsDevicesThenTheFirstSceneAndShutsDownInOrder) {
  AppInitInfo info = Info([](int, int pass) { return pass < 3 ? 0 : -1; });
  info.ime = 1;
  ASSERT_TRUE(app->Init(info));
  RunToEnd();
  EXPECT_FALSE(app->IsRunning());
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"graphics", "renderer", "dinput", "keyboard", "joysticks", "mouse",
                                                  "sound", "ime", "manager init", "construct 0", "enter 0 from -1",
                                                  "delete 0 on main", "manager term", "delete manager", "release ime",
                                                  "release sound", "release input", "release graphics"}));
}

TEST_F(ApplicationTest, AFailingDeviceStopsStartUpBeforeAnyThreadAndShutdownCopes) {
  struct Case {
    const char* step;
    bool initResult;
    const char* lastLogged;
  };
  const Case cases[] = {
      {"graphics", false, "graphics"},   {"dinput", false, "dinput"}, {"keyboard", false, "keyboard"},
      {"joysticks", false, "joysticks"}, {"sound", false, "sound"},   {"mouse", true, "manager init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    TearDown();
    SetUp();
    devices.failAt = c.step;
    log.Take();
    AppInitInfo info = Info([](int, int) { return -1; });
    EXPECT_EQ(app->Init(info), c.initResult);
    std::vector<std::string> lines = log.Take();
    bool sceneBuilt = false;
    for (const auto& l : lines) sceneBuilt |= l == "construct 0";
    EXPECT_EQ(sceneBuilt, c.initResult);
    if (!c.initResult) {
      EXPECT_EQ(lines.back(), c.lastLogged);
    } else {
      app->MessageLoop();
    }
    app->Shutdown();
    // The record's manager is the application's from the start: Shutdown ends it either way.
    std::vector<std::string> down = log.Take();
    EXPECT_NE(std::find(down.begin(), down.end(), "manager term"), down.end());
    EXPECT_EQ(down.back(), "release graphics");
  }
}

TEST_F(ApplicationTest, FirstPassDoesNotWaitAndTheUpdateCountStartsOnTheSecondPass) {
  OrvSetVirtualClockEnabled(true);
  OrvSetVirtualClock(200000);
  FrameTimer timer;
  app->SetFrameTimer(&timer);
  std::vector<DWORD> passTimes;
  std::vector<uint32_t> counts;
  ASSERT_TRUE(app->Init(Info([&](int, int pass) {
    passTimes.push_back(timeGetTime());
    counts.push_back(app->UpdateCount());
    Sleep(3);
    return pass < 4 ? 0 : -1;
  })));
  RunToEnd();
  // The swap pass counts as an overrun (its start time 0 is long past): it wakes the clock, the
  // first update follows at once, the second finds the early tick, and then one tick per pass.
  ASSERT_EQ(passTimes.size(), 4u);
  EXPECT_EQ(counts, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(passTimes[1] - passTimes[0], 0u);
  EXPECT_EQ(passTimes[2] - passTimes[1], 16u);
  EXPECT_EQ(passTimes[3] - passTimes[2], 16u);
  EXPECT_TRUE(log.Has("enter 0 from -1"));
  EXPECT_FALSE(log.Has("game thread not rounding upward"));
  EXPECT_FALSE(log.Has("draw thread not rounding to nearest"));
}

TEST_F(ApplicationTest, APassOfNineteenMsRunsTheNextAtOnceAndOneOfEighteenWaitsForTheTick) {
  struct Case {
    DWORD passLength;
    std::vector<DWORD> expectedStarts;  // of the passes after the timed one, from its start
  };
  // 19 ms: the clock is woken, the next pass starts at once, the one after finds the early tick.
  // 18 ms: the tick inside the pass is taken at once, and the clock keeps its 16 ms grid.
  const Case cases[] = {{19, {19, 19, 35}}, {18, {18, 32, 48}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passLength);
    TearDown();
    SetUp();
    OrvSetVirtualClockEnabled(true);
    OrvSetVirtualClock(300000);
    FrameTimer timer;
    app->SetFrameTimer(&timer);
    std::vector<DWORD> starts;
    DWORD timedStart = 0;
    ASSERT_TRUE(app->Init(Info([&](int, int pass) {
      DWORD now = timeGetTime();
      if (pass == 3) {
        timedStart = now;
        OrvAdvanceVirtualClock(c.passLength);
      } else if (pass > 3) {
        starts.push_back(now - timedStart);
      }
      // Lets the clock thread deliver whatever tick this pass's time reached.
      Sleep(3);
      return pass < 6 ? 0 : -1;
    })));
    RunToEnd();
    EXPECT_EQ(starts, c.expectedStarts);
  }
}

TEST_F(ApplicationTest, SceneChangeLoadsSwapsAndDeletesTheOldSceneOnTheDeleter) {
  // Scene 0 asks for scene 1 on its second update; scene 1 quits on its third.
  ASSERT_TRUE(app->Init(Info([](int id, int pass) {
    if (id == 0) return pass < 2 ? 0 : 1;
    return pass < 3 ? 1 : -1;
  })));
  RunToEnd();
  std::vector<std::string> lines = log.Take();
  auto at = [&](const std::string& s) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == s) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(at("construct 1"), 0);
  EXPECT_LT(at("enter 0 from -1"), at("construct 1"));
  EXPECT_LT(at("construct 1"), at("leave 0 to 1"));
  EXPECT_LT(at("leave 0 to 1"), at("enter 1 from 0"));
  EXPECT_GE(at("delete 0 elsewhere"), 0);
  EXPECT_GE(at("delete 1 on main"), 0);
  EXPECT_EQ(app->CurrentSceneId(), -1);
}

TEST_F(ApplicationTest, WindowProcedureAnswers) {
  ASSERT_TRUE(app->Init(Info([](int, int) { return 0; })));
  struct Case {
    UINT message;
    WPARAM wParam;
    LRESULT expected;
  };
  const Case cases[] = {
      {WM_SYSCOMMAND, SC_SCREENSAVE, 1},
      {WM_SYSCOMMAND, SC_MONITORPOWER, 1},
      {WM_SYSCOMMAND, SC_KEYMENU, 0},
      {WM_SYSKEYDOWN, 'X', 0},
      {WM_SYSKEYUP, VK_RETURN, 0},
      {WM_IME_NOTIFY, 0, 0},
      {WM_CREATE, 0, 0},
      {WM_QUIT, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app->WindowProc(window, c.message, c.wParam, 0), c.expected) << c.message << " " << c.wParam;
  EXPECT_TRUE(IsWindow(window));

  int cursor = OrvCursorDisplayCount();
  app->WindowProc(window, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(OrvCursorDisplayCount(), cursor - 1);
  app->WindowProc(window, WM_ACTIVATE, WA_INACTIVE | (1u << 16), 0);  // minimised: not exactly 0
  EXPECT_EQ(OrvCursorDisplayCount(), cursor - 2);
  app->WindowProc(window, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(OrvCursorDisplayCount(), cursor - 1);
  ShowCursor(TRUE);

  // Alt+Enter switches under the scene lock, both ways; a refused switch changes nothing.
  EXPECT_EQ(app->WindowProc(window, WM_SYSKEYDOWN, VK_RETURN, 1 << 29), 0);
  EXPECT_FALSE(devices.windowed);
  EXPECT_TRUE(devices.toggleSawSceneLockHeld);
  EXPECT_FALSE(app->ToggleFullscreen(false));  // already full screen
  app->WindowProc(window, WM_SYSKEYDOWN, VK_RETURN, 1 << 29);
  EXPECT_TRUE(devices.windowed);
  devices.refuseToggle = true;
  app->WindowProc(window, WM_SYSKEYDOWN, VK_RETURN, 1 << 29);
  EXPECT_TRUE(devices.windowed);

  // Alt+VK_F4 closes through WM_DESTROY and ends the loop.
  app->WindowProc(window, WM_SYSKEYDOWN, VK_F4, 1 << 29);
  EXPECT_FALSE(IsWindow(window));
  RunToEnd();
  EXPECT_TRUE(log.Has("delete 0 on main"));
}

TEST_F(ApplicationTest, FrameRateTitleShowsLastSecondsCounts) {
  OrvSetVirtualClockEnabled(true);
  OrvSetVirtualClock(400000);
  FrameTimer timer;
  app->SetFrameTimer(&timer);
  AppInitInfo info = Info([&](int, int pass) { return pass < 70 ? 0 : -1; });
  info.frameRateInTitle = 1;
  info.graphics = 0;  // no draw thread: the present counts stay 0
  ASSERT_TRUE(app->Init(info));
  RunToEnd();
  char title[256];
  GetWindowTextA(window, title, sizeof(title));
  int game = -1, free = -1, signalled = -1;
  char tail[8] = "";
  ASSERT_EQ(std::sscanf(title, "    Game:%dFPS    Draw:%d+%dFPS%7s", &game, &free, &signalled, tail), 3) << title;
  EXPECT_EQ(std::string(title).rfind("    Game:", 0), 0u);
  // 1000 ms of 16 ms ticks hold 62 or 63 passes, and the start catches up by one more.
  EXPECT_GE(game, 62);
  EXPECT_LE(game, 64);
  EXPECT_EQ(free, 0);
  EXPECT_EQ(signalled, 0);
}

TEST_F(ApplicationTest, SignalledModeDrawsOnTheGameThreadAndPresentsOnTheDrawThread) {
  AppInitInfo info = Info([](int, int pass) {
    Sleep(2);
    return pass < 10 ? 0 : -1;
  });
  info.drawFreeRunning = 0;
  ASSERT_TRUE(app->Init(info));
  RunToEnd();
  EXPECT_GE(devices.presents.load(), 5);
  EXPECT_LE(devices.presents.load(), 11);
}

// A lock-step watcher: records its calls in the shared log.
struct RecordingObserver : IAppPassObserver {
  RecordingObserver(Log& l, bool step) : log(l), lockStep(step) {}
  bool LockStep() const override { return lockStep; }
  void Settle() override { log.Add("settle"); }
  void PassDone(std::uint32_t pass, bool presented) override {
    log.Add("done " + std::to_string(pass) + (presented ? " presented" : " not presented"));
  }
  void GameEnded(std::uint32_t passes) override { log.Add("ended " + std::to_string(passes)); }
  Log& log;
  bool lockStep;
};

TEST_F(ApplicationTest, AnObserverRunsEveryPassInLockStepWithItsPresent) {
  RecordingObserver observer(log, true);
  app->SetPassObserver(&observer);
  devices.logPresents = true;
  // Free-running asked for, signalled draws given; the tenth update ends the game.
  AppInitInfo info = Info([](int, int pass) { return pass < 10 ? 0 : -1; });
  ASSERT_TRUE(app->Init(info));
  RunToEnd();
  std::vector<std::string> seen;
  for (const std::string& line : log.Take())
    if (line == "settle" || line == "present" || line.rfind("done ", 0) == 0 || line.rfind("ended ", 0) == 0)
      seen.push_back(line);
  // Pass 1 swaps the scene in, passes 2 to 11 update it; the last pass ends the game, so its
  // frame is drawn but no longer presented.
  std::vector<std::string> expected;
  for (int pass = 1; pass <= 10; ++pass)
    expected.insert(expected.end(), {"settle", "settle", "present", "done " + std::to_string(pass) + " presented"});
  for (const char* line : {"settle", "settle", "done 11 not presented", "ended 11"}) expected.push_back(line);
  EXPECT_EQ(seen, expected);
}

TEST_F(ApplicationTest, AnObserverWithoutLockStepSeesEveryPassAndLeavesTheDrawsFree) {
  RecordingObserver observer(log, false);
  app->SetPassObserver(&observer);
  AppInitInfo info = Info([](int, int pass) { return pass < 10 ? 0 : -1; });
  ASSERT_TRUE(app->Init(info));
  RunToEnd();
  std::vector<std::string> seen;
  for (const std::string& line : log.Take())
    if (line == "settle" || line.rfind("done ", 0) == 0 || line.rfind("ended ", 0) == 0) seen.push_back(line);
  std::vector<std::string> expected;
  for (int pass = 1; pass <= 11; ++pass) expected.push_back("done " + std::to_string(pass) + " not presented");
  expected.push_back("ended 11");
  EXPECT_EQ(seen, expected);
  EXPECT_GT(devices.presents.load(), 0) << "the draw thread runs free";
}

}  // namespace

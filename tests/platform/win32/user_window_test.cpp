// The window stand-in: size model, message queue, close and activation paths, SDL events.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/hooks/user.h"
#include "platform/sdl_bridge.h"
#include "platform/win32.h"

namespace {

struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Global because the window procedure is a plain function with no access to the fixture.
std::vector<Seen> g_seen;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back({message, wParam, lParam});
  // Turns the window's end into the end of the message loop: Drain returns true once this quit
  // message comes out.
  if (message == WM_DESTROY) PostQuitMessage(7);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool Saw(UINT message) {
  for (const Seen& s : g_seen)
    if (s.message == message) return true;
  return false;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class outlives a single test, and registering the same name twice fails, so it is
    // registered once per process.
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = RecordingProc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
      wc.lpszClassName = "testclass";
      ASSERT_NE(RegisterClassExA(&wc), 0);
      registered = true;
    }
    // Cleared before the window is created, so that messages sent during creation, such as
    // WM_CREATE, are kept for the test.
    g_seen.clear();
    // The frame metrics are added to the wanted client size, and the height also takes the
    // caption, so that the client area comes out at 1280x720.
    int w = GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER) + 1280;
    int h = GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYBORDER) +
            GetSystemMetrics(SM_CYCAPTION) + 720;
    // The class was registered as "testclass"; the different case here shows that class names are
    // matched without regard to it.
    hwnd = CreateWindowExA(WS_EX_APPWINDOW, "TestClass", "\x83\x65\x83\x58\x83\x67",  // "テスト" in CP932
                           WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT, w, h, nullptr,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
  }
  void TearDown() override {
    // Some tests have already destroyed the window by the time they end.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    MSG m;
    // DestroyWindow above leads to a posted quit message; left in the queue, it would end the next
    // test's loop early.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}
  }
  // Runs the loop the way the application does until the queue is empty or WM_QUIT arrives.
  bool Drain() {
    MSG m;
    // GetMessageA blocks on an empty queue, so a peek that removes nothing first makes sure there
    // is something to fetch. Returns true on WM_QUIT and false when the queue runs dry.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!GetMessageA(&m, nullptr, 0, 0)) return true;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    return false;
  }
  HWND hwnd = nullptr;
};

TEST_F(WindowTest, StartupMetricFormulaGivesThe1280x720ClientAndTheSdlWindowMatches) {
  RECT client, outer;
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  ASSERT_TRUE(GetWindowRect(hwnd, &outer));
  EXPECT_EQ(client.right, 1280);
  EXPECT_EQ(client.bottom, 720);
  RECT adjusted{0, 0, 1280, 720};
  AdjustWindowRect(&adjusted, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
  // The outer size built from system metrics has to agree with what AdjustWindowRect computes for
  // the same style.
  EXPECT_EQ(adjusted.right - adjusted.left, outer.right - outer.left);
  EXPECT_EQ(adjusted.bottom - adjusted.top, outer.bottom - outer.top);
  SDL_Window* sdl = OrvGetSdlWindow(hwnd);
  ASSERT_NE(sdl, nullptr);
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
  EXPECT_TRUE(Saw(WM_CREATE));
  // The client origin sits inside the frame: three pixels in, caption and border down.
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  EXPECT_EQ(p.x, outer.left + 3);
  EXPECT_EQ(p.y, outer.top + 26);
  ScreenToClient(hwnd, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
}

TEST_F(WindowTest, PostedMessagesComeInOrderAndQuitOnlyAfterTheRest) {
  PostMessageA(hwnd, WM_USER + 1, 1, 0);
  PostMessageA(hwnd, WM_USER + 2, 2, 0);
  // Posted between messages 2 and 3, yet it must come out after both, because quit waits until no
  // other message is left.
  PostQuitMessage(3);
  PostMessageA(hwnd, WM_USER + 3, 3, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));  // a filter skips ahead
  EXPECT_EQ(m.message, WM_USER + 2u);
  std::vector<UINT> got;
  while (GetMessageA(&m, nullptr, 0, 0)) got.push_back(m.message);
  // Message 1 was only peeked at and message 2 was removed by the filter, so 1 and 3 remain, in
  // posting order.
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // WM_QUIT is handed out once
}

TEST_F(WindowTest, MessagesPostedFromAnotherThreadWakeGetMessage) {
  std::thread poster([this] {
    // The delay lets the main thread block inside GetMessageA first, so that the post has to wake
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageA(hwnd, WM_USER + 9, 0, 0);
  });
  MSG m;
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 9u);
  poster.join();
}

TEST_F(WindowTest, CloseBoxAltF4AndTerminationSignalAllDestroyTheWindowAndQuit) {
  struct Case {
    const char* name;
    // The window is passed in rather than captured, since these are plain function pointers and
    // hwnd changes whenever the loop makes a new window.
    void (*act)(HWND);
  };
  const Case cases[] = {
      {"close box", [](HWND h) { OrvSimulateUserClose(h); }},
      {"SDL close event",
       [](HWND h) {
         SDL_Event e{};
         e.type = SDL_WINDOWEVENT;
         e.window.event = SDL_WINDOWEVENT_CLOSE;
         e.window.windowID = SDL_GetWindowID(OrvGetSdlWindow(h));
         OrvInjectSdlEvent(e);
       }},
      {"Alt+VK_F4",
       [](HWND h) {
         SDL_Event e{};
         e.type = SDL_KEYDOWN;
         e.key.windowID = SDL_GetWindowID(OrvGetSdlWindow(h));
         e.key.keysym.sym = SDLK_F4;
         e.key.keysym.mod = KMOD_LALT;
         OrvInjectSdlEvent(e);
       }},
      {"SIGTERM",
       [](HWND) {
         SDL_Event e{};
         e.type = SDL_QUIT;
         OrvInjectSdlEvent(e);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case destroyed the window, so a new one is needed. SetUp can be called again
    // because it skips the class registration.
    if (!IsWindow(hwnd)) SetUp();
    g_seen.clear();
    c.act(hwnd);
    // True means that WM_QUIT was reached; taking it out here also leaves the queue ready for the
    // next case.
    EXPECT_TRUE(Drain());
    EXPECT_TRUE(Saw(WM_CLOSE));
    EXPECT_TRUE(Saw(WM_DESTROY));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(OrvGetSdlWindow(hwnd), nullptr);
  }
}

TEST_F(WindowTest, AltEnterArrivesAsSystemKeyAndPlainKeysAsKeysWithCharacters) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = SDL_GetWindowID(OrvGetSdlWindow(hwnd));
  e.key.keysym.sym = SDLK_RETURN;
  e.key.keysym.mod = KMOD_RALT;
  OrvInjectSdlEvent(e);
  e.key.keysym.sym = SDLK_a;
  e.key.keysym.mod = KMOD_NONE;
  OrvInjectSdlEvent(e);
  Drain();
  ASSERT_GE(g_seen.size(), 3u);
  // Other messages may be mixed in, so only the key messages are compared. Exactly three also
  // means that Alt+Enter produced no WM_CHAR.
  std::vector<Seen> keys;
  for (const Seen& s : g_seen)
    if (s.message == WM_SYSKEYDOWN || s.message == WM_KEYDOWN || s.message == WM_CHAR) keys.push_back(s);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].message, static_cast<UINT>(WM_SYSKEYDOWN));
  EXPECT_EQ(keys[0].wParam, static_cast<WPARAM>(VK_RETURN));
  // Bit 29 of lParam is the context code, set while Alt is held.
  EXPECT_TRUE(keys[0].lParam & (1 << 29));
  EXPECT_EQ(keys[1].message, static_cast<UINT>(WM_KEYDOWN));
  // The key message carries the virtual key, which is the upper-case letter, while the WM_CHAR
  // after it carries the typed 'a'.
  EXPECT_EQ(keys[1].wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(keys[2].message, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(keys[2].wParam, static_cast<WPARAM>('a'));
  EXPECT_TRUE(IsWindow(hwnd));  // Alt+Enter closes nothing
}

TEST_F(WindowTest, AsyncKeyStateIsNegativeWhileDownAndNotesAPressOnce) {
  auto key = [](SDL_Keycode sym, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    OrvInjectSdlEvent(e);
    // Pumped at once so that the key state is up to date before the next query.
    OrvPumpSdlEvents();
  };
  key(SDLK_LSHIFT, true);
  EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0);
  // The high bit means down now and the low bit means pressed since the last query. The VK_SHIFT
  // query above did not use up the note kept for VK_LSHIFT.
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT), static_cast<SHORT>(0x8001));
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT), static_cast<SHORT>(0x8000));  // the press is noted once
  EXPECT_EQ(GetAsyncKeyState(VK_RSHIFT), 0);
  key(SDLK_LSHIFT, false);
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT), 0);
  key(SDLK_q, true);
  key(SDLK_q, false);
  EXPECT_EQ(GetAsyncKeyState('Q'), 1);  // went down since its last query, up now
  EXPECT_EQ(GetAsyncKeyState('Q'), 0);
  // A code outside the key range reads as not pressed.
  EXPECT_EQ(GetAsyncKeyState(999), 0);
}

TEST_F(WindowTest, ShowingActivatesAndFocusLossDeactivates) {
  // The return value tells whether the window was visible before the call, hence false on the
  // first show.
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOWDEFAULT));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  Drain();
  ASSERT_TRUE(Saw(WM_ACTIVATE));
  g_seen.clear();
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(OrvGetSdlWindow(hwnd));
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;  // already active: nothing new
  OrvInjectSdlEvent(e);
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  OrvInjectSdlEvent(e);
  Drain();
  // Exactly one message: the focus gain on an already active window adds nothing, and the loss
  // adds one WM_ACTIVATE.
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_ACTIVATE));
  EXPECT_EQ(g_seen[0].wParam, static_cast<WPARAM>(WA_INACTIVE));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(WindowTest, SdlEventsReachListenersBeforeTranslation) {
  std::vector<Uint32> types;
  // The listener holds a reference to the local vector, so it must be removed before the test
  // returns. The returned key is what identifies it.
  int key = OrvAddSdlEventListener([&](const SDL_Event& ev) { types.push_back(ev.type); });
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_b;
  OrvInjectSdlEvent(e);
  e.type = SDL_KEYUP;
  OrvInjectSdlEvent(e);
  EXPECT_GE(OrvPumpSdlEvents(), 2);
  OrvRemoveSdlEventListener(key);
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], static_cast<Uint32>(SDL_KEYDOWN));
  EXPECT_EQ(types[1], static_cast<Uint32>(SDL_KEYUP));
}

TEST_F(WindowTest, TitleSetFromAnotherThreadIsReadableAtOnceAndReachesSdlAtThePump) {
  std::thread t([this] { SetWindowTextA(hwnd, "    Game:62FPS    Draw:62+0FPS"); });
  t.join();
  char buf[64];
  // The length excludes the terminator: 4 + 10 + 4 + 12 = 30 characters. With a buffer of 5 the
  // call below returns 4, just the leading spaces.
  EXPECT_EQ(GetWindowTextA(hwnd, buf, sizeof(buf)), 30);
  EXPECT_STREQ(buf, "    Game:62FPS    Draw:62+0FPS");
  EXPECT_EQ(GetWindowTextA(hwnd, buf, 5), 4);  // cut to the buffer, terminated
  EXPECT_STREQ(buf, "    ");
  OrvPumpSdlEvents();
  EXPECT_STREQ(SDL_GetWindowTitle(OrvGetSdlWindow(hwnd)), "    Game:62FPS    Draw:62+0FPS");
}

TEST_F(WindowTest, CursorCounterAndConfinement) {
  int base = OrvCursorDisplayCount();
  // ShowCursor returns the counter after the change. Two hides need two shows to get back to the
  // starting value.
  EXPECT_EQ(ShowCursor(FALSE), base - 1);
  EXPECT_EQ(ShowCursor(FALSE), base - 2);
  EXPECT_EQ(ShowCursor(TRUE), base - 1);
  EXPECT_EQ(ShowCursor(TRUE), base);
  RECT r{100, 100, 200, 150};
  SetCursorPos(10, 500);
  // Setting the rectangle moves a cursor that lies outside it. Right and bottom are exclusive, so
  // (10, 500) becomes (100, 149), not (100, 150).
  ClipCursor(&r);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 100);  // moved into the rectangle
  EXPECT_EQ(p.y, 149);
  RECT got;
  GetClipCursor(&got);
  EXPECT_EQ(got.left, 100);
  EXPECT_EQ(got.bottom, 150);
  // Null lifts the confinement, so the same position is now kept as given.
  ClipCursor(nullptr);
  SetCursorPos(10, 500);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 10);
}

TEST_F(WindowTest, SetWindowPosMovesTheClientAndKeepsItsSize) {
  // SWP_NOSIZE makes the two zero sizes ignored. The client starts 3 across and 26 down inside the
  // frame, so a frame at (-3, -26) puts its origin at (0, 0).
  ASSERT_TRUE(SetWindowPos(hwnd, HWND_TOP, -3, -26, 0, 0, SWP_FRAMECHANGED | SWP_NOSIZE));
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 1280);
  EXPECT_EQ(client.bottom, 720);
}

TEST_F(WindowTest, DisplayModesAndPrimaryMonitor) {
  MONITORINFOEXA info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_GT(info.rcMonitor.right, 0);
  DEVMODEA mode{};
  DWORD count = 0;
  // The counter is both the index asked for and the number of modes found; the call returns false
  // past the last mode.
  while (EnumDisplaySettingsA(info.szDevice, count, &mode)) {
    EXPECT_GT(mode.dmPelsWidth, 0u);
    ++count;
  }
  EXPECT_GT(count, 0u);
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY9", 0, &mode));
}

TEST(WindowClass, UnknownClassAndDuplicateRegistrationFail) {
  EXPECT_EQ(CreateWindowExA(0, "no such class", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "dup";
  EXPECT_NE(RegisterClassExA(&wc), 0);
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  // The name is matched without regard to case here too, and removing the class lets the test
  // register it again on a repeated run.
  EXPECT_TRUE(UnregisterClassA("DUP", nullptr));
}

}  // namespace

// Internals the files of the user stand-in share: the window, class and queue records, the one
// state they live in (guarded by its lock), and the SDL pump's helpers. A window's size model: the
// SDL window is the client area; the frame around it is what the system metrics describe, so
// AdjustWindowRect and the start-up's metric formula agree.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hooks/user.h"
#include "platform/sdl_bridge.h"
#include "platform/text.h"
#include "platform/win32_user.h"

namespace orv_user {

// Frame metrics. Horizontal: 1 + 3 + 2 = 6, three pixels each side; vertical: 6 + 23, a caption
// of 23 above the top border. Counting each metric once therefore gives the exact frame.
constexpr int kBorder = 1;
constexpr int kDlgFrame = 3;
constexpr int kEdge = 2;
constexpr int kCaption = 23;

struct Frame {
  int left, top, right, bottom;
};

Frame FrameForStyle(DWORD style);

struct Window {
  HWND hwnd = nullptr;
  WNDPROC proc = nullptr;
  std::string className;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};        // outer rectangle, screen coordinates
  std::string title;  // CP932, as the program set it
  SDL_Window* sdl = nullptr;
  std::thread::id thread;
  bool visible = false;
  bool titleDirty = false;
  bool geometryDirty = false;
};

struct Queue {
  std::deque<MSG> messages;
  bool quit = false;
  int quitCode = 0;
};

struct ClassRecord {
  WNDCLASSEXA wc{};
  std::string name;
  ATOM atom = 0;
};

struct UserState {
  std::mutex lock;
  std::condition_variable posted;
  std::map<std::string, ClassRecord> classes;  // key: lower-cased name
  ATOM nextAtom = 0xC000;
  std::map<uintptr_t, std::unique_ptr<Window>> windows;
  uintptr_t nextId = 0x10010;
  std::map<std::thread::id, Queue> queues;
  std::deque<SDL_Event> injected;
  bool sdlVideo = false;
  bool sdlVideoFailed = false;
  std::thread::id sdlThread;
  HWND active = nullptr;
  int cursorCount = 0;
  bool cursorDirty = false;
  POINT cursor{0, 0};
  bool clipped = false;
  RECT clip{};
  bool clipDirty = false;
  Uint16 keyMods = 0;
  bool keyDown[256] = {};
  bool keyPressed[256] = {};  // went down since the last GetAsyncKeyState of that key
  // ORV_QUIT_AFTER_MS: armed by the first top-level window.
  bool quitArmed = false;
  bool quitFired = false;
  DWORD quitDeadline = 0;
  HWND quitWindow = nullptr;
};

// When the stand-in started (OrvPlatformTimeMs), for ORV_QUIT_AFTER_MS.
extern const DWORD g_startMs;

UserState& State();
std::string Lower(const char* s);
Window* FindLocked(UserState& st, HWND hwnd);
std::string Cp932ToUtf8(const std::string& text);
bool OnSdlThread(UserState& st);
// SDL's video system is started on the first thread that needs it; that thread pumps events.
bool EnsureVideoLocked(UserState& st);
void PostLocked(UserState& st, std::thread::id thread, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostToWindowLocked(UserState& st, Window* w, UINT message, WPARAM wParam, LPARAM lParam);
POINT ClientOriginLocked(const Window& w);
SIZE ClientSizeLocked(const Window& w);
// SDL calls that must run on the window thread, applied at the next pump.
void ApplyDeferredLocked(UserState& st);
void ClampCursorLocked(UserState& st);
UINT VirtualKeyFromSdl(SDL_Keycode key);
void SetActiveLocked(UserState& st, HWND hwnd, bool minimized);
// Turns one SDL event into window messages and stand-in state.
void TranslateSdlEventLocked(UserState& st, const SDL_Event& e);
void CheckQuitTimerLocked(UserState& st);
int PumpOnThisThread();
bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi);
bool TakeMessageLocked(UserState& st, LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove);
WNDPROC ProcOf(HWND hwnd, bool* sameThread);

}  // namespace orv_user

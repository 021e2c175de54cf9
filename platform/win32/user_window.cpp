// Window classes, windows, message queues and the SDL pump of the user stand-in.
// A window's size model: the SDL window is the client area; the frame around it is what the
// system metrics below describe, so AdjustWindowRect and the start-up's metric formula agree.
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

namespace {

// Frame metrics. Horizontal: 1 + 3 + 2 = 6, three pixels each side; vertical: 6 + 23, a caption
// of 23 above the top border. Counting each metric once therefore gives the exact frame.
constexpr int kBorder = 1;
constexpr int kDlgFrame = 3;
constexpr int kEdge = 2;
constexpr int kCaption = 23;

struct Frame {
  int left, top, right, bottom;
};

Frame FrameForStyle(DWORD style) {
  if (style & WS_CHILD) return {0, 0, 0, 0};
  int side = 0;
  if (style & (WS_DLGFRAME | WS_THICKFRAME)) {
    side = (kBorder + kDlgFrame + kEdge) / 2;
  } else if (style & WS_BORDER) {
    side = kBorder;
  }
  int caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
  int total = kBorder + kDlgFrame + kEdge;
  return {side, side + caption, side ? total - side : 0, side ? total - side : 0};
}

struct Window {
  HWND hwnd = nullptr;
  WNDPROC proc = nullptr;
  std::string className;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};  // outer rectangle, screen coordinates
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

UserState& State() {
  static UserState* state = new UserState;  // outlives every static destructor that may post
  return *state;
}

const DWORD g_startMs = OrvPlatformTimeMs();

std::string Lower(const char* s) {
  std::string r(s ? s : "");
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

Window* FindLocked(UserState& st, HWND hwnd) {
  auto it = st.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == st.windows.end() ? nullptr : it->second.get();
}

std::string Cp932ToUtf8(const std::string& text) { return OrvCp932ToUtf8(text); }

bool OnSdlThread(UserState& st) { return st.sdlVideo && st.sdlThread == std::this_thread::get_id(); }

// SDL's video system is started on the first thread that needs it; that thread pumps events.
bool EnsureVideoLocked(UserState& st) {
  if (st.sdlVideo) return true;
  if (st.sdlVideoFailed) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    st.sdlVideoFailed = true;
    return false;
  }
  st.sdlVideo = true;
  st.sdlThread = std::this_thread::get_id();
  // The GL driver stays loaded for the life of the process: unloading it with the last window
  // would drop the driver's own bookkeeping with it (and the Direct3D stand-in needs it again).
  SDL_GL_LoadLibrary(nullptr);
  return true;
}

void PostLocked(UserState& st, std::thread::id thread, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = OrvPlatformTimeMs();
  m.pt = st.cursor;
  st.queues[thread].messages.push_back(m);
  st.posted.notify_all();
}

void PostToWindowLocked(UserState& st, Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  PostLocked(st, w->thread, w->hwnd, message, wParam, lParam);
}

POINT ClientOriginLocked(const Window& w) {
  Frame f = FrameForStyle(w.style);
  return {w.rect.left + f.left, w.rect.top + f.top};
}

SIZE ClientSizeLocked(const Window& w) {
  Frame f = FrameForStyle(w.style);
  return {std::max<LONG>(0, w.rect.right - w.rect.left - f.left - f.right),
          std::max<LONG>(0, w.rect.bottom - w.rect.top - f.top - f.bottom)};
}

// SDL calls that must run on the window thread: titles, geometry, cursor visibility and confinement
// set from other threads are applied at the next pump.
void ApplyDeferredLocked(UserState& st) {
  if (!OnSdlThread(st)) return;
  for (auto& [id, w] : st.windows) {
    if (!w->sdl) continue;
    if (w->titleDirty) {
      SDL_SetWindowTitle(w->sdl, Cp932ToUtf8(w->title).c_str());
      w->titleDirty = false;
    }
    if (w->geometryDirty) {
      POINT o = ClientOriginLocked(*w);
      SIZE s = ClientSizeLocked(*w);
      SDL_SetWindowPosition(w->sdl, o.x, o.y);
      if (s.cx > 0 && s.cy > 0) SDL_SetWindowSize(w->sdl, s.cx, s.cy);
      w->geometryDirty = false;
    }
  }
  if (st.cursorDirty) {
    SDL_ShowCursor(st.cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    st.cursorDirty = false;
  }
  if (st.clipDirty) {
    for (auto& [id, w] : st.windows) {
      if (!w->sdl) continue;
      if (st.clipped && w->hwnd == st.active) {
        POINT o = ClientOriginLocked(*w);
        SDL_Rect r{st.clip.left - o.x, st.clip.top - o.y, st.clip.right - st.clip.left, st.clip.bottom - st.clip.top};
        SDL_SetWindowMouseRect(w->sdl, &r);
      } else {
        SDL_SetWindowMouseRect(w->sdl, nullptr);
      }
    }
    st.clipDirty = false;
  }
}

void ClampCursorLocked(UserState& st) {
  if (!st.clipped) return;
  st.cursor.x = std::clamp<LONG>(st.cursor.x, st.clip.left, std::max(st.clip.left, st.clip.right - 1));
  st.cursor.y = std::clamp<LONG>(st.cursor.y, st.clip.top, std::max(st.clip.top, st.clip.bottom - 1));
}

// Virtual-key code of an SDL key.
UINT VirtualKeyFromSdl(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<UINT>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<UINT>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + static_cast<UINT>(key - SDLK_F1);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD0 + 1 + static_cast<UINT>(key - SDLK_KP_1);
  switch (key) {
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_SEMICOLON: return VK_OEM_1;
    case SDLK_EQUALS: return VK_OEM_PLUS;
    case SDLK_COMMA: return VK_OEM_COMMA;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    case SDLK_SLASH: return VK_OEM_2;
    case SDLK_BACKQUOTE: return VK_OEM_3;
    case SDLK_LEFTBRACKET: return VK_OEM_4;
    case SDLK_BACKSLASH: return VK_OEM_5;
    case SDLK_RIGHTBRACKET: return VK_OEM_6;
    case SDLK_QUOTE: return VK_OEM_7;
    default: return 0;
  }
}

void SetActiveLocked(UserState& st, HWND hwnd, bool minimized) {
  if (st.active == hwnd) return;
  HWND old = st.active;
  st.active = hwnd;
  if (Window* w = FindLocked(st, old)) {
    WPARAM wp = WA_INACTIVE | (minimized ? (1u << 16) : 0u);
    PostToWindowLocked(st, w, WM_ACTIVATE, wp, reinterpret_cast<LPARAM>(hwnd));
  }
  if (Window* w = FindLocked(st, hwnd)) PostToWindowLocked(st, w, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  st.clipDirty = true;
}

// Turns one SDL event into window messages and stand-in state.
void TranslateSdlEventLocked(UserState& st, const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      // A termination signal: every top-level window is asked to close, as a user would.
      for (auto& [id, w] : st.windows)
        if (!(w->style & WS_CHILD)) PostToWindowLocked(st, w.get(), WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case SDL_WINDOWEVENT: {
      HWND hwnd = OrvGetHwndFromSdlId(e.window.windowID);
      Window* w = FindLocked(st, hwnd);
      if (!w) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          PostToWindowLocked(st, w, WM_SYSCOMMAND, SC_CLOSE, 0);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          SetActiveLocked(st, hwnd, false);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (st.active == hwnd)
            SetActiveLocked(st, nullptr, w->sdl && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED));
          break;
        case SDL_WINDOWEVENT_MOVED: {
          Frame f = FrameForStyle(w->style);
          LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
          w->rect.left = e.window.data1 - f.left;
          w->rect.top = e.window.data2 - f.top;
          w->rect.right = w->rect.left + width;
          w->rect.bottom = w->rect.top + height;
          break;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          Frame f = FrameForStyle(w->style);
          w->rect.right = w->rect.left + f.left + e.window.data1 + f.right;
          w->rect.bottom = w->rect.top + f.top + e.window.data2 + f.bottom;
          break;
        }
        default:
          break;
      }
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      st.keyMods = e.key.keysym.mod;
      UINT vk = VirtualKeyFromSdl(e.key.keysym.sym);
      if (!vk) break;
      // The generic Shift, Ctrl and Alt codes have left and right forms as well.
      UINT side = 0;
      switch (e.key.keysym.sym) {
        case SDLK_LSHIFT: side = VK_LSHIFT; break;
        case SDLK_RSHIFT: side = VK_RSHIFT; break;
        case SDLK_LCTRL: side = VK_LCONTROL; break;
        case SDLK_RCTRL: side = VK_RCONTROL; break;
        case SDLK_LALT: side = VK_LMENU; break;
        case SDLK_RALT: side = VK_RMENU; break;
        default: break;
      }
      for (UINT code : {vk, side}) {
        if (!code) continue;
        if (e.type == SDL_KEYDOWN && !st.keyDown[code]) st.keyPressed[code] = true;
        st.keyDown[code] = e.type == SDL_KEYDOWN;
      }
      Window* w = FindLocked(st, OrvGetHwndFromSdlId(e.key.windowID));
      if (!w) w = FindLocked(st, st.active);
      if (!w) break;
      bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
      bool down = e.type == SDL_KEYDOWN;
      // With Alt held (or on Alt itself) keys arrive as system keys; VK_F10 always does.
      bool sys = alt || vk == VK_MENU || vk == VK_F10;
      UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
      LPARAM lp = 1;
      if (alt) lp |= 1 << 29;
      if (!down || e.key.repeat) lp |= 1 << 30;
      if (!down) lp |= static_cast<LPARAM>(1u << 31);
      PostToWindowLocked(st, w, message, vk, lp);
      break;
    }
    case SDL_MOUSEMOTION: {
      Window* w = FindLocked(st, OrvGetHwndFromSdlId(e.motion.windowID));
      if (!w) break;
      POINT o = ClientOriginLocked(*w);
      st.cursor = {o.x + e.motion.x, o.y + e.motion.y};
      ClampCursorLocked(st);
      break;
    }
    default:
      break;
  }
}

void CheckQuitTimerLocked(UserState& st) {
  if (!st.quitArmed || st.quitFired) return;
  if (static_cast<int32_t>(OrvPlatformTimeMs() - st.quitDeadline) < 0) return;
  st.quitFired = true;
  if (Window* w = FindLocked(st, st.quitWindow)) PostToWindowLocked(st, w, WM_SYSCOMMAND, SC_CLOSE, 0);
}

int PumpOnThisThread() {
  UserState& st = State();
  std::vector<SDL_Event> events;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (!OnSdlThread(st)) return 0;
    ApplyDeferredLocked(st);
    events.assign(st.injected.begin(), st.injected.end());
    st.injected.clear();
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) events.push_back(e);
  for (const SDL_Event& ev : events) {
    OrvDispatchSdlEvent(ev);  // listeners run without our lock: they may call back into us
    std::lock_guard<std::mutex> guard(st.lock);
    TranslateSdlEventLocked(st, ev);
  }
  std::lock_guard<std::mutex> guard(st.lock);
  CheckQuitTimerLocked(st);
  ApplyDeferredLocked(st);
  return static_cast<int>(events.size());
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

bool TakeMessageLocked(UserState& st, LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  Queue& q = st.queues[std::this_thread::get_id()];
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (!Matches(*it, hwnd, lo, hi)) continue;
    *msg = *it;
    if (remove & PM_REMOVE) q.messages.erase(it);
    return true;
  }
  if (q.quit && ((lo == 0 && hi == 0) || (WM_QUIT >= lo && WM_QUIT <= hi))) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(q.quitCode);
    msg->time = OrvPlatformTimeMs();
    if (remove & PM_REMOVE) q.quit = false;
    return true;
  }
  return false;
}

WNDPROC ProcOf(HWND hwnd, bool* sameThread) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, hwnd);
  if (!w) return nullptr;
  if (sameThread) *sameThread = w->thread == std::this_thread::get_id();
  return w->proc;
}

}  // namespace

// ---- classes ----

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  std::string key = Lower(wc->lpszClassName);
  if (key.empty() || st.classes.count(key)) return 0;
  ClassRecord& rec = st.classes[key];
  rec.wc = *wc;
  rec.name = wc->lpszClassName;
  rec.wc.lpszClassName = rec.name.c_str();
  rec.wc.lpszMenuName = nullptr;
  rec.atom = st.nextAtom++;
  return rec.atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  std::string key = Lower(className);
  for (auto& [id, w] : st.windows)
    if (Lower(w->className.c_str()) == key) return FALSE;  // still in use
  return st.classes.erase(key) ? TRUE : FALSE;
}

// ---- windows ----

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  UserState& st = State();
  auto w = std::make_unique<Window>();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    auto cls = st.classes.find(Lower(className));
    if (cls == st.classes.end()) return nullptr;
    if (!EnsureVideoLocked(st)) return nullptr;
    w->proc = cls->second.wc.lpfnWndProc;
    w->className = cls->second.name;
  }
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->title = windowName ? windowName : "";
  w->thread = std::this_thread::get_id();
  if (width == CW_USEDEFAULT) width = 640;
  if (height == CW_USEDEFAULT) height = 480;
  Frame f = FrameForStyle(w->style);
  int cw = std::max(1, width - f.left - f.right);
  int ch = std::max(1, height - f.top - f.bottom);
  bool defaultPos = x == CW_USEDEFAULT;
  int sx = defaultPos ? SDL_WINDOWPOS_CENTERED : x + f.left;
  int sy = defaultPos ? SDL_WINDOWPOS_CENTERED : y + f.top;
  std::string utf8 = Cp932ToUtf8(w->title);
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL;
  SDL_Window* sdl = SDL_CreateWindow(utf8.c_str(), sx, sy, cw, ch, flags);
  if (!sdl) sdl = SDL_CreateWindow(utf8.c_str(), sx, sy, cw, ch, SDL_WINDOW_HIDDEN);  // a driver without GL
  if (!sdl) return nullptr;
  int px = sx, py = sy;
  SDL_GetWindowPosition(sdl, &px, &py);
  w->rect = {px - f.left, py - f.top, px - f.left + width, py - f.top + height};
  w->rect.right = w->rect.left + f.left + cw + f.right;
  w->rect.bottom = w->rect.top + f.top + ch + f.bottom;
  w->sdl = sdl;
  HWND hwnd;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    hwnd = reinterpret_cast<HWND>(st.nextId);
    st.nextId += 4;
    w->hwnd = hwnd;
    st.windows[reinterpret_cast<uintptr_t>(hwnd)] = std::move(w);
    if (!parent && !st.quitWindow) {
      // Until the pointer moves the stand-in has no position of its own for it: it starts over the
      // middle of the first window (headless runs have no pointer at all).
      POINT o = ClientOriginLocked(*st.windows[reinterpret_cast<uintptr_t>(hwnd)]);
      st.cursor = {o.x + cw / 2, o.y + ch / 2};
      st.quitWindow = hwnd;
      if (const char* q = std::getenv("ORV_QUIT_AFTER_MS")) {
        char* end = nullptr;
        long ms = std::strtol(q, &end, 10);
        if (end != q && ms >= 0) {
          st.quitArmed = true;
          st.quitDeadline = g_startMs + static_cast<DWORD>(ms);
        }
      }
    }
  }
  OrvRegisterSdlWindow(hwnd, sdl);
  CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName, className,
                   exStyle};
  if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  UserState& st = State();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    Window* w = FindLocked(st, hwnd);
    if (!w || w->thread != std::this_thread::get_id()) return FALSE;
  }
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  std::unique_ptr<Window> gone;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    auto it = st.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == st.windows.end()) return TRUE;  // destroyed again from its own WM_DESTROY
    gone = std::move(it->second);
    st.windows.erase(it);
    if (st.active == hwnd) st.active = nullptr;
    for (auto& [tid, q] : st.queues)
      std::erase_if(q.messages, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  }
  OrvUnregisterSdlWindow(hwnd);
  if (gone->sdl) SDL_DestroyWindow(gone->sdl);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return FindLocked(st, hwnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  UserState& st = State();
  bool wasVisible;
  bool activate = false;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    Window* w = FindLocked(st, hwnd);
    if (!w) return FALSE;
    wasVisible = w->visible;
    bool onThread = OnSdlThread(st);
    switch (cmd) {
      case SW_HIDE:
        w->visible = false;
        if (onThread) SDL_HideWindow(w->sdl);
        if (st.active == hwnd) SetActiveLocked(st, nullptr, false);
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
        w->visible = true;
        if (onThread) SDL_MinimizeWindow(w->sdl);
        if (st.active == hwnd) SetActiveLocked(st, nullptr, true);
        break;
      default:
        w->visible = true;
        if (onThread) {
          SDL_ShowWindow(w->sdl);
          if (cmd == SW_SHOWMAXIMIZED) SDL_MaximizeWindow(w->sdl);
          if (cmd == SW_RESTORE) SDL_RestoreWindow(w->sdl);
        }
        activate = cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA;
        if (activate && onThread) SDL_RaiseWindow(w->sdl);
        break;
    }
  }
  // Showing a window activates it at once; the focus event SDL sends later changes nothing more.
  if (activate) {
    std::lock_guard<std::mutex> guard(st.lock);
    SetActiveLocked(st, hwnd, false);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  // Nothing paints the client area but the Direct3D stand-in, so there is no WM_PAINT to send.
  return IsWindow(hwnd);
}

BOOL IsWindowVisible(HWND hwnd) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, hwnd);
  return w && w->visible ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, hwnd);
  if (!w) return FALSE;
  w->title = text ? text : "";
  w->titleDirty = true;
  // Other threads (the frame-rate title) never wait for the window thread: it applies it at its pump.
  ApplyDeferredLocked(st);
  return TRUE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, hwnd);
  if (!w) {
    buffer[0] = '\0';
    return 0;
  }
  size_t n = std::min(w->title.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, w->title.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, hwnd);
  if (!w) return FALSE;
  SIZE s = ClientSizeLocked(*w);
  *rect = {0, 0, s.cx, s.cy};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, hwnd);
  if (!w) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  UserState& st = State();
  bool show = false;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    Window* w = FindLocked(st, hwnd);
    if (!w) return FALSE;
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    if (!(flags & SWP_NOSIZE)) {
      width = std::max(0, cx);
      height = std::max(0, cy);
    }
    if (!(flags & SWP_NOMOVE)) {
      w->rect.left = x;
      w->rect.top = y;
    }
    w->rect.right = w->rect.left + width;
    w->rect.bottom = w->rect.top + height;
    w->geometryDirty = true;
    ApplyDeferredLocked(st);
    show = (flags & SWP_SHOWWINDOW) && !w->visible;
  }
  if (show) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD) {
  if (!rect) return FALSE;
  Frame f = FrameForStyle(style);
  rect->left -= f.left;
  rect->top -= f.top;
  rect->right += f.right;
  rect->bottom += f.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL ScreenToClient(HWND hwnd, LPPOINT p) {
  if (!p) return FALSE;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, hwnd);
  if (!w) return FALSE;
  POINT o = ClientOriginLocked(*w);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT p) {
  if (!p) return FALSE;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, hwnd);
  if (!w) return FALSE;
  POINT o = ClientOriginLocked(*w);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

HWND GetForegroundWindow() {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.active;
}

HWND GetActiveWindow() { return GetForegroundWindow(); }

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXBORDER: case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return kDlgFrame;
    case SM_CXEDGE: case SM_CYEDGE: return kEdge;
    case SM_CYCAPTION: return kCaption;
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      UserState& st = State();
      std::lock_guard<std::mutex> guard(st.lock);
      SDL_DisplayMode mode{};
      if (!EnsureVideoLocked(st) || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
      return index == SM_CXSCREEN ? mode.w : mode.h;
    }
    default:
      return 0;
  }
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  // The program carries no icon resources here; only the system's own icons exist.
  if (instance) return nullptr;
  return name == IDI_APPLICATION ? reinterpret_cast<HICON>(0x10003) : nullptr;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance) return nullptr;
  return name == IDC_ARROW ? reinterpret_cast<HCURSOR>(0x10005) : nullptr;  // SDL's default arrow
}

HGDIOBJ GetStockObject(int object) {
  return object == BLACK_BRUSH ? reinterpret_cast<HGDIOBJ>(0x1900010) : nullptr;
}

// ---- messages ----

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (!msg) return FALSE;
  PumpOnThisThread();
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return TakeMessageLocked(st, msg, hwnd, lo, hi, remove) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) return -1;
  UserState& st = State();
  for (;;) {
    PumpOnThisThread();
    std::unique_lock<std::mutex> guard(st.lock);
    if (TakeMessageLocked(st, msg, hwnd, lo, hi, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // Wake for posted messages at once; look at SDL's queue and the quit timer every few ms.
    st.posted.wait_for(guard, std::chrono::milliseconds(5));
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, msg->hwnd);
  if (!w) return FALSE;
  UINT vk = static_cast<UINT>(msg->wParam);
  bool shift = (st.keyMods & KMOD_SHIFT) != 0;
  bool caps = (st.keyMods & KMOD_CAPS) != 0;
  int ch = 0;
  if (vk >= 'A' && vk <= 'Z') ch = (shift != caps) ? static_cast<int>(vk) : static_cast<int>(vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9' && !shift) ch = static_cast<int>(vk);
  else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE) ch = static_cast<int>(vk);
  if (!ch) return FALSE;
  PostToWindowLocked(st, w, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, static_cast<WPARAM>(ch), msg->lParam);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  WNDPROC proc = ProcOf(msg->hwnd, nullptr);
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (!hwnd) {
    PostLocked(st, std::this_thread::get_id(), nullptr, message, wParam, lParam);
    return TRUE;
  }
  Window* w = FindLocked(st, hwnd);
  if (!w) return FALSE;
  PostToWindowLocked(st, w, message, wParam, lParam);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  bool sameThread = false;
  WNDPROC proc = ProcOf(hwnd, &sameThread);
  if (!proc) return 0;
  if (sameThread) return proc(hwnd, message, wParam, lParam);
  // From another thread the message is queued for the window's thread instead of waited for.
  PostMessageA(hwnd, message, wParam, lParam);
  return 0;
}

void PostQuitMessage(int exitCode) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Queue& q = st.queues[std::this_thread::get_id()];
  q.quit = true;
  q.quitCode = exitCode;
  st.posted.notify_all();
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SETTEXT:
      SetWindowTextA(hwnd, reinterpret_cast<LPCSTR>(lParam));
      return TRUE;
    default:
      return 0;
  }
}

// ---- keyboard ----

SHORT GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  SHORT result = st.keyDown[virtualKey] ? static_cast<SHORT>(0x8000) : 0;
  if (st.keyPressed[virtualKey]) result = static_cast<SHORT>(result | 1);
  st.keyPressed[virtualKey] = false;
  return result;
}

// ---- cursor ----

int ShowCursor(BOOL show) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.cursorCount += show ? 1 : -1;
  st.cursorDirty = true;
  ApplyDeferredLocked(st);
  return st.cursorCount;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  *point = st.cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.cursor = {x, y};
  ClampCursorLocked(st);
  if (OnSdlThread(st)) {
    if (Window* w = FindLocked(st, st.active)) {
      POINT o = ClientOriginLocked(*w);
      SDL_WarpMouseInWindow(w->sdl, st.cursor.x - o.x, st.cursor.y - o.y);
    }
  }
  return TRUE;
}

BOOL ClipCursor(LPCRECT rect) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (rect) {
    st.clipped = true;
    st.clip = *rect;
    if (st.clip.right < st.clip.left) std::swap(st.clip.left, st.clip.right);
    if (st.clip.bottom < st.clip.top) std::swap(st.clip.top, st.clip.bottom);
    ClampCursorLocked(st);
  } else {
    st.clipped = false;
  }
  st.clipDirty = true;
  ApplyDeferredLocked(st);
  return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
  if (!rect) return FALSE;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (st.clipped) {
    *rect = st.clip;
  } else {
    // Unconfined: the whole screen, as the system reports it.
    SDL_DisplayMode mode{};
    if (st.sdlVideo && SDL_GetDesktopDisplayMode(0, &mode) == 0) *rect = {0, 0, mode.w, mode.h};
    else *rect = {0, 0, 0, 0};
  }
  return TRUE;
}

// ---- monitors and display modes ----

HMONITOR MonitorFromWindow(HWND, DWORD) { return reinterpret_cast<HMONITOR>(0x10001); }

BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  if (monitor != reinterpret_cast<HMONITOR>(0x10001) || !info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  info->rcMonitor = {0, 0, w, h};
  info->rcWork = info->rcMonitor;
  info->dwFlags = MONITORINFOF_PRIMARY;
  if (info->cbSize >= sizeof(MONITORINFOEXA))
    std::strcpy(static_cast<MONITORINFOEXA*>(info)->szDevice, "\\\\.\\DISPLAY1");
  return TRUE;
}

BOOL EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNum, DEVMODEA* mode) {
  if (!mode) return FALSE;
  if (deviceName && std::strcmp(deviceName, "\\\\.\\DISPLAY1") != 0) return FALSE;
  struct Mode {
    int w, h, bpp, hz;
  };
  std::vector<Mode> modes;
  Mode desktop{0, 0, 32, 60};
  {
    UserState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (!EnsureVideoLocked(st)) return FALSE;
    SDL_DisplayMode dm{};
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0) desktop = {dm.w, dm.h, 32, dm.refresh_rate ? dm.refresh_rate : 60};
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; ++i) {
      if (SDL_GetDisplayMode(0, i, &dm) != 0 || dm.w <= 0 || dm.h <= 0) continue;
      Mode m{dm.w, dm.h, 32, dm.refresh_rate ? dm.refresh_rate : 60};
      bool dup = std::any_of(modes.begin(), modes.end(),
                             [&](const Mode& o) { return o.w == m.w && o.h == m.h && o.hz == m.hz; });
      if (!dup) modes.push_back(m);
    }
  }
  // Drivers without a mode list (the headless one reports none) get the common desktop sizes.
  if (modes.empty()) {
    static const int kSizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},  {1280, 768},
                                    {1280, 800},  {1280, 960},  {1280, 1024}, {1366, 768},  {1600, 900},
                                    {1680, 1050}, {1920, 1080}, {1920, 1200}};
    for (const auto& s : kSizes) modes.push_back({s[0], s[1], 32, 60});
  }
  Mode m;
  if (modeNum == ENUM_CURRENT_SETTINGS) m = desktop;
  else if (modeNum < modes.size()) m = modes[modeNum];
  else return FALSE;
  std::memset(mode->dmDeviceName, 0, sizeof(mode->dmDeviceName));
  std::strcpy(mode->dmDeviceName, "\\\\.\\DISPLAY1");
  mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  mode->dmBitsPerPel = static_cast<DWORD>(m.bpp);
  mode->dmPelsWidth = static_cast<DWORD>(m.w);
  mode->dmPelsHeight = static_cast<DWORD>(m.h);
  mode->dmDisplayFrequency = static_cast<DWORD>(m.hz);
  mode->dmDisplayFlags = 0;
  return TRUE;
}

// ---- hooks ----

void OrvInjectSdlEvent(const SDL_Event& event) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.injected.push_back(event);
  st.posted.notify_all();
}

int OrvPumpSdlEvents() { return PumpOnThisThread(); }

void OrvSimulateUserClose(HWND hwnd) { PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); }

int OrvCursorDisplayCount() {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.cursorCount;
}

HINSTANCE GetModuleHandleA(LPCSTR moduleName) {
  // Only the program itself is a module here.
  return moduleName ? nullptr : reinterpret_cast<HINSTANCE>(0x400000);
}

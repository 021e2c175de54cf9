// Window classes and windows of the user stand-in.
#include "platform/win32/user_internal.h"

using namespace orv_user;

// ---- classes ----

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  std::string key = Lower(wc->lpszClassName);
  // The key is lower-cased, so "Main" and "MAIN" are the same class and the second registration
  // fails with 0.
  if (key.empty() || st.classes.count(key)) return 0;
  ClassRecord& rec = st.classes[key];
  rec.wc = *wc;
  rec.name = wc->lpszClassName;
  // Points the stored structure at the record's own copy, so the caller's string need not outlive
  // the call. Map nodes do not move, which keeps the pointer valid until the class is erased.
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
  // The record is built outside the map and enters it complete, so other threads never find a
  // half-made window. The lock is held only for the class lookup and the insertion.
  auto w = std::make_unique<Window>();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    auto cls = st.classes.find(Lower(className));
    if (cls == st.classes.end()) return nullptr;
    if (!EnsureVideoLocked(st)) return nullptr;
    w->proc = cls->second.wc.lpfnWndProc;
    w->className = cls->second.name;
  }
  // Visibility is kept in the record's own flag, not in the style. The original argument still has
  // the bit and decides at the end whether to show the window.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->title = windowName ? windowName : "";
  w->thread = std::this_thread::get_id();
  if (width == CW_USEDEFAULT) width = 640;
  if (height == CW_USEDEFAULT) height = 480;
  Frame f = FrameForStyle(w->style);
  // SDL gets the client size, at least 1 by 1: an outer 646 by 509 with caption becomes 640 by
  // 480.
  int cw = std::max(1, width - f.left - f.right);
  int ch = std::max(1, height - f.top - f.bottom);
  // A default x centres the window on both axes; y is then ignored.
  bool defaultPos = x == CW_USEDEFAULT;
  int sx = defaultPos ? SDL_WINDOWPOS_CENTERED : x + f.left;
  int sy = defaultPos ? SDL_WINDOWPOS_CENTERED : y + f.top;
  std::string utf8 = Cp932ToUtf8(w->title);
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL;
  SDL_Window* sdl = SDL_CreateWindow(utf8.c_str(), sx, sy, cw, ch, flags);
  if (!sdl) sdl = SDL_CreateWindow(utf8.c_str(), sx, sy, cw, ch, SDL_WINDOW_HIDDEN);  // a driver without GL
  if (!sdl) return nullptr;
  int px = sx, py = sy;
  // The centred position is a marker and not a coordinate, so the real place is read back from SDL
  // before the rectangle is worked out.
  SDL_GetWindowPosition(sdl, &px, &py);
  w->rect = {px - f.left, py - f.top, px - f.left + width, py - f.top + height};
  // Worked out again from the client size, which may have been raised to 1: a requested width of 2
  // with 3-pixel sides ends up as 3 + 1 + 3 = 7.
  w->rect.right = w->rect.left + f.left + cw + f.right;
  w->rect.bottom = w->rect.top + f.top + ch + f.bottom;
  w->sdl = sdl;
  HWND hwnd;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    hwnd = reinterpret_cast<HWND>(st.nextId);
    // Handles only count up, 0x10010, 0x10014 and so on, so the handle of a destroyed window does
    // not soon come to mean a new one.
    st.nextId += 4;
    // Must come before the move below, which leaves w empty.
    w->hwnd = hwnd;
    st.windows[reinterpret_cast<uintptr_t>(hwnd)] = std::move(w);
    // True only for the first window without a parent: quitWindow is never reset, so later ones
    // neither move the cursor nor arm the timer again.
    if (!parent && !st.quitWindow) {
      // Until the pointer moves the stand-in has no position of its own for it: it starts over the
      // middle of the first window (headless runs have no pointer at all).
      POINT o = ClientOriginLocked(*st.windows[reinterpret_cast<uintptr_t>(hwnd)]);
      st.cursor = {o.x + cw / 2, o.y + ch / 2};
      st.quitWindow = hwnd;
      if (const char* q = std::getenv("ORV_QUIT_AFTER_MS")) {
        char* end = nullptr;
        long ms = std::strtol(q, &end, 10);
        // Text without a leading number leaves end at q and is ignored, as is a negative value;
        // "5000x" counts as 5000.
        if (end != q && ms >= 0) {
          st.quitArmed = true;
          st.quitDeadline = g_startMs + static_cast<DWORD>(ms);
        }
      }
    }
  }
  OrvRegisterSdlWindow(hwnd, sdl);
  CREATESTRUCTA cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  // The window belongs to this thread, so the procedure runs before SendMessageA returns. That is
  // needed because cs lives on this stack. An answer of -1 cancels the creation, and the window is
  // taken down again, WM_DESTROY included.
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
    // Only the thread that created the window may destroy it; others get FALSE and nothing
    // changes.
    if (!w || w->thread != std::this_thread::get_id()) return FALSE;
  }
  // Sent without the lock and while the window is still in the map, so its procedure can still
  // query it.
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  std::unique_ptr<Window> gone;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    auto it = st.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == st.windows.end()) return TRUE;  // destroyed again from its own WM_DESTROY
    // Ownership moves out of the map, so the SDL window can be destroyed after the lock is
    // released.
    gone = std::move(it->second);
    st.windows.erase(it);
    // Cleared directly and not through SetActiveLocked, which would post WM_ACTIVATE to a window
    // that is going away.
    if (st.active == hwnd) st.active = nullptr;
    // Messages still queued for the window go with it, whichever thread's queue holds them.
    for (auto& [tid, q] : st.queues) std::erase_if(q.messages, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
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
    // The result is the earlier visibility and not success: showing a hidden window returns FALSE.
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
        // Passing true puts the minimized state into the WM_ACTIVATE the window receives.
        if (st.active == hwnd) SetActiveLocked(st, nullptr, true);
        break;
      default:
        w->visible = true;
        if (onThread) {
          SDL_ShowWindow(w->sdl);
          if (cmd == SW_SHOWMAXIMIZED) SDL_MaximizeWindow(w->sdl);
          if (cmd == SW_RESTORE) SDL_RestoreWindow(w->sdl);
        }
        // These two commands show the window without making it active or raising it.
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
  // One byte is kept for the terminator: "Window" with a size of 5 gives "Wind" and returns 4.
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
      // Negative sizes count as 0.
      width = std::max(0, cx);
      height = std::max(0, cy);
    }
    if (!(flags & SWP_NOMOVE)) {
      w->rect.left = x;
      w->rect.top = y;
    }
    // Follows from the corner and size chosen above: with SWP_NOSIZE a move carries all four edges
    // along, with SWP_NOMOVE only the right and bottom edges change.
    w->rect.right = w->rect.left + width;
    w->rect.bottom = w->rect.top + height;
    w->geometryDirty = true;
    ApplyDeferredLocked(st);
    // Decided under the lock but carried out after it, because ShowWindow takes the lock itself.
    show = (flags & SWP_SHOWWINDOW) && !w->visible;
  }
  if (show) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD) {
  if (!rect) return FALSE;
  Frame f = FrameForStyle(style);
  // Grows a client rectangle to the outer one: {0, 0, 640, 480} with caption becomes {-3, -26,
  // 643, 483}. The menu flag and the extended style do not change the result.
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
  // With the client origin at (103, 126), screen point (113, 136) becomes (10, 10); ClientToScreen
  // adds the same origin back.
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
    case SM_CXBORDER:
    case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDlgFrame;
    case SM_CXEDGE:
    case SM_CYEDGE: return kEdge;
    case SM_CYCAPTION: return kCaption;
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      UserState& st = State();
      // Only the screen sizes need the lock, and the call may start SDL's video. Callers must not
      // hold the lock already.
      std::lock_guard<std::mutex> guard(st.lock);
      SDL_DisplayMode mode{};
      if (!EnsureVideoLocked(st) || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
      return index == SM_CXSCREEN ? mode.w : mode.h;
    }
    default: return 0;
  }
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  // The program carries no icon resources here; only the system's own icons exist.
  if (instance) return nullptr;
  // Compared as a pointer: the system's icon names are small numbers cast to pointers, not
  // readable strings.
  return name == IDI_APPLICATION ? reinterpret_cast<HICON>(0x10003) : nullptr;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance) return nullptr;
  return name == IDC_ARROW ? reinterpret_cast<HCURSOR>(0x10005) : nullptr;  // SDL's default arrow
}

HGDIOBJ GetStockObject(int object) { return object == BLACK_BRUSH ? reinterpret_cast<HGDIOBJ>(0x1900010) : nullptr; }

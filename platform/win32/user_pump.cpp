// The SDL side of the user stand-in: the state every window call shares, SDL's video start on the
// first thread that needs it, calls deferred to the window thread, and the translation of SDL
// events into window messages.
#include "platform/win32/user_internal.h"

namespace orv_user {

Frame FrameForStyle(DWORD style) {
  // Child windows have no frame, so their outer and client rectangles are the same.
  if (style & WS_CHILD) return {0, 0, 0, 0};
  int side = 0;
  if (style & (WS_DLGFRAME | WS_THICKFRAME)) {
    // (1 + 3 + 2) / 2 = 3 pixels on each side.
    side = (kBorder + kDlgFrame + kEdge) / 2;
  } else if (style & WS_BORDER) {
    side = kBorder;
  }
  // WS_CAPTION consists of two bits, the border and the dialog frame. Both must be set; testing
  // for either would give a merely bordered window a caption.
  int caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
  int total = kBorder + kDlgFrame + kEdge;
  // Right and bottom take what the left side leaves of the 6 pixels. A window with caption gets
  // {3, 26, 3, 3}: 6 wide and 29 high in all.
  return {side, side + caption, side ? total - side : 0, side ? total - side : 0};
}

UserState& State() {
  static UserState* state = new UserState;  // outlives every static destructor that may post
  return *state;
}

// Set during static initialisation, so the quit deadline counts from program start and not from
// the first window.
const DWORD g_startMs = OrvPlatformTimeMs();

std::string Lower(const char* s) {
  std::string r(s ? s : "");
  // The cast matters: bytes of 0x80 and above, as in CP932 text, are negative in a signed char,
  // and std::tolower is undefined for those.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The caller must hold the lock. The pointer is good only while the lock is held, since
// DestroyWindow erases the record; unknown and null-result handles are for the caller to check.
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
    // The failure is remembered, so later calls fail at once instead of trying to start the video
    // again.
    st.sdlVideoFailed = true;
    return false;
  }
  st.sdlVideo = true;
  // From here on OnSdlThread is true on this thread alone; the pump and the deferred calls depend
  // on that.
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
  // Time and cursor position are those of the posting, not of the moment the message is taken out.
  m.time = OrvPlatformTimeMs();
  m.pt = st.cursor;
  // Indexing creates the queue on the first post to a thread, so a thread needs no set-up before
  // it can receive messages.
  st.queues[thread].messages.push_back(m);
  // All threads wait on one condition variable. Waking a single one could pick a thread whose
  // queue did not change.
  st.posted.notify_all();
}

void PostToWindowLocked(UserState& st, Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  PostLocked(st, w->thread, w->hwnd, message, wParam, lParam);
}

POINT ClientOriginLocked(const Window& w) {
  Frame f = FrameForStyle(w.style);
  // An outer corner at (100, 100) with border and caption puts the client area at (103, 126).
  return {w.rect.left + f.left, w.rect.top + f.top};
}

SIZE ClientSizeLocked(const Window& w) {
  Frame f = FrameForStyle(w.style);
  // An outer rectangle smaller than its frame gives an empty client area, never a negative one.
  return {std::max<LONG>(0, w.rect.right - w.rect.left - f.left - f.right),
          std::max<LONG>(0, w.rect.bottom - w.rect.top - f.top - f.bottom)};
}

// SDL calls that must run on the window thread: titles, geometry, cursor visibility and confinement
// set from other threads are applied at the next pump.
void ApplyDeferredLocked(UserState& st) {
  // On other threads the dirty flags stay set, so the work is postponed and not lost.
  if (!OnSdlThread(st)) return;
  for (auto& [id, w] : st.windows) {
    if (!w->sdl) continue;
    if (w->titleDirty) {
      SDL_SetWindowTitle(w->sdl, Cp932ToUtf8(w->title).c_str());
      w->titleDirty = false;
    }
    if (w->geometryDirty) {
      // The SDL window covers the client area only, so it is placed at the client origin and not
      // at the outer corner.
      POINT o = ClientOriginLocked(*w);
      SIZE s = ClientSizeLocked(*w);
      SDL_SetWindowPosition(w->sdl, o.x, o.y);
      // SDL takes only positive sizes. With an empty client area the SDL window keeps its old size
      // while the record holds the new one.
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
      // Only the active window is confined; the others have their rectangle lifted, so no old
      // confinement stays behind when activation moves.
      if (st.clipped && w->hwnd == st.active) {
        POINT o = ClientOriginLocked(*w);
        // Screen to client coordinates: with the origin at (103, 126), the clip {203, 226, 843,
        // 706} becomes x 100, y 100, 640 by 480.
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
  // The right and bottom edges are exclusive, so a clip from 0 to 640 allows x up to 639. For an
  // empty clip the inner max keeps the upper bound from falling below the lower one, which
  // std::clamp does not allow.
  st.cursor.x = std::clamp<LONG>(st.cursor.x, st.clip.left, std::max(st.clip.left, st.clip.right - 1));
  st.cursor.y = std::clamp<LONG>(st.cursor.y, st.clip.top, std::max(st.clip.top, st.clip.bottom - 1));
}

// Virtual-key code of an SDL key.
UINT VirtualKeyFromSdl(SDL_Keycode key) {
  // Virtual-key codes of letters are their upper-case ASCII codes: SDLK_c is 2 past SDLK_a and
  // gives 'C'.
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<UINT>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<UINT>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + static_cast<UINT>(key - SDLK_F1);
  // SDL numbers the keypad 1 to 9 and then 0, so 0 can't join this range and has its own case
  // below.
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD0 + 1 + static_cast<UINT>(key - SDLK_KP_1);
  switch (key) {
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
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
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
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
    // 0 stands for "no virtual key"; TranslateSdlEventLocked drops such keys.
    default: return 0;
  }
}

void SetActiveLocked(UserState& st, HWND hwnd, bool minimized) {
  // Repeated activation posts nothing, so callers need not check whether the window is active
  // already.
  if (st.active == hwnd) return;
  HWND old = st.active;
  st.active = hwnd;
  if (Window* w = FindLocked(st, old)) {
    // The high word of wParam carries the minimized state: 0x10000 when the window was minimized,
    // 0 otherwise.
    WPARAM wp = WA_INACTIVE | (minimized ? (1u << 16) : 0u);
    PostToWindowLocked(st, w, WM_ACTIVATE, wp, reinterpret_cast<LPARAM>(hwnd));
  }
  if (Window* w = FindLocked(st, hwnd))
    PostToWindowLocked(st, w, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  // The confinement belongs to the active window, so it has to be applied again to the new one.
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
        case SDL_WINDOWEVENT_CLOSE: PostToWindowLocked(st, w, WM_SYSCOMMAND, SC_CLOSE, 0); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: SetActiveLocked(st, hwnd, false); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // If another window has become active already, this late loss of focus must not clear
          // it.
          if (st.active == hwnd)
            SetActiveLocked(st, nullptr, w->sdl && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED));
          break;
        case SDL_WINDOWEVENT_MOVED: {
          Frame f = FrameForStyle(w->style);
          LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
          // SDL reports the client position, so the frame is taken off to get the outer corner:
          // (103, 126) becomes (100, 100). Width and height were saved above, so a move never
          // resizes.
          w->rect.left = e.window.data1 - f.left;
          w->rect.top = e.window.data2 - f.top;
          w->rect.right = w->rect.left + width;
          w->rect.bottom = w->rect.top + height;
          break;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          Frame f = FrameForStyle(w->style);
          // The reverse of ClientSizeLocked: a client area of 640 by 480 with caption gives an
          // outer size of 646 by 509.
          w->rect.right = w->rect.left + f.left + e.window.data1 + f.right;
          w->rect.bottom = w->rect.top + f.top + e.window.data2 + f.bottom;
          break;
        }
        default: break;
      }
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // Kept even for keys without a virtual-key code; TranslateMessage reads Shift and Caps Lock
      // from it later.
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
      // Both codes are recorded, so GetAsyncKeyState answers for VK_SHIFT as well as VK_LSHIFT.
      // The side is 0 for keys that have none.
      for (UINT code : {vk, side}) {
        if (!code) continue;
        // Must come before the next line updates keyDown: an automatic repeat finds the key down
        // already and so does not count as a new press.
        if (e.type == SDL_KEYDOWN && !st.keyDown[code]) st.keyPressed[code] = true;
        st.keyDown[code] = e.type == SDL_KEYDOWN;
      }
      Window* w = FindLocked(st, OrvGetHwndFromSdlId(e.key.windowID));
      // A key event whose window is unknown goes to the active window. The key state above is
      // updated even if there is none.
      if (!w) w = FindLocked(st, st.active);
      if (!w) break;
      bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
      bool down = e.type == SDL_KEYDOWN;
      // With Alt held (or on Alt itself) keys arrive as system keys; VK_F10 always does.
      bool sys = alt || vk == VK_MENU || vk == VK_F10;
      UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
      LPARAM lp = 1;
      if (alt) lp |= 1 << 29;
      // Bit 30 says the key was down before, bit 31 that it is being released. Without Alt the low
      // 32 bits are 0x00000001 for a press, 0x40000001 for a repeat and 0xC0000001 for a release.
      if (!down || e.key.repeat) lp |= 1 << 30;
      if (!down) lp |= static_cast<LPARAM>(1u << 31);
      PostToWindowLocked(st, w, message, vk, lp);
      break;
    }
    case SDL_MOUSEMOTION: {
      Window* w = FindLocked(st, OrvGetHwndFromSdlId(e.motion.windowID));
      if (!w) break;
      POINT o = ClientOriginLocked(*w);
      // Motion arrives in client coordinates, while the stored cursor is in screen coordinates.
      st.cursor = {o.x + e.motion.x, o.y + e.motion.y};
      ClampCursorLocked(st);
      break;
    }
    default: break;
  }
}

void CheckQuitTimerLocked(UserState& st) {
  if (!st.quitArmed || st.quitFired) return;
  // The signed difference survives the wrap of the 32-bit clock: at time 5 with a deadline of
  // 0xFFFFFFFB it is 10, so the deadline has passed.
  if (static_cast<int32_t>(OrvPlatformTimeMs() - st.quitDeadline) < 0) return;
  // Set even if the window is gone by now: the timer fires once and is not tried again.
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
    // Injected events are moved out under the lock and placed first; what SDL has queued follows
    // in the same batch.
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
  // A second pass, because the events just handled may have changed the active window and with it
  // the confinement.
  ApplyDeferredLocked(st);
  return static_cast<int>(events.size());
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  // Only 0 for both bounds means "no filter"; a lone 0 is an ordinary lower bound.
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
  // Reached only when no queued message matched. The message range applies to WM_QUIT, but the
  // window filter does not, so a caller asking for one window's messages still learns of the quit.
  if (q.quit && ((lo == 0 && hi == 0) || (WM_QUIT >= lo && WM_QUIT <= hi))) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(q.quitCode);
    msg->time = OrvPlatformTimeMs();
    // A peek without PM_REMOVE leaves the flag set and will report the quit again.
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
  // Written only when the window exists; for an unknown handle the caller's value stays as it was.
  if (sameThread) *sameThread = w->thread == std::this_thread::get_id();
  return w->proc;
}

}  // namespace orv_user

// The cursor, monitors and display modes, and the test hooks of the user stand-in.
#include "platform/win32/user_internal.h"

using namespace orv_user;

// ---- cursor ----

int ShowCursor(BOOL show) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // The count is a running sum, not a flag: from 0, two hides give -2 and need two shows before
  // the pointer appears again, since ApplyDeferredLocked shows it only at 0 or above.
  st.cursorCount += show ? 1 : -1;
  st.cursorDirty = true;
  // Takes effect at once on the SDL thread; on another thread the dirty flag waits for the next
  // pump.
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
  // Clamped before the warp, so that SDL is given the confined position and not the requested one.
  ClampCursorLocked(st);
  if (OnSdlThread(st)) {
    if (Window* w = FindLocked(st, st.active)) {
      // SDL warps in client coordinates: with the client origin at (100, 50), screen point (110,
      // 80) becomes (10, 30).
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
    // Reversed edges are put in order, because ApplyDeferredLocked gets the width and height by
    // subtracting them.
    if (st.clip.right < st.clip.left) std::swap(st.clip.left, st.clip.right);
    if (st.clip.bottom < st.clip.top) std::swap(st.clip.top, st.clip.bottom);
    ClampCursorLocked(st);
  } else {
    st.clipped = false;
  }
  // Set for a release as well: SDL keeps its old mouse rectangle until it is handed a null one.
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
    // This query does not start SDL's video; until something else has, the result is an empty
    // rectangle.
    if (st.sdlVideo && SDL_GetDesktopDisplayMode(0, &mode) == 0)
      *rect = {0, 0, mode.w, mode.h};
    else
      *rect = {0, 0, 0, 0};
  }
  return TRUE;
}

// ---- monitors and display modes ----

HMONITOR MonitorFromWindow(HWND, DWORD) { return reinterpret_cast<HMONITOR>(0x10001); }

BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  // The size field tells which structure the caller passed; only the larger one has room for the
  // device name written below.
  if (monitor != reinterpret_cast<HMONITOR>(0x10001) || !info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  // GetSystemMetrics takes the state lock itself, so it must be called without holding it. Both
  // values are 0 when there is no video.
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
    // SDL uses a refresh rate of 0 for "unspecified"; it is reported as 60.
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0) desktop = {dm.w, dm.h, 32, dm.refresh_rate ? dm.refresh_rate : 60};
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; ++i) {
      if (SDL_GetDisplayMode(0, i, &dm) != 0 || dm.w <= 0 || dm.h <= 0) continue;
      Mode m{dm.w, dm.h, 32, dm.refresh_rate ? dm.refresh_rate : 60};
      // SDL lists modes per pixel format, which is dropped here, so the same mode can come up
      // repeatedly. One size at 60 and at 75 Hz stays two entries.
      bool dup = std::any_of(modes.begin(), modes.end(),
                             [&](const Mode& o) { return o.w == m.w && o.h == m.h && o.hz == m.hz; });
      if (!dup) modes.push_back(m);
    }
  }
  // Drivers without a mode list (the headless one reports none) get the common desktop sizes.
  if (modes.empty()) {
    static const int kSizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720}, {1280, 768},
                                    {1280, 800},  {1280, 960},  {1280, 1024}, {1366, 768}, {1600, 900},
                                    {1680, 1050}, {1920, 1080}, {1920, 1200}};
    for (const auto& s : kSizes) modes.push_back({s[0], s[1], 32, 60});
  }
  Mode m;
  // The special value is tested before the index. A caller counting up from 0 gets FALSE at the
  // first number past the list, which ends its loop.
  if (modeNum == ENUM_CURRENT_SETTINGS)
    m = desktop;
  else if (modeNum < modes.size())
    m = modes[modeNum];
  else
    return FALSE;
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
  // Held until the next pump on the SDL thread, which takes injected events ahead of SDL's own.
  st.injected.push_back(event);
  st.posted.notify_all();
}

int OrvPumpSdlEvents() { return PumpOnThisThread(); }

// Takes the same route as the close button: the posted command becomes WM_CLOSE in DefWindowProcA,
// so the window procedure can step in at either message.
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

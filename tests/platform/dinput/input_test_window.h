// A shown (and so active) 1280x720 window for input tests, with helpers that inject SDL events
// the way the window thread's pump hands them to the input stand-in.
#pragma once

#include <SDL.h>

#include "platform/hooks/user.h"
#include "platform/sdl_bridge.h"
#include "platform/win32.h"

inline HWND MakeInputTestWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "inputtest";
    RegisterClassExA(&wc);
    registered = true;
  }
  HWND w = CreateWindowExA(0, "inputtest", "input", WS_CAPTION | WS_SYSMENU, 100, 50, 1286, 749, nullptr, nullptr,
                           nullptr, nullptr);
  ShowWindow(w, SW_SHOW);
  return w;
}

inline void SendKey(SDL_Scancode sc, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  OrvDispatchSdlEvent(e);
}

inline void SendFocus(HWND w, bool gained) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  e.window.windowID = SDL_GetWindowID(OrvGetSdlWindow(w));
  OrvInjectSdlEvent(e);
  OrvPumpSdlEvents();
}

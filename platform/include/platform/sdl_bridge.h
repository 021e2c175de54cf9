// The seam between the stand-ins that share SDL: the user stand-in owns the SDL windows behind
// HWNDs and pumps SDL's events on the thread that runs the message loop; the Direct3D stand-in
// finds the window to draw into, and the input and IME stand-ins listen to the events.
// Both registries are guarded by one internal lock; listeners run on the pumping thread.
#pragma once

#include <SDL.h>

#include <functional>

#include "platform/win32_types.h"

// Called by the window stand-in when it creates or destroys the SDL window behind hwnd.
void OrvRegisterSdlWindow(HWND hwnd, SDL_Window* window);
void OrvUnregisterSdlWindow(HWND hwnd);
// The SDL window behind hwnd, or null when hwnd is not a window of ours.
SDL_Window* OrvGetSdlWindow(HWND hwnd);
// The window whose SDL window has this id, or null.
HWND OrvGetHwndFromSdlId(Uint32 windowId);

// Every SDL event the message pump takes off SDL's queue is offered to each listener, in the
// order they were added, before the window stand-in turns it into window messages.
using OrvSdlEventListener = std::function<void(const SDL_Event&)>;
int OrvAddSdlEventListener(OrvSdlEventListener listener);  // returns a key for removal
void OrvRemoveSdlEventListener(int key);
// Runs the listeners for one event (the message pump calls this; tests may too).
void OrvDispatchSdlEvent(const SDL_Event& event);

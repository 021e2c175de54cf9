// Test and headless controls of the user stand-in: injected SDL events, a forced pump, the cursor
// counter, and the virtual clock that ORV_VIRTUAL_CLOCK=1 turns on.
// The virtual clock is one process-wide millisecond counter (atomic; any thread may read or move
// it); it only moves forward when asked, so pacing tests see exact times.
#pragma once

#include <SDL.h>

#include "platform/win32_types.h"

// Queues an SDL event as if SDL had delivered it; the next pump on the window thread hands it to
// the SDL listeners and turns it into window messages, before any event from SDL's own queue.
void OrvInjectSdlEvent(const SDL_Event& event);
// Runs one pump now on the calling thread (it must be the window thread): SDL listeners, then
// window messages posted to the queues. Returns the number of SDL events taken.
int OrvPumpSdlEvents();
// What a user's click on the close box does: WM_SYSCOMMAND SC_CLOSE is posted to the window.
void OrvSimulateUserClose(HWND hwnd);
// The cursor display counter that ShowCursor moves (0 at start; the cursor shows while >= 0).
int OrvCursorDisplayCount();

// Virtual clock. Enabled from ORV_VIRTUAL_CLOCK=1 at first use, or by a test. It starts at
// 100000 ms so that the first frame sees a time well past zero, as a machine that has been up
// for a while does.
bool OrvVirtualClockEnabled();
void OrvSetVirtualClockEnabled(bool enabled);
DWORD OrvVirtualClockNow();
void OrvSetVirtualClock(DWORD ms);
void OrvAdvanceVirtualClock(DWORD ms);
// Moves the clock forward to ms when it is behind it (32-bit wrap-around aware); never backward.
void OrvAdvanceVirtualClockTo(DWORD ms);
// Milliseconds of the clock the platform runs on: the virtual clock when enabled, else a
// monotonic wall clock (what timeGetTime reports).
DWORD OrvPlatformTimeMs();

// The device state the DirectInput stand-in keeps (not a public header): keys by DirectInput code,
// mouse motion and buttons, and one record per controller, fed by SDL events or by a replay file.
// Everything here is guarded by State().lock.
#pragma once

#include <SDL.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hooks/dinput.h"

namespace orv::dinput {

struct Controller {
  std::string name;
  GUID instance{};
  SDL_JoystickID sdlId = -1;  // -1: a replayed controller, or one not opened yet
  int deviceIndex = -1;       // SDL device index at enumeration
  SDL_Joystick* joystick = nullptr;
  bool attached = true;
  int axes = 6;
  int buttons = 32;
  int hats = 1;
  Sint16 axis[8] = {};
  Uint8 hat[4] = {};
  bool button[32] = {};
};

struct State {
  std::mutex lock;
  bool key[256] = {};
  LONG mouseX = 0, mouseY = 0, mouseZ = 0;  // motion since the last read
  LONG mouseAbsX = 0, mouseAbsY = 0, mouseAbsZ = 0;
  bool mouseButton[8] = {};
  std::vector<std::unique_ptr<Controller>> controllers;  // in enumeration order, never shrunk
  bool listening = false;
  int listenerKey = 0;
  bool replay = false;         // ORV_INPUT_REPLAY: SDL's device events are not taken
  unsigned failures[16] = {};  // per call, a bit per device kind
};

State& GetState();
// Starts taking SDL events (once); loads the replay file when ORV_INPUT_REPLAY names one.
void StartListening();
// Fills the list of attached controllers (SDL's, or the replay's) in a stable order.
void EnumerateControllersLocked(State& st);
// Opens the SDL joystick behind a controller so that its events arrive.
void OpenControllerLocked(State& st, Controller& c);
// Called before each device read: applies the replay events that are due for this pass.
void BeforeRead(OrvDInputDeviceKind kind);
bool ShouldFail(OrvDInputCall call, OrvDInputDeviceKind kind);
// DirectInput key code of an SDL scancode, 0 for keys without one.
BYTE KeyCodeFromScancode(SDL_Scancode scancode);
// Applies one SDL event to the state (the SDL listener and the replay both use it).
void ApplyEventLocked(State& st, const SDL_Event& e);

}  // namespace orv::dinput

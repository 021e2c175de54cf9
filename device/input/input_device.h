// CInputDevice: the DirectInput object, the keyboard, the mouse and every controller attached at
// start-up, with the states of the last poll. Created and released on the main thread while the
// game thread is not running; polled and read on the game thread only, so the states need no lock.
#pragma once

#include <vector>

#include "platform/dinput.h"

struct CInputDevice {
  HWND window = nullptr;  // owner of the message boxes and of the cooperative levels
  IDirectInput8A* directInput = nullptr;
  IDirectInputDevice8A* keyboard = nullptr;
  IDirectInputDevice8A* mouse = nullptr;
  std::vector<IDirectInputDevice8A*> controllers;  // in enumeration order
  int controllerCount = 0;                         // found at start-up, 0..255
  std::vector<DIJOYSTATE> joyStates;               // one per controller
  BYTE keyState[256] = {};                         // by key code, bit 7 = down
  DIMOUSESTATE2 mouseState = {};                   // motion and buttons of the last poll
};

extern CInputDevice g_InputDevice;

bool CreateDirectInput(HWND window, HINSTANCE instance);
bool CreateKeyboardDevice();
bool CreateJoystickDevices();
bool CreateMouseDevice();
void ReleaseDirectInput();
void DestroyDirectInputGlobals();

// Once per game-thread pass: the controllers, then the keyboard and the mouse.
void PollJoysticks();
void ReadKeyboardAndMouse();

// Axis 0..7 of a controller state: the six axes scaled to -1..1, then the first hat's horizontal
// and vertical direction as -1, 0 or +1.
float GetJoystickAxis(const DIJOYSTATE& state, int axis);
// Whether a digital input code is down: buttons 0..31, half-axes 512..523, hat directions 524..527.
bool GetJoystickButton(const DIJOYSTATE& state, int code);

// A message box captioned "DInput-Error", owned by the main window.
void ShowDirectInputError(const char* text);

// Test controls of the DirectInput stand-in: failures on demand for every call the engine checks,
// and a reset of the device state between tests. Injected SDL events (OrvDispatchSdlEvent) drive
// the keyboard, mouse and controllers; SDL's virtual joysticks appear as attached controllers.
#pragma once

#include "platform/dinput.h"

enum class OrvDInputCall {
  CoCreateInstance,
  Initialize,
  CreateDevice,
  SetDataFormat,
  SetCooperativeLevel,
  SetProperty,
  EnumDevices,
  Acquire,
  Poll,
  GetDeviceState,
};
enum class OrvDInputDeviceKind { Any, Keyboard, Mouse, Joystick };

// Every later call of that kind on that kind of device fails (E_FAIL) until the failures are cleared.
void OrvDInputFailCall(OrvDInputCall call, OrvDInputDeviceKind device = OrvDInputDeviceKind::Any);
void OrvDInputClearFailures();
// All keys and buttons up, no motion, controllers forgotten, replay position back to the start.
void OrvDInputResetState();

/*
 * Gives scripts their input polling, camera and mouse settings, World control and exit request,
 * and keeps the one script closure that runs each pass. The input functions read whatever the
 * installed input subsystem reports at the time of the call and keep no state here. The stored
 * closure is set from script, run by CallGlobalUpdateFunction, and must be released before the VM
 * closes.
 */
#include "framework/app/game_script_api.h"

#include "framework/app/game_subsystems.h"
#include "framework/app/game_settings.h"
#include "framework/app/logo.h"
#include "framework/core/message_owner.h"
#include "framework/script/sqrat_class.h"
#include "framework/script/sqrat_function.h"
#include "platform/win32.h"

namespace {

// The closure SetGlobalUpdateFunction stored, with the root table as its environment.
Sqrat::Function g_globalUpdateFunction;

constexpr int kFirstAxisCode = 256;
constexpr int kAxisCount = 8;
constexpr int kButtonCount = 32;
constexpr int kFirstThresholdCode = 512;
constexpr int kLastDigitalCode = 528;

}  // namespace

namespace GameScriptApi {

// Only raises a flag: a pass in progress finishes, and CLogo::Update returns -1 the next time it
// starts.
void ExitGame() { g_ExitRequested.store(true); }

bool IsKeyDown(int code) {
  const BYTE* keys = GetGameSubsystems().input->KeyboardState();
  // The mask keeps the index inside the 256-byte table: 286 reads entry 30, and -1 reads entry
  // 255.
  return keys && (keys[code & 0xFF] & 0x80) != 0;
}

int GetKeyboardState() {
  const BYTE* keys = GetGameSubsystems().input->KeyboardState();
  if (!keys) return -1;
  for (int code = 0; code < 256; ++code)
    if (keys[code] & 0x80) return code;
  return -1;
}

int GetJoyAxisState() {
  IInputSystem& input = *GetGameSubsystems().input;
  const int count = input.JoystickCount();
  for (int joystick = 0; joystick < count; ++joystick)
    for (int axis = 0; axis < kAxisCount; ++axis) {
      const float value = input.JoystickAxis(joystick, axis);
      // Exactly 0.5 does not count. The code leaves out the controller, so axis 2 gives 258
      // whichever controller moved it.
      if (value > 0.5f || value < -0.5f) return kFirstAxisCode + axis;
    }
  return -1;
}

int GetJoyButtonState() {
  IInputSystem& input = *GetGameSubsystems().input;
  const int count = input.JoystickCount();
  for (int joystick = 0; joystick < count; ++joystick) {
    for (int code = 0; code < kButtonCount; ++code)
      if (input.JoystickButton(joystick, code)) return code;
    // Both ranges are tried before moving on, so code 512 on the first controller wins over button
    // 0 on the second.
    for (int code = kFirstThresholdCode; code <= kLastDigitalCode; ++code)
      if (input.JoystickButton(joystick, code)) return code;
  }
  return -1;
}

void SetReverseCameraH(bool on) { g_GameSettings.reverseCameraH = on ? 1 : 0; }
void SetReverseCameraV(bool on) { g_GameSettings.reverseCameraV = on ? 1 : 0; }
void SetMouseSpeed(int speed) { g_GameSettings.mouseSpeed = speed; }
void CreateWorld(const WorldProperty& property) { ::CreateWorld(property); }
void ReleaseWorld() { ::ReleaseWorld(); }

SQInteger SetGlobalUpdateFunction(HSQUIRRELVM v) {
  // Index 1 is `this`, so the argument sits at 2. A native function such as ExitGame has type
  // OT_NATIVECLOSURE and therefore clears the callback.
  if (sq_gettype(v, 2) == OT_CLOSURE) {
    g_globalUpdateFunction.Release();
    sq_pushroottable(v);
    Sqrat::Object root = Sqrat::Object::FromStack(v, -1);
    sq_poptop(v);
    Sqrat::Object closure = Sqrat::Object::FromStack(v, 2);
    g_globalUpdateFunction.Assign(root, closure);
  } else {
    g_globalUpdateFunction.Release();
  }
  return 0;
}

void BindGameSceneFunctions(Sqrat::TableBase& table) {
  Sqrat::BindFunction(table, "ExitGame", &ExitGame);
  table.BindNative("SetGlobalUpdateFunction", &SetGlobalUpdateFunction, 2, nullptr);
  Sqrat::BindFunction(table, "CreateWorld", &CreateWorld);
  Sqrat::BindFunction(table, "ReleaseWorld", &ReleaseWorld);
  Sqrat::BindFunction(table, "IsKeyDown", &IsKeyDown);
  Sqrat::BindFunction(table, "GetKeyboardState", &GetKeyboardState);
  Sqrat::BindFunction(table, "GetJoyAxisState", &GetJoyAxisState);
  Sqrat::BindFunction(table, "GetJoyButtonState", &GetJoyButtonState);
  Sqrat::BindFunction(table, "SetMouseSpeed", &SetMouseSpeed);
  Sqrat::BindFunction(table, "SetReverseCameraH", &SetReverseCameraH);
  Sqrat::BindFunction(table, "SetReverseCameraV", &SetReverseCameraV);
}

}  // namespace GameScriptApi

void CallGlobalUpdateFunction() {
  // ExecuteScriptFunction also returns false for an empty function, so this test keeps the error
  // box for calls that really failed.
  if (g_globalUpdateFunction.IsEmpty()) return;
  if (ExecuteScriptFunction(g_globalUpdateFunction)) return;
  MessageBoxA(GetMessageBoxOwner(), "GlobalUpdateFunction", "Error-Update", MB_OK);
  g_globalUpdateFunction.Release();
}

void ReleaseGlobalUpdateFunction() { g_globalUpdateFunction.Release(); }

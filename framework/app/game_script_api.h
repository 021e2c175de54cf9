// The script globals of the game scene (keys, controllers, camera settings, the World's life, the
// exit request) and the global update function the scene calls once per frame. They run on the
// thread that runs scripts: the main thread during the boot script, the game thread afterwards.
#pragma once

#include "framework/app/world_property.h"
#include "framework/script/sqrat_function.h"
#include "framework/script/sqrat_object.h"

namespace GameScriptApi {

void ExitGame();
// Bit 7 of the keyboard state byte of the DirectInput key code (only its low eight bits count).
bool IsKeyDown(int code);
// The lowest key code that is down, or -1.
int GetKeyboardState();
// Over the controllers in order, the first axis code 256..263 beyond 0.5 in magnitude, or -1.
int GetJoyAxisState();
// Over the controllers in order, the first code 0..31, then 512..528, that is down, or -1.
int GetJoyButtonState();
void SetReverseCameraH(bool on);
void SetReverseCameraV(bool on);
void SetMouseSpeed(int speed);
void CreateWorld(const WorldProperty& property);
void ReleaseWorld();
// "SetGlobalUpdateFunction"(f): a script closure becomes the global update function (with the
// root table as `this`); any other value clears it.
SQInteger SetGlobalUpdateFunction(HSQUIRRELVM v);

// Binds the functions above into a table (the root table) by their script names.
void BindGameSceneFunctions(Sqrat::TableBase& table);

}  // namespace GameScriptApi

// The checked call of a world-script or global-update callback: its closure with its environment as
// `this` and the only argument, no result, raise-error as the binding layer's switch. False when the
// function is empty or the call failed; the caller then shows its box and drops the function.
inline bool ExecuteScriptFunction(const Sqrat::Function& function) {
  return !function.IsEmpty() && SQ_SUCCEEDED(function.Execute());
}

// Calls the global update function; a failing call shows "GlobalUpdateFunction" / "Error-Update"
// once and drops the function. Nothing when none is set.
void CallGlobalUpdateFunction();
// Drops the global update function (before the VM closes).
void ReleaseGlobalUpdateFunction();

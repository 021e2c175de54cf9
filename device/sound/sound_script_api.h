// The script sound API: every sound function in the root table and the "EventVoiceProperty" class.
// Called once by the global script-API registration on the main thread, after the VM exists; the
// functions then run on the thread that runs the scripts (the game thread).
#pragma once

#include "squirrel.h"

void RegisterSoundScriptApi(HSQUIRRELVM v);

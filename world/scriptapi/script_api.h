// The registration of the whole script API: the VM, then the global functions of the root table
// in their fixed order, then every subsystem's script classes. Runs once, on the main thread,
// during the game start, before the boot script.
#pragma once

#include "framework/app/game_subsystems.h"

// Creates the script VM and registers the script API in its root table.
void RegisterScriptApi();
// The value classes and global functions of the root table, in their registration order.
const char* const* ScriptApiRootOrder(int& count);
// The same registration as the game scene's start calls it.
IScriptApi& GetScriptApi();

// The global functions of the script API that no other subsystem owns: "QV_025_102",
// "timeGetTime", "MessageBox", "ClearConsole", "SetConsolePos", "GetUserName" and "GetStackTop".
// Script thread only.
#pragma once

#include <string>

#include "framework/script/sqrat_object.h"

namespace ScriptGlobals {
void QV_025_102();
int TimeGetTime();
// A box captioned "Message" with an OK button, owned by the main window.
void MessageBox(std::string text);
void ClearConsole();
void SetConsolePos(int x, int y);
// The logged-on user's name; "" when it cannot be had.
std::string GetUserName();
}  // namespace ScriptGlobals

// Binds the functions above into the table by their script names.
void BindScriptGlobals(Sqrat::TableBase& table);

/*
 * Thin wrappers over Win32 calls (clock, message box, console, user name) that are bound into a
 * script table under fixed names. Typed C++ functions go through BindFunction, while the stack
 * query needs the VM itself and is bound as a native closure.
 */
#include "world/scriptapi/global_functions.h"

#include <vector>

#include "framework/core/message_owner.h"
#include "framework/script/sqrat_class.h"
#include "platform/win32.h"

namespace ScriptGlobals {

void QV_025_102() {}

// The unsigned millisecond count becomes an int, so from 2^31 ms (about 24.9 days) on it reads as
// negative.
int TimeGetTime() { return static_cast<int>(timeGetTime()); }

void MessageBox(std::string text) { MessageBoxA(GetMessageBoxOwner(), text.c_str(), "Message", MB_OK); }

// Blanks the whole screen buffer, not just the visible window: 80 columns by 300 rows fill 24000
// cells. Only characters are written, so the cells keep their colours. Without a console the size
// query fails and nothing changes.
void ClearConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return;
  DWORD written = 0;
  const COORD origin{0, 0};
  FillConsoleOutputCharacterA(out, ' ', static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), origin,
                              &written);
  SetConsoleCursorPosition(out, origin);
}

// The casts keep the low 16 bits, so 65536 becomes column 0.
void SetConsolePos(int x, int y) {
  SetConsoleCursorPosition(GetStdHandle(STD_OUTPUT_HANDLE), COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
}

std::string GetUserName() {
  std::vector<char> buffer(65535, '\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!GetUserNameA(buffer.data(), &size)) return std::string();
  return std::string(buffer.data());
}

}  // namespace ScriptGlobals

namespace {

// The count is taken before the push, so it leaves out the result itself.
SQInteger SqGetStackTop(HSQUIRRELVM v) {
  sq_pushinteger(v, sq_gettop(v));
  return 1;
}

}  // namespace

void BindScriptGlobals(Sqrat::TableBase& table) {
  using namespace ScriptGlobals;
  Sqrat::BindFunction(table, "QV_025_102", &QV_025_102);
  Sqrat::BindFunction(table, "timeGetTime", &TimeGetTime);
  Sqrat::BindFunction(table, "MessageBox", &ScriptGlobals::MessageBox);
  Sqrat::BindFunction(table, "ClearConsole", &ClearConsole);
  Sqrat::BindFunction(table, "SetConsolePos", &SetConsolePos);
  Sqrat::BindFunction(table, "GetUserName", &ScriptGlobals::GetUserName);
  table.BindNative("GetStackTop", &SqGetStackTop, 0, nullptr);
}

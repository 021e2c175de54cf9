// The script host: the one process-wide script VM, running script files (source or compiled
// closures, under the converted-data naming), the "RunScript Error" and "CallStack" boxes, and the
// natives behind the script globals "ShowCallStack" and "CompileFile".
// The VM is used by the main thread during start-up and by the game thread afterwards; nothing here
// locks it. The boxes block the thread that shows them.
#pragma once

#include <cstddef>
#include <string>

#include "framework/script/sqrat_object.h"

// Opens and configures the VM (standard libraries, error handlers, no print function, the binding
// layer's error-handling flag off) and makes it the global and the layer's default VM.
HSQUIRRELVM CreateScriptVM();
// The global VM (null before CreateScriptVM and after CloseScriptVM).
HSQUIRRELVM GetScriptVM();
// Closes the global VM; handles and class data kept elsewhere then never touch it.
void CloseScriptVM();

// Runs a script file with `this` = self, or the root table when self is null. False, silently, when
// the file is missing or its converted name is refused; false after the "RunScript Error" box when it
// cannot be loaded, compiled or run. The stack is left as found.
bool RunScript(const char* fileName, const Sqrat::Object& self = Sqrat::Object());

// Read state and callback of the closure loader over a block of memory.
struct ScriptMemory {
  const char* data;
  std::size_t size;
  std::size_t position;
};
SQInteger ReadScriptMemory(SQUserPointer state, SQUserPointer destination, SQInteger n);

// The call-stack text built from the root arrays debug_call_stack_{file,name,line} the scripts keep.
void FormatCallStack(std::string& text);
// The "CallStack" box with that text.
void ShowCallStack();

// A string argument of a global function: the value at idx in its string form, whatever its type.
std::string ScriptStringArgument(HSQUIRRELVM v, SQInteger idx);

// "ShowCallStack"(): shows the box. "CompileFile"(file, table) → bool: RunScript with the table as `this`.
SQInteger SqShowCallStack(HSQUIRRELVM v);
SQInteger SqCompileFile(HSQUIRRELVM v);
// Binds both into the table (the root table, by the script-API registration).
void BindScriptHostFunctions(Sqrat::TableBase& table);

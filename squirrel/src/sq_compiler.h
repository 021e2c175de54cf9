// Compiler of the 2.2 script language: source text to a function prototype.
// Runs on the VM's thread; constants declared by a script go into the VM's shared constant table.
#pragma once

#include <string>

#include "sq_object.h"

// Compiles src into a prototype named "main". On failure returns false and fills the message and the
// position of the token where the error was found.
bool CompileScript(SQVM *vm, const char *src, SQInteger len, const char *sourcename, bool debuginfo,
                   SQObjectPtr &outproto, std::string &errmsg, SQInteger &errline, SQInteger &errcolumn);

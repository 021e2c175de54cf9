// Sqrat::Script: one compiled script closure of a VM, run with a chosen `this`, and its compiled form
// written out; GetLastScriptError gives the VM's last error as text. Used on the thread of its VM.
#pragma once

#include <string>

#include "framework/script/sqrat_object.h"

class CFileWriter;

namespace Sqrat {

class Script : public Object {
 public:
  explicit Script(HSQUIRRELVM v = DefaultVM()) : vm(v) {}

  // Compiles text (source name "", raise-error on); throws Sqrat::Exception with the VM's last error.
  void CompileString(const std::string& text);
  // Runs the compiled closure with `this` = self, or the root table when self is null; throws on failure.
  void Run(const Object& self = Object());
  // Writes the compiled closure (2.2.2's stream, starting FA FA); 0, or -1 when writing fails.
  int WriteCompiled(CFileWriter& writer);

 protected:
  HSQUIRRELVM vm;
};

class LocalScript : public Script {
 public:
  explicit LocalScript(HSQUIRRELVM v) : Script(v) {}
};

// The VM's last error as text ("" when there is none).
std::string GetLastScriptError(HSQUIRRELVM v);

}  // namespace Sqrat

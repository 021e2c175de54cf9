// Sqrat::Function: a script closure with the environment it is called with, both held referenced until
// the function is released or reassigned. Called on the thread that uses its VM; a function held in
// static storage after its VM closed releases nothing.
#pragma once

#include "framework/script/sqrat_object.h"

namespace Sqrat {

class Function {
 public:
  Function() = default;
  Function(const Object& environment, const Object& closure) { Assign(environment, closure); }
  Function(const Function& other) { Assign(other.environment_, other.closure_); }
  Function& operator=(const Function& other);
  ~Function() { Release(); }

  // closure = environment[name]; a missing slot leaves the function empty.
  static Function FromSlot(const Object& environment, const char* name);

  bool IsEmpty() const { return closure_.IsNull(); }
  HSQUIRRELVM GetVM() const { return closure_.GetVM(); }
  const Object& GetEnvironment() const { return environment_; }
  const Object& GetClosure() const { return closure_; }

  // Calls the closure with `this` = the environment, no return value and raise-error = the layer's
  // flag. The result is the VM's (callers may ignore it: the VM keeps the last error).
  SQRESULT Execute() const;
  SQRESULT Call() const { return Execute(); }
  // Nothing for an empty function.
  SQRESULT ExecuteIfSet() const { return IsEmpty() ? SQ_OK : Execute(); }

  void Release();
  // Drops what the function held; takes both handles when both are non-null, else stays empty.
  void Assign(const Object& environment, const Object& closure);

 private:
  Object environment_;
  Object closure_;
};

// table[name] as a function with the table as environment; empty when the slot is missing.
Function GetScriptFunction(const Object& table, const char* name);
void AssignScriptFunction(Function& function, const Object& environment, const Object& closure);

}  // namespace Sqrat

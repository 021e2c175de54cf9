// Script closures called from native code.
#include "framework/script/sqrat_function.h"

namespace Sqrat {

Function& Function::operator=(const Function& other) {
  if (this != &other) {
    Object env = other.environment_, closure = other.closure_;
    Assign(env, closure);
  }
  return *this;
}

void Function::Release() {
  environment_.Release();
  closure_.Release();
}

void Function::Assign(const Object& environment, const Object& closure) {
  Object env = environment, fn = closure;  // either may alias what is released below
  Release();
  // Both handles are set or neither is, which lets IsEmpty test the closure alone. When either is
  // null, the old function has still been dropped.
  if (env.IsNull() || fn.IsNull()) return;
  environment_ = env;
  closure_ = fn;
}

Function Function::FromSlot(const Object& environment, const char* name) {
  Function f;
  f.Assign(environment, environment.GetSlot(name));
  return f;
}

SQRESULT Function::Execute() const {
  HSQUIRRELVM v = closure_.GetVM();
  if (!v || IsEmpty()) return SQ_ERROR;
  StackGuard guard(v);
  // sq_call expects the closure below its arguments, and the count of 1 is the environment passed
  // as `this`. The call leaves the closure on the stack, and the guard removes it.
  closure_.Push(v);
  environment_.Push(v);
  return sq_call(v, 1, SQFalse, ErrorHandling() ? SQTrue : SQFalse);
}

Function GetScriptFunction(const Object& table, const char* name) { return Function::FromSlot(table, name); }

void AssignScriptFunction(Function& function, const Object& environment, const Object& closure) {
  function.Assign(environment, closure);
}

}  // namespace Sqrat

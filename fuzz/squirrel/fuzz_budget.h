// Runs the closure on top of the stack with `this` = root table under an instruction budget, so fuzz
// inputs exercise the interpreter without running forever. Fuzz builds only.
#pragma once

#include "squirrel.h"
#include "squirrel/src/sq_vm.h"

inline void RunWithBudget(HSQUIRRELVM v, int64_t budget) {
  v->budget = budget;
  sq_pushroottable(v);
  sq_call(v, 1, SQFalse, SQFalse);
  v->budget = -1;
}

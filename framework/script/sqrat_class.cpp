// The members every bound script class gets, and the flexible-class scope.
#include "framework/script/sqrat_class.h"

#include <string>
#include <vector>

#include "framework/script/script_host.h"

namespace Sqrat {

namespace {

thread_local std::vector<HSQUIRRELVM> t_flexibleScopes;

// Looks the key in slot 2 up in the accessor table held as free variable; pushes the accessor.
bool FindAccessor(HSQUIRRELVM v, SQInteger freeVarIdx) {
  sq_push(v, 2);
  if (SQ_SUCCEEDED(sq_rawget(v, freeVarIdx))) return true;
  return false;
}

SQInteger sqWeakRef(HSQUIRRELVM v) {
  sq_weakref(v, 1);
  return 1;
}

void NewSlot(HSQUIRRELVM v, SQInteger target, const char* name, bool isStatic) {
  // The value is on the top.
  sq_pushstring(v, name, -1);
  sq_push(v, -2);
  sq_newslot(v, target, isStatic ? SQTrue : SQFalse);
  sq_poptop(v);
}

}  // namespace

void EnterFlexibleScope(HSQUIRRELVM v) { t_flexibleScopes.push_back(v); }

void LeaveFlexibleScope() {
  if (!t_flexibleScopes.empty()) t_flexibleScopes.pop_back();
}

HSQUIRRELVM FlexibleScopeVM() { return t_flexibleScopes.empty() ? DefaultVM() : t_flexibleScopes.back(); }

SQInteger ThrowArgError(HSQUIRRELVM v, SQInteger idx, const char* error) {
  std::string msg = "parameter " + std::to_string(idx - 1) + ": " + (error ? error : "invalid value");
  return sq_throwerror(v, msg.c_str());
}

void ReportMissingNative() { ShowCallStack(); }

// _get(key): an instance member that is no ordinary slot of its class is read through its getter.
SQInteger sqVarGet(HSQUIRRELVM v) {
  SQInteger table = sq_gettop(v);
  if (!FindAccessor(v, table)) return sq_throwerror(v, "sqVarGet:: Member Variable not found");
  sq_push(v, 1);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, ErrorHandling() ? SQTrue : SQFalse))) return SQ_ERROR;
  return 1;
}

// _set(key, value): through the member's setter; an unknown member shows the call stack first.
SQInteger sqVarSet(HSQUIRRELVM v) {
  SQInteger table = sq_gettop(v);
  if (!FindAccessor(v, table)) {
    ShowCallStack();
    return sq_throwerror(v, "sqVarSet:: Member Variable not found");
  }
  sq_push(v, 1);
  sq_push(v, 3);
  if (SQ_FAILED(sq_call(v, 2, SQFalse, ErrorHandling() ? SQTrue : SQFalse))) return SQ_ERROR;
  return 0;
}

void CreateScriptClass(HSQUIRRELVM v, ClassData& data, const ClassData* base, SQUserPointer tag, SQFUNCTION constructor,
                       CopyFunc copy) {
  StackGuard guard(v);
  if (base) {
    base->classObject.Push(v);
    if (SQ_FAILED(sq_newclass(v, SQTrue))) throw Exception("cannot create the script class");
  } else {
    sq_newclass(v, SQFalse);
  }
  SQInteger cls = sq_gettop(v);
  sq_settypetag(v, cls, tag);
  data.classObject = Object::FromStack(v, cls);
  data.copy = copy;

  sq_newclosure(v, constructor, 0);
  NewSlot(v, cls, "constructor", false);

  // Accessor tables: a derived class starts from copies of its base's, so the base's members work.
  const Object* baseTables[2] = {base ? &base->setTable : nullptr, base ? &base->getTable : nullptr};
  Object* tables[2] = {&data.setTable, &data.getTable};
  const char* names[2] = {"__setTable", "__getTable"};
  for (int i = 0; i < 2; ++i) {
    if (baseTables[i] && !baseTables[i]->IsNull()) {
      baseTables[i]->Push(v);
      sq_clone(v, -1);
      sq_remove(v, -2);
    } else {
      sq_newtable(v);
    }
    *tables[i] = Object::FromStack(v, -1);
    NewSlot(v, cls, names[i], true);
  }

  data.setTable.Push(v);
  sq_newclosure(v, sqVarSet, 1);
  NewSlot(v, cls, "_set", false);
  data.getTable.Push(v);
  sq_newclosure(v, sqVarGet, 1);
  NewSlot(v, cls, "_get", false);
  sq_newclosure(v, sqWeakRef, 0);
  NewSlot(v, cls, "weakref", false);

  data.serial = VMSerial(v);
  data.initialized = true;
}

}  // namespace Sqrat

// Standard error handlers: print the error, the call stack and the locals of the innermost frames
// through the VM's print function. Script text is only ever passed as an argument, never as a format.
#include "sqstd_internal.h"
#include "sqstdaux.h"

namespace {

constexpr SQInteger kLocalLevels = 10;

void PrintLocal(HSQUIRRELVM v, SQPRINTFUNCTION pf, const SQChar *name) {
  switch (sq_gettype(v, -1)) {
    case OT_NULL: pf(v, "[%s] NULL\n", name); break;
    case OT_INTEGER: {
      SQInteger i;
      sqstd::GetInteger(v, -1, &i);
      pf(v, "[%s] %d\n", name, static_cast<int>(i));
      break;
    }
    case OT_FLOAT: {
      SQFloat f;
      sq_getfloat(v, -1, &f);
      sqstd::RoundToNearest guard;
      pf(v, "[%s] %.14g\n", name, static_cast<double>(f));
      break;
    }
    case OT_STRING: {
      const SQChar *s;
      sq_getstring(v, -1, &s);
      pf(v, "[%s] \"%s\"\n", name, s);
      break;
    }
    case OT_BOOL: {
      SQBool b;
      sq_getbool(v, -1, &b);
      pf(v, "[%s] %s\n", name, b ? "true" : "false");
      break;
    }
    case OT_USERPOINTER: pf(v, "[%s] USERPOINTER\n", name); break;
    case OT_TABLE: pf(v, "[%s] TABLE\n", name); break;
    case OT_ARRAY: pf(v, "[%s] ARRAY\n", name); break;
    case OT_CLOSURE: pf(v, "[%s] CLOSURE\n", name); break;
    case OT_NATIVECLOSURE: pf(v, "[%s] NATIVECLOSURE\n", name); break;
    case OT_GENERATOR: pf(v, "[%s] GENERATOR\n", name); break;
    case OT_USERDATA: pf(v, "[%s] USERDATA\n", name); break;
    case OT_THREAD: pf(v, "[%s] THREAD\n", name); break;
    case OT_CLASS: pf(v, "[%s] CLASS\n", name); break;
    case OT_INSTANCE: pf(v, "[%s] INSTANCE\n", name); break;
    case OT_WEAKREF: pf(v, "[%s] WEAKREF\n", name); break;
    default: break;
  }
}

SQInteger aux_printerror(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_getprintfunc(v);
  if (!pf) return 0;
  const SQChar *error = nullptr;
  if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_getstring(v, 2, &error)))
    pf(v, "\nAN ERROR HAS OCCURED [%s]\n", error);
  else
    pf(v, "\nAN ERROR HAS OCCURED [unknown]\n");
  sqstd_printcallstack(v);
  return 0;
}

void aux_compiler_error(HSQUIRRELVM v, const SQChar *desc, const SQChar *source, SQInteger line, SQInteger column) {
  SQPRINTFUNCTION pf = sq_getprintfunc(v);
  if (!pf) return;
  pf(v, "%s line = (%d) column = (%d) : error %s\n", source ? source : "", static_cast<int>(line),
     static_cast<int>(column), desc ? desc : "");
}

}  // namespace

extern "C" {

void sqstd_printcallstack(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_getprintfunc(v);
  if (!pf) return;
  // Level 0 is the native that prints (the error handler); the report starts with its caller.
  pf(v, "\nCALLSTACK\n");
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    pf(v, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown", si.source ? si.source : "unknown",
       static_cast<int>(si.line));
  }
  pf(v, "\nLOCALS\n");
  // the handler's own level counts towards the limit, though a native shows no locals
  for (SQInteger level = 1; level < kLocalLevels; ++level) {
    const SQChar *name;
    for (SQUnsignedInteger seq = 0; (name = sq_getlocal(v, static_cast<SQUnsignedInteger>(level), seq)); ++seq) {
      PrintLocal(v, pf, name);
      sq_pop(v, 1);
    }
  }
}

void sqstd_seterrorhandlers(HSQUIRRELVM v) {
  sq_setcompilererrorhandler(v, aux_compiler_error);
  sq_newclosure(v, sqstd::Safe<aux_printerror>, 0);
  sq_seterrorhandler(v);
}

}  // extern "C"

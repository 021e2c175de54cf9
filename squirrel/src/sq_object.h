// Value model of the script VM: arrays, function prototypes, closures, user data, generators, weak
// references and the shared state that owns them all (one per sq_open, used only by that thread).
// A value dies when its last counted reference goes; collectable objects are also linked into the shared
// state's list so that the cycle collector can find unreachable cycles.
#pragma once

#include "sq_class.h"
#include "sq_string.h"
#include "sq_table.h"
#include "sq_value.h"

struct SQArray : SQCollectable {
  std::vector<SQObjectPtr> values;
  static SQArray *Create(SQSharedState *ss, SQInteger n);
  explicit SQArray(SQSharedState *ss) : SQCollectable(ss) {}
  bool Get(SQInteger i, SQObjectPtr &out) const {
    if (i < 0 || (size_t)i >= values.size()) return false;
    out = values[i];
    return true;
  }
  bool Set(SQInteger i, const SQObject &v) {
    if (i < 0 || (size_t)i >= values.size()) return false;
    values[i] = v;
    return true;
  }
  SQInteger Size() const { return (SQInteger)values.size(); }
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override { values.clear(); }
};

struct SQOuterVar {
  SQInteger type;  // 0 local, 1 symbol, 2 outer of the enclosing function
  SQObjectPtr src;
  SQObjectPtr name;
};
struct SQLocalVarInfo {
  SQObjectPtr name;
  SQUnsignedInteger pos, start_op, end_op;
};
struct SQLineInfo {
  SQInteger line, op;
};
struct SQInstruction {
  SQInt32 _arg1;
  uint8_t op, _arg0, _arg2, _arg3;
};
static_assert(sizeof(SQInstruction) == 8, "instructions are 8 bytes in streams");

struct SQFunctionProto : SQRefCounted {
  SQObjectPtr sourcename, name;
  std::vector<SQObjectPtr> literals;
  std::vector<SQObjectPtr> parameters;
  std::vector<SQOuterVar> outervalues;
  std::vector<SQLocalVarInfo> localvarinfos;
  std::vector<SQLineInfo> lineinfos;
  std::vector<SQInteger> defaultparams;
  std::vector<SQInstruction> instructions;
  std::vector<SQObjectPtr> functions;  // nested prototypes
  SQInteger stacksize = 0;
  bool bgenerator = false;
  bool varparams = false;
  SQInteger GetLine(SQInteger op) const;
};

struct SQClosure : SQCollectable {
  SQObjectPtr proto;
  std::vector<SQObjectPtr> outervalues;
  std::vector<SQObjectPtr> defaultparams;
  SQObjectPtr env;  // weak reference to the bound environment, or null
  SQClosure(SQSharedState *ss, SQFunctionProto *p);
  SQFunctionProto *Proto() const { return _funcproto(proto); }
  SQClosure *Clone();
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override {
    outervalues.clear();
    defaultparams.clear();
    env.Null();
  }
};

struct SQNativeClosure : SQCollectable {
  SQFUNCTION function;
  std::vector<SQObjectPtr> outervalues;
  SQInteger nparamscheck = 0;
  std::vector<SQInteger> typecheck;
  SQObjectPtr name;
  SQObjectPtr env;
  SQNativeClosure(SQSharedState *ss, SQFUNCTION f) : SQCollectable(ss), function(f) {}
  SQNativeClosure *Clone();
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override {
    outervalues.clear();
    env.Null();
  }
};

struct SQWeakRef : SQRefCounted {
  SQObject obj;  // not counted; becomes null when the target dies
  ~SQWeakRef() override;
};
SQWeakRef *GetWeakRef(SQRefCounted *o, SQObjectType t);

struct SQUserData : SQCollectable {
  SQTable *delegate = nullptr;
  SQInteger size = 0;
  SQUserPointer typetag = nullptr;
  SQRELEASEHOOK hook = nullptr;
  std::vector<uint64_t> storage;
  SQUserData(SQSharedState *ss, SQInteger sz);
  ~SQUserData() override;
  void *Data() { return storage.data(); }
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override;
};

struct SQExceptionTrap {
  SQInteger stackbase;   // frame base at installation
  SQInteger ip;          // continuation instruction index
  SQInteger target;      // register receiving the error
  SQInteger callsdepth;  // index of the owning frame in the call stack
};

struct SQGenerator : SQCollectable {
  enum State { eRunning, eSuspended, eDead };
  SQObjectPtr closure;
  std::vector<SQObjectPtr> stack;  // saved registers while suspended
  std::vector<SQObjectPtr> vargs;
  std::vector<SQExceptionTrap> traps;
  SQInteger ip = 0;
  State state = eSuspended;
  SQGenerator(SQSharedState *ss, SQClosure *c) : SQCollectable(ss), closure(c) {}
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override {
    stack.clear();
    vargs.clear();
    closure.Null();
  }
};

struct SQSharedState {
  SQSharedState();
  ~SQSharedState();
  void Init(SQVM *mainvm);

  std::vector<SQString *> strtab;  // interned strings, chained through nextintern
  SQInteger strcount = 0;
  void AddString(SQString *s);
  void RemoveString(SQString *s);
  SQString *Str(const char *s) { return SQString::Create(this, s, -1); }

  SQCollectable *gcchain = nullptr;
  SQInteger CollectGarbage();

  SQObjectPtr registry, consts, metamethodsmap;
  SQObjectPtr metamethodnames[MT_LAST];
  SQObjectPtr constructorname;
  SQObjectPtr table_delegate, array_delegate, string_delegate, number_delegate, closure_delegate, generator_delegate,
      thread_delegate, class_delegate, instance_delegate, weakref_delegate;
  SQVM *rootvm = nullptr;
  SQPRINTFUNCTION printfunc = nullptr;
  SQCOMPILERERROR compilererrorhandler = nullptr;
  bool debuginfo = false;
  bool notifyallexceptions = false;
  std::vector<char> scratchpad;
  bool closing = false;
};

// Number to text and text to number, independent of the thread's floating-point rounding mode.
std::string FloatToString(SQFloat f, int precision = 6);
bool ParseFloat(const char *s, double &out, const char **end);

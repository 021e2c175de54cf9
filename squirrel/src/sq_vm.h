// The interpreter: one SQVM per thread of script execution (the main VM and every coroutine made by
// newthread), all sharing one SQSharedState. A VM owns its value stack and call stack; nothing here is
// thread-safe and no lock is taken: only the thread that opened the VM may use it.
#pragma once

#include <string>

#include "sq_object.h"

#define SQ_MAX_NATIVE_CALLS 100
#define SQ_MAX_STACK (1 << 20)

struct SQCallInfo {
  SQObjectPtr closure;      // script or native closure running in this frame
  SQInteger ip = 0;         // next instruction (script frames)
  SQInteger stackbase = 0;  // register 0 of this frame
  SQInteger prevtop = 0;    // caller's top, restored on return
  SQInteger target = -1;    // caller register (absolute stack index) receiving the result, or -1
  SQInteger ncalls = 1;     // calls merged into this frame by tail calls
  SQInteger vargsbase = 0, nvargs = 0;
  SQInteger etraps = 0;
  bool root = false;        // returning from this frame leaves the current Execute
  SQObjectPtr constructed;  // a constructor frame returns this instance instead of its own result
  SQGenerator *generator = nullptr;
};

struct SQVM : SQCollectable {
  enum ExecType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM };

  explicit SQVM(SQSharedState *ss);
  ~SQVM() override;
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override;

  // stack
  std::vector<SQObjectPtr> stack;
  SQInteger top = 0, stackbase = 0;
  std::vector<SQCallInfo> callstack;
  std::vector<SQObjectPtr> vargsstack;
  std::vector<SQExceptionTrap> traps;
  void Push(const SQObject &o) {
    if ((size_t)top >= stack.size()) GrowStack(top + 1);
    stack[top++] = o;
  }
  void Pop() { stack[--top].Null(); }
  void Pop(SQInteger n) {
    for (SQInteger i = 0; i < n && top > 0; i++) Pop();
  }
  SQObjectPtr &Top() { return stack[top - 1]; }
  SQObjectPtr &GetUp(SQInteger n) { return stack[top + n]; }
  SQObjectPtr &GetAt(SQInteger n) { return stack[n]; }
  void GrowStack(SQInteger needed);
  bool EnsureStack(SQInteger needed) {  // false when the stack limit would be passed
    if (needed > SQ_MAX_STACK) return false;
    if ((size_t)needed > stack.size()) GrowStack(needed);
    return true;
  }

  SQObjectPtr roottable, lasterror, errorhandler, debughook;
  SQSharedState *sharedstate() { return ss; }
  SQInteger nnativecalls = 0;
  SQInteger nmetamethodscall = 0;
  SQInteger suspended = 0;  // 0 idle/running, else state of a suspended VM
  bool suspendedroot = false;
  SQInteger suspendtarget = -1;
  SQInteger vmstate = SQ_VMSTATE_IDLE;
  SQUserPointer foreignptr = nullptr;
  bool debughookbusy = false;
  bool currentraise = false;  // raise-error mode of the innermost Execute
  bool errorhandled = false;  // the error in flight was already given to the error handler
  std::string printbuf;
  // Every stack slot at or above max(top, dirtytop) is null. A native frame lowers top below its
  // caller's registers, so while it runs dirtytop marks how far stale values may reach.
  SQInteger dirtytop = 0;
#ifdef SQ_INSTRUCTION_BUDGET
  // Fuzz builds only: once the budget reaches 0 every instruction raises, so no script runs forever.
  int64_t budget = -1;
#endif

  // errors: set the last error and throw
  [[noreturn]] void Raise_Error(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void Raise_ErrorObj(const SQObject &o);
  [[noreturn]] void Raise_IdxError(const SQObject &key);
  [[noreturn]] void Raise_CompareError(const SQObject &a, const SQObject &b);
  [[noreturn]] void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);
  std::string PrintObjVal(const SQObject &o);

  // execution
  bool Call(const SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror);
  bool Execute(const SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
               ExecType et = ET_CALL);
  bool CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &retval, bool &suspend);
  void CallErrorHandler(const SQObject &error);
  void CallDebugHook(SQInteger type, SQInteger forcedline = 0);
  bool Resume(SQGenerator *gen, SQObjectPtr &dest,
              bool restoretraps = true);  // runs a generator until its next yield or end
  // calls a metamethod with `this` = o and nargs values already pushed; pops them
  bool CallMetaMethod(const SQObjectPtr &mm, SQInteger nargs, SQObjectPtr &outres);
  bool GetMetaMethod(const SQObjectPtr &o, SQMetaMethod mm, SQObjectPtr &closure);

  // object protocol
  bool Get(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, bool raw, bool fetchroot);
  bool Set(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool fetchroot);
  void NewSlot(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic);
  bool DeleteSlot(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &res);
  bool Clone(const SQObjectPtr &self, SQObjectPtr &target);
  bool ObjCmp(const SQObjectPtr &a, const SQObjectPtr &b, SQInteger &res);
  bool IsEqual(const SQObjectPtr &a, const SQObjectPtr &b);
  void ToString(const SQObjectPtr &o, SQObjectPtr &res);
  bool TypeOf(const SQObjectPtr &o, SQObjectPtr &dest);
  bool FOREACH_OP(SQObjectPtr &o1, SQObjectPtr &o2, SQObjectPtr &o3, SQObjectPtr &o4, SQInteger arg_2, int exitpos,
                  int &jump);
  void ArithOp(SQInteger op, SQObjectPtr &dest, const SQObjectPtr &a, const SQObjectPtr &b);
  void BitwiseOp(SQInteger op, SQObjectPtr &dest, const SQObjectPtr &a, const SQObjectPtr &b);
  void StringCat(const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &dest);
  SQObjectPtr MakeString(const char *s, SQInteger len = -1) { return SQObjectPtr(SQString::Create(ss, s, len)); }

 private:
  bool GetInDelegates(SQTable *del, const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest);
  bool DefaultDelegateGet(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest);
  bool StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
  void LeaveFrame();
  bool CreateClassInstance(SQClass *cls, SQObjectPtr &inst, SQObjectPtr &constructor);
};

SQVM *NewVM(SQSharedState *ss, SQInteger stacksize);
void RegisterBaseLib(SQVM *v);
void InitDefaultDelegates(SQSharedState *ss, SQVM *v);
SQInteger ParseTypeMask(const char *mask, std::vector<SQInteger> &res);

// The public C API: stack manipulation, object creation and access, calls, compilation.
// Errors inside the VM are thrown internally; every entry point here catches them and returns SQ_ERROR.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>

#include "sq_compiler.h"
#include "sq_object.h"
#include "sq_vm.h"

namespace {

// Positive indices count from 1 at the base of the current frame, negative ones back from the top.
// With stackbase 10 and top 14, index 1 is slot 10 and -1 is slot 13. Index 0 gives slot 14, the
// top itself, which StackGet treats as out of range.
SQInteger AbsIndex(HSQUIRRELVM v, SQInteger idx) { return idx > 0 ? v->stackbase + idx - 1 : v->top + idx; }

// The result refers to the live stack slot, so a write through it changes the stack and a push may
// move the storage under it. Functions that run script code before they are done with a value
// therefore take a copy first.
SQObjectPtr &StackGet(HSQUIRRELVM v, SQInteger idx) {
  SQInteger n = AbsIndex(v, idx);
  if (n < 0 || n >= v->top) {
    thread_local SQObjectPtr dummy;
    dummy.Null();
    return dummy;
  }
  return v->stack[n];
}

// Records the message as the VM's last error and hands back SQ_ERROR, so a caller can report and
// leave in one return statement. No C++ exception is thrown.
SQRESULT Fail(HSQUIRRELVM v, const char *msg) {
  v->lasterror = v->MakeString(msg);
  return SQ_ERROR;
}

// Runs f and turns an SQException into SQ_ERROR, which keeps it from crossing the C interface. The
// stack is not restored here: whatever f had not yet popped when it threw is still there.
template <typename F>
SQRESULT Guard(HSQUIRRELVM, F f) {
  try {
    return f();
  } catch (SQException &) {
    return SQ_ERROR;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------- vm

SQSharedState::SQSharedState() {}
SQSharedState::~SQSharedState() {}

// Takes no reference to the new VM. sq_open adds one for the handle it returns, while sq_newthread
// relies on the object it pushes.
HSQUIRRELVM NewVM(SQSharedState *ss, SQInteger stacksize) {
  SQVM *v = new SQVM(ss);
  v->stack.resize(stacksize > 16 ? stacksize : 16);
  return v;
}

// The position of a name is its metamethod index, so the order must match the MT_ constants. A
// swapped pair would bind a script's metamethod to the wrong operation.
static const char *kMetaNames[MT_LAST] = {"_add",    "_sub",     "_mul",     "_div",      "_unm",       "_modulo",
                                          "_set",    "_get",     "_typeof",  "_nexti",    "_cmp",       "_call",
                                          "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

// Needs a constructed VM, because the root VM is recorded first and then passed to
// InitDefaultDelegates. The tables and names are in place before that last step.
void SQSharedState::Init(SQVM *v) {
  rootvm = v;
  registry = SQObjectPtr(SQTable::Create(this, 0));
  consts = SQObjectPtr(SQTable::Create(this, 0));
  metamethodsmap = SQObjectPtr(SQTable::Create(this, MT_LAST));
  for (int i = 0; i < MT_LAST; i++) {
    metamethodnames[i] = SQObjectPtr(Str(kMetaNames[i]));
    // Maps a name back to its index: "_sub" is the second entry, so it is stored with the value 1.
    _table(metamethodsmap)->NewSlot(metamethodnames[i], SQObjectPtr((SQInteger)i));
  }
  constructorname = SQObjectPtr(Str("constructor"));
  InitDefaultDelegates(this, v);
}

// Creates the shared state and its root VM. The root table is assigned before RegisterBaseLib
// runs. The VM lives until sq_close, which deletes it whatever its reference count is by then.
HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  SQSharedState *ss = new SQSharedState();
  SQVM *v = NewVM(ss, initialstacksize);
  v->refs++;  // the handle itself
  ss->Init(v);
  v->roottable = SQObjectPtr(SQTable::Create(ss, 0));
  RegisterBaseLib(v);
  return v;
}

// The new thread uses the same shared state and the same root table object, so globals set in one
// are seen in the other. The error handler and debug hook are copied once, and a later change on
// either VM does not reach the other.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
  SQSharedState *ss = friendvm->ss;
  SQVM *v = NewVM(ss, initialstacksize);
  v->roottable = friendvm->roottable;
  v->errorhandler = friendvm->errorhandler;
  v->debughook = friendvm->debughook;
  // This pushed object is the reference that holds the thread. The returned pointer adds none, so
  // a caller that pops the value must have taken its own reference to go on using the thread.
  friendvm->Push(SQObjectPtr(v));
  return v;
}

SQInteger sq_getvmstate(HSQUIRRELVM v) { return v->vmstate; }

// Takes a closure, or null to clear the handler, from the top of the stack. A value of another
// type is ignored and stays on the stack, so the stack height shows whether it was accepted.
void sq_seterrorhandler(HSQUIRRELVM v) {
  SQObjectPtr &o = StackGet(v, -1);
  if (sqtype(o) == OT_CLOSURE || sqtype(o) == OT_NATIVECLOSURE || sqtype(o) == OT_NULL) {
    // The assignment must come before the pop, because o refers to the slot that the pop releases.
    v->errorhandler = o;
    v->Pop();
  }
}

// Same contract as sq_seterrorhandler: a closure or null is taken and popped, and another type is
// left where it is. The hook belongs to this VM, not to the shared state.
void sq_setdebughook(HSQUIRRELVM v) {
  SQObjectPtr &o = StackGet(v, -1);
  if (sqtype(o) == OT_CLOSURE || sqtype(o) == OT_NATIVECLOSURE || sqtype(o) == OT_NULL) {
    v->debughook = o;
    v->Pop();
  }
}

// Accepts a handle to any thread of the group, since the root VM is looked up in the shared state.
// The whole group is torn down, so the other thread handles must not be used afterwards.
void sq_close(HSQUIRRELVM v) {
  SQSharedState *ss = v->ss;
  ss->closing = true;
  SQVM *root = ss->rootvm;
  // drop every root, then break whatever cycles remain so that release hooks run for everything
  root->ClearRefs();
  ss->registry.Null();
  ss->consts.Null();
  ss->metamethodsmap.Null();
  ss->table_delegate.Null();
  ss->array_delegate.Null();
  ss->string_delegate.Null();
  ss->number_delegate.Null();
  ss->closure_delegate.Null();
  ss->generator_delegate.Null();
  ss->thread_delegate.Null();
  ss->class_delegate.Null();
  ss->instance_delegate.Null();
  ss->weakref_delegate.Null();
  // Runs after the roots are gone, so that unreachable objects go here and the loops below deal
  // with what is still in the chain.
  ss->CollectGarbage();
  std::vector<SQCollectable *> rest;
  for (SQCollectable *c = ss->gcchain; c; c = c->gcnext)
    if (c != root) rest.push_back(c);
  // The extra count keeps the listed objects alive while their neighbours drop references to them;
  // otherwise clearing one could free another that the loop has yet to visit. Take A and B that
  // refer to each other with a count of 1. Both rise to 2, fall to 1 once the links are cleared,
  // and reach 0 in the last loop, where they are destroyed.
  for (SQCollectable *c : rest) c->refs++;
  for (SQCollectable *c : rest) c->ClearRefs();
  for (SQCollectable *c : rest)
    if (--c->refs == 0) DestroyObject(c);
  // The shared state's own strings have to go before strcount is tested below, or the count could
  // not reach zero.
  for (auto &n : ss->metamethodnames) n.Null();
  ss->constructorname.Null();
  // The root was kept out of the list above because it is deleted directly here, without regard to
  // references still held on it.
  root->refs = 0;
  delete root;
  // objects still referenced from outside (leaked handles) are detached from the dying state
  for (SQCollectable *c = ss->gcchain; c;) {
    // The next link is read first because the following line clears it.
    SQCollectable *next = c->gcnext;
    c->gcprev = c->gcnext = nullptr;
    c->ss = nullptr;
    c = next;
  }
  ss->gcchain = nullptr;
  // A non-zero count means strings are still alive, so the shared state is left allocated.
  if (ss->strcount == 0) delete ss;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->foreignptr; }
// The print function is stored in the shared state and so applies to every thread of the group,
// whereas the foreign pointer above belongs to one VM.
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc) { v->ss->printfunc = printfunc; }
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->ss->printfunc; }

// Changes nothing in the VM by itself. A native function suspends the VM by returning this value
// as its own result.
SQRESULT sq_suspendvm(HSQUIRRELVM) { return SQ_SUSPEND_FLAG; }

// Continues a suspended VM. The suspended call gets a result as if it had just returned: the value
// on top of the stack when wakeupret is set, otherwise null.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror) {
  if (v->vmstate != SQ_VMSTATE_SUSPENDED) return Fail(v, "cannot resume a vm that is not running any code");
  SQObjectPtr ret;
  if (wakeupret) {
    // suspendtarget is an absolute stack slot, not relative to the frame. When it is negative the
    // call's result is not wanted, but the value supplied by the caller is popped all the same.
    if (v->suspendtarget >= 0) v->stack[v->suspendtarget] = v->Top();
    v->Pop();
  } else if (v->suspendtarget >= 0) {
    v->stack[v->suspendtarget].Null();
  }
  v->vmstate = SQ_VMSTATE_RUNNING;
  if (!v->Execute(SQObjectPtr(), 0, 0, ret, raiseerror != 0, SQVM::ET_RESUME_VM)) {
    v->vmstate = SQ_VMSTATE_IDLE;
    return SQ_ERROR;
  }
  // The resumed code may suspend again. The state must then stay suspended, or the next wake-up
  // would be refused by the check at the top.
  if (v->vmstate != SQ_VMSTATE_SUSPENDED) v->vmstate = SQ_VMSTATE_IDLE;
  if (retval) v->Push(ret);
  return SQ_OK;
}

// ---------------------------------------------------------------------------------------------- compiler

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename, SQBool raiseerror) {
  // On success one closure is pushed; on failure nothing is. The error text becomes the last error
  // in either case, and raiseerror decides just whether the compiler error handler is called as
  // well.
  SQObjectPtr proto;
  std::string msg;
  SQInteger line = 0, col = 0;
  // A negative size means that the source is zero-terminated.
  if (size < 0) size = (SQInteger)strlen(s);
  if (!CompileScript(v, s, size, sourcename ? sourcename : "unnamedbuffer", v->ss->debuginfo, proto, msg, line, col)) {
    if (raiseerror && v->ss->compilererrorhandler)
      v->ss->compilererrorhandler(v, msg.c_str(), sourcename ? sourcename : "unnamedbuffer", line, col);
    v->lasterror = v->MakeString(msg.c_str());
    return SQ_ERROR;
  }
  v->Push(SQObjectPtr(new SQClosure(v->ss, _funcproto(proto))));
  return SQ_OK;
}

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar *sourcename, SQBool raiseerror) {
  std::string buf;
  // Gathers the whole source before compiling. A zero from the reader ends the input, so the text
  // cannot contain a zero character, and what the reader returns is narrowed to one char.
  for (;;) {
    SQInteger c = read(p);
    if (c == 0) break;
    buf += (char)c;
  }
  return sq_compilebuffer(v, buf.data(), (SQInteger)buf.size(), sourcename, raiseerror);
}

// Read at the moment of compilation, so switching it does not alter functions that are already
// compiled. It is a setting of the shared state, like the two below.
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->ss->debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { v->ss->notifyallexceptions = enable != 0; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->ss->compilererrorhandler = f; }

// ---------------------------------------------------------------------------------------------- stack

void sq_push(HSQUIRRELVM v, SQInteger idx) { v->Push(SQObjectPtr(StackGet(v, idx))); }
void sq_pop(HSQUIRRELVM v, SQInteger n) { v->Pop(n); }
// Stops at the base of the current frame, so that an empty frame does not eat into the values
// beneath it.
void sq_poptop(HSQUIRRELVM v) {
  if (v->top > v->stackbase) v->Pop();
}
// Closes the gap by moving the values above it down one slot, then pops the vacated top. With a,
// b, c on the stack, removing index 1 leaves b, c, so positive indices above the removed one
// shrink by one.
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
  SQInteger n = AbsIndex(v, idx);
  if (n < 0 || n >= v->top) return;
  for (SQInteger i = n; i < v->top - 1; i++) v->stack[i] = std::move(v->stack[i + 1]);
  v->Pop();
}
// Counts the values of the current frame, which makes the result equal to the positive index of
// the topmost value.
SQInteger sq_gettop(HSQUIRRELVM v) { return v->top - v->stackbase; }
// Drops values or pads with nulls until the frame holds newtop values. Going from 2 to 4 pushes
// two nulls.
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  SQInteger t = sq_gettop(v);
  if (t > newtop)
    v->Pop(t - newtop);
  else
    while (t++ < newtop) v->Push(SQObjectPtr());
}
// Makes room for nsize more values above the current top without changing the top.
void sq_reservestack(HSQUIRRELVM v, SQInteger nsize) { v->EnsureStack(v->top + nsize); }
// Compares the top value with the one below it and pops neither. The result starts at 0 and that
// is what comes back when the comparison throws, for example on types that have no order.
SQInteger sq_cmp(HSQUIRRELVM v) {
  SQInteger res = 0;
  try {
    v->ObjCmp(StackGet(v, -1), StackGet(v, -2), res);
  } catch (SQException &) {}
  return res;
}
// Copies the value: the source stack keeps it, and both VMs then refer to the same object.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) { dest->Push(SQObjectPtr(StackGet(src, idx))); }

// ---------------------------------------------------------------------------------------------- creation

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  SQUserData *ud = new SQUserData(v->ss, (SQInteger)size);
  v->Push(SQObjectPtr(ud));
  // The memory belongs to the userdata object just pushed, so the pointer is good for as long as
  // something still refers to that object.
  return ud->Data();
}
void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(SQTable::Create(v->ss, 0))); }
void sq_newarray(HSQUIRRELVM v, SQInteger size) { v->Push(SQObjectPtr(SQArray::Create(v->ss, size))); }
// Pops nfreevars values and stores them in the order they come off. After pushing A and then B, a
// call with 2 gives free variable 0 = B and 1 = A.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  SQNativeClosure *nc = new SQNativeClosure(v->ss, func);
  // Holds a reference to the closure while its free variables are being collected, until the push
  // adds another.
  SQObjectPtr ncp(nc);
  // the topmost value becomes free variable 0
  for (SQUnsignedInteger i = 0; i < nfreevars; i++) {
    nc->outervalues.push_back(v->Top());
    v->Pop();
  }
  v->Push(ncp);
}

// Turns a mask string into one bit set per parameter, where '|' joins types for the same
// parameter. "ts|n." gives three entries: table, then string, integer or float, then anything.
// Returns the number of entries, or -1 for an unknown letter, a trailing '|' or a '.' followed by
// '|'. A space may follow a '|' but not precede it.
SQInteger ParseTypeMask(const char *mask, std::vector<SQInteger> &res) {
  SQInteger i = 0, m = 0;
  SQInteger len = (SQInteger)strlen(mask);
  while (i <= len) {
    char c = i < len ? mask[i] : 0;
    switch (c) {
      case 'o': m |= _RT_NULL; break;
      case 'i': m |= _RT_INTEGER; break;
      case 'f': m |= _RT_FLOAT; break;
      case 'n': m |= _RT_FLOAT | _RT_INTEGER; break;
      case 's': m |= _RT_STRING; break;
      case 't': m |= _RT_TABLE; break;
      case 'a': m |= _RT_ARRAY; break;
      case 'u': m |= _RT_USERDATA; break;
      case 'c': m |= _RT_CLOSURE | _RT_NATIVECLOSURE; break;
      case 'b': m |= _RT_BOOL; break;
      case 'g': m |= _RT_GENERATOR; break;
      case 'p': m |= _RT_USERPOINTER; break;
      case 'v': m |= _RT_THREAD; break;
      case 'x': m |= _RT_INSTANCE; break;
      case 'y': m |= _RT_CLASS; break;
      case 'r': m |= _RT_WEAKREF; break;
      case '.':
        // -1 has every bit set and so matches whatever type is tested. That is also why joining
        // '.' with another type is rejected.
        m = -1;
        res.push_back(m);
        m = 0;
        i++;
        if (i < len && mask[i] == '|') return -1;
        continue;
      case ' ': i++; continue;
      case 0:
        // Reached with bits still pending when spaces follow a '|', as in "s| ". The loop runs one
        // step past the last character to get here.
        if (m != 0) res.push_back(m);
        return (SQInteger)res.size();
      default: return -1;
    }
    i++;
    // Skips the separator without storing m, so the next letter adds its bits to the same entry.
    if (i < len && mask[i] == '|') {
      i++;
      if (i >= len) return -1;
      continue;
    }
    res.push_back(m);
    m = 0;
  }
  return (SQInteger)res.size();
}

// Works on the native closure at the top of the stack and leaves it there. A null mask removes the
// type checks and keeps the count check.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask) {
  SQObjectPtr &o = StackGet(v, -1);
  if (sqtype(o) != OT_NATIVECLOSURE) return Fail(v, "native closure expected");
  SQNativeClosure *nc = _nativeclosure(o);
  nc->nparamscheck = nparamscheck;
  if (typemask) {
    std::vector<SQInteger> res;
    if (ParseTypeMask(typemask, res) < 0) return Fail(v, "invalid typemask");
    nc->typecheck = res;
  } else {
    nc->typecheck.clear();
  }
  // Takes the expected count from the mask itself, so "ts|n." asks for 3 parameters.
  if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nc->nparamscheck = (SQInteger)nc->typecheck.size();
  return SQ_OK;
}

// Expects the environment on top and the closure at idx. The binding is made on a clone, so other
// holders of the closure are unaffected. The clone replaces the environment and the stack height
// stays the same.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx);
  SQObjectPtr env = StackGet(v, -1);
  if (sqtype(o) != OT_CLOSURE && sqtype(o) != OT_NATIVECLOSURE) return Fail(v, "the target is not a closure");
  if (sqtype(env) != OT_TABLE && sqtype(env) != OT_CLASS && sqtype(env) != OT_INSTANCE)
    return Fail(v, "invalid environment");
  // The environment is held weakly, so the bound closure does not keep it alive. An object that
  // stores a closure bound to itself therefore forms no reference cycle.
  SQObjectPtr w(GetWeakRef(_refcounted(env), sqtype(env)));
  SQObjectPtr ret;
  if (sqtype(o) == OT_CLOSURE) {
    SQClosure *c = _closure(o)->Clone();
    c->env = w;
    ret = SQObjectPtr(c);
  } else {
    SQNativeClosure *c = _nativeclosure(o)->Clone();
    c->env = w;
    ret = SQObjectPtr(c);
  }
  v->Pop();
  v->Push(ret);
  return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len) {
  // A null pointer pushes the script's null, not an empty string.
  if (!s)
    v->Push(SQObjectPtr());
  else
    v->Push(v->MakeString(s, len));
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->Push(SQObjectPtr(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(SQObjectPtr(n)); }
// Any non-zero value is reduced to true.
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(SQObjectPtr(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr::UserPointer(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->Push(SQObjectPtr()); }
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return sqtype(StackGet(v, idx)); }

// The unit depends on the type: characters for a string, used slots for a table, elements for an
// array and bytes for userdata. Other types give SQ_ERROR through the same return value, so check
// for that before using it as a length.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr &o = StackGet(v, idx);
  switch (sqtype(o)) {
    case OT_STRING: return _string(o)->len;
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    case OT_USERDATA: return _userdata(o)->size;
    default: return Fail(v, "type not supported");
  }
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_CLASS) return Fail(v, "the object is not a class");
  SQClass *b = _class(o)->base;
  // A class without a base pushes null, so one value is pushed whenever the call succeeds.
  v->Push(b ? SQObjectPtr(b) : SQObjectPtr());
  return SQ_OK;
}

// Expects the instance on top and the class below it, and leaves both on the stack.
SQBool sq_instanceof(HSQUIRRELVM v) {
  SQObjectPtr &inst = StackGet(v, -1), &cl = StackGet(v, -2);
  if (sqtype(inst) != OT_INSTANCE || sqtype(cl) != OT_CLASS) return (SQBool)Fail(v, "invalid param type");
  return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

// Pushes one value whatever happens. The conversion may run a script's _tostring, which can throw,
// and an empty string then stands for the result. The value is copied first because such a call
// can move the stack.
void sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx), res;
  try {
    v->ToString(o, res);
  } catch (SQException &) {
    res = v->MakeString("");
  }
  v->Push(res);
}

// Applies the script's notion of truth to a value of any type, while sq_getbool accepts a real
// bool and nothing else.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b) { *b = IsFalse(StackGet(v, idx)) ? SQFalse : SQTrue; }

// The returned pointer is the string's own storage, not a copy. It must not be used once the last
// reference to the string may be gone, for instance after popping it.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_STRING) {
    v->lasterror =
        v->MakeString((std::string("wrong argument type, expected 'string' got '") + TypeName(o) + "'").c_str());
    return SQ_ERROR;
  }
  *c = _string(o)->val;
  return SQ_OK;
}

// Converts whatever numeric type it finds. On failure the output is left untouched and no last
// error is set, so the caller has to supply its own message.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i) {
  SQObjectPtr &o = StackGet(v, idx);
  if (!sq_isnum(o)) return SQ_ERROR;
  *i = tointeger(o);
  return SQ_OK;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f) {
  SQObjectPtr &o = StackGet(v, idx);
  if (!sq_isnum(o)) return SQ_ERROR;
  *f = tofloat(o);
  return SQ_OK;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_BOOL) return SQ_ERROR;
  *b = _integer(o) ? SQTrue : SQFalse;
  return SQ_OK;
}

// Lends the pointer without adding a reference.
SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM *thread) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_THREAD) return Fail(v, "wrong argument type, expected 'thread'");
  *thread = _thread(o);
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_USERPOINTER) return Fail(v, "wrong argument type, expected 'userpointer'");
  *p = _userpointer(o);
  return SQ_OK;
}

// The type tag is handed back when asked for but is not checked, so comparing it before casting
// the pointer is up to the caller.
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_USERDATA) return Fail(v, "wrong argument type, expected 'userdata'");
  *p = _userdata(o)->Data();
  if (typetag) *typetag = _userdata(o)->typetag;
  return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  SQObjectPtr &o = StackGet(v, idx);
  switch (sqtype(o)) {
    case OT_USERDATA: _userdata(o)->typetag = typetag; return SQ_OK;
    case OT_CLASS: _class(o)->typetag = typetag; return SQ_OK;
    default: return Fail(v, "invalid object type");
  }
}

// An instance has no tag of its own and answers with the tag of its class. Base classes are not
// searched here, unlike in sq_getinstanceup.
SQRESULT sq_getobjtypetag(HSQOBJECT *o, SQUserPointer *typetag) {
  switch (o->_type) {
    case OT_INSTANCE: *typetag = o->_unVal.pInstance->cls->typetag; return SQ_OK;
    case OT_USERDATA: *typetag = o->_unVal.pUserData->typetag; return SQ_OK;
    case OT_CLASS: *typetag = o->_unVal.pClass->typetag; return SQ_OK;
    default: return SQ_ERROR;
  }
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag) {
  SQObjectPtr &o = StackGet(v, idx);
  if (SQ_FAILED(sq_getobjtypetag(&o, typetag))) return Fail(v, "invalid object type");
  return SQ_OK;
}

// A value of another type is ignored without an error.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  SQObjectPtr &o = StackGet(v, idx);
  switch (sqtype(o)) {
    case OT_USERDATA: _userdata(o)->hook = hook; break;
    case OT_INSTANCE: _instance(o)->hook = hook; break;
    case OT_CLASS: _class(o)->hook = hook; break;
    default: break;
  }
}

// One buffer serves the whole thread group, and a later, larger request may move it, so finish
// with the contents before asking again. One character beyond minsize is reserved, and growth adds
// half as much again: 100 needs at least 101 and grows to 151.
SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
  if (minsize < 0) minsize = 0;
  if (v->ss->scratchpad.size() < (size_t)minsize + 1) v->ss->scratchpad.resize(minsize + 1 + minsize / 2);
  return v->ss->scratchpad.data();
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger *nparams, SQUnsignedInteger *nfreevars) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_CLOSURE) return Fail(v, "the object is not a closure");
  // Both counts are read from the compiled prototype, not from the values bound to this closure.
  SQFunctionProto *p = _closure(o)->Proto();
  *nparams = (SQUnsignedInteger)p->parameters.size();
  *nfreevars = (SQUnsignedInteger)p->outervalues.size();
  return SQ_OK;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_NATIVECLOSURE) return Fail(v, "the object is not a nativeclosure");
  _nativeclosure(o)->name = v->MakeString(name);
  return SQ_OK;
}

// Stores the pointer as it is and takes no ownership. Freeing what it points to is the job of a
// release hook.
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_INSTANCE) return Fail(v, "the object is not a class instance");
  _instance(o)->userpointer = p;
  return SQ_OK;
}

// With a type tag, the instance's class or one of its bases must carry that tag, so an instance of
// a script class derived from a tagged native class is accepted. The pointer is written before
// this check and should be used only after SQ_OK. A null tag skips the check.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_INSTANCE) return Fail(v, "the object is not a class instance");
  *p = _instance(o)->userpointer;
  if (typetag) {
    for (SQClass *c = _instance(o)->cls; c; c = c->base)
      if (c->typetag == typetag) return SQ_OK;
    return Fail(v, "invalid type tag");
  }
  return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_CLASS) return Fail(v, "the object is not a class");
  // The user data size has to be set before the class is locked.
  if (_class(o)->locked) return Fail(v, "the class is locked");
  _class(o)->udsize = udsize;
  return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  SQClass *base = nullptr;
  if (hasbase) {
    SQObjectPtr &b = StackGet(v, -1);
    if (sqtype(b) != OT_CLASS) return Fail(v, "invalid base type");
    base = _class(b);
  }
  SQObjectPtr c(new SQClass(v->ss, base));
  // The base is popped after the new class has been built, because until then the stack slot is
  // what keeps the raw base pointer alive.
  if (hasbase) v->Pop();
  v->Push(c);
  return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_CLASS) return Fail(v, "the object is not a class");
  v->Push(SQObjectPtr(_class(o)->CreateInstance()));
  return SQ_OK;
}

// Expects the key at -2 and the new value at -1, and replaces both with the previous attributes. A
// null key addresses the attributes of the class itself. On failure the pair stays on the stack.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx);
  if (sqtype(o) != OT_CLASS) return Fail(v, "the object is not a class");
  SQObjectPtr key = StackGet(v, -2), val = StackGet(v, -1), attrs;
  if (sqtype(key) == OT_NULL) {
    attrs = _class(o)->attributes;
    _class(o)->attributes = val;
  } else if (_class(o)->GetAttributes(key, attrs)) {
    _class(o)->SetAttributes(key, val);
  } else {
    return Fail(v, "wrong index");
  }
  v->Pop(2);
  v->Push(attrs);
  return SQ_OK;
}

// Replaces the key on top with the attributes found. As in the setter, null selects the class
// itself, and a failed call leaves the key in place.
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx);
  if (sqtype(o) != OT_CLASS) return Fail(v, "the object is not a class");
  SQObjectPtr key = StackGet(v, -1), attrs;
  if (sqtype(key) == OT_NULL)
    attrs = _class(o)->attributes;
  else if (!_class(o)->GetAttributes(key, attrs))
    return Fail(v, "wrong index");
  v->Pop();
  v->Push(attrs);
  return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr &o = StackGet(v, idx);
  if (sqtype(o) != OT_INSTANCE) return Fail(v, "the object is not a class instance");
  v->Push(SQObjectPtr(_instance(o)->cls));
  return SQ_OK;
}

// A value that is not reference counted, such as an integer, has nothing to refer to weakly and is
// pushed as it is.
void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx);
  if (ISREFCOUNTED(sqtype(o)))
    v->Push(SQObjectPtr(GetWeakRef(_refcounted(o), sqtype(o))));
  else
    v->Push(o);
}

// Pushes the target above the weak reference, which stays where it was.
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx);
  if (sqtype(o) != OT_WEAKREF) return Fail(v, "the object must be a weakref");
  v->Push(SQObjectPtr(_weakref(o)->obj));
  return SQ_OK;
}

// Integers, floats and bools share one delegate, as do script and native closures. Null, userdata
// and user pointers have none and fail.
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
  SQSharedState *ss = v->ss;
  switch (t) {
    case OT_TABLE: v->Push(ss->table_delegate); break;
    case OT_ARRAY: v->Push(ss->array_delegate); break;
    case OT_STRING: v->Push(ss->string_delegate); break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: v->Push(ss->number_delegate); break;
    case OT_GENERATOR: v->Push(ss->generator_delegate); break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: v->Push(ss->closure_delegate); break;
    case OT_THREAD: v->Push(ss->thread_delegate); break;
    case OT_CLASS: v->Push(ss->class_delegate); break;
    case OT_INSTANCE: v->Push(ss->instance_delegate); break;
    case OT_WEAKREF: v->Push(ss->weakref_delegate); break;
    default: return Fail(v, "the type doesn't have a default delegate");
  }
  return SQ_OK;
}

// ---------------------------------------------------------------------------------------------- slots

void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->roottable); }
// The registry and the constants belong to the shared state and are common to all its threads,
// while the root table can differ from one VM to the next.
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(v->ss->registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(v->ss->consts); }

SQRESULT sq_setroottable(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, -1);
  if (sqtype(o) != OT_TABLE && sqtype(o) != OT_NULL) return Fail(v, "ivalid type");
  v->roottable = o;
  v->Pop();
  return SQ_OK;
}

// Replaces the constants for the whole thread group. Unlike the root table, it cannot be set to
// null.
SQRESULT sq_setconsttable(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, -1);
  if (sqtype(o) != OT_TABLE) return Fail(v, "ivalid type, expected table");
  v->ss->consts = o;
  v->Pop();
  return SQ_OK;
}

// Expects the key at -2 and the value at -1, and pops both for a table or class even when the
// insertion threw. A null key fails with the pair still on the stack. A target of another type
// leaves the stack unchanged and returns SQ_OK.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  SQObjectPtr self = StackGet(v, idx);
  if (sqtype(self) == OT_TABLE || sqtype(self) == OT_CLASS) {
    SQObjectPtr key = StackGet(v, -2), val = StackGet(v, -1);
    if (sqtype(key) == OT_NULL) return Fail(v, "null is not a valid key");
    try {
      v->NewSlot(self, key, val, bstatic != 0);
    } catch (SQException &) {
      // a refused member on a locked class is reported as success, like the original API
    }
    v->Pop(2);
  }
  return SQ_OK;
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr self = StackGet(v, idx), key = StackGet(v, -1);
  if (sqtype(self) != OT_TABLE) return Fail(v, "table or class expected");
  if (sqtype(key) == OT_NULL) return Fail(v, "null is not a valid key");
  // The key is popped after the deletion has gone through, so an exception leaves it on the stack.
  // On success the old value takes its place if pushval is set.
  return Guard(v, [&]() -> SQRESULT {
    SQObjectPtr res;
    v->DeleteSlot(self, key, res);
    v->Pop();
    if (pushval) v->Push(res);
    return SQ_OK;
  });
}

// Goes through the VM's full assignment and may therefore run script code, which is why the
// operands are copied. The key and value are popped on success and stay on the stack after a
// failure.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), key = StackGet(v, -2), val = StackGet(v, -1);
  return Guard(v, [&]() -> SQRESULT {
    if (v->Set(self, key, val, false)) {
      v->Pop(2);
      return SQ_OK;
    }
    // Throws rather than returns. Guard catches it, so the caller gets SQ_ERROR with the index
    // error recorded.
    v->Raise_IdxError(key);
  });
}

// On success the result replaces the key and the height is unchanged. A missing key is popped and
// leaves the stack one lower, whereas an exception inside the lookup leaves the key where it was.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), key = StackGet(v, -1);
  return Guard(v, [&]() -> SQRESULT {
    SQObjectPtr res;
    if (v->Get(self, key, res, false, false)) {
      v->Pop();
      v->Push(res);
      return SQ_OK;
    }
    v->Pop();
    return Fail(v, "the index doesn't exist");
  });
}

// Looks in the object itself and bypasses the VM's general lookup. The key is popped on every
// path, failures included.
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), key = StackGet(v, -1);
  SQObjectPtr res;
  bool ok = false;
  switch (sqtype(self)) {
    case OT_TABLE: ok = _table(self)->Get(key, res); break;
    case OT_CLASS: ok = _class(self)->Get(key, res); break;
    case OT_INSTANCE: ok = _instance(self)->Get(key, res); break;
    case OT_ARRAY: ok = sq_isnum(key) && _array(self)->Get(tointeger(key), res); break;
    default: v->Pop(); return Fail(v, "rawget works only on array/table/instance and class");
  }
  v->Pop();
  if (!ok) return Fail(v, "the index doesn't exist");
  // A slot that holds a weak reference yields its target, so callers do not see the wrapper.
  if (sqtype(res) == OT_WEAKREF) res = _weakref(res)->obj;
  v->Push(res);
  return SQ_OK;
}

// Pops the key and value on every path, success or failure, unlike sq_set.
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), key = StackGet(v, -2), val = StackGet(v, -1);
  if (sqtype(key) == OT_NULL) {
    v->Pop(2);
    return Fail(v, "null key");
  }
  bool ok = false;
  switch (sqtype(self)) {
    case OT_TABLE:
      _table(self)->NewSlot(key, val);
      ok = true;
      break;
    case OT_CLASS:
      // Adding to a class can throw, so this case needs Guard. The exception becomes a plain
      // failure, reported with the generic index message below.
      ok = Guard(v, [&]() -> SQRESULT {
             v->NewSlot(self, key, val, false);
             return SQ_OK;
           }) == SQ_OK;
      break;
    case OT_INSTANCE: ok = _instance(self)->Set(key, val); break;
    case OT_ARRAY: ok = sq_isnum(key) && _array(self)->Set(tointeger(key), val); break;
    default: v->Pop(2); return Fail(v, "rawset works only on array/table/class and instance");
  }
  v->Pop(2);
  if (!ok) return Fail(v, "the index doesn't exist");
  return SQ_OK;
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr self = StackGet(v, idx), key = StackGet(v, -1);
  if (sqtype(self) != OT_TABLE) return Fail(v, "table expected");
  SQObjectPtr t;
  // The old value must be read before the slot is removed. For a missing key t keeps its initial
  // null, and the call still succeeds.
  _table(self)->Get(key, t);
  _table(self)->Remove(key);
  if (pushval) {
    v->Pop();
    v->Push(t);
  }
  return SQ_OK;
}

// An index outside the stack also gives null, because StackGet answers it with a null value.
static SQArray *ArrayAt(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr &o = StackGet(v, idx);
  return sqtype(o) == OT_ARRAY ? _array(o) : nullptr;
}

// The array is located while the value is still on the stack, so a negative idx has to count it:
// with the array pushed just before the value, idx is -2.
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  SQArray *a = ArrayAt(v, idx);
  if (!a) return Fail(v, "the object is not an array");
  a->values.push_back(v->Top());
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQArray *a = ArrayAt(v, idx);
  if (!a) return Fail(v, "the object is not an array");
  if (a->values.empty()) return Fail(v, "empty array");
  // The copy keeps the element alive once the array has let go of it.
  SQObjectPtr last = a->values.back();
  a->values.pop_back();
  if (pushval) v->Push(last);
  return SQ_OK;
}

// Growing fills with nulls; shrinking releases the elements at the end.
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  SQArray *a = ArrayAt(v, idx);
  if (!a) return Fail(v, "the object is not an array");
  if (newsize < 0) return Fail(v, "negative size");
  a->values.resize(newsize);
  return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  SQArray *a = ArrayAt(v, idx);
  if (!a) return Fail(v, "the object is not an array");
  std::reverse(a->values.begin(), a->values.end());
  return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  SQArray *a = ArrayAt(v, idx);
  if (!a) return Fail(v, "the object is not an array");
  if (itemidx < 0 || itemidx >= a->Size()) return Fail(v, "index out of range");
  a->values.erase(a->values.begin() + itemidx);
  return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  SQArray *a = ArrayAt(v, idx);
  if (!a) return Fail(v, "the object is not an array");
  // The position just past the end is allowed and appends: an array of 3 accepts 0 to 3. Removal
  // above stops one earlier.
  if (destpos < 0 || destpos > a->Size()) return Fail(v, "index out of range");
  a->values.insert(a->values.begin() + destpos, v->Top());
  v->Pop();
  return SQ_OK;
}

// Takes a table, or null to remove the delegate, from the top of the stack, and pops it only when
// the change succeeds.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), mt = StackGet(v, -1);
  SQTable *d = nullptr;
  if (sqtype(mt) == OT_TABLE)
    d = _table(mt);
  else if (sqtype(mt) != OT_NULL)
    return Fail(v, "invalid type");
  switch (sqtype(self)) {
    case OT_TABLE:
      // The table refuses a delegate chain that would lead back to itself, since a lookup along it
      // would not end.
      if (!_table(self)->SetDelegate(d)) return Fail(v, "delagate cycle");
      break;
    case OT_USERDATA: {
      SQUserData *ud = _userdata(self);
      // The userdata holds its delegate as a raw pointer, so the counts are kept by hand: the new
      // one gains a reference before the old one loses one. Setting the same table again leaves
      // its count as it was.
      if (d) d->refs++;
      if (ud->delegate) ReleaseRaw(ud->delegate);
      ud->delegate = d;
      break;
    }
    default: return Fail(v, "invalid type");
  }
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr &self = StackGet(v, idx);
  SQTable *d;
  switch (sqtype(self)) {
    case OT_TABLE: d = _table(self)->delegate; break;
    case OT_USERDATA: d = _userdata(self)->delegate; break;
    default: return Fail(v, "wrong type");
  }
  v->Push(d ? SQObjectPtr(d) : SQObjectPtr());
  return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx);
  return Guard(v, [&]() -> SQRESULT {
    SQObjectPtr res;
    // A type that cannot be cloned returns false and gets this message, while an exception during
    // cloning is caught by Guard. In both cases nothing is pushed.
    if (!v->Clone(o, res)) return Fail(v, "cloning a non-clonable object");
    v->Push(res);
    return SQ_OK;
  });
}

// Replaces the value in this closure object alone and pops it from the stack on success. The
// number of free variables is fixed, so an index at or past the end fails.
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr self = StackGet(v, idx);
  std::vector<SQObjectPtr> *outers = nullptr;
  if (sqtype(self) == OT_CLOSURE)
    outers = &_closure(self)->outervalues;
  else if (sqtype(self) == OT_NATIVECLOSURE)
    outers = &_nativeclosure(self)->outervalues;
  if (!outers) return Fail(v, "the object is not a closure");
  if (nval >= outers->size()) return Fail(v, "invalid free var index");
  (*outers)[nval] = v->Top();
  v->Pop();
  return SQ_OK;
}

// Pushes the value and returns its name. Null means that nothing was pushed, so a caller can count
// nval up from 0 until it sees null. Native closures keep no names and report a fixed one.
const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr self = StackGet(v, idx);
  if (sqtype(self) == OT_CLOSURE) {
    SQClosure *c = _closure(self);
    if (nval < c->outervalues.size()) {
      v->Push(c->outervalues[nval]);
      return _string(c->Proto()->outervalues[nval].name)->val;
    }
  } else if (sqtype(self) == OT_NATIVECLOSURE) {
    SQNativeClosure *c = _nativeclosure(self);
    if (nval < c->outervalues.size()) {
      v->Push(c->outervalues[nval]);
      return "@NATIVE";
    }
  }
  return nullptr;
}

// Takes one step of an iteration whose state is on top of the stack, starting as null. For a
// two-element array the state becomes 1 with key 0, then 2 with key 1, and the third call returns
// SQ_ERROR with nothing pushed. The caller pops the key and value between calls so that the state
// is on top again.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx);
  SQInteger itr = v->top - 1;
  return Guard(v, [&]() -> SQRESULT {
    SQObjectPtr key, val, state = v->stack[itr];
    SQInteger pos = sqtype(state) == OT_NULL ? 0 : tointeger(state);
    SQInteger n;
    switch (sqtype(o)) {
      case OT_TABLE: n = _table(o)->Next(pos, key, val); break;
      case OT_CLASS: n = _class(o)->Next(pos, key, val); break;
      case OT_ARRAY:
        if (pos < _array(o)->Size()) {
          key = SQObjectPtr(pos);
          val = _array(o)->values[pos];
          n = pos + 1;
        } else
          n = -1;
        break;
      case OT_STRING:
        if (pos < _string(o)->len) {
          key = SQObjectPtr(pos);
          // The character is sign-extended, so the byte 0xE9 is delivered as -23, not 233.
          val = SQObjectPtr((SQInteger)(signed char)_string(o)->val[pos]);
          n = pos + 1;
        } else
          n = -1;
        break;
      case OT_GENERATOR: return Fail(v, "cannot iterate a generator");
      default: return Fail(v, "cannot iterate");
    }
    // The end of the iteration comes back as SQ_ERROR too, but without setting a last error.
    if (n < 0) return SQ_ERROR;
    v->stack[itr] = SQObjectPtr(n);
    if (sqtype(val) == OT_WEAKREF) val = _weakref(val)->obj;
    v->Push(key);
    v->Push(val);
    return SQ_OK;
  });
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr &o = StackGet(v, idx);
  switch (sqtype(o)) {
    case OT_TABLE: _table(o)->Clear(); return SQ_OK;
    case OT_ARRAY: _array(o)->values.clear(); return SQ_OK;
    default: return Fail(v, "clear only works on table and array");
  }
}

// ---------------------------------------------------------------------------------------------- calls

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  // The closure lies just below its arguments: with 2 parameters it is at -3, and the new frame
  // starts at top - 2. That makes the first argument the callee's slot 1, which is its `this`.
  SQObjectPtr closure = StackGet(v, -(params + 1));
  SQObjectPtr res;
  bool ok;
  // Only the outermost call switches the state. A call made by a native function while the VM is
  // running must not mark it idle on return.
  bool wasidle = v->vmstate == SQ_VMSTATE_IDLE;
  if (wasidle) v->vmstate = SQ_VMSTATE_RUNNING;
  try {
    ok = v->Call(closure, params, v->top - params, res, raiseerror != 0);
  } catch (SQException &) {
    ok = false;
  }
  bool suspended = v->vmstate == SQ_VMSTATE_SUSPENDED;
  if (wasidle && !suspended) v->vmstate = SQ_VMSTATE_IDLE;
  // The suspended frames still live on this stack, so the arguments are not popped. The pending
  // call finishes later through sq_wakeupvm.
  if (suspended) {
    if (retval) v->Push(res);
    return SQ_OK;
  }
  // The arguments are removed on success and failure alike, but the closure stays and the caller
  // has to pop it.
  v->Pop(params);
  if (!ok) return SQ_ERROR;
  if (retval) v->Push(res);
  return SQ_OK;
}

// The generator stays on the stack and the yielded value goes above it. The last parameter is not
// used.
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool) {
  SQObjectPtr g = StackGet(v, -1);
  if (sqtype(g) != OT_GENERATOR) return Fail(v, "only generators can be resumed");
  SQObjectPtr res;
  bool ok;
  try {
    ok = v->Resume(_generator(g), res);
  } catch (SQException &) {
    ok = false;
  }
  if (!ok) return SQ_ERROR;
  if (retval) v->Push(res);
  return SQ_OK;
}

// Level 0 is the innermost call. Free variables come first and the live locals after them: with 2
// free variables, idx 2 is the first local in scope. The value is pushed and its name returned;
// null, with nothing pushed, marks the end or a native frame.
const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  SQUnsignedInteger cssize = (SQUnsignedInteger)v->callstack.size();
  if (level >= cssize) return nullptr;
  SQCallInfo &ci = v->callstack[cssize - level - 1];
  if (sqtype(ci.closure) != OT_CLOSURE) return nullptr;
  SQClosure *c = _closure(ci.closure);
  SQFunctionProto *p = c->Proto();
  if (idx < c->outervalues.size()) {
    v->Push(c->outervalues[idx]);
    return _string(p->outervalues[idx].name)->val;
  }
  idx -= (SQUnsignedInteger)c->outervalues.size();
  // ip already points at the next instruction, so one is subtracted to test scopes against the
  // instruction being executed. The check for zero covers a frame that has not started.
  SQUnsignedInteger ip = (SQUnsignedInteger)(ci.ip > 0 ? ci.ip - 1 : 0);
  for (auto &lv : p->localvarinfos) {
    // Both ends of the range are inclusive. Variables out of scope are skipped without using up
    // idx, so the numbering depends on where execution stands.
    if (lv.start_op <= ip && lv.end_op >= ip) {
      if (idx == 0) {
        v->Push(v->stack[ci.stackbase + lv.pos]);
        return _string(lv.name)->val;
      }
      idx--;
    }
  }
  return nullptr;
}

// Stores the error and returns SQ_ERROR for a native function to pass on as its result. It does
// not throw by itself.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err) {
  v->lasterror = v->MakeString(err);
  return SQ_ERROR;
}
void sq_reseterror(HSQUIRRELVM v) { v->lasterror.Null(); }
void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->lasterror); }

// ---------------------------------------------------------------------------------------------- raw objects

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT *po) {
  *po = StackGet(v, idx);
  return SQ_OK;
}
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(SQObjectPtr(obj)); }
// An HSQOBJECT filled by sq_getstackobj carries no reference of its own, so a handle that outlives
// the stack slot needs this call and a matching sq_release. Plain values such as integers need no
// counting and are ignored.
void sq_addref(HSQUIRRELVM, HSQOBJECT *po) {
  if (ISREFCOUNTED(po->_type)) po->_unVal.pRefCounted->refs++;
}
// Returns SQTrue when this was the last reference or when there was nothing to release.
SQBool sq_release(HSQUIRRELVM, HSQOBJECT *po) {
  if (!ISREFCOUNTED(po->_type)) return SQTrue;
  SQRefCounted *r = po->_unVal.pRefCounted;
  // Keeps a count that is already zero from dropping below it.
  if (r->refs == 0) return SQTrue;
  // Decided before the release, because r may no longer exist after it.
  bool last = r->refs == 1;
  ReleaseRaw(r);
  return last ? SQTrue : SQFalse;
}
// Clears the handle without giving up its reference, so a counted one has to be released first.
void sq_resetobject(HSQOBJECT *po) {
  po->_type = OT_NULL;
  po->_unVal.raw = 0;
}
// These four read the handle without a VM and set no error: null, false or 0 is returned for the
// wrong type. A legitimate false or 0 looks the same, so check the type where that matters.
const SQChar *sq_objtostring(HSQOBJECT *o) { return o->_type == OT_STRING ? o->_unVal.pString->val : nullptr; }
SQBool sq_objtobool(HSQOBJECT *o) { return o->_type == OT_BOOL && o->_unVal.nInteger ? SQTrue : SQFalse; }
SQInteger sq_objtointeger(HSQOBJECT *o) { return sq_isnumeric(*o) ? tointeger(*o) : 0; }
SQFloat sq_objtofloat(HSQOBJECT *o) { return sq_isnumeric(*o) ? tofloat(*o) : 0; }

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return v->ss->CollectGarbage(); }

void *sq_malloc(SQUnsignedInteger size) { return malloc(size); }
// The size arguments of this and the next function are accepted for the interface and not used.
void *sq_realloc(void *p, SQUnsignedInteger, SQUnsignedInteger newsize) { return realloc(p, newsize); }
void sq_free(void *p, SQUnsignedInteger) { free(p); }

// Level 0 is the innermost call, and a level past the outermost one returns SQ_ERROR, which ends a
// stack walk. The strings are borrowed from the function objects and should be copied if kept.
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si) {
  SQInteger cssize = (SQInteger)v->callstack.size();
  if (level < 0 || level >= cssize) return SQ_ERROR;
  SQCallInfo &ci = v->callstack[cssize - level - 1];
  // The defaults cover functions whose name or source is not a string, so a printer finds usable
  // fields.
  si->funcname = "unknown";
  si->source = "unknown";
  si->line = -1;
  if (sqtype(ci.closure) == OT_CLOSURE) {
    SQFunctionProto *p = _closure(ci.closure)->Proto();
    si->funcname = sqtype(p->name) == OT_STRING ? _string(p->name)->val : nullptr;  // null: anonymous
    if (sqtype(p->sourcename) == OT_STRING) si->source = _string(p->sourcename)->val;
    // As in sq_getlocal, ip is one past the current instruction; without the subtraction the
    // reported line could be that of the following statement.
    si->line = p->GetLine(ci.ip > 0 ? ci.ip - 1 : 0);
  } else if (sqtype(ci.closure) == OT_NATIVECLOSURE) {
    si->source = "NATIVE";
    SQNativeClosure *nc = _nativeclosure(ci.closure);
    if (sqtype(nc->name) == OT_STRING) si->funcname = _string(nc->name)->val;
    si->line = -1;
  }
  return SQ_OK;
}

// Value model: reference counting, weak references, arrays, closures, user data, the cycle collector and
// rounding-independent number conversion.
#include "sq_object.h"

#include <cfenv>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "sq_vm.h"

// Objects go away in two ways: DestroyObject() takes one down when its count reaches zero, and
// CollectGarbage() finds cycles whose counts never get there. Each collectable object links itself
// into the shared state's list when built and unlinks itself when destroyed; its Traverse() and
// ClearRefs() let the collector see and cut the references it holds. A weak reference and its
// target point at each other without counting, and whichever dies first clears the other's
// pointer. The number conversions at the end stand apart from all this.
SQObjectPtr::SQObjectPtr(SQObjectType t, SQRefCounted *p) {
  _type = t;
  // Clear the whole union first, so that any bytes the pointer does not cover are zero and not
  // leftovers.
  _unVal.raw = 0;
  _unVal.pRefCounted = p;
  AddRef();
}
// Type, tag and union member must agree in each use below, because code such as AsCollectable()
// picks the member by the tag alone.
#define SQ_PTR_CTOR(T, tag, field) \
  SQObjectPtr::SQObjectPtr(T *p) { \
    _type = tag;                   \
    _unVal.raw = 0;                \
    _unVal.field = p;              \
    AddRef();                      \
  }
SQ_PTR_CTOR(SQString, OT_STRING, pString)
SQ_PTR_CTOR(SQTable, OT_TABLE, pTable)
SQ_PTR_CTOR(SQArray, OT_ARRAY, pArray)
SQ_PTR_CTOR(SQClosure, OT_CLOSURE, pClosure)
SQ_PTR_CTOR(SQNativeClosure, OT_NATIVECLOSURE, pNativeClosure)
SQ_PTR_CTOR(SQGenerator, OT_GENERATOR, pGenerator)
SQ_PTR_CTOR(SQClass, OT_CLASS, pClass)
SQ_PTR_CTOR(SQInstance, OT_INSTANCE, pInstance)
SQ_PTR_CTOR(SQUserData, OT_USERDATA, pUserData)
SQ_PTR_CTOR(SQWeakRef, OT_WEAKREF, pWeakRef)
SQ_PTR_CTOR(SQVM, OT_THREAD, pThread)
SQ_PTR_CTOR(SQFunctionProto, OT_FUNCPROTO, pFunctionProto)

static std::vector<SQRefCounted *> &PendingDestruction() {
  thread_local std::vector<SQRefCounted *> pending;
  return pending;
}

// Limits recursion when one object's death releases the next, as in a long chain. Calls nested up
// to 32 deep destroy at once; deeper ones just queue the object, and the outermost call drains the
// queue once its own Destroy() has returned and the stack has unwound.
void DestroyObject(SQRefCounted *p) {
  // plain flags on the common path: the queue itself is only touched by deep cascades
  thread_local int depth = 0;
  thread_local bool queued = false;
  if (depth >= 32) {
    PendingDestruction().push_back(p);
    queued = true;
    return;
  }
  depth++;
  p->Destroy();
  if (depth == 1 && queued) {
    std::vector<SQRefCounted *> &pending = PendingDestruction();
    while (!pending.empty()) {
      // Take the entry off before destroying it, because Destroy() can queue more objects on this
      // same vector. Those are picked up by this loop.
      SQRefCounted *q = pending.back();
      pending.pop_back();
      q->Destroy();
    }
    queued = false;
  }
  depth--;
}

// Several tags share a name: both closure kinds and prototypes are "function", and user pointers
// are "userdata".
const char *TypeName(SQObjectType t) {
  switch (_RAW_TYPE(t)) {
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_USERDATA:
    case _RT_USERPOINTER: return "userdata";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE:
    case _RT_FUNCPROTO: return "function";
    case _RT_GENERATOR: return "generator";
    case _RT_THREAD: return "thread";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
  }
  return "unknown";
}

// Turns the weak reference null instead of deleting it, since others may still hold it. The null
// type also tells ~SQWeakRef() that there is no target left to touch.
SQRefCounted::~SQRefCounted() {
  if (weakref) {
    weakref->obj._type = OT_NULL;
    weakref->obj._unVal.raw = 0;
    weakref = nullptr;
  }
}

// The target outlived its weak reference; clearing its pointer lets GetWeakRef() make a new one
// later.
SQWeakRef::~SQWeakRef() {
  if (sqtype(obj) != OT_NULL) _refcounted(obj)->weakref = nullptr;
}

// An object has at most one weak reference, made on first request and returned again afterwards.
// The fields are written one by one on a plain SQObject, so the target's count does not go up.
SQWeakRef *GetWeakRef(SQRefCounted *o, SQObjectType t) {
  if (!o->weakref) {
    o->weakref = new SQWeakRef();
    o->weakref->obj._type = t;
    o->weakref->obj._unVal.raw = 0;
    o->weakref->obj._unVal.pRefCounted = o;
  }
  return o->weakref;
}

// ---------------------------------------------------------------------------------------------- collector

SQCollectable::SQCollectable(SQSharedState *s) : ss(s) {
  // New objects go in at the head, so gcprev stays null for the newest one.
  gcnext = ss->gcchain;
  if (gcnext) gcnext->gcprev = this;
  ss->gcchain = this;
}

SQCollectable::~SQCollectable() {
  if (!ss) return;  // outlived its VM (a handle released after sq_close): already unlinked
  // No predecessor means this object is the head, so gcchain itself has to move on.
  if (gcprev)
    gcprev->gcnext = gcnext;
  else if (ss->gcchain == this)
    ss->gcchain = gcnext;
  if (gcnext) gcnext->gcprev = gcprev;
}

// Must list the same types as AsCollectable(): the collector uses that function's result without a
// null test once this one returns true.
static bool IsCollectable(SQObjectType t) {
  switch (t) {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_USERDATA:
    case OT_THREAD: return true;
    default: return false;
  }
}

static SQCollectable *AsCollectable(const SQObject &o) {
  switch (o._type) {
    case OT_TABLE: return o._unVal.pTable;
    case OT_ARRAY: return o._unVal.pArray;
    case OT_CLOSURE: return o._unVal.pClosure;
    case OT_NATIVECLOSURE: return o._unVal.pNativeClosure;
    case OT_GENERATOR: return o._unVal.pGenerator;
    case OT_CLASS: return o._unVal.pClass;
    case OT_INSTANCE: return o._unVal.pInstance;
    case OT_USERDATA: return o._unVal.pUserData;
    case OT_THREAD: return reinterpret_cast<SQCollectable *>(o._unVal.pThread);
    default: return nullptr;
  }
}

// Cannot be mistaken for a leftover count, which starts at refs and goes down by one per reference
// found.
static constexpr SQInteger kReached = INT_MIN;

// Counts, for every collectable object, the references that come from outside the collectable graph:
// an object with any such reference (a VM stack, the shared state, a C++ local, an sq_addref) is live,
// and so is everything reachable from it; the rest is a dead cycle.
SQInteger SQSharedState::CollectGarbage() {
  std::vector<SQCollectable *> all;
  for (SQCollectable *c = gcchain; c; c = c->gcnext) {
    // Start from the full count; the next pass takes one off for each reference held by a
    // collectable object. Two tables that hold just each other go from 1 to 0 and are dead. If a
    // stack slot also holds the first, it goes from 2 to 1 and is live, and the second is then
    // reached through it.
    c->gcmark = (SQInteger)c->refs;
    all.push_back(c);
  }
  for (SQCollectable *c : all)
    c->Traverse(
        [](SQObject &o, void *) {
          if (IsCollectable(o._type)) AsCollectable(o)->gcmark--;
        },
        nullptr);
  std::vector<SQCollectable *> work;
  for (SQCollectable *c : all)
    if (c->gcmark > 0) {
      c->gcmark = kReached;
      work.push_back(c);
    }
  while (!work.empty()) {
    SQCollectable *c = work.back();
    work.pop_back();
    c->Traverse(
        [](SQObject &o, void *ud) {
          if (!IsCollectable(o._type)) return;
          SQCollectable *t = AsCollectable(o);
          // Marking before pushing puts each object on the list once, so cycles end. The explicit
          // list also keeps deep structures off the call stack.
          if (t->gcmark != kReached) {
            t->gcmark = kReached;
            static_cast<std::vector<SQCollectable *> *>(ud)->push_back(t);
          }
        },
        &work);
  }
  std::vector<SQCollectable *> dead;
  for (SQCollectable *c : all)
    if (c->gcmark != kReached) dead.push_back(c);
  // Hold every dead object through the clearing, or cutting one object's references could destroy
  // another that these loops have yet to visit.
  for (SQCollectable *c : dead) c->refs++;
  for (SQCollectable *c : dead) c->ClearRefs();
  for (SQCollectable *c : dead)
    if (--c->refs == 0) DestroyObject(c);
  // Counts the objects found unreachable.
  return (SQInteger)dead.size();
}

// ---------------------------------------------------------------------------------------------- arrays

SQArray *SQArray::Create(SQSharedState *ss, SQInteger n) {
  SQArray *a = new SQArray(ss);
  // A negative size gives an empty array.
  a->values.resize(n < 0 ? 0 : n);
  return a;
}

void SQArray::Traverse(void (*f)(SQObject &, void *), void *ud) {
  for (auto &v : values) f(v, ud);
}

// ---------------------------------------------------------------------------------------------- functions

SQInteger SQFunctionProto::GetLine(SQInteger op) const {
  if (lineinfos.empty()) return 0;
  SQInteger line = lineinfos[0].line;
  for (auto &li : lineinfos) {
    if (li.op > op) break;
    line = li.line;
  }
  return line;
}

SQClosure::SQClosure(SQSharedState *ss, SQFunctionProto *p) : SQCollectable(ss), proto(p) {}

// Shallow copy: the prototype and the captured values are shared, but each closure has its own
// lists.
SQClosure *SQClosure::Clone() {
  SQClosure *c = new SQClosure(ss, Proto());
  c->outervalues = outervalues;
  c->defaultparams = defaultparams;
  c->env = env;
  return c;
}

// proto and env are left out because neither a prototype nor a weak reference is a collectable
// type.
void SQClosure::Traverse(void (*f)(SQObject &, void *), void *ud) {
  for (auto &v : outervalues) f(v, ud);
  for (auto &v : defaultparams) f(v, ud);
}

SQNativeClosure *SQNativeClosure::Clone() {
  SQNativeClosure *c = new SQNativeClosure(ss, function);
  c->outervalues = outervalues;
  c->nparamscheck = nparamscheck;
  c->typecheck = typecheck;
  c->name = name;
  c->env = env;
  return c;
}

void SQNativeClosure::Traverse(void (*f)(SQObject &, void *), void *ud) {
  for (auto &v : outervalues) f(v, ud);
}

void SQGenerator::Traverse(void (*f)(SQObject &, void *), void *ud) {
  f(closure, ud);
  for (auto &v : stack) f(v, ud);
  for (auto &v : vargs) f(v, ud);
}

SQUserData::SQUserData(SQSharedState *s, SQInteger sz) : SQCollectable(s), size(sz) {
  // Rounds up to whole 8-byte words and adds one, so Data() has storage even for size 0: 10 bytes
  // take 17 / 8 + 1 = 3 words.
  storage.resize((sz + 7) / 8 + 1, 0);
}

SQUserData::~SQUserData() {
  // The hook runs first, while the data and the delegate still exist.
  if (hook) hook(Data(), size);
  if (delegate) ReleaseRaw(delegate);
}

void SQUserData::Traverse(void (*f)(SQObject &, void *), void *ud) {
  if (delegate) {
    // delegate is a raw pointer, so wrap it in a temporary uncounted SQObject for the callback.
    SQObject o;
    o._type = OT_TABLE;
    o._unVal.raw = 0;
    o._unVal.pTable = delegate;
    f(o, ud);
  }
}

void SQUserData::ClearRefs() {
  if (delegate) {
    SQTable *d = delegate;
    // Cleared before the release, so the destructor cannot release the delegate a second time.
    delegate = nullptr;
    ReleaseRaw(d);
  }
}

// ---------------------------------------------------------------------------------------------- numbers

namespace {
// Number conversions must give the same text whatever rounding mode the calling thread runs under.
struct RoundNearestGuard {
  int saved;
  RoundNearestGuard() : saved(fegetround()) {
    if (saved != FE_TONEAREST) fesetround(FE_TONEAREST);
  }
  ~RoundNearestGuard() {
    if (saved != FE_TONEAREST) fesetround(saved);
  }
};
}  // namespace

// %g drops trailing zeros, so 1.0 comes out as "1".
std::string FloatToString(SQFloat f, int precision) {
  RoundNearestGuard g;
  char buf[64];
  snprintf(buf, sizeof buf, "%.*g", precision, (double)f);
  return buf;
}

// Returns false if no number could be read, with out set to 0 and *end at s. Text after the number
// is not an error; a caller that cares must check end.
bool ParseFloat(const char *s, double &out, const char **end) {
  RoundNearestGuard g;
  char *e = nullptr;
  out = strtod(s, &e);
  if (end) *end = e;
  return e != s;
}

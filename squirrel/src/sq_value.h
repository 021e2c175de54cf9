// Counted values of the script VM: the tagged value type, reference counting, and the base of every
// object the cycle collector can see. Used only on the thread that owns the VM; no locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel.h"

struct SQSharedState;
struct SQVM;

// The VM signals a script error by throwing this after storing the error value in the VM.
struct SQException {};

struct SQRefCounted {
  SQUnsignedInteger refs = 0;
  struct SQWeakRef *weakref = nullptr;
  virtual ~SQRefCounted();
  virtual void Destroy() { delete this; }
};

// Destroys an object whose last reference went. Destruction that cascades through long chains is
// queued and run iteratively, so dropping a long linked structure cannot exhaust the C++ stack.
void DestroyObject(SQRefCounted *p);

struct SQObjectPtr : SQObject {
  SQObjectPtr() {
    _type = OT_NULL;
    _unVal.raw = 0;
  }
  SQObjectPtr(const SQObjectPtr &o) : SQObject(o) { AddRef(); }
  SQObjectPtr(const SQObject &o) : SQObject(o) { AddRef(); }
  SQObjectPtr(SQObjectPtr &&o) noexcept : SQObject(o) {
    o._type = OT_NULL;
    o._unVal.raw = 0;
  }
  SQObjectPtr(SQObjectType t, SQRefCounted *p);
  explicit SQObjectPtr(SQInteger i) {
    _type = OT_INTEGER;
    _unVal.raw = 0;
    _unVal.nInteger = i;
  }
  explicit SQObjectPtr(SQFloat f) {
    _type = OT_FLOAT;
    _unVal.raw = 0;
    _unVal.fFloat = f;
  }
  explicit SQObjectPtr(bool b) {
    _type = OT_BOOL;
    _unVal.raw = 0;
    _unVal.nInteger = b ? 1 : 0;
  }
  SQObjectPtr(struct SQString *s);
  SQObjectPtr(struct SQTable *t);
  SQObjectPtr(struct SQArray *a);
  SQObjectPtr(struct SQClosure *c);
  SQObjectPtr(struct SQNativeClosure *c);
  SQObjectPtr(struct SQGenerator *g);
  SQObjectPtr(struct SQClass *c);
  SQObjectPtr(struct SQInstance *i);
  SQObjectPtr(struct SQUserData *u);
  SQObjectPtr(struct SQWeakRef *w);
  SQObjectPtr(struct SQVM *v);
  SQObjectPtr(struct SQFunctionProto *p);
  static SQObjectPtr UserPointer(SQUserPointer p) {
    SQObjectPtr o;
    o._type = OT_USERPOINTER;
    o._unVal.pUserPointer = p;
    return o;
  }
  ~SQObjectPtr() { Release(); }
  SQObjectPtr &operator=(const SQObjectPtr &o) {
    SQObject old = *this;
    _type = o._type;
    _unVal = o._unVal;
    AddRef();
    ReleaseObj(old);
    return *this;
  }
  SQObjectPtr &operator=(SQObjectPtr &&o) noexcept {
    if (this != &o) {
      SQObject old = *this;
      _type = o._type;
      _unVal = o._unVal;
      o._type = OT_NULL;
      o._unVal.raw = 0;
      ReleaseObj(old);
    }
    return *this;
  }
  SQObjectPtr &operator=(const SQObject &o) { return *this = SQObjectPtr(o); }
  void Null() {
    SQObject old = *this;
    _type = OT_NULL;
    _unVal.raw = 0;
    ReleaseObj(old);
  }
  void AddRef() const {
    if (_type & SQOBJECT_REF_COUNTED) _unVal.pRefCounted->refs++;
  }
  void Release() {
    if (_type & SQOBJECT_REF_COUNTED) ReleaseObj(*this);
  }
  static void ReleaseObj(const SQObject &o) {
    if ((o._type & SQOBJECT_REF_COUNTED) && --o._unVal.pRefCounted->refs == 0) DestroyObject(o._unVal.pRefCounted);
  }
};

#define sqtype(o) ((o)._type)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _userdata(o) ((o)._unVal.pUserData)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _thread(o) ((o)._unVal.pThread)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _rawval(o) ((o)._unVal.raw)
#define sq_isnum(o) (sqtype(o) & SQOBJECT_NUMERIC)
#define tofloat(o) (sqtype(o) == OT_INTEGER ? (SQFloat)_integer(o) : _float(o))
#define tointeger(o) (sqtype(o) == OT_FLOAT ? (SQInteger)_float(o) : _integer(o))

const char *TypeName(SQObjectType t);
inline const char *TypeName(const SQObject &o) { return TypeName(o._type); }
// Truth of a value: null, 0, 0.0 and false are false.
inline bool IsFalse(const SQObject &o) {
  if (!(o._type & SQOBJECT_CANBEFALSE)) return false;
  if (o._type == OT_FLOAT) return o._unVal.fFloat == 0.0f;
  return o._unVal.nInteger == 0;
}

// Objects that can form reference cycles.
struct SQCollectable : SQRefCounted {
  SQSharedState *ss;
  SQCollectable *gcprev = nullptr, *gcnext = nullptr;
  SQInteger gcmark = 0;
  explicit SQCollectable(SQSharedState *s);
  ~SQCollectable() override;
  // Calls f for every counted value this object holds.
  virtual void Traverse(void (*f)(SQObject &, void *), void *ud) = 0;
  // Drops every reference this object holds (breaks a dead cycle).
  virtual void ClearRefs() = 0;
};

// Drops a reference held through a plain pointer member.
inline void ReleaseRaw(SQRefCounted *p) {
  if (--p->refs == 0) DestroyObject(p);
}

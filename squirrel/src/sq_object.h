// Value model of the script VM: counted values, interned strings, tables with the 2.2 node layout, arrays,
// closures, classes, instances, user data, generators and weak references.
// Every object belongs to one shared state (one per sq_open) and is used only by that state's thread.
// A value dies when its last counted reference goes; collectable objects are also linked into the shared
// state's list so that the cycle collector can find unreachable cycles.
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

// Objects that can take part in reference cycles.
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

struct SQString : SQRefCounted {
  SQSharedState *ss;
  SQString *nextintern;
  SQInteger len;
  SQHash hash;
  char val[1];
  static SQString *Create(SQSharedState *ss, const char *s, SQInteger len = -1);
  void Destroy() override;
};

SQHash HashString(const char *s, SQInteger len);

struct SQTable : SQCollectable {
  struct Node {
    SQObjectPtr val;
    SQObjectPtr key;
    Node *next = nullptr;
  };
  Node *nodes = nullptr;
  Node *firstfree = nullptr;
  SQInteger numnodes = 0;
  SQInteger usednodes = 0;
  SQTable *delegate = nullptr;

  static SQTable *Create(SQSharedState *ss, SQInteger hint);
  SQTable(SQSharedState *ss, SQInteger hint);
  ~SQTable() override;
  SQTable *Clone();
  bool Get(const SQObject &key, SQObjectPtr &val) const;
  const SQObjectPtr *GetPtr(const SQObject &key) const;
  bool Set(const SQObject &key, const SQObject &val);  // existing slot only
  void NewSlot(const SQObject &key, const SQObject &val);
  bool Remove(const SQObject &key);
  SQInteger Next(SQInteger refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
  SQInteger CountUsed() const { return usednodes; }
  void Clear();
  bool SetDelegate(SQTable *t);  // false on a cycle
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override;

 private:
  void AllocNodes(SQInteger size);
  void Rehash(bool force);
  Node *MainPos(const SQObject &key) const;
  Node *Find(const SQObject &key, Node *n) const;
};

SQHash HashKey(const SQObject &key);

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

enum SQMetaMethod {
  MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_UNM, MT_MODULO, MT_SET, MT_GET, MT_TYPEOF, MT_NEXTI, MT_CMP, MT_CALL,
  MT_CLONED, MT_NEWSLOT, MT_DELSLOT, MT_TOSTRING, MT_NEWMEMBER, MT_INHERITED, MT_LAST
};

struct SQClassMember {
  SQObjectPtr val;
  SQObjectPtr attrs;
};

// Member table values encode where a member lives: fields and methods have separate index spaces.
#define MEMBER_TYPE_METHOD 0x01000000
#define MEMBER_TYPE_FIELD 0x02000000
#define _ismethod(o) (_integer(o) & MEMBER_TYPE_METHOD)
#define _isfield(o) (_integer(o) & MEMBER_TYPE_FIELD)
#define _member_idx(o) (_integer(o) & 0x00FFFFFF)

struct SQClass : SQCollectable {
  SQClass *base = nullptr;
  SQTable *members;
  std::vector<SQClassMember> defaultvalues;
  std::vector<SQClassMember> methods;
  SQObjectPtr metamethods[MT_LAST];
  SQObjectPtr attributes;
  SQUserPointer typetag = nullptr;
  SQRELEASEHOOK hook = nullptr;
  bool locked = false;
  SQInteger udsize = 0;
  SQClass(SQSharedState *ss, SQClass *base);
  ~SQClass() override;
  bool NewSlot(SQSharedState *ss, const SQObject &key, const SQObject &val, bool bstatic);
  bool Get(const SQObject &key, SQObjectPtr &val) const;
  bool GetConstructor(SQObjectPtr &ctor) const;
  bool SetAttributes(const SQObject &key, const SQObject &val);
  bool GetAttributes(const SQObject &key, SQObjectPtr &outval) const;
  void Lock() {
    locked = true;
    if (base) base->Lock();
  }
  SQInteger Next(SQInteger refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
  struct SQInstance *CreateInstance();
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override;
};

struct SQInstance : SQCollectable {
  SQClass *cls;
  std::vector<SQObjectPtr> values;
  SQUserPointer userpointer = nullptr;
  SQRELEASEHOOK hook = nullptr;
  void *udmemory = nullptr;
  SQInstance(SQSharedState *ss, SQClass *c);
  ~SQInstance() override;
  bool Get(const SQObject &key, SQObjectPtr &val) const;
  bool Set(const SQObject &key, const SQObject &val);
  bool InstanceOf(SQClass *c) const;
  SQInstance *Clone(SQSharedState *ss);
  bool GetMetaMethod(SQMetaMethod mm, SQObjectPtr &res) const {
    if (sqtype(cls->metamethods[mm]) != OT_NULL) {
      res = cls->metamethods[mm];
      return true;
    }
    return false;
  }
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override;
};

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
  SQInteger stackbase;  // frame base at installation
  SQInteger ip;         // continuation instruction index
  SQInteger target;     // register receiving the error
  SQInteger callsdepth; // index of the owning frame in the call stack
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
  SQString *FindString(const char *s, SQInteger len, SQHash h) const;
  void AddString(SQString *s);
  void RemoveString(SQString *s);
  SQString *Str(const char *s) { return SQString::Create(this, s, -1); }

  SQCollectable *gcchain = nullptr;
  SQInteger CollectGarbage();

  SQObjectPtr registry, consts, metamethodsmap;
  SQObjectPtr metamethodnames[MT_LAST];
  SQObjectPtr constructorname;
  SQObjectPtr table_delegate, array_delegate, string_delegate, number_delegate, closure_delegate,
      generator_delegate, thread_delegate, class_delegate, instance_delegate, weakref_delegate;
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

// Drops a reference held through a plain pointer member.
inline void ReleaseRaw(SQRefCounted *p) {
  if (--p->refs == 0) DestroyObject(p);
}

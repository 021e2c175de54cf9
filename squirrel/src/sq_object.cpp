// Value model: strings, tables, arrays, closures, classes, instances, user data, weak references and the
// cycle collector.
#include "sq_object.h"

#include <cfenv>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "sq_vm.h"

SQObjectPtr::SQObjectPtr(SQObjectType t, SQRefCounted *p) {
  _type = t;
  _unVal.raw = 0;
  _unVal.pRefCounted = p;
  AddRef();
}
#define SQ_PTR_CTOR(T, tag, field) \
  SQObjectPtr::SQObjectPtr(T *p) { \
    _type = tag; \
    _unVal.raw = 0; \
    _unVal.field = p; \
    AddRef(); \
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

void DestroyObject(SQRefCounted *p) {
  thread_local int depth = 0;
  thread_local std::vector<SQRefCounted *> pending;
  if (depth >= 32) {
    pending.push_back(p);
    return;
  }
  depth++;
  p->Destroy();
  if (depth == 1) {
    while (!pending.empty()) {
      SQRefCounted *q = pending.back();
      pending.pop_back();
      q->Destroy();
    }
  }
  depth--;
}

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

SQRefCounted::~SQRefCounted() {
  if (weakref) {
    weakref->obj._type = OT_NULL;
    weakref->obj._unVal.raw = 0;
    weakref = nullptr;
  }
}

SQWeakRef::~SQWeakRef() {
  if (sqtype(obj) != OT_NULL) _refcounted(obj)->weakref = nullptr;
}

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
  gcnext = ss->gcchain;
  if (gcnext) gcnext->gcprev = this;
  ss->gcchain = this;
}

SQCollectable::~SQCollectable() {
  if (gcprev) gcprev->gcnext = gcnext;
  else if (ss->gcchain == this) ss->gcchain = gcnext;
  if (gcnext) gcnext->gcprev = gcprev;
}

static bool IsCollectable(SQObjectType t) {
  switch (t) {
    case OT_TABLE: case OT_ARRAY: case OT_CLOSURE: case OT_NATIVECLOSURE: case OT_GENERATOR: case OT_CLASS:
    case OT_INSTANCE: case OT_USERDATA: case OT_THREAD: return true;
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

static constexpr SQInteger kReached = INT_MIN;

// Counts, for every collectable object, the references that come from outside the collectable graph:
// an object with any such reference (a VM stack, the shared state, a C++ local, an sq_addref) is live,
// and so is everything reachable from it; the rest is a dead cycle.
SQInteger SQSharedState::CollectGarbage() {
  std::vector<SQCollectable *> all;
  for (SQCollectable *c = gcchain; c; c = c->gcnext) {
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
  for (SQCollectable *c : dead) c->refs++;
  for (SQCollectable *c : dead) c->ClearRefs();
  for (SQCollectable *c : dead)
    if (--c->refs == 0) DestroyObject(c);
  return (SQInteger)dead.size();
}

// ---------------------------------------------------------------------------------------------- strings

SQHash HashString(const char *s, SQInteger len) {
  SQHash h = (SQHash)len;
  SQInteger step = (len >> 5) | 1;
  for (SQInteger l1 = len; l1 >= step; l1 -= step) {
    // characters are sign extended to 16 bits before they are added
    SQHash c = (SQHash)(uint16_t)(int16_t)(signed char)*s++;
    h = h ^ ((h << 5) + (h >> 2) + c);
  }
  return h;
}

SQString *SQString::Create(SQSharedState *ss, const char *s, SQInteger len) {
  if (len < 0) len = (SQInteger)strlen(s);
  SQHash h = HashString(s, len);
  if (SQString *found = ss->FindString(s, len, h)) return found;
  void *mem = malloc(sizeof(SQString) + len);
  SQString *str = new (mem) SQString();
  str->ss = ss;
  str->len = len;
  str->hash = h;
  memcpy(str->val, s, len);
  str->val[len] = 0;
  ss->AddString(str);
  return str;
}

void SQString::Destroy() {
  ss->RemoveString(this);
  this->~SQString();
  free(this);
}

SQString *SQSharedState::FindString(const char *s, SQInteger len, SQHash h) const {
  if (strtab.empty()) return nullptr;
  for (SQString *p = strtab[h & (strtab.size() - 1)]; p; p = p->nextintern)
    if (p->len == len && memcmp(p->val, s, len) == 0) return p;
  return nullptr;
}

void SQSharedState::AddString(SQString *s) {
  if ((size_t)strcount >= strtab.size()) {
    std::vector<SQString *> old;
    old.swap(strtab);
    strtab.assign(old.empty() ? 256 : old.size() * 2, nullptr);
    for (SQString *p : old)
      while (p) {
        SQString *next = p->nextintern;
        SQString *&slot = strtab[p->hash & (strtab.size() - 1)];
        p->nextintern = slot;
        slot = p;
        p = next;
      }
  }
  SQString *&slot = strtab[s->hash & (strtab.size() - 1)];
  s->nextintern = slot;
  slot = s;
  strcount++;
}

void SQSharedState::RemoveString(SQString *s) {
  SQString **pp = &strtab[s->hash & (strtab.size() - 1)];
  while (*pp && *pp != s) pp = &(*pp)->nextintern;
  if (*pp) {
    *pp = s->nextintern;
    strcount--;
  }
}

// ---------------------------------------------------------------------------------------------- tables

SQHash HashKey(const SQObject &key) {
  switch (key._type) {
    case OT_STRING: return key._unVal.pString->hash;
    case OT_FLOAT: return (SQHash)(SQInteger)key._unVal.fFloat;
    case OT_BOOL:
    case OT_INTEGER: return (SQHash)key._unVal.nInteger;
    default: return (SQHash)(uint32_t)(((uintptr_t)key._unVal.pRefCounted) >> 3);
  }
}

static inline bool SameKey(const SQObject &a, const SQObject &b) {
  return a._type == b._type && a._unVal.raw == b._unVal.raw;
}

SQTable *SQTable::Create(SQSharedState *ss, SQInteger hint) { return new SQTable(ss, hint); }

SQTable::SQTable(SQSharedState *ss, SQInteger hint) : SQCollectable(ss) {
  SQInteger pow2 = 4;
  while (hint > pow2) pow2 <<= 1;
  AllocNodes(pow2);
}

SQTable::~SQTable() {
  if (delegate) ReleaseRaw(delegate);
  delete[] nodes;
}

void SQTable::AllocNodes(SQInteger size) {
  nodes = new Node[size];
  numnodes = size;
  firstfree = &nodes[size - 1];
}

SQTable::Node *SQTable::MainPos(const SQObject &key) const { return &nodes[HashKey(key) & (numnodes - 1)]; }

SQTable::Node *SQTable::Find(const SQObject &key, Node *n) const {
  for (; n; n = n->next)
    if (SameKey(n->key, key)) return n;
  return nullptr;
}

bool SQTable::Get(const SQObject &key, SQObjectPtr &val) const {
  if (sqtype(key) == OT_NULL) return false;
  Node *n = Find(key, MainPos(key));
  if (!n) return false;
  val = n->val;
  return true;
}

const SQObjectPtr *SQTable::GetPtr(const SQObject &key) const {
  if (sqtype(key) == OT_NULL) return nullptr;
  Node *n = Find(key, MainPos(key));
  return n ? &n->val : nullptr;
}

bool SQTable::Set(const SQObject &key, const SQObject &val) {
  if (sqtype(key) == OT_NULL) return false;
  Node *n = Find(key, MainPos(key));
  if (!n) return false;
  n->val = val;
  return true;
}

void SQTable::Rehash(bool force) {
  SQInteger oldsize = numnodes;
  SQInteger nelems = usednodes;
  Node *old = nodes;
  if (nelems >= oldsize - oldsize / 4) AllocNodes(oldsize * 2);
  else if (nelems <= oldsize / 4 && oldsize > 4) AllocNodes(oldsize / 2);
  else if (force) AllocNodes(oldsize);
  else return;
  usednodes = 0;
  for (SQInteger i = 0; i < oldsize; i++)
    if (sqtype(old[i].key) != OT_NULL) NewSlot(old[i].key, old[i].val);
  delete[] old;
}

void SQTable::NewSlot(const SQObject &key, const SQObject &val) {
  Node *mp = MainPos(key);
  if (Node *n = Find(key, mp)) {
    n->val = val;
    return;
  }
  if (sqtype(mp->key) != OT_NULL) {
    Node *n = firstfree;
    Node *othern = MainPos(mp->key);
    if (mp > n && othern != mp) {
      // the occupant is not in its main position: move it to the free node
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      n->key = std::move(mp->key);
      n->val = std::move(mp->val);
      n->next = mp->next;
      mp->next = nullptr;
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  mp->key = key;
  for (;;) {
    if (sqtype(firstfree->key) == OT_NULL && firstfree->next == nullptr) {
      mp->val = val;
      usednodes++;
      return;
    }
    if (firstfree == nodes) break;
    firstfree--;
  }
  Rehash(true);
  NewSlot(key, val);
}

bool SQTable::Remove(const SQObject &key) {
  if (sqtype(key) == OT_NULL) return false;
  Node *n = Find(key, MainPos(key));
  if (!n) return false;
  n->val.Null();
  n->key.Null();
  usednodes--;
  Rehash(false);
  return true;
}

SQInteger SQTable::Next(SQInteger refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const {
  for (SQInteger i = refpos < 0 ? 0 : refpos; i < numnodes; i++)
    if (sqtype(nodes[i].key) != OT_NULL) {
      outkey = nodes[i].key;
      outval = nodes[i].val;
      return i + 1;
    }
  return -1;
}

void SQTable::Clear() {
  for (SQInteger i = 0; i < numnodes; i++) {
    nodes[i].key.Null();
    nodes[i].val.Null();
    nodes[i].next = nullptr;
  }
  usednodes = 0;
  firstfree = &nodes[numnodes - 1];
  Rehash(true);
}

SQTable *SQTable::Clone() {
  SQTable *nt = new SQTable(ss, numnodes);
  for (SQInteger i = 0; i < numnodes; i++)
    if (sqtype(nodes[i].key) != OT_NULL) nt->NewSlot(nodes[i].key, nodes[i].val);
  nt->SetDelegate(delegate);
  return nt;
}

bool SQTable::SetDelegate(SQTable *t) {
  for (SQTable *d = t; d; d = d->delegate)
    if (d == this) return false;
  if (t) t->refs++;
  SQTable *old = delegate;
  delegate = t;
  if (old) ReleaseRaw(old);
  return true;
}

void SQTable::Traverse(void (*f)(SQObject &, void *), void *ud) {
  if (delegate) {
    SQObject d;
    d._type = OT_TABLE;
    d._unVal.pTable = delegate;
    f(d, ud);
  }
  for (SQInteger i = 0; i < numnodes; i++) {
    if (sqtype(nodes[i].key) != OT_NULL) f(nodes[i].key, ud);
    f(nodes[i].val, ud);
  }
}

void SQTable::ClearRefs() {
  SetDelegate(nullptr);
  for (SQInteger i = 0; i < numnodes; i++) {
    nodes[i].key.Null();
    nodes[i].val.Null();
    nodes[i].next = nullptr;
  }
  usednodes = 0;
  firstfree = &nodes[numnodes - 1];
}

// ---------------------------------------------------------------------------------------------- arrays

SQArray *SQArray::Create(SQSharedState *ss, SQInteger n) {
  SQArray *a = new SQArray(ss);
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

SQClosure *SQClosure::Clone() {
  SQClosure *c = new SQClosure(ss, Proto());
  c->outervalues = outervalues;
  c->defaultparams = defaultparams;
  c->env = env;
  return c;
}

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

// ---------------------------------------------------------------------------------------------- classes

SQClass::SQClass(SQSharedState *s, SQClass *b) : SQCollectable(s), base(b) {
  if (base) {
    base->refs++;
    defaultvalues = base->defaultvalues;
    methods = base->methods;
    for (int i = 0; i < MT_LAST; i++) metamethods[i] = base->metamethods[i];
    members = base->members->Clone();
  } else {
    members = SQTable::Create(s, 0);
  }
  members->refs++;
}

SQClass::~SQClass() {
  if (hook) hook(typetag, 0);
  ReleaseRaw(members);
  if (base) ReleaseRaw(base);
}

bool SQClass::NewSlot(SQSharedState *s, const SQObject &key, const SQObject &val, bool bstatic) {
  if (locked) return false;
  SQObjectPtr temp;
  if (members->Get(key, temp) && _isfield(temp)) {
    defaultvalues[_member_idx(temp)].val = val;
    return true;
  }
  bool isfunc = sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE;
  if (isfunc && sqtype(key) == OT_STRING) {
    SQObjectPtr mm;
    if (_table(s->metamethodsmap)->Get(key, mm)) {
      metamethods[_integer(mm)] = val;
      return true;
    }
  }
  if (isfunc || bstatic) {
    if (members->Get(key, temp) && _ismethod(temp)) {
      methods[_member_idx(temp)].val = val;
    } else {
      SQClassMember m;
      m.val = val;
      members->NewSlot(key, SQObjectPtr((SQInteger)(methods.size() | MEMBER_TYPE_METHOD)));
      methods.push_back(m);
    }
    return true;
  }
  SQClassMember m;
  m.val = val;
  members->NewSlot(key, SQObjectPtr((SQInteger)(defaultvalues.size() | MEMBER_TYPE_FIELD)));
  defaultvalues.push_back(m);
  return true;
}

bool SQClass::Get(const SQObject &key, SQObjectPtr &val) const {
  SQObjectPtr idx;
  if (!members->Get(key, idx)) return false;
  val = _isfield(idx) ? defaultvalues[_member_idx(idx)].val : methods[_member_idx(idx)].val;
  return true;
}

bool SQClass::GetConstructor(SQObjectPtr &ctor) const { return Get(ss->constructorname, ctor); }

bool SQClass::SetAttributes(const SQObject &key, const SQObject &val) {
  SQObjectPtr idx;
  if (!members->Get(key, idx)) return false;
  if (_isfield(idx)) defaultvalues[_member_idx(idx)].attrs = val;
  else methods[_member_idx(idx)].attrs = val;
  return true;
}

bool SQClass::GetAttributes(const SQObject &key, SQObjectPtr &outval) const {
  SQObjectPtr idx;
  if (!members->Get(key, idx)) return false;
  outval = _isfield(idx) ? defaultvalues[_member_idx(idx)].attrs : methods[_member_idx(idx)].attrs;
  return true;
}

SQInteger SQClass::Next(SQInteger refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const {
  SQObjectPtr idx;
  SQInteger r = members->Next(refpos, outkey, idx);
  if (r >= 0) outval = _isfield(idx) ? defaultvalues[_member_idx(idx)].val : methods[_member_idx(idx)].val;
  return r;
}

SQInstance *SQClass::CreateInstance() {
  if (!locked) Lock();
  return new SQInstance(ss, this);
}

void SQClass::Traverse(void (*f)(SQObject &, void *), void *ud) {
  SQObject o;
  o._type = OT_TABLE;
  o._unVal.raw = 0;
  o._unVal.pTable = members;
  f(o, ud);
  if (base) {
    o._type = OT_CLASS;
    o._unVal.pClass = base;
    f(o, ud);
  }
  f(attributes, ud);
  for (auto &m : defaultvalues) f(m.val, ud), f(m.attrs, ud);
  for (auto &m : methods) f(m.val, ud), f(m.attrs, ud);
  for (auto &m : metamethods) f(m, ud);
}

void SQClass::ClearRefs() {
  members->ClearRefs();
  if (base) {
    SQClass *b = base;
    base = nullptr;
    ReleaseRaw(b);
  }
  attributes.Null();
  defaultvalues.clear();
  methods.clear();
  for (auto &m : metamethods) m.Null();
}

SQInstance::SQInstance(SQSharedState *s, SQClass *c) : SQCollectable(s), cls(c) {
  cls->refs++;
  values.reserve(c->defaultvalues.size());
  for (auto &m : c->defaultvalues) values.push_back(m.val);
  if (c->udsize > 0) {
    udmemory = calloc(1, c->udsize);
    userpointer = udmemory;
  }
}

SQInstance::~SQInstance() {
  if (hook) hook(userpointer, 0);
  values.clear();
  free(udmemory);
  if (cls) ReleaseRaw(cls);
}

bool SQInstance::Get(const SQObject &key, SQObjectPtr &val) const {
  SQObjectPtr idx;
  if (!cls || !cls->members->Get(key, idx)) return false;
  if (_isfield(idx)) {
    if ((size_t)_member_idx(idx) >= values.size()) return false;
    val = values[_member_idx(idx)];
  } else {
    val = cls->methods[_member_idx(idx)].val;
  }
  return true;
}

bool SQInstance::Set(const SQObject &key, const SQObject &val) {
  SQObjectPtr idx;
  if (cls && cls->members->Get(key, idx) && _isfield(idx) && (size_t)_member_idx(idx) < values.size()) {
    values[_member_idx(idx)] = val;
    return true;
  }
  return false;
}

bool SQInstance::InstanceOf(SQClass *c) const {
  for (SQClass *p = cls; p; p = p->base)
    if (p == c) return true;
  return false;
}

SQInstance *SQInstance::Clone(SQSharedState *s) {
  SQInstance *ni = new SQInstance(s, cls);
  ni->values = values;
  // a clone starts without user pointer and release hook
  if (ni->udmemory) {
    free(ni->udmemory);
    ni->udmemory = nullptr;
  }
  ni->userpointer = nullptr;
  return ni;
}

void SQInstance::Traverse(void (*f)(SQObject &, void *), void *ud) {
  if (cls) {
    SQObject o;
    o._type = OT_CLASS;
    o._unVal.raw = 0;
    o._unVal.pClass = cls;
    f(o, ud);
  }
  for (auto &v : values) f(v, ud);
}

void SQInstance::ClearRefs() {
  values.clear();
  // the class stays referenced until destruction so that the release hook still sees a valid class
}

SQUserData::SQUserData(SQSharedState *s, SQInteger sz) : SQCollectable(s), size(sz) {
  storage.resize((sz + 7) / 8 + 1, 0);
}

SQUserData::~SQUserData() {
  if (hook) hook(Data(), size);
  if (delegate) ReleaseRaw(delegate);
}

void SQUserData::Traverse(void (*f)(SQObject &, void *), void *ud) {
  if (delegate) {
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

std::string FloatToString(SQFloat f, int precision) {
  RoundNearestGuard g;
  char buf[64];
  snprintf(buf, sizeof buf, "%.*g", precision, (double)f);
  return buf;
}

bool ParseFloat(const char *s, double &out, const char **end) {
  RoundNearestGuard g;
  char *e = nullptr;
  out = strtod(s, &e);
  if (end) *end = e;
  return e != s;
}

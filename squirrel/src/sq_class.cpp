// Classes and instances: member declaration rules, attributes, instance creation and cloning.
#include "sq_object.h"

#include <cstdlib>
#include <new>

// Copying the base's slot vectors along with a clone of its member table keeps inherited indices
// valid: a field at index 2 in the base is at index 2 here, and new members are appended behind
// the inherited ones. Members added to the base later do not appear in this class.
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

// The order of the checks decides where a value lands. An existing field keeps its slot and just
// takes the new default, even a function. A function whose name is in metamethodsmap goes to
// metamethods and gets no member entry. Other functions and static values go to methods, and the
// rest become new fields. Returns false only for a locked class.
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
      // The size is read before push_back, so it is the index of the slot about to be added. The
      // third method is stored as 2 | 0x01000000 = 0x01000002, from which _member_idx gives back
      // 2.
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
  const SQObjectPtr *idx = members->GetPtr(key);
  if (!idx) return false;
  val = _isfield(*idx) ? defaultvalues[_member_idx(*idx)].val : methods[_member_idx(*idx)].val;
  return true;
}

bool SQClass::GetConstructor(SQObjectPtr &ctor) const {
  // a locked class's members are fixed, so the constructor's place is known
  if (locked) {
    if (ctoridx < 0 || (size_t)ctoridx >= methods.size()) return false;
    ctor = methods[ctoridx].val;
    return true;
  }
  return Get(ss->constructorname, ctor);
}

// Instances size their storage from defaultvalues, so the layout must stop changing here; NewSlot
// refuses from now on. The constructor's index is looked up once, and the whole chain of bases is
// locked too.
void SQClass::Lock() {
  if (!locked) {
    locked = true;
    const SQObjectPtr *idx = members->GetPtr(ss->constructorname);
    ctoridx = idx && _ismethod(*idx) ? _member_idx(*idx) : -1;
  }
  if (base) base->Lock();
}

bool SQClass::SetAttributes(const SQObject &key, const SQObject &val) {
  SQObjectPtr idx;
  if (!members->Get(key, idx)) return false;
  if (_isfield(idx))
    defaultvalues[_member_idx(idx)].attrs = val;
  else
    methods[_member_idx(idx)].attrs = val;
  return true;
}

bool SQClass::GetAttributes(const SQObject &key, SQObjectPtr &outval) const {
  SQObjectPtr idx;
  if (!members->Get(key, idx)) return false;
  outval = _isfield(idx) ? defaultvalues[_member_idx(idx)].attrs : methods[_member_idx(idx)].attrs;
  return true;
}

// The position is the member table's own. When it returns a negative value there is no entry, so
// outval is left as it was.
SQInteger SQClass::Next(SQInteger refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const {
  SQObjectPtr idx;
  SQInteger r = members->Next(refpos, outkey, idx);
  if (r >= 0) outval = _isfield(idx) ? defaultvalues[_member_idx(idx)].val : methods[_member_idx(idx)].val;
  return r;
}

SQInstance *SQClass::CreateInstance() {
  if (!locked) Lock();
  return SQInstance::Create(ss, this);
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

// Clearing base before releasing it means that whatever the release sets off sees no base here,
// and the destructor will not release it a second time.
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

static_assert(sizeof(SQInstance) % alignof(SQObjectPtr) == 0, "field values follow the instance aligned");

// The block is the instance followed by one SQObjectPtr per field, so a class with three fields
// needs 3 * sizeof(SQObjectPtr) extra bytes.
SQInstance *SQInstance::Create(SQSharedState *s, SQClass *c) {
  size_t n = c->defaultvalues.size();
  void *mem = ::operator new(sizeof(SQInstance) + n * sizeof(SQObjectPtr));
  return new (mem) SQInstance(s, c, reinterpret_cast<SQObjectPtr *>(static_cast<char *>(mem) + sizeof(SQInstance)));
}

SQInstance::SQInstance(SQSharedState *s, SQClass *c, SQObjectPtr *storage)
    : SQCollectable(s), cls(c), values(storage), nvalues((SQInteger)c->defaultvalues.size()) {
  cls->refs++;
  // The storage is raw memory, so the values are constructed in place; plain assignment would
  // treat garbage as an old value.
  for (SQInteger i = 0; i < nvalues; i++) new (&values[i]) SQObjectPtr(c->defaultvalues[i].val);
  if (c->udsize > 0) {
    udmemory = calloc(1, c->udsize);
    userpointer = udmemory;
  }
}

// The hook runs first, while the values, the user memory and the class still exist. The values
// were built in place and so are destroyed by hand, and the class goes last.
SQInstance::~SQInstance() {
  if (hook) hook(userpointer, 0);
  for (SQInteger i = 0; i < nvalues; i++) values[i].~SQObjectPtr();
  nvalues = 0;
  free(udmemory);
  if (cls) ReleaseRaw(cls);
}

// The memory came from ::operator new with room for the values, so destruction and deallocation
// are done as two matching steps.
void SQInstance::Destroy() {
  this->~SQInstance();
  ::operator delete(static_cast<void *>(this));
}

const SQObjectPtr *SQInstance::GetPtr(const SQObject &key) const {
  const SQObjectPtr *idx;
  if (!cls || !(idx = cls->members->GetPtr(key))) return nullptr;
  if (_isfield(*idx)) {
    if (_member_idx(*idx) >= nvalues) return nullptr;
    return &values[_member_idx(*idx)];
  }
  return &cls->methods[_member_idx(*idx)].val;
}

bool SQInstance::Get(const SQObject &key, SQObjectPtr &val) const {
  const SQObjectPtr *p = GetPtr(key);
  if (!p) return false;
  val = *p;
  return true;
}

// Writes only to fields. Methods and statics live in the class and are shared by its instances, so
// setting one returns false, as does an unknown key.
bool SQInstance::Set(const SQObject &key, const SQObject &val) {
  const SQObjectPtr *idx = cls ? cls->members->GetPtr(key) : nullptr;
  if (idx && _isfield(*idx) && _member_idx(*idx) < nvalues) {
    values[_member_idx(*idx)] = val;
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
  SQInstance *ni = Create(s, cls);
  for (SQInteger i = 0; i < nvalues && i < ni->nvalues; i++) ni->values[i] = values[i];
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
  for (SQInteger i = 0; i < nvalues; i++) f(values[i], ud);
}

void SQInstance::ClearRefs() {
  for (SQInteger i = 0; i < nvalues; i++) values[i].Null();
  // the class stays referenced until destruction so that the release hook still sees a valid class
}

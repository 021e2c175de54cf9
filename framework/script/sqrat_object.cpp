// Script value handles and the record of open VMs.
#include "framework/script/sqrat_object.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Sqrat {

namespace {

HSQUIRRELVM g_defaultVM = nullptr;
bool g_errorHandling = true;

std::mutex g_vmMutex;
// Made on first use and never destroyed: handles in static storage may ask for it before main and
// while the program exits.
std::unordered_map<HSQUIRRELVM, std::uint32_t>& OpenVMs() {
  static auto* vms = new std::unordered_map<HSQUIRRELVM, std::uint32_t>;
  return *vms;
}
// Serial 0 stands for a null VM, so numbering starts at 1 and goes back to 1 after a wrap.
std::uint32_t g_nextSerial = 1;
Object* g_owners = nullptr;  // head of the list of owning handles, guarded by g_vmMutex

}  // namespace

HSQUIRRELVM DefaultVM() { return g_defaultVM; }
void SetDefaultVM(HSQUIRRELVM v) { g_defaultVM = v; }
bool ErrorHandling() { return g_errorHandling; }
void SetErrorHandling(bool raise) { g_errorHandling = raise; }

HSQUIRRELVM OpenVM(SQInteger initialStackSize) {
  HSQUIRRELVM v = sq_open(initialStackSize);
  if (v) VMSerial(v);
  return v;
}

void CloseVM(HSQUIRRELVM v) {
  if (!v) return;
  // Detach the handles under the lock, release outside it: release hooks may destroy handles.
  std::vector<HSQOBJECT> held;
  {
    std::lock_guard<std::mutex> lock(g_vmMutex);
    for (Object* h = g_owners; h;) {
      Object* next = h->nextOwner_;
      if (h->vm_ == v) {
        held.push_back(h->object_);
        if (h->prevOwner_)
          h->prevOwner_->nextOwner_ = h->nextOwner_;
        else
          g_owners = h->nextOwner_;
        if (h->nextOwner_) h->nextOwner_->prevOwner_ = h->prevOwner_;
        h->prevOwner_ = h->nextOwner_ = nullptr;
        // With listed_ false and vm_ null, a later Release of this handle skips the VM, so the
        // reference collected above is dropped just once.
        h->listed_ = false;
        h->vm_ = nullptr;
        h->serial_ = 0;
        sq_resetobject(&h->object_);
      }
      h = next;
    }
  }
  // v is still recorded as open here, so a handle that a release hook creates and destroys
  // meanwhile matches the serial and gives its reference back.
  for (HSQOBJECT& o : held) sq_release(v, &o);
  {
    std::lock_guard<std::mutex> lock(g_vmMutex);
    OpenVMs().erase(v);
  }
  if (g_defaultVM == v) g_defaultVM = nullptr;
  sq_close(v);
}

std::uint32_t VMSerial(HSQUIRRELVM v) {
  if (!v) return 0;
  std::lock_guard<std::mutex> lock(g_vmMutex);
  auto it = OpenVMs().find(v);
  if (it != OpenVMs().end()) return it->second;
  std::uint32_t s = g_nextSerial++;
  if (g_nextSerial == 0) g_nextSerial = 1;
  OpenVMs().emplace(v, s);
  return s;
}

bool IsVMOpen(HSQUIRRELVM v, std::uint32_t serial) {
  if (!v) return false;
  std::lock_guard<std::mutex> lock(g_vmMutex);
  auto it = OpenVMs().find(v);
  // The address alone is not enough: if v closed with serial 3 and a new VM opened at the same
  // address with serial 7, a handle holding 3 gets false.
  return it != OpenVMs().end() && it->second == serial;
}

Object::Object() { sq_resetobject(&object_); }

Object::Object(const Object& other) {
  sq_resetobject(&object_);
  // The flag is copied too: a copy of an owning handle adds a reference and its own list entry,
  // while a copy of a non-owning one does neither.
  Assign(other.vm_, other.GetObject(), other.release_);
}

Object& Object::operator=(const Object& other) {
  if (this == &other) return *this;
  HSQUIRRELVM v = other.vm_;
  HSQOBJECT o = other.GetObject();
  bool owned = other.release_;
  Release();
  Assign(v, o, owned);
  return *this;
}

Object::~Object() { Release(); }

// Overwrites the fields without releasing them, so the handle must be null or freshly built;
// assigning a listed handle again would corrupt the owner list and lose a reference. VMSerial
// takes g_vmMutex itself, so it has to run before the lock below.
void Object::Assign(HSQUIRRELVM v, HSQOBJECT object, bool owned) {
  vm_ = v;
  object_ = object;
  release_ = owned;
  serial_ = VMSerial(v);
  if (vm_ && release_) {
    sq_addref(vm_, &object_);
    std::lock_guard<std::mutex> lock(g_vmMutex);
    nextOwner_ = g_owners;
    prevOwner_ = nullptr;
    if (g_owners) g_owners->prevOwner_ = this;
    g_owners = this;
    listed_ = true;
  }
}

void Object::Release() {
  bool owned = false;
  if (vm_ && release_) {
    std::lock_guard<std::mutex> lock(g_vmMutex);
    if (listed_) {
      if (prevOwner_)
        prevOwner_->nextOwner_ = nextOwner_;
      else
        g_owners = nextOwner_;
      if (nextOwner_) nextOwner_->prevOwner_ = prevOwner_;
      prevOwner_ = nextOwner_ = nullptr;
      listed_ = false;
      auto it = OpenVMs().find(vm_);
      owned = it != OpenVMs().end() && it->second == serial_;
    }
  }
  // Called after the lock is dropped, since a release hook may destroy other handles, and their
  // Release locks the same mutex.
  if (owned) sq_release(vm_, &object_);
  vm_ = nullptr;
  serial_ = 0;
  release_ = true;
  sq_resetobject(&object_);
}

Object Object::FromHandle(HSQOBJECT object, HSQUIRRELVM v) {
  Object o;
  o.Assign(v, object, true);
  return o;
}

Object Object::FromStack(HSQUIRRELVM v, SQInteger idx) {
  HSQOBJECT h;
  sq_resetobject(&h);
  sq_getstackobj(v, idx, &h);
  return FromHandle(h, v);
}

Object Object::GetSlot(const char* name) const {
  if (!vm_ || !name) return Object();
  StackGuard guard(vm_);
  Push(vm_);
  sq_pushstring(vm_, name, -1);
  // A successful sq_get replaces the name with the value at -1. A slot that holds null gives a
  // handle with a VM and a missing slot one without, though IsNull is true for both.
  if (SQ_FAILED(sq_get(vm_, -2))) return Object();
  return FromStack(vm_, -1);
}

SQUserPointer Object::GetInstanceUp(SQUserPointer typetag) const {
  if (!vm_ || !sq_isinstance(GetObject())) return nullptr;
  StackGuard guard(vm_);
  Push(vm_);
  SQUserPointer p = nullptr;
  // An instance whose class neither has nor inherits the tag fails here, and null is returned
  // whatever p holds by then.
  if (SQ_FAILED(sq_getinstanceup(vm_, -1, &p, typetag))) return nullptr;
  return p;
}

namespace {

void NewSlot(HSQUIRRELVM v, const Object& target, const char* name, bool isStatic) {
  // Value on the top; the target goes below name and value.
  target.Push(v);
  sq_pushstring(v, name, -1);
  // The stack is now value, target, name, so -3 copies the value to the top. sq_newslot then finds
  // the target at -3 and takes off the name and the copy, which leaves value and target for the
  // pop.
  sq_push(v, -3);
  sq_newslot(v, -3, isStatic ? SQTrue : SQFalse);
  sq_pop(v, 2);
}

}  // namespace

void TableBase::BindFunc(const char* name, const void* pointer, std::size_t size, SQFUNCTION thunk, bool isStatic) {
  if (!vm_) return;
  StackGuard guard(vm_);
  void* data = sq_newuserdata(vm_, static_cast<SQUnsignedInteger>(size));
  if (!data) return;
  // A raw byte copy: no constructor or destructor runs on it, so only trivially copyable data such
  // as a function pointer may be bound. The caller's bytes are not needed afterwards.
  std::memcpy(data, pointer, size);
  sq_newclosure(vm_, thunk, 1);
  sq_setnativeclosurename(vm_, -1, name);
  NewSlot(vm_, *this, name, isStatic);
}

void TableBase::BindNative(const char* name, SQFUNCTION function, SQInteger nparamscheck, const char* typemask) {
  if (!vm_) return;
  StackGuard guard(vm_);
  sq_newclosure(vm_, function, 0);
  // The count includes `this`: 2 means exactly one argument besides it, -2 at least one.
  if (nparamscheck != 0 || typemask) sq_setparamscheck(vm_, nparamscheck, typemask);
  sq_setnativeclosurename(vm_, -1, name);
  NewSlot(vm_, *this, name, false);
}

void TableBase::Bind(const char* name, const Object& object) {
  if (!vm_) return;
  StackGuard guard(vm_);
  // Pushed on this table's VM, so the object must belong to that VM too.
  object.Push(vm_);
  NewSlot(vm_, *this, name, false);
}

bool TableBase::RawSetValue(const Object& table, const char* name) const {
  HSQUIRRELVM v = table.GetVM();
  if (!v) return false;
  StackGuard guard(v);
  table.Push(v);
  sq_pushstring(v, name, -1);
  Push(v);
  return SQ_SUCCEEDED(sq_rawset(v, -3));
}

Table::Table(HSQUIRRELVM v) {
  if (!v) return;
  StackGuard guard(v);
  sq_newtable(v);
  // Assign takes its reference while the stack still holds the new table; the guard then pops it
  // and the handle keeps it alive.
  Assign(
      v,
      [&] {
        HSQOBJECT h;
        sq_getstackobj(v, -1, &h);
        return h;
      }(),
      true);
}

void Table::SetValue(const char* name, SQInteger value) {
  if (!vm_) return;
  StackGuard guard(vm_);
  sq_pushinteger(vm_, value);
  Bind(name, FromStack(vm_, -1));
}

void Table::SetValue(const char* name, SQFloat value) {
  if (!vm_) return;
  StackGuard guard(vm_);
  sq_pushfloat(vm_, value);
  Bind(name, FromStack(vm_, -1));
}

void Table::SetValue(const char* name, bool value) {
  if (!vm_) return;
  StackGuard guard(vm_);
  sq_pushbool(vm_, value ? SQTrue : SQFalse);
  Bind(name, FromStack(vm_, -1));
}

void Table::SetValue(const char* name, const char* value) {
  if (!vm_) return;
  StackGuard guard(vm_);
  sq_pushstring(vm_, value, -1);
  Bind(name, FromStack(vm_, -1));
}

RootTable::RootTable(HSQUIRRELVM v) {
  if (!v) return;
  StackGuard guard(v);
  // The handle refers to the VM's live root table, not a copy, so slots bound through it become
  // globals.
  sq_pushroottable(v);
  HSQOBJECT h;
  sq_getstackobj(v, -1, &h);
  Assign(v, h, true);
}

Array::Array(HSQUIRRELVM v, SQInteger size) {
  if (!v) return;
  StackGuard guard(v);
  sq_newarray(v, size);
  HSQOBJECT h;
  sq_getstackobj(v, -1, &h);
  Assign(v, h, true);
}

SQInteger Array::Length() const {
  if (!vm_ || !sq_isarray(GetObject())) return 0;
  StackGuard guard(vm_);
  Push(vm_);
  return sq_getsize(vm_, -1);
}

Object Array::GetElement(SQInteger i) const {
  if (!vm_ || !sq_isarray(GetObject())) return Object();
  StackGuard guard(vm_);
  Push(vm_);
  sq_pushinteger(vm_, i);
  // Fails for an index below 0 or from Length() up: with 3 elements, 2 works and 3 gives a null
  // handle.
  if (SQ_FAILED(sq_rawget(vm_, -2))) return Object();
  return FromStack(vm_, -1);
}

void Array::Append(const Object& value) {
  if (!vm_ || !sq_isarray(GetObject())) return;
  StackGuard guard(vm_);
  Push(vm_);
  value.Push(vm_);
  sq_arrayappend(vm_, -2);
}

}  // namespace Sqrat

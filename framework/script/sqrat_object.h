// Script value handles of the binding layer: Sqrat::Object and its table, array and instance forms,
// the layer's default VM and error-handling flag, and the record of open VMs that keeps handles held in
// static storage from releasing into a VM that was closed.
// A handle belongs to the thread that uses its VM; the open-VM record alone is guarded by its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "squirrel.h"

namespace Sqrat {

class Exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

// The VM that operations without an explicit VM use (the script host's VM).
HSQUIRRELVM DefaultVM();
void SetDefaultVM(HSQUIRRELVM v);

// Raise-error argument of every call the layer makes for native code.
bool ErrorHandling();
void SetErrorHandling(bool raise);

// Opens a VM and records it as open. VMs opened elsewhere are recorded on first use by a handle.
HSQUIRRELVM OpenVM(SQInteger initialStackSize);
// Drops the reference of every handle still holding a value of v (they become null handles, class
// data included), records the VM as closed, then closes it. A VM that handles may refer to is closed
// this way, never with sq_close directly.
void CloseVM(HSQUIRRELVM v);
// A number that identifies this opening of v (0 for a null VM); a VM reopened at the same address
// gets a new one.
std::uint32_t VMSerial(HSQUIRRELVM v);
bool IsVMOpen(HSQUIRRELVM v, std::uint32_t serial);

class Object {
 public:
  // A null handle: no VM, null value, release flag set.
  Object();
  Object(const Object& other);
  Object& operator=(const Object& other);
  virtual ~Object();

  // Both take a reference of their own.
  static Object FromHandle(HSQOBJECT object, HSQUIRRELVM v);
  static Object FromStack(HSQUIRRELVM v, SQInteger idx);
  // A copy with a reference of its own: the same as copy construction.
  static Object CopyFrom(const Object& other) { return Object(other); }
  Object Duplicate() const { return CopyFrom(*this); }

  virtual HSQOBJECT& GetObjectRef() { return object_; }
  virtual HSQOBJECT GetObject() const { return object_; }

  bool IsNull() const { return sq_isnull(GetObject()); }
  HSQUIRRELVM GetVM() const { return vm_; }
  void Push(HSQUIRRELVM v) const { sq_pushobject(v, GetObject()); }
  void Push() const { Push(vm_); }

  // The value of a slot of the held table, class or instance; a missing slot gives a null handle.
  Object GetSlot(const char* name) const;
  // The native pointer of the held instance; null for other values. A tag limits it to that class.
  SQUserPointer GetInstanceUp(SQUserPointer typetag = nullptr) const;

  // Drops the reference (when owned and the VM is still open) and becomes a null handle.
  void Release();

 protected:
  // Takes over a value and, when owned, a new reference to it.
  void Assign(HSQUIRRELVM v, HSQOBJECT object, bool owned);

  HSQUIRRELVM vm_ = nullptr;
  HSQOBJECT object_;
  bool release_ = true;
  std::uint32_t serial_ = 0;

 private:
  friend void CloseVM(HSQUIRRELVM v);
  // Owning handles are listed so that closing their VM can drop their references first.
  Object* prevOwner_ = nullptr;
  Object* nextOwner_ = nullptr;
  bool listed_ = false;
};

// Drops the handle's reference; the same as destroying it.
inline void ReleaseScriptObject(Object& object) { object.Release(); }

class TableBase : public Object {
 public:
  TableBase() = default;
  explicit TableBase(const Object& object) : Object(object) {}

  // Binds a native closure of thunk whose one free variable is a copy of size bytes at pointer, as a
  // normal slot (or a static one of a class).
  void BindFunc(const char* name, const void* pointer, std::size_t size, SQFUNCTION thunk, bool isStatic = false);
  // A native closure without free variables.
  void BindNative(const char* name, SQFUNCTION function, SQInteger nparamscheck = 0, const char* typemask = nullptr);
  // this[name] <- object.
  void Bind(const char* name, const Object& object);
  // table[name] = this object by a raw set; true on success.
  bool RawSetValue(const Object& table, const char* name) const;
};

class Table : public TableBase {
 public:
  explicit Table(HSQUIRRELVM v = DefaultVM());
  explicit Table(const Object& object) : TableBase(object) {}
  void SetValue(const char* name, const Object& object) { Bind(name, object); }
  void SetValue(const char* name, SQInteger value);
  void SetValue(const char* name, SQFloat value);
  void SetValue(const char* name, bool value);
  void SetValue(const char* name, const char* value);
};

class RootTable : public TableBase {
 public:
  explicit RootTable(HSQUIRRELVM v = DefaultVM());
};

class Array : public Object {
 public:
  Array() = default;
  explicit Array(const Object& object) : Object(object) {}
  // A new array of size nulls.
  Array(HSQUIRRELVM v, SQInteger size);
  SQInteger Length() const;
  // Element i; a null handle when out of range.
  Object GetElement(SQInteger i) const;
  void Append(const Object& value);
};

class Instance : public Object {
 public:
  Instance() = default;
  explicit Instance(const Object& object) : Object(object) {}
};

// Restores the stack top of v when it goes out of scope.
class StackGuard {
 public:
  explicit StackGuard(HSQUIRRELVM v) : vm_(v), top_(sq_gettop(v)) {}
  ~StackGuard() { sq_settop(vm_, top_); }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  HSQUIRRELVM vm_;
  SQInteger top_;
};

}  // namespace Sqrat

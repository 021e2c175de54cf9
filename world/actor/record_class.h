// Script classes over RecordRef: instances pushed for engine-owned records, allocators for the
// classes whose script constructor makes a record of its own, and the thunks of their variables and
// methods. Every thunk resolves the instance's handle first; an instance whose record is gone, or
// that never had one, shows the call-stack box and touches nothing (a read gives null, a method
// does nothing and returns null). A `this` of another class is a script error. Script thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "world/actor/record_ref.h"

namespace record_class {

template <class R>
SQInteger DeleteRef(SQUserPointer p, SQInteger) {
  delete static_cast<RecordRef<R>*>(p);
  return 1;
}

template <class R>
SQInteger AttachRef(HSQUIRRELVM v, SQInteger idx, RecordRef<R>* ref) {
  sq_setinstanceup(v, idx, ref);
  sq_setreleasehook(v, idx, &DeleteRef<R>);
  return 0;
}

// The record behind slot idx when it is an instance of R's class: null (after the box) when the
// record is gone; wrongClass is set when the value is no instance of the class at all.
template <class R>
R* Resolve(HSQUIRRELVM v, SQInteger idx, bool& wrongClass) {
  SQUserPointer p = nullptr;
  wrongClass = false;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, Sqrat::ClassTag<RecordRef<R>>::Get()))) {
    wrongClass = true;
    return nullptr;
  }
  R* record = p ? static_cast<RecordRef<R>*>(p)->Resolve() : nullptr;
  if (!record) ShowCallStack();
  return record;
}

}  // namespace record_class

// Pushes a new instance of R's script class that refers to the record with that handle (null when
// the class is not bound in v).
template <class R>
void PushRecord(HSQUIRRELVM v, std::uint32_t handle) {
  Sqrat::ClassData& d = Sqrat::ClassStore<RecordRef<R>>::For(v);
  if (!d.initialized) {
    sq_pushnull(v);
    return;
  }
  d.classObject.Push(v);
  if (SQ_FAILED(sq_createinstance(v, -1))) {
    sq_poptop(v);
    sq_pushnull(v);
    return;
  }
  sq_remove(v, -2);
  auto* ref = new RecordRef<R>;
  ref->handle = handle;
  record_class::AttachRef<R>(v, -1, ref);
}

// The same as a held script object (for root globals and table entries).
template <class R>
Sqrat::Object RecordObject(HSQUIRRELVM v, std::uint32_t handle) {
  PushRecord<R>(v, handle);
  Sqrat::Object object = Sqrat::Object::FromStack(v, -1);
  sq_poptop(v);
  return object;
}

// A script constructor that makes a record owned by the instance: R{} with no argument, a copy of
// the argument's record when it is given an instance of the same class.
template <class R>
struct RecordAllocator {
  static constexpr bool kCopyable = false;
  static SQInteger New(HSQUIRRELVM v) {
    SQUserPointer old = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &old, nullptr)))
      return sq_throwerror(v, "constructor called without an instance");
    if (old) return sq_throwerror(v, "the instance is already constructed");
    auto ref = std::make_unique<RecordRef<R>>();
    if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_INSTANCE) {
      bool wrongClass = false;
      R* source = record_class::Resolve<R>(v, 2, wrongClass);
      if (wrongClass) return sq_throwerror(v, "parameter 1: instance of the same class expected");
      ref->owned = std::make_unique<R>(source ? *source : R{});
    } else {
      ref->owned = std::make_unique<R>();
    }
    return record_class::AttachRef<R>(v, 1, ref.release());
  }
};

// A class whose script constructor makes nothing: such instances resolve to no record.
using RecordNoConstructor = Sqrat::NoConstructor;

template <class R>
using RecordClass = Sqrat::Class<RecordRef<R>, RecordAllocator<R>>;
template <class R>
using RecordClassNoConstructor = Sqrat::Class<RecordRef<R>, RecordNoConstructor>;

namespace record_class {

template <class R, class V, V R::*Member>
SQInteger Get(HSQUIRRELVM v) {
  bool wrongClass = false;
  R* self = Resolve<R>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is read from an object that is not of its class");
  if (!self) return 0;
  Sqrat::PushVar<const V&>(v, self->*Member);
  return 1;
}

template <class R, class V, V R::*Member>
SQInteger Set(HSQUIRRELVM v) {
  bool wrongClass = false;
  R* self = Resolve<R>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is set on an object that is not of its class");
  if (!self) return 0;
  Sqrat::Arg<V> arg;
  const char* error = nullptr;
  if (!arg.Read(v, 2, error)) return Sqrat::ThrowArgError(v, 2, error);
  self->*Member = arg.Get();
  return 0;
}

template <class F>
struct Method;

template <class R, class Ret, class... A>
struct Method<Ret (*)(R&, A...)> {
  template <Ret (*Fn)(R&, A...)>
  static SQInteger Call(HSQUIRRELVM v) {
    bool wrongClass = false;
    R* self = Resolve<R>(v, 1, wrongClass);
    if (wrongClass) return sq_throwerror(v, "the method is called on an object that is not of its class");
    if (!self) return 0;
    return Sqrat::Invoke<A...>(
        v, [&](auto&&... a) -> decltype(auto) { return Fn(*self, std::forward<decltype(a)>(a)...); });
  }
};

inline constexpr char kNoData = 0;

template <class M>
struct MemberOf;
template <class R, class V>
struct MemberOf<V R::*> {
  using Record = R;
  using Value = V;
};

}  // namespace record_class

// Binds a variable of the record (read and write) into a RecordRef class.
template <auto Member, class C>
void RecordVar(C& cls, const char* name) {
  using M = record_class::MemberOf<decltype(Member)>;
  using R = typename M::Record;
  using V = typename M::Value;
  Sqrat::ClassData& d = C::Data(cls.GetVM());
  cls.BindAccessor(name, &record_class::kNoData, 1, &record_class::Get<R, V, Member>, d.getTable);
  cls.BindAccessor(name, &record_class::kNoData, 1, &record_class::Set<R, V, Member>, d.setTable);
}

// Binds fn(R&, args...) as a method of a RecordRef class.
template <auto Fn, class C>
void RecordMethod(C& cls, const char* name) {
  cls.BindFunc(name, &record_class::kNoData, 1, &record_class::Method<decltype(Fn)>::template Call<Fn>);
}

// Native classes as script classes (Class, DerivedClass, FlexibleClass), allocator policies, typed
// stack reads and pushes, and the thunks that call native functions, methods and member variables.
// Class data live per VM, dropped when it closes; the flexible scope picks the VM for binding without
// one. Runs on the VM's thread, unlocked. Each class has its own type tag: a foreign `this`, a wrong or
// null instance or a wrongly typed argument is a script error, never a call through a wrong pointer.
// DerivedClass<T, B> needs B as T's first base: instances hold a T* that B's methods read as a B*.
#pragma once

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "framework/script/sqrat_object.h"

namespace Sqrat {

// Its address is the type tag of T's script class.
template <class T>
struct ClassTag {
  static inline char tag = 0;
  static SQUserPointer Get() { return &tag; }
};

using CopyFunc = SQInteger (*)(HSQUIRRELVM v, SQInteger idx, const void* value);

struct ClassData {
  std::uint32_t serial = 0;  // the opening of the VM these data belong to
  Object classObject;
  Object getTable;
  Object setTable;
  CopyFunc copy = nullptr;
  bool initialized = false;
};

template <class T>
struct ClassStore {
  // T's class data in v; data of an earlier, closed opening of v are dropped without touching it.
  static ClassData& For(HSQUIRRELVM v) {
    static std::unordered_map<HSQUIRRELVM, ClassData> byVM;
    ClassData& d = byVM[v];
    if (d.initialized && !IsVMOpen(v, d.serial)) d = ClassData();
    return d;
  }
};

// The VM that flexible classes bind into while a scope is entered (nested scopes stack up).
void EnterFlexibleScope(HSQUIRRELVM v);
void LeaveFlexibleScope();
HSQUIRRELVM FlexibleScopeVM();  // the innermost scope's VM, else DefaultVM()

class FlexibleScope {
 public:
  explicit FlexibleScope(HSQUIRRELVM v) { EnterFlexibleScope(v); }
  ~FlexibleScope() { LeaveFlexibleScope(); }
  FlexibleScope(const FlexibleScope&) = delete;
  FlexibleScope& operator=(const FlexibleScope&) = delete;
};

// The members every script class gets; see sqrat_class.cpp.
SQInteger sqVarGet(HSQUIRRELVM v);
SQInteger sqVarSet(HSQUIRRELVM v);
void CreateScriptClass(HSQUIRRELVM v, ClassData& data, const ClassData* base, SQUserPointer tag, SQFUNCTION constructor,
                       CopyFunc copy);
// Shows the call-stack box (the script host's), for accessors that found no native object.
void ReportMissingNative();

// The script's constructor does nothing: script-made instances hold no native object, and values of
// the class cannot be pushed by copy.
struct NoConstructor {
  static constexpr bool kCopyable = false;
  static SQInteger New(HSQUIRRELVM) { return 0; }
};

// The script's constructor attaches a value-initialised new T that the instance owns; pushed values
// are copies the instance owns.
template <class T>
struct DefaultAllocator {
  static constexpr bool kCopyable = true;

  static SQInteger Delete(SQUserPointer p, SQInteger) {
    delete static_cast<T*>(p);
    return 1;
  }

  static SQInteger Attach(HSQUIRRELVM v, SQInteger idx, T* p) {
    if (!p) return sq_throwerror(v, "out of memory");
    sq_setinstanceup(v, idx, p);
    sq_setreleasehook(v, idx, &Delete);
    return 0;
  }

  static SQInteger New(HSQUIRRELVM v) {
    SQUserPointer old = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &old, nullptr)))
      return sq_throwerror(v, "constructor called without an instance");
    if (old) return sq_throwerror(v, "the instance is already constructed");
    try {
      return Attach(v, 1, new T());
    } catch (const std::bad_alloc&) {
      return sq_throwerror(v, "out of memory");
    } catch (const std::exception& e) {
      return sq_throwerror(v, e.what());
    }
  }

  static SQInteger Copy(HSQUIRRELVM v, SQInteger idx, const void* value) {
    try {
      return Attach(v, idx, new T(*static_cast<const T*>(value)));
    } catch (const std::bad_alloc&) {
      return sq_throwerror(v, "out of memory");
    } catch (const std::exception& e) {
      return sq_throwerror(v, e.what());
    }
  }
};

// The native object of the instance at idx if it is of T's script class (or one derived from it).
template <class T>
T* GetNative(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, ClassTag<T>::Get()))) return nullptr;
  return static_cast<T*>(p);
}

// Pushes a new instance of T's script class holding p (not owned), or holding a copy of *p (owned);
// pushes null when T is not bound in v or cannot be copied.
template <class T>
void PushInstance(HSQUIRRELVM v, const T* p, bool copy) {
  ClassData& d = ClassStore<std::remove_cv_t<T>>::For(v);
  if (!p || !d.initialized || (copy && !d.copy)) {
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
  if (copy) {
    if (SQ_FAILED(d.copy(v, -1, p))) {
      sq_poptop(v);
      sq_pushnull(v);
    }
  } else {
    sq_setinstanceup(v, -1, const_cast<T*>(p));
  }
}

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

// Pushing results.
template <class R>
void PushVar(HSQUIRRELVM v, R&& value) {
  using D = Bare<R>;
  if constexpr (std::is_same_v<D, bool>) {
    sq_pushbool(v, value ? SQTrue : SQFalse);
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    sq_pushinteger(v, static_cast<SQInteger>(value));
  } else if constexpr (std::is_floating_point_v<D>) {
    sq_pushfloat(v, static_cast<SQFloat>(value));
  } else if constexpr (std::is_same_v<D, std::string>) {
    sq_pushstring(v, value.data(), static_cast<SQInteger>(value.size()));
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    if (value)
      sq_pushstring(v, value, -1);
    else
      sq_pushnull(v);
  } else if constexpr (std::is_base_of_v<Object, D>) {
    value.Push(v);
  } else if constexpr (std::is_pointer_v<D>) {
    PushInstance(v, value, false);  // the engine keeps owning what it hands out by pointer
  } else if constexpr (std::is_lvalue_reference_v<R> && !std::is_const_v<std::remove_reference_t<R>>) {
    PushInstance(v, &value, false);
  } else {
    PushInstance(v, &value, true);
  }
}

// Reading arguments. Read() fails, with the reason in error, for a value of the wrong type; text and
// truth values accept any value, as the VM converts them.
template <class A, class Enable = void>
struct Arg {
  // A bound class by value or reference: the instance must hold a native object.
  using U = Bare<A>;
  U* p = nullptr;
  bool Read(HSQUIRRELVM v, SQInteger idx, const char*& error) {
    p = GetNative<U>(v, idx);
    if (!p) error = "instance of the bound class expected";
    return p != nullptr;
  }
  A Get() { return static_cast<A>(*p); }
};

template <class A>
struct Arg<A,
           std::enable_if_t<(std::is_integral_v<Bare<A>> || std::is_enum_v<Bare<A>>)&&!std::is_same_v<Bare<A>, bool>>> {
  Bare<A> value{};
  bool Read(HSQUIRRELVM v, SQInteger idx, const char*& error) {
    SQInteger i;
    if (SQ_FAILED(sq_getinteger(v, idx, &i))) {
      error = "integer expected";
      return false;
    }
    value = static_cast<Bare<A>>(i);
    return true;
  }
  A Get() { return value; }
};

template <class A>
struct Arg<A, std::enable_if_t<std::is_floating_point_v<Bare<A>>>> {
  Bare<A> value{};  // a float& parameter refers to this copy
  bool Read(HSQUIRRELVM v, SQInteger idx, const char*& error) {
    SQFloat f;
    if (SQ_FAILED(sq_getfloat(v, idx, &f))) {
      error = "float expected";
      return false;
    }
    value = static_cast<Bare<A>>(f);
    return true;
  }
  A Get() { return value; }
};

template <class A>
struct Arg<A, std::enable_if_t<std::is_same_v<Bare<A>, bool>>> {
  bool value = false;
  bool Read(HSQUIRRELVM v, SQInteger idx, const char*&) {
    SQBool b = SQFalse;
    sq_tobool(v, idx, &b);
    value = b != SQFalse;
    return true;
  }
  A Get() { return value; }
};

// Text of any value, converted as tostring does; the copy outlives the call.
inline bool ReadText(HSQUIRRELVM v, SQInteger idx, std::string& out, const char*& error) {
  if (idx < 0) idx = sq_gettop(v) + idx + 1;
  sq_tostring(v, idx);
  const SQChar* s = nullptr;
  bool ok = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) && s;
  if (ok) out.assign(s, static_cast<std::size_t>(sq_getsize(v, -1)));
  sq_poptop(v);
  if (!ok) error = "text expected";
  return ok;
}

template <class A>
struct Arg<A, std::enable_if_t<std::is_same_v<Bare<A>, std::string>>> {
  std::string value;
  bool Read(HSQUIRRELVM v, SQInteger idx, const char*& error) { return ReadText(v, idx, value, error); }
  A Get() { return value; }
};

template <class A>
struct Arg<A, std::enable_if_t<std::is_same_v<Bare<A>, const char*>>> {
  std::string value;
  bool Read(HSQUIRRELVM v, SQInteger idx, const char*& error) { return ReadText(v, idx, value, error); }
  A Get() { return value.c_str(); }
};

template <class A>
struct Arg<A, std::enable_if_t<std::is_base_of_v<Object, Bare<A>>>> {
  Bare<A> value;
  bool Read(HSQUIRRELVM v, SQInteger idx, const char*&) {
    value = Bare<A>(Object::FromStack(v, idx));
    return true;
  }
  A Get() { return value; }
};

// A pointer to a bound class: the argument must be an instance of it holding a native object.
template <class A>
struct Arg<A, std::enable_if_t<std::is_pointer_v<Bare<A>> && std::is_class_v<std::remove_pointer_t<Bare<A>>>>> {
  using U = std::remove_cv_t<std::remove_pointer_t<Bare<A>>>;
  U* p = nullptr;
  bool Read(HSQUIRRELVM v, SQInteger idx, const char*& error) {
    p = GetNative<U>(v, idx);
    if (!p) error = "instance of the bound class expected";
    return p != nullptr;
  }
  A Get() { return p; }
};

// One slot read the way the thunks read their arguments; ok is false for a value of the wrong type
// (value then keeps its default: 0, 0.0, false, "").
template <class T>
struct Var {
  Bare<T> value{};
  bool ok = false;
  Var(HSQUIRRELVM v, SQInteger idx) {
    Arg<T> arg;
    const char* error = nullptr;
    ok = arg.Read(v, idx, error);
    if (ok) value = arg.Get();
  }
};

// The free variable of a thunk (the topmost value) copied into out.
template <class P>
bool LoadFreeVariable(HSQUIRRELVM v, P& out) {
  SQUserPointer data = nullptr;
  if (SQ_FAILED(sq_getuserdata(v, sq_gettop(v), &data, nullptr)) || !data) return false;
  std::memcpy(&out, data, sizeof(P));
  return true;
}

SQInteger ThrowArgError(HSQUIRRELVM v, SQInteger idx, const char* error);

template <class... A, std::size_t... I>
bool ReadArgs(HSQUIRRELVM v, std::tuple<Arg<A>...>& args, std::index_sequence<I...>, SQInteger& badIdx,
              const char*& error) {
  (void)v;  // unused when there are no arguments
  bool ok = true;
  // Left to right; stop at the first failure.
  ((ok = ok && (std::get<I>(args).Read(v, static_cast<SQInteger>(I) + 2, error) ||
                (badIdx = static_cast<SQInteger>(I) + 2, false))),
   ...);
  return ok;
}

// Runs body; an exception of engine code becomes a script error instead of unwinding through the VM.
template <class F>
SQInteger Guarded(HSQUIRRELVM v, F&& body) {
  try {
    return body();
  } catch (const Exception& e) {
    return sq_throwerror(v, e.Message().c_str());
  } catch (const std::exception& e) {
    return sq_throwerror(v, e.what());
  }
}

template <class... A, class F>
SQInteger InvokeUnguarded(HSQUIRRELVM v, F&& call) {
  // The script must pass at least the parameters; the thunk's free variable sits above them.
  if (sq_gettop(v) - 2 < static_cast<SQInteger>(sizeof...(A))) return sq_throwerror(v, "wrong number of parameters");
  std::tuple<Arg<A>...> args;
  SQInteger badIdx = 0;
  const char* error = nullptr;
  if (!ReadArgs<A...>(v, args, std::index_sequence_for<A...>{}, badIdx, error)) return ThrowArgError(v, badIdx, error);
  return std::apply(
      [&](auto&... a) -> SQInteger {
        using R = decltype(call(a.Get()...));
        if constexpr (std::is_void_v<R>) {
          call(a.Get()...);
          return 0;
        } else {
          PushVar<R>(v, call(a.Get()...));
          return 1;
        }
      },
      args);
}

// Reads the arguments from slot 2 on, calls, pushes the result.
template <class... A, class F>
SQInteger Invoke(HSQUIRRELVM v, F&& call) {
  return Guarded(v, [&] { return InvokeUnguarded<A...>(v, call); });
}

// Member functions of T (or of a base of T), called on slot 1.
template <class T, class M>
struct MemberThunk;

#define SQRAT_MEMBER_THUNK(CONST)                                                                             \
  template <class T, class C, class R, class... A>                                                            \
  struct MemberThunk<T, R (C::*)(A...) CONST> {                                                               \
    using M = R (C::*)(A...) CONST;                                                                           \
    static SQInteger Call(HSQUIRRELVM v) {                                                                    \
      M method;                                                                                               \
      if (!LoadFreeVariable(v, method)) return sq_throwerror(v, "invalid native function");                   \
      T* self = GetNative<T>(v, 1);                                                                           \
      if (!self) return sq_throwerror(v, "the method is called on an object that is not of its class");       \
      C* obj = self;                                                                                          \
      return Invoke<A...>(                                                                                    \
          v, [&](auto&&... a) -> decltype(auto) { return (obj->*method)(std::forward<decltype(a)>(a)...); }); \
    }                                                                                                         \
  };
SQRAT_MEMBER_THUNK()
SQRAT_MEMBER_THUNK(const)
#undef SQRAT_MEMBER_THUNK

// Free functions (and static members); slot 1 is the environment and is not read.
template <class F>
struct FunctionThunk;

template <class R, class... A>
struct FunctionThunk<R (*)(A...)> {
  using F = R (*)(A...);
  static SQInteger Call(HSQUIRRELVM v) {
    F fn;
    if (!LoadFreeVariable(v, fn) || !fn) return sq_throwerror(v, "invalid native function");
    return Invoke<A...>(v, [&](auto&&... a) -> decltype(auto) { return fn(std::forward<decltype(a)>(a)...); });
  }
};

// Member-variable accessors; the free variable holds the member pointer. Without a native object the
// call-stack box is shown and nothing is accessed: the getter gives null, the setter raises an error.
// The native object of slot 1 for an accessor of T. When slot 1 is an instance of T without one, the
// call-stack box is shown and missingNative is set.
template <class T>
T* AccessorSelf(HSQUIRRELVM v, bool& missingNative) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, ClassTag<T>::Get()))) return nullptr;
  if (!p) {
    missingNative = true;
    ReportMissingNative();
  }
  return static_cast<T*>(p);
}

template <class T, class C, class V>
struct MemberGetThunk {
  static SQInteger Call(HSQUIRRELVM v) {
    V C::*member;
    if (!LoadFreeVariable(v, member)) return sq_throwerror(v, "invalid native accessor");
    bool missingNative = false;
    T* self = AccessorSelf<T>(v, missingNative);
    if (!self)
      return missingNative ? 0 : sq_throwerror(v, "the member is read from an object that is not of its class");
    C* obj = self;
    return Guarded(v, [&] {
      PushVar<const V&>(v, obj->*member);  // a bound value type is pushed as a copy
      return SQInteger(1);
    });
  }
};

template <class T, class C, class V>
struct MemberSetThunk {
  static SQInteger Call(HSQUIRRELVM v) {
    V C::*member;
    if (!LoadFreeVariable(v, member)) return sq_throwerror(v, "invalid native accessor");
    bool missingNative = false;
    T* self = AccessorSelf<T>(v, missingNative);
    if (!self)
      return sq_throwerror(v, missingNative ? "the instance has no native object"
                                            : "the member is set on an object that is not of its class");
    if (sq_gettop(v) < 3) return sq_throwerror(v, "wrong number of parameters");
    Arg<const V&> arg;
    const char* error = nullptr;
    if (!arg.Read(v, 2, error)) return ThrowArgError(v, 2, error);
    C* obj = self;
    return Guarded(v, [&] {
      obj->*member = arg.Get();
      return SQInteger(0);
    });
  }
};

// The thunk names the engine's registrations use.
template <class T>
SQInteger SqSetIntMemberThunk(HSQUIRRELVM v) {
  return MemberSetThunk<T, T, int>::Call(v);
}
template <class T>
SQInteger SqGetIntMemberThunk(HSQUIRRELVM v) {
  return MemberGetThunk<T, T, int>::Call(v);
}
template <class T>
SQInteger SqSetFloatMemberThunk(HSQUIRRELVM v) {
  return MemberSetThunk<T, T, float>::Call(v);
}
template <class T>
SQInteger SqGetFloatMemberThunk(HSQUIRRELVM v) {
  return MemberGetThunk<T, T, float>::Call(v);
}
template <class T>
SQInteger SqSetBoolMemberThunk(HSQUIRRELVM v) {
  return MemberSetThunk<T, T, bool>::Call(v);
}
template <class T>
SQInteger SqGetBoolMemberThunk(HSQUIRRELVM v) {
  return MemberGetThunk<T, T, bool>::Call(v);
}
template <class T>
SQInteger SqCallVoidThunk(HSQUIRRELVM v) {
  return MemberThunk<T, void (T::*)()>::Call(v);
}
template <class T, class U>
SQInteger SqCallInstanceArgThunk(HSQUIRRELVM v) {
  return MemberThunk<T, void (T::*)(U*)>::Call(v);
}

// Binds a free function into a table as a normal slot.
template <class R, class... P>
void BindFunction(TableBase& table, const char* name, R (*fn)(P...)) {
  using F = R (*)(P...);
  table.BindFunc(name, &fn, sizeof(F), &FunctionThunk<F>::Call);
}

template <class T, class A = DefaultAllocator<T>>
class Class : public TableBase {
 public:
  explicit Class(HSQUIRRELVM v = DefaultVM()) { Init(v, nullptr); }

  HSQOBJECT& GetObjectRef() override { return object_; }
  HSQOBJECT GetObject() const override { return object_; }

  static ClassData& Data(HSQUIRRELVM v) { return ClassStore<T>::For(v); }
  static SQUserPointer TypeTag() { return ClassTag<T>::Get(); }

  // A member function of T or of a base of T.
  template <class M>
  Class& Func(const char* name, M method) {
    BindFunc(name, &method, sizeof(M), &MemberThunk<T, M>::Call);
    return *this;
  }

  // A free function, stored as a static member.
  template <class R, class... P>
  Class& StaticFunc(const char* name, R (*fn)(P...)) {
    using F = R (*)(P...);
    BindFunc(name, &fn, sizeof(F), &FunctionThunk<F>::Call, true);
    return *this;
  }

  // A member variable, read and written through "_get" and "_set".
  template <class V, class C>
  Class& Var(const char* name, V C::*member) {
    ClassData& d = Data(vm_);
    BindAccessor(name, &member, sizeof member, &MemberGetThunk<T, C, V>::Call, d.getTable);
    BindAccessor(name, &member, sizeof member, &MemberSetThunk<T, C, V>::Call, d.setTable);
    return *this;
  }

  // Binds an accessor closure with data as its free variable into the get or set table.
  void BindAccessor(const char* name, const void* data, std::size_t size, SQFUNCTION thunk, const Object& table) {
    TableBase(table).BindFunc(name, data, size, thunk);
  }

 protected:
  struct Deferred {};
  explicit Class(Deferred) {}

  static SQInteger Construct(HSQUIRRELVM v) { return A::New(v); }

  void Init(HSQUIRRELVM v, const ClassData* base) {
    if (!v) return;
    ClassData& d = Data(v);
    if (!d.initialized) {
      CopyFunc copy = nullptr;
      if constexpr (A::kCopyable) copy = &A::Copy;
      CreateScriptClass(v, d, base, ClassTag<T>::Get(), &Construct, copy);
    }
    // The class handle does not own the class: its class data do.
    vm_ = v;
    object_ = d.classObject.GetObject();
    release_ = false;
    serial_ = VMSerial(v);
  }
};

template <class T, class B, class A = DefaultAllocator<T>>
class DerivedClass : public Class<T, A> {
  static_assert(std::is_base_of_v<B, T>, "a derived class binds a class derived from its base");

 public:
  explicit DerivedClass(HSQUIRRELVM v = DefaultVM()) : Class<T, A>(typename Class<T, A>::Deferred{}) {
    ClassData& base = ClassStore<B>::For(v);
    if (!base.initialized) throw Exception("the base class is not bound in this VM");
    this->Init(v, &base);
  }
};

template <class T, class A = DefaultAllocator<T>>
class FlexibleClass : public Class<T, A> {
 public:
  explicit FlexibleClass(HSQUIRRELVM v = FlexibleScopeVM()) : Class<T, A>(v) {}
};

}  // namespace Sqrat

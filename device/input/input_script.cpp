// The script classes "Input" (no script constructor; the engine hands out instances that refer to
// its objects) and "DeviceMapping" (constructible, zeroed, copied by value).
#include <cstddef>

#include "device/input/input.h"
#include "framework/script/sqrat_class.h"

namespace {

// Accessors of one field, by member pointer. An instance without a native object (a script that
// called "Input" itself) or of another class raises a script error in both directions.
template <class T, class V>
struct Field {
  // Handed to each accessor as the free variable of its closure; it tells which field of T to
  // reach.
  V T::*member;
};

// One instantiation serves all fields of the same class and value type, with the member pointer
// telling them apart. Stack slot 1 is the instance; returning 1 tells Squirrel that one value was
// pushed.
template <class T, class V>
SQInteger FieldGet(HSQUIRRELVM v) {
  Field<T, V> f;
  if (!Sqrat::LoadFreeVariable(v, f)) return sq_throwerror(v, "invalid native accessor");
  T* self = Sqrat::GetNative<T>(v, 1);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  Sqrat::PushVar<const V&>(v, self->*f.member);
  return 1;
}

// Slot 1 is the instance and slot 2 the new value. The value is converted and checked before the
// write, so a rejected argument leaves the field as it was.
template <class T, class V>
SQInteger FieldSet(HSQUIRRELVM v) {
  Field<T, V> f;
  if (!Sqrat::LoadFreeVariable(v, f)) return sq_throwerror(v, "invalid native accessor");
  T* self = Sqrat::GetNative<T>(v, 1);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  // Squirrel pushes a closure's free variables after the arguments, so a complete call has three
  // entries: instance, value and the Field.
  if (sq_gettop(v) < 3) return sq_throwerror(v, "wrong number of parameters");
  Sqrat::Arg<const V&> arg;
  const char* error = nullptr;
  if (!arg.Read(v, 2, error)) return Sqrat::ThrowArgError(v, 2, error);
  self->*f.member = arg.Get();
  // Zero means that no value is returned to the script.
  return 0;
}

// Binds the same member pointer under one name in both the get and the set table, which makes the
// field readable and writable.
template <class T, class A, class V>
void BindField(Sqrat::Class<T, A>& cls, HSQUIRRELVM v, const char* name, V T::*member) {
  Field<T, V> f{member};
  Sqrat::ClassData& d = Sqrat::Class<T, A>::Data(v);
  cls.BindAccessor(name, &f, sizeof f, &FieldGet<T, V>, d.getTable);
  cls.BindAccessor(name, &f, sizeof f, &FieldSet<T, V>, d.setTable);
}

// The twelve button codes of a mapping live in one array; each script name reaches one element.
struct ButtonField {
  // Must be within 0..11, as the accessors index the array without a check; RegisterScriptClass
  // passes 0..9 and 11.
  int index;
};

// Works as FieldGet does, but a member pointer cannot name a single array element, hence the
// index.
SQInteger ButtonGet(HSQUIRRELVM v) {
  ButtonField f;
  if (!Sqrat::LoadFreeVariable(v, f)) return sq_throwerror(v, "invalid native accessor");
  DEVICEMAP* self = Sqrat::GetNative<DEVICEMAP>(v, 1);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  sq_pushinteger(v, self->b[f.index]);
  return 1;
}

// The counterpart of FieldSet for one array element, with the same stack layout and the same check
// before the write.
SQInteger ButtonSet(HSQUIRRELVM v) {
  ButtonField f;
  if (!Sqrat::LoadFreeVariable(v, f)) return sq_throwerror(v, "invalid native accessor");
  DEVICEMAP* self = Sqrat::GetNative<DEVICEMAP>(v, 1);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  if (sq_gettop(v) < 3) return sq_throwerror(v, "wrong number of parameters");
  Sqrat::Arg<int> arg;
  const char* error = nullptr;
  if (!arg.Read(v, 2, error)) return Sqrat::ThrowArgError(v, 2, error);
  self->b[f.index] = arg.Get();
  return 0;
}

// The allocation policy given to Sqrat::Class. Constructed and copied instances both end up with
// ReleaseMapping as their hook, so each owns its mapping.
struct DeviceMappingAllocator {
  static constexpr bool kCopyable = true;
  static SQInteger New(HSQUIRRELVM v) { return DeviceMappingAlloc(v); }
  static SQInteger Copy(HSQUIRRELVM v, SQInteger idx, const void* value) { return DeviceMappingCopy(v, idx, value); }
};

// Runs when the VM frees the instance, and matches the plain new in DeviceMappingAlloc and
// DeviceMappingCopy.
SQInteger ReleaseMapping(SQUserPointer p, SQInteger) {
  delete static_cast<DEVICEMAP*>(p);
  return 1;
}

}  // namespace

// The script constructor. It works on the instance in slot 1, which must not have a native object
// yet.
SQInteger DeviceMappingAlloc(HSQUIRRELVM v) {
  SQUserPointer old = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &old, nullptr)))
    return sq_throwerror(v, "constructor called without an instance");
  // A script can call the constructor again by hand; replacing the pointer would leak the first
  // mapping.
  if (old) return sq_throwerror(v, "the instance is already constructed");
  // All fields start at 0, which is not "unassigned": until a script sets them, the mapping means
  // controller 0 with code 0 for every control. Unassigned needs a negative code.
  sq_setinstanceup(v, 1, new DEVICEMAP{});
  sq_setreleasehook(v, 1, &ReleaseMapping);
  return 0;
}

// The instance gets its own mapping, so later script changes to it do not reach the source. A
// pointer already set on the instance would be overwritten without being freed.
SQInteger DeviceMappingCopy(HSQUIRRELVM v, SQInteger idx, const void* mapping) {
  sq_setinstanceup(v, idx, new DEVICEMAP(*static_cast<const DEVICEMAP*>(mapping)));
  sq_setreleasehook(v, idx, &ReleaseMapping);
  return 0;
}

// Fills the accessor tables of both classes first and binds the class names in the root table
// last.
void Input::RegisterScriptClass(HSQUIRRELVM v) {
  Sqrat::Class<DEVICEMAP, DeviceMappingAllocator> mapping(v);
  BindField(mapping, v, "device", &DEVICEMAP::device);
  BindField(mapping, v, "up", &DEVICEMAP::up);
  BindField(mapping, v, "down", &DEVICEMAP::down);
  BindField(mapping, v, "left", &DEVICEMAP::left);
  BindField(mapping, v, "right", &DEVICEMAP::right);
  BindField(mapping, v, "analog_x", &DEVICEMAP::analog_x);
  BindField(mapping, v, "analog_y", &DEVICEMAP::analog_y);
  BindField(mapping, v, "rotate_x", &DEVICEMAP::rotate_x);
  BindField(mapping, v, "rotate_y", &DEVICEMAP::rotate_y);
  Sqrat::ClassData& md = Sqrat::Class<DEVICEMAP, DeviceMappingAllocator>::Data(v);
  static const char* const kButtons[] = {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9"};
  // Ten of the twelve elements get a name of the form b0..b9; element 10 has none, and element 11
  // is reached through the aliases below.
  for (int i = 0; i < 10; ++i) {
    ButtonField f{i};
    mapping.BindAccessor(kButtons[i], &f, sizeof f, &ButtonGet, md.getTable);
    mapping.BindAccessor(kButtons[i], &f, sizeof f, &ButtonSet, md.setTable);
  }
  // Three names for the same storage, the last button code: nothing reads them as more.
  for (const char* alias : {"axis_digital", "axis_analog", "rotate"}) {
    ButtonField f{11};
    mapping.BindAccessor(alias, &f, sizeof f, &ButtonGet, md.getTable);
    mapping.BindAccessor(alias, &f, sizeof f, &ButtonSet, md.setTable);
  }

  // No script constructor: usable instances come from RegisterInputGlobal and PushInputInstance,
  // which wrap an existing Input.
  Sqrat::Class<Input, Sqrat::NoConstructor> input(v);
  input.Func("SetDeviceAssign", &Input::SetDeviceAssign);
  BindField(input, v, "ax", &Input::ax);
  BindField(input, v, "ay", &Input::ay);
  BindField(input, v, "direction", &Input::direction);
  BindField(input, v, "power", &Input::power);
  BindField(input, v, "x", &Input::x);
  BindField(input, v, "y", &Input::y);
  BindField(input, v, "dx", &Input::dx);
  BindField(input, v, "dy", &Input::dy);
  BindField(input, v, "rx", &Input::rx);
  BindField(input, v, "ry", &Input::ry);
  BindField(input, v, "rotateRatioMouse", &Input::rotateRatioMouse);
  BindField(input, v, "rotateRatio", &Input::rotateRatio);
  BindField(input, v, "rotatePowerMax", &Input::rotatePowerMax);
  // The members share the type int, so their pointers fit one array. It must keep the order of the
  // names below, as the loop pairs them by index.
  int Input::*const counters[] = {&Input::k1, &Input::k2, &Input::k3, &Input::k4, &Input::k5,
                                  &Input::k6, &Input::k7, &Input::k8, &Input::k9};
  static const char* const kCounterNames[] = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"};
  for (int i = 0; i < 9; ++i) BindField(input, v, kCounterNames[i], counters[i]);
  BindField(input, v, "space", &Input::space);
  BindField(input, v, "ctrl", &Input::ctrl);
  BindField(input, v, "shift", &Input::shift);
  BindField(input, v, "z", &Input::z);
  BindField(input, v, "kw", &Input::kw);
  int Input::*const spares[] = {&Input::s0, &Input::s1, &Input::s2, &Input::s3, &Input::s4,
                                &Input::s5, &Input::s6, &Input::s7, &Input::s8, &Input::s9};
  static const char* const kSpareNames[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
  for (int i = 0; i < 10; ++i) BindField(input, v, kSpareNames[i], spares[i]);

  Sqrat::RootTable root(v);
  root.Bind("DeviceMapping", mapping);
  root.Bind("Input", input);
}

// Assigns the root slot "input", creating it if needed. The stack holds table, key and instance;
// sq_newslot pops the last two and sq_poptop the table, so the stack ends as it began.
void RegisterInputGlobal(const Sqrat::Object& rootTable, Input* input) {
  HSQUIRRELVM v = rootTable.GetVM();
  rootTable.Push(v);
  sq_pushstring(v, "input", -1);
  Sqrat::PushInstance(v, input, false);
  sq_newslot(v, -3, SQFalse);
  sq_poptop(v);
}

Sqrat::Object PushInputInstance(HSQUIRRELVM v, Input* input) {
  Sqrat::PushInstance(v, input, false);
  // The handle is taken while the instance is still on the stack; after the pop, the slot no
  // longer refers to it.
  Sqrat::Object held = Sqrat::Object::FromStack(v, -1);
  sq_poptop(v);
  return held;
}

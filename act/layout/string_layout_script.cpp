// The script class "CStringLayout": the methods that drive a text layout from its layer's script,
// the plain variables, the accessor variables that clamp what they store, and the read-only state.
#include <algorithm>
#include <limits>

#include "act/doc/act_layer.h"
#include "act/doc/act_resource.h"
#include "act/layout/string_layout.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"

namespace {

using L = CStringLayout;

// Thrown as a script error by each wrapper that works on a layout, when Self yields null.
constexpr const char* kNoNative = "the instance has no native object";

// Stack index 1 holds the script's "this" in a native call, so the script's own arguments begin at
// index 2.
L* Self(HSQUIRRELVM v) { return Sqrat::GetNative<L>(v, 1); }

// An integer argument (a float is truncated), saturated to 32 bits; false for other types.
bool IntArg(HSQUIRRELVM v, SQInteger idx, std::int32_t& out) {
  SQInteger i = 0;
  SQFloat f = 0;
  if (SQ_SUCCEEDED(sq_getinteger(v, idx, &i))) {
  } else if (SQ_SUCCEEDED(sq_getfloat(v, idx, &f))) {
    // Widened to double because a 32-bit float cannot hold 2147483647 exactly; the upper bound
    // would round up to 2147483648 and overflow the 32-bit range.
    const double d = f;
    // Only NaN differs from itself. std::clamp would hand it back unchanged, and converting it to
    // an integer is undefined.
    if (!(d == d)) return false;
    // Clamping comes before the cast, as casting an out-of-range double is undefined too. On this
    // path 3e9 gives 2147483647 and -2.7 gives -2.
    i = static_cast<SQInteger>(std::clamp<double>(d, -2147483648.0, 2147483647.0));
  } else {
    return false;
  }
  // Where SQInteger has 64 bits, a bare cast would keep the low half only and turn 4294967296 into
  // 0; clamped first, it becomes 2147483647.
  out = static_cast<std::int32_t>(
      std::clamp<SQInteger>(i, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  return true;
}

// The returned 1 tells Squirrel that the value on top of the stack is the call's result; the
// setters return 0 for no result.
SQInteger PushBool(HSQUIRRELVM v, bool b) {
  sq_pushbool(v, b ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqPushBack(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  // The count includes "this", so below 2 means that no text was passed. That answers false
  // instead of raising a script error.
  if (sq_gettop(v) < 2) return PushBool(v, false);
  return PushBool(v, self->PushBack(ScriptStringArgument(v, 2)));
}

SQInteger SqClear(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  return PushBool(v, self->Clear());
}

// Squirrel takes a plain function pointer, so the method is a template argument and each
// instantiation is a function of its own. A missing or non-numeric count answers false, whereas
// IntSet raises an error for a bad value.
template <bool (L::*Pop)(std::int32_t)>
SQInteger SqPop(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  std::int32_t count = 0;
  if (sq_gettop(v) < 2 || !IntArg(v, 2, count)) return PushBool(v, false);
  return PushBool(v, (self->*Pop)(count));
}

// The measured function is static, so "this" is not examined and no layout is needed. No argument
// counts as 0 bytes.
SQInteger SqGetCharacterBytes(HSQUIRRELVM v) {
  if (sq_gettop(v) < 2) {
    sq_pushinteger(v, 0);
    return 1;
  }
  const std::string text = ScriptStringArgument(v, 2);
  sq_pushinteger(v, L::GetCharacterBytes(text.c_str()));
  return 1;
}

SQInteger SqReplicateText(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  // A missing argument leaves other null, and the && below then answers false without calling
  // ReplicateText.
  L* other = sq_gettop(v) >= 2 ? Sqrat::GetNative<L>(v, 2) : nullptr;
  return PushBool(v, other && self->ReplicateText(other));
}

SQInteger SqRebuild(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  return PushBool(v, self->Rebuild());
}

template <std::int32_t (L::*Get)() const>
SQInteger IntGet(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  sq_pushinteger(v, (self->*Get)());
  return 1;
}

// The value is saturated to 32 bits here; any narrower range is the business of the setter passed
// in. A value IntArg refuses raises an error and leaves the field as it was.
template <void (L::*Set)(std::int32_t)>
SQInteger IntSet(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  std::int32_t value = 0;
  if (!IntArg(v, 2, value)) return sq_throwerror(v, "integer expected");
  (self->*Set)(value);
  return 0;
}

template <std::string (L::*Get)() const>
SQInteger StringGet(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  // The getter returns a copy, so the layout's string may change while this one is pushed. Passing
  // the size keeps text with embedded zero bytes whole.
  const std::string text = (self->*Get)();
  sq_pushstring(v, text.c_str(), static_cast<SQInteger>(text.size()));
  return 1;
}

template <void (L::*Set)(const std::string&)>
SQInteger StringSet(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  (self->*Set)(ScriptStringArgument(v, 2));
  return 0;
}

SQInteger AddEdgeGet(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  return PushBool(v, self->GetAddEdge());
}

SQInteger AddEdgeSet(HSQUIRRELVM v) {
  L* self = Self(v);
  if (!self) return sq_throwerror(v, kNoNative);
  SQBool b = SQFalse;
  // Takes Squirrel's truth value and not just a bool: null, false, 0 and 0.0 switch the edge off,
  // anything else switches it on.
  sq_tobool(v, 2, &b);
  self->SetAddEdge(b != SQFalse);
  return 0;
}

// Puts a new, non-owning script instance of the layout into target[slot].
bool PutInstance(L* layout, const Sqrat::Object& target, const char* slot, bool raw) {
  HSQUIRRELVM v = target.GetVM();
  if (!v || target.IsNull()) return false;
  // The target is never popped by hand, nor are the slot name and the instance on the early
  // return, so restoring the stack is left to this guard.
  Sqrat::StackGuard guard(v);
  target.Push(v);
  sq_pushstring(v, slot, -1);
  Sqrat::PushInstance<L>(v, layout, false);
  if (sq_gettype(v, -1) == OT_NULL) return false;
  // The stack now holds target, slot name and instance, which puts the target at -3. A class
  // instance cannot gain slots through sq_newslot, so it needs the raw set, which also bypasses
  // its metamethods; a table gets the slot created if it is absent.
  return SQ_SUCCEEDED(raw ? sq_rawset(v, -3) : sq_newslot(v, -3, SQFalse));
}

}  // namespace

HRESULT CStringLayout::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(vm);
  Sqrat::FlexibleClass<L, Sqrat::NoConstructor> cls(vm);
  Sqrat::ClassData& data = Sqrat::ClassStore<L>::For(vm);
  using P = CStringLayoutProperty;
  // These bind straight to the fields of the property base: a script write lands there unchecked
  // and without the lock. A variable that needs clamping or locking belongs among the accessors
  // below.
  cls.Var("alpha", &P::alpha)
      .Var("blend", &P::blend)
      .Var("alignment", &P::alignment)
      .Var("scaleX", &P::scaleX)
      .Var("scaleY", &P::scaleY)
      .Var("wordBreakWidth", &P::wordBreakWidth)
      .Var("useShadow", &P::useShadow)
      .Var("shadowOffsetX", &P::shadowOffsetX)
      .Var("shadowOffsetY", &P::shadowOffsetY)
      .Var("plotCharPerFrame", &P::plotCharPerFrame)
      .Var("plotSliceTime", &P::plotSliceTime)
      .Var("edgeLevel", &P::edgeLevel);
  // BindAccessor wants a data pointer and a size, but the accessors carry their target in template
  // arguments and read no such data, so a dummy int fills the place.
  int unused = 0;
  // Enters the getter and, if there is one, the setter under the same name in the class's two
  // accessor tables. A null setter leaves the name out of the set table, which makes the variable
  // read-only.
  const auto both = [&](const char* name, SQFUNCTION get, SQFUNCTION set) {
    cls.BindAccessor(name, &unused, sizeof unused, get, data.getTable);
    if (set) cls.BindAccessor(name, &unused, sizeof unused, set, data.setTable);
  };
  both("stText", &StringGet<&L::GetText>, &StringSet<&L::SetText>);
  both("stBackQueue", &StringGet<&L::GetBackQueue>, &StringSet<&L::SetBackQueue>);
  both("stFontFaceName", &StringGet<&L::GetFontFaceName>, &StringSet<&L::SetFontFaceName>);
  both("fontHeight", &IntGet<&L::GetFontHeight>, &IntSet<&L::SetFontHeight>);
  both("fontWeight", &IntGet<&L::GetFontWeight>, &IntSet<&L::SetFontWeight>);
  both("colorR", &IntGet<&L::GetColorR>, &IntSet<&L::SetColorR>);
  both("colorG", &IntGet<&L::GetColorG>, &IntSet<&L::SetColorG>);
  both("colorB", &IntGet<&L::GetColorB>, &IntSet<&L::SetColorB>);
  both("colorR2", &IntGet<&L::GetColorR2>, &IntSet<&L::SetColorR2>);
  both("colorG2", &IntGet<&L::GetColorG2>, &IntSet<&L::SetColorG2>);
  both("colorB2", &IntGet<&L::GetColorB2>, &IntSet<&L::SetColorB2>);
  both("charactorSpace", &IntGet<&L::GetCharactorSpace>, &IntSet<&L::SetCharactorSpace>);
  // The setter turns a negative value into 0, so assigning -5 stores 0; charactorSpace above keeps
  // negative values as given.
  both("lineSpace", &IntGet<&L::GetLineSpace>, &IntSet<&L::SetLineSpace>);
  both("addEdge", &AddEdgeGet, &AddEdgeSet);
  both("baseR", &IntGet<&L::GetBaseR>, &IntSet<&L::SetBaseR>);
  both("baseG", &IntGet<&L::GetBaseG>, &IntSet<&L::SetBaseG>);
  both("baseB", &IntGet<&L::GetBaseB>, &IntSet<&L::SetBaseB>);
  // From here to textAreaHeight the variables report layout state and have no setter.
  both("cursorX", &IntGet<&L::GetCursorX>, nullptr);
  both("cursorY", &IntGet<&L::GetCursorY>, nullptr);
  both("queueCount", &IntGet<&L::GetQueueCount>, nullptr);
  both("textAreaWidth", &IntGet<&L::GetTextAreaWidth>, nullptr);
  both("textAreaHeight", &IntGet<&L::GetTextAreaHeight>, nullptr);
  cls.BindNative("PushBack", &SqPushBack);
  cls.BindNative("Clear", &SqClear);
  cls.BindNative("PopFront", &SqPop<&L::PopFront>);
  cls.BindNative("PopBack", &SqPop<&L::PopBack>);
  cls.BindNative("GetCharacterBytes", &SqGetCharacterBytes);
  cls.BindNative("ReplicateText", &SqReplicateText);
  cls.BindNative("Rebuild", &SqRebuild);
  // This root-table name is what BindScript looks for, so later layouts in the same VM skip the
  // registration.
  Sqrat::RootTable(vm).Bind("CStringLayout", cls);
  return S_OK;
}

// Makes the layout reachable from script as "layout", both on the layer's instance and in its
// script table, registering the class on first need. A null target means the layer this layout is
// attached to; a layer without a script instance fails with E_FAIL.
HRESULT CStringLayout::BindScript(CActLayer* target) {
  if (!target) target = layer;
  if (!target || target->scriptInstance.IsNull()) return E_FAIL;
  HSQUIRRELVM v = target->scriptInstance.GetVM();
  if (!v) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "CStringLayout") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  PutInstance(this, target->scriptInstance, "layout", true);
  const Sqrat::Object table = target->GetScriptTable();
  if (!table.IsNull()) PutInstance(this, table, "layout", false);
  // The aliases point into this layout's own fields, so they hold only as long as it lives. A
  // write through the colour pointers goes directly to the field and does not pass through
  // SetColorR, SetColorG or SetColorB.
  target->floatAlias[AliasPtr::kAlpha] = &alpha;
  target->intAlias[AliasPtr::kBlend] = &blend;
  target->intAlias[AliasPtr::kColorR] = &colorR;
  target->intAlias[AliasPtr::kColorG] = &colorG;
  target->intAlias[AliasPtr::kColorB] = &colorB;
  return S_OK;
}

// The script class "ActingPlayer": the stage, the frame clock, the queuing of blits and lines, the
// staged copy's layers and resources, snapshots, file search, pixel shaders, sleeping and suspension.
// Instance arguments are read by class: anything else (or an instance whose object is gone) is null.
#include <algorithm>
#include <ctime>

#include "act/doc/act_render_target.h"
#include "act/doc/act_resource.h"
#include "act/layout/sprite_layout.h"
#include "act/player/act_player.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "platform/win32.h"

namespace {

// Slot 1 of a native call's stack holds the script's "this", so script argument n sits in slot n +
// 1 throughout these functions. The result can be null, and callers test it before use.
CActPlayer* Self(HSQUIRRELVM v) { return Sqrat::GetNative<CActPlayer>(v, 1); }

// NaN fails both comparisons and comes out as 0, so the result is within 0..1 for any input.
float Clamp01(float a) { return a >= 1.0f ? 1.0f : a > 0.0f ? a : 0.0f; }

// A fraction is cut toward zero, so 2.7 reads as 2 and -2.7 as -2. A value that neither call
// accepts reads as 0 instead of raising a script error.
SQInteger Int(HSQUIRRELVM v, SQInteger idx) {
  SQInteger i = 0;
  SQFloat f = 0;
  if (SQ_SUCCEEDED(sq_getinteger(v, idx, &i))) return i;
  if (SQ_SUCCEEDED(sq_getfloat(v, idx, &f))) return static_cast<SQInteger>(f);
  return 0;
}
// The float read comes first so that a fraction survives; an integer argument is converted.
SQFloat Float(HSQUIRRELVM v, SQInteger idx) {
  SQFloat f = 0;
  SQInteger i = 0;
  if (SQ_SUCCEEDED(sq_getfloat(v, idx, &f))) return f;
  if (SQ_SUCCEEDED(sq_getinteger(v, idx, &i))) return static_cast<SQFloat>(i);
  return 0;
}
// Saturates instead of wrapping. With a 64-bit SQInteger, 4294967297 becomes 2147483647, where a
// plain cast would give 1 and could pass for a valid index or id.
std::int32_t I32(SQInteger i) { return static_cast<std::int32_t>(std::clamp<SQInteger>(i, INT32_MIN, INT32_MAX)); }

// The image the blit reads from: an image resource or a render target; anything else queues nothing.
CActResource2D* Image(HSQUIRRELVM v, SQInteger idx) { return dynamic_cast<CActResource2D*>(GetScriptResource(v, idx)); }

// Fills what the three blit calls have in common: the destination in slots 2 and 3 and the source
// corner in slots 7 and 8. Sizes, blend and alpha keep their defaults (alpha 0, sizes 0), so the
// caller has to set them before queuing. image must not be null.
BlitCommand Blit(HSQUIRRELVM v, CActResource2D* image, const CActPlayer& player) {
  BlitCommand c;
  c.kind = BlitCommand::kBlit;
  // Blit positions go through Int, so a destination of 10.7 lands on 10; DrawLine keeps its
  // fractions.
  c.x = static_cast<float>(Int(v, 2));
  c.y = static_cast<float>(Int(v, 3));
  c.srcX = I32(Int(v, 7));
  c.srcY = I32(Int(v, 8));
  c.texture = image->texture;
  c.resource = image->SelfHandle();
  // The order is copied at queuing time, so a later SetBltOrder affects only commands queued after
  // it.
  c.order = player.bltOrder;
  return c;
}

// BitBlt(dstX, dstY, width, height, resource, srcX, srcY, blend, alpha) -> 0
SQInteger SqBitBlt(HSQUIRRELVM v) {
  CActPlayer* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  if (CActResource2D* image = Image(v, 6)) {
    BlitCommand c = Blit(v, image, *self);
    // One pair of arguments gives both sizes, so this blit does not scale; StretchBlt takes the
    // two sizes separately.
    c.srcWidth = c.dstWidth = I32(Int(v, 4));
    c.srcHeight = c.dstHeight = I32(Int(v, 5));
    // Blend and alpha come from the call itself; the values stored by SetBlend play no part here.
    c.blend = I32(Int(v, 9));
    c.alpha = Clamp01(static_cast<float>(Float(v, 10)));
    self->QueueCommand(std::move(c));
  }
  // The script gets 0 whether or not a command was queued, so it cannot detect a wrong resource
  // argument from the result.
  sq_pushinteger(v, 0);
  return 1;
}

// StretchBlt(dstX, dstY, dstWidth, dstHeight, resource, srcX, srcY, srcWidth, srcHeight) -> 0
SQInteger SqStretchBlt(HSQUIRRELVM v) {
  CActPlayer* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  if (CActResource2D* image = Image(v, 6)) {
    BlitCommand c = Blit(v, image, *self);
    c.dstWidth = I32(Int(v, 4));
    c.dstHeight = I32(Int(v, 5));
    c.srcWidth = I32(Int(v, 9));
    c.srcHeight = I32(Int(v, 10));
    c.blend = self->blendMode;
    // SetBlend stores its value unclamped, so the clamp to 0..1 has to happen here, when the value
    // enters a command.
    c.alpha = Clamp01(self->blendValue);
    self->QueueCommand(std::move(c));
  }
  sq_pushinteger(v, 0);
  return 1;
}

// DrawLine(x1, y1, x2, y2, colour)
SQInteger SqDrawLine(HSQUIRRELVM v) {
  CActPlayer* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  BlitCommand c;
  c.kind = BlitCommand::kLine;
  c.blend = self->blendMode;
  c.x = static_cast<float>(Float(v, 2));
  c.y = static_cast<float>(Float(v, 3));
  c.endX = static_cast<float>(Float(v, 4));
  c.endY = static_cast<float>(Float(v, 5));
  // The colour is cast, not passed through I32, because the cast keeps the low 32 bits. Opaque red
  // 0xFFFF0000 is 4294901760 in a 64-bit SQInteger; I32 would saturate it to 0x7FFFFFFF. The same
  // colour given as a negative 32-bit number also keeps its bits.
  c.color = static_cast<D3DCOLOR>(Int(v, 6));
  c.pixelShader = 0;
  c.order = self->bltOrder;
  self->QueueCommand(std::move(c));
  return 0;
}

// Sets state for later calls: StretchBlt uses both values, DrawLine only the mode and BitBltPS
// only the value. Neither is checked here.
SQInteger SqSetBlend(HSQUIRRELVM v) {
  CActPlayer* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  self->blendMode = I32(Int(v, 2));
  self->blendValue = static_cast<float>(Float(v, 3));
  return 0;
}

// Returns the previous order so that a script can restore it. On a new player SetBltOrder(-1)
// returns 0 and puts later commands under the layers; SetBltOrder(0) then puts them over the
// layers again.
SQInteger SqSetBltOrder(HSQUIRRELVM v) {
  CActPlayer* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  const std::int32_t previous = self->bltOrder;
  self->bltOrder = I32(Int(v, 2));
  sq_pushinteger(v, previous);
  return 1;
}

// The HRESULT-valued operations give the script the plain integer (E_FAIL reads as -2147467259).
template <HRESULT (CActPlayer::*F)(std::int32_t)>
SQInteger SqIntCall(HSQUIRRELVM v) {
  CActPlayer* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  // The method is a template argument, so each instantiation is a plain function that can be bound
  // as a native closure. The script's number is saturated to 32 bits before the call.
  sq_pushinteger(v, static_cast<SQInteger>((self->*F)(I32(Int(v, 2)))));
  return 1;
}
template <HRESULT (CActPlayer::*F)()>
SQInteger SqCall(HSQUIRRELVM v) {
  CActPlayer* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  sq_pushinteger(v, static_cast<SQInteger>((self->*F)()));
  return 1;
}
template <std::int32_t (CActPlayer::*F)() const>
SQInteger SqGet(HSQUIRRELVM v) {
  CActPlayer* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  sq_pushinteger(v, (self->*F)());
  return 1;
}

// The staged copy's settings: null while not staging, and writes are then ignored.
enum VariableType { kInt, kFloat, kBool, kString };
// Indexed by ActVariable, in the enum's order. The entry decides which type the untyped pointer in
// actVariables is cast to, so a wrong or shifted entry would access the field as another type. A
// forgotten last entry would compile and count as kInt. Index 4 (kOffsetX), for example, has to be
// kFloat.
constexpr VariableType kVariableTypes[CActPlayer::kActVariableCount] = {kInt,  kInt, kInt, kInt, kFloat,  kFloat,
                                                                        kBool, kInt, kInt, kInt, kString, kInt};
// Same order as ActVariable and kVariableTypes; a new variable needs its entry at the same index
// in each of them.
constexpr const char* kVariableNames[CActPlayer::kActVariableCount] = {
    "marginLeft", "marginRight",  "marginTop",   "marginBottom", "offsetX", "offsetY",
    "visible",    "resolutionMs", "screenWidth", "screenHeight", "stName",  "templateLayerID"};

// One getter serves all the names: the index stored with the closure at registration picks both
// the pointer and its type.
SQInteger SqGetVariable(HSQUIRRELVM v) {
  int index = 0;
  CActPlayer* self = Self(v);
  if (!Sqrat::LoadFreeVariable(v, index) || !self) return sq_throwerror(v, "not an ActingPlayer");
  void* p = self->actVariables[index];
  if (!p) {
    sq_pushnull(v);
    return 1;
  }
  switch (kVariableTypes[index]) {
    case kInt: sq_pushinteger(v, *static_cast<std::int32_t*>(p)); break;
    case kFloat: sq_pushfloat(v, *static_cast<float*>(p)); break;
    case kBool: sq_pushbool(v, *static_cast<bool*>(p)); break;
    case kString: {
      const std::string& text = *static_cast<std::string*>(p);
      // Passing the length keeps text after an embedded NUL, which a length of -1 would cut off.
      sq_pushstring(v, text.c_str(), static_cast<SQInteger>(text.size()));
      break;
    }
  }
  return 1;
}

// The pointer test precedes the conversion, so while the pointer is null even a value of the wrong
// type is ignored without an error. Integers saturate to 32 bits.
SQInteger SqSetVariable(HSQUIRRELVM v) {
  int index = 0;
  CActPlayer* self = Self(v);
  if (!Sqrat::LoadFreeVariable(v, index) || !self) return sq_throwerror(v, "not an ActingPlayer");
  void* p = self->actVariables[index];
  if (!p) return 0;
  switch (kVariableTypes[index]) {
    case kInt: *static_cast<std::int32_t*>(p) = I32(Int(v, 2)); break;
    case kFloat: *static_cast<float*>(p) = static_cast<float>(Float(v, 2)); break;
    case kBool: {
      SQBool b = SQFalse;
      // Strict, unlike Truth: assigning 1 to "visible" raises an error, and the field keeps its
      // value.
      if (SQ_FAILED(sq_getbool(v, 2, &b))) return sq_throwerror(v, "bool expected");
      *static_cast<bool*>(p) = b != SQFalse;
      break;
    }
    case kString: *static_cast<std::string*>(p) = ScriptStringArgument(v, 2); break;
  }
  return 0;
}

// ---- Layers, resources and snapshots ------------------------------------------------------------

bool Truth(HSQUIRRELVM v, SQInteger idx) {
  // Follows Squirrel's own truth rules: null, false, 0 and 0.0 are false, other values true. A
  // script may therefore pass 1 for "front".
  SQBool b = SQFalse;
  sq_tobool(v, idx, &b);
  return b != SQFalse;
}

// An instance of the class named in the root table that wraps no object (a failed creation), or
// null when the class is not there.
void PushEmptyInstance(HSQUIRRELVM v, const char* className) {
  // The failure path can be reached with different numbers of values pushed, so it goes back to
  // this remembered height instead of counting pops.
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, className, -1);
  if (SQ_FAILED(sq_rawget(v, -2)) || sq_gettype(v, -1) != OT_CLASS || SQ_FAILED(sq_createinstance(v, -1))) {
    sq_settop(v, top);
    sq_pushnull(v);
    return;
  }
  // root, class, instance: keep the instance only.
  sq_remove(v, -2);
  // The first removal took the class out, which leaves the root table directly below the instance;
  // the same index now removes that.
  sq_remove(v, -2);
}

// Registers the layer class on first use. A failed creation reaches the script as an instance
// without an object, and passing that instance back later reads as null in LayerArgument.
SQInteger PushLayer(HSQUIRRELVM v, CActLayer* layer) {
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "CActLayer")) CActLayer::RegisterScriptClass(v);
  if (!layer) {
    PushEmptyInstance(v, "CActLayer");
    return 1;
  }
  Sqrat::PushInstance<CActLayer>(v, layer, false);
  layer->RememberInstance(v);
  return 1;
}

// className has to be the name under which T registers itself, since it serves both the
// registration test and the empty instance.
template <class T>
SQInteger PushResource(HSQUIRRELVM v, T* resource, const char* className) {
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, className)) {
    // The class registers itself through any object of it.
    auto* any = new (std::nothrow) T();
    // If this allocation fails, the class stays unregistered, and a null resource then reaches the
    // script as null instead of an empty instance.
    if (any) {
      any->RegisterScriptClass(v);
      CActResource::ResetSelfHandle(any);
    }
  }
  if (!resource) {
    PushEmptyInstance(v, className);
    return 1;
  }
  Sqrat::PushInstance<T>(v, resource, false);
  // Works on the top of the stack, so nothing may be pushed between PushInstance and this call.
  resource->Instances().AddTop(v);
  return 1;
}

// Null for an argument that is no layer. The callers hand it on unchecked, so GetLayerOrder,
// DeleteLayer and CreateLayerSnap can receive null.
CActLayer* LayerArgument(HSQUIRRELVM v, SQInteger idx) { return Sqrat::GetNative<CActLayer>(v, idx); }

// A macro because it declares self in the calling function and returns from that function on
// failure. It belongs once at the start of a body, and the caller supplies the final semicolon.
#define ORV_SELF()            \
  CActPlayer* self = Self(v); \
  if (!self) return sq_throwerror(v, "the instance has no native object")

// CreateLayer2D(name, front) -> CActLayer
SQInteger SqCreateLayer2D(HSQUIRRELVM v) {
  ORV_SELF();
  const std::string name = ScriptStringArgument(v, 2);
  // The layout is not freed here when the result is null, because CreateLayer owns it from the
  // call on.
  return PushLayer(v, self->CreateLayer(name, Truth(v, 3), new (std::nothrow) C2DLayout()));
}

// CreateLayerString(name, front) -> CActLayer
SQInteger SqCreateLayerString(HSQUIRRELVM v) {
  ORV_SELF();
  const std::string name = ScriptStringArgument(v, 2);
  return PushLayer(v, self->CreateLayerString(name, Truth(v, 3)));
}

SQInteger SqGetLayerOrder(HSQUIRRELVM v) {
  ORV_SELF();
  // 0 means either the front layer or no stage, so a script that needs the difference has to read
  // "staging" as well.
  sq_pushinteger(v, self->GetLayerOrder(LayerArgument(v, 2)));
  return 1;
}

SQInteger SqSwapLayer(HSQUIRRELVM v) {
  ORV_SELF();
  sq_pushbool(v, self->SwapLayer(I32(Int(v, 2)), I32(Int(v, 3))) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqDeleteLayer(HSQUIRRELVM v) {
  ORV_SELF();
  self->DeleteLayer(LayerArgument(v, 2));
  return 0;
}

// BitBltPS(dstX, dstY, width, height, resource, srcX, srcY, pixel shader) -> 0
SQInteger SqBitBltPS(HSQUIRRELVM v) {
  ORV_SELF();
  if (CActResource2D* image = Image(v, 6)) {
    BlitCommand c = Blit(v, image, *self);
    c.srcWidth = c.dstWidth = I32(Int(v, 4));
    c.srcHeight = c.dstHeight = I32(Int(v, 5));
    // The blend mode is fixed, and only the alpha follows SetBlend. Slot 9, the blend in BitBlt,
    // is the shader index here.
    c.blend = 1;
    c.alpha = Clamp01(self->blendValue);
    c.pixelShader = I32(Int(v, 9));
    self->QueueCommand(std::move(c));
  }
  sq_pushinteger(v, 0);
  return 1;
}

// SetRenderTarget(resource or null) -> true
SQInteger SqSetRenderTarget(HSQUIRRELVM v) {
  ORV_SELF();
  self->SetRenderTarget(GetScriptResource(v, 2));
  // True is returned even when the argument was not accepted as a target.
  sq_pushbool(v, SQTrue);
  return 1;
}

SQInteger SqCreateResource2D(HSQUIRRELVM v) {
  ORV_SELF();
  return PushResource(v, self->CreateResource2D(ScriptStringArgument(v, 2)), "CActResource2D");
}

SQInteger SqCreateBackbufferSnap(HSQUIRRELVM v) {
  ORV_SELF();
  return PushResource(v, self->CreateBackbufferSnap(), "CActRenderTarget");
}

SQInteger SqCreateLayerSnap(HSQUIRRELVM v) {
  ORV_SELF();
  return PushResource(v, self->CreateLayerSnap(LayerArgument(v, 2)), "CActRenderTarget");
}

SQInteger SqDeleteResource(HSQUIRRELVM v) {
  ORV_SELF();
  // No cast to an image here, unlike the blits, so other kinds of resource can be deleted too.
  self->DeleteResource(GetScriptResource(v, 2));
  return 0;
}

// ---- File search --------------------------------------------------------------------------------

SQInteger SqFindFirstFile(HSQUIRRELVM v) {
  ORV_SELF();
  // The first match is already current when the id is returned, so a script reads GetFindFileName
  // before its first FindNextFile, and ends with FindClose.
  sq_pushinteger(v, self->FindFirst(ScriptStringArgument(v, 2)));
  return 1;
}

SQInteger SqFindNextFile(HSQUIRRELVM v) {
  ORV_SELF();
  sq_pushbool(v, self->FindNext(I32(Int(v, 2))) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqFindClose(HSQUIRRELVM v) {
  ORV_SELF();
  sq_pushbool(v, self->FindEnd(I32(Int(v, 2))) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqGetFindFileName(HSQUIRRELVM v) {
  ORV_SELF();
  if (const char* name = self->FindFileName(I32(Int(v, 2))))
    sq_pushstring(v, name, -1);
  else
    sq_pushnull(v);
  return 1;
}

// ---- Pixel shaders ------------------------------------------------------------------------------

SQInteger SqCreatePixelShader(HSQUIRRELVM v) {
  ORV_SELF();
  // Null is answered before the text is read, with the same -1 that a failed creation gives.
  if (sq_gettype(v, 2) == OT_NULL) {
    sq_pushinteger(v, -1);
    return 1;
  }
  sq_pushinteger(v, self->CreatePixelShader(ScriptStringArgument(v, 2)));
  return 1;
}

SQInteger SqReleasePixelShader(HSQUIRRELVM v) {
  ORV_SELF();
  sq_pushinteger(v, static_cast<SQInteger>(self->ReleasePixelShader(I32(Int(v, 2)))));
  return 1;
}

SQInteger SqSetCurrentPixelShader(HSQUIRRELVM v) {
  ORV_SELF();
  // -1 is no error here: it is the previous index when no shader was set before. Failure is
  // E_FAIL, which reads as -2147467259.
  sq_pushinteger(v, self->SetCurrentPixelShader(I32(Int(v, 2))));
  return 1;
}

// ---- Time, sleeping, suspension and keys ----------------------------------------------------------

SQInteger SqTimeGetTime(HSQUIRRELVM v) {
  ORV_SELF();
  // The cast to a signed 32-bit value gives the same number for either SQInteger size. Past
  // 2147483647 ms, about 24.8 days of uptime, it turns negative.
  sq_pushinteger(v, static_cast<SQInteger>(static_cast<std::int32_t>(timeGetTime())));
  return 1;
}

SQInteger SqSleep(HSQUIRRELVM v) {
  ORV_SELF();
  // Blocks the calling thread, and with it the game tick that runs the script. Negative times
  // become 0, since -1 as a DWORD would be INFINITE.
  const SQInteger ms = Int(v, 2);
  ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0);
  return 0;
}

SQInteger SqSleepTo(HSQUIRRELVM v) {
  ORV_SELF();
  // Does not block: it stores a deadline counted from now. The sum wraps like the clock itself, so
  // 0xFFFFFF00 plus 0x200 gives 0x100, and a plain "less than" against the clock is wrong near the
  // wrap.
  self->wakeTime = timeGetTime() + static_cast<DWORD>(I32(Int(v, 2)));
  return 0;
}

SQInteger SqSuspend(HSQUIRRELVM v) {
  ORV_SELF();
  self->Suspend();
  return 0;
}

SQInteger SqResume(HSQUIRRELVM v) {
  ORV_SELF();
  self->Resume();
  return 0;
}

SQInteger SqIsActive(HSQUIRRELVM v) {
  ORV_SELF();
  // False while suspended even though the stage exists; "staging" alone tells whether there is a
  // stage.
  sq_pushbool(v, self->IsActive() ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqGetAsyncKeyState(HSQUIRRELVM v) {
  ORV_SELF();
  // A key that is held down sets the top bit of the SHORT, so the script sees a negative number.
  sq_pushinteger(v, static_cast<SQInteger>(static_cast<SHORT>(GetAsyncKeyState(I32(Int(v, 2))))));
  return 1;
}

// "year" to "sec": the local time at each read; the free variable is the field's index.
SQInteger SqGetClockVariable(HSQUIRRELVM v) {
  int index = 0;
  // The player is only checked for presence; the time does not depend on it.
  if (!Sqrat::LoadFreeVariable(v, index) || !Self(v)) return sq_throwerror(v, "not an ActingPlayer");
  // Each field takes its own reading, so fields read one after another can straddle a change:
  // "hour" at 12:59:59 and "min" a second later give 12 and 0.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int values[6] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec};
  sq_pushinteger(v, values[index >= 0 && index < 6 ? index : 0]);
  return 1;
}
// The position is the index into values in SqGetClockVariable, so both lists must keep the same
// order.
constexpr const char* kClockNames[6] = {"year", "month", "day", "hour", "min", "sec"};

#undef ORV_SELF

}  // namespace

HRESULT CActPlayer::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(vm);
  Sqrat::FlexibleClass<CActPlayer, Sqrat::NoConstructor> cls(vm);
  // The number counts "this" as well, and the mask has one character per slot: x an instance, n an
  // integer or float, a dot anything. SetCurrentTime with its one argument therefore has 2 and
  // "xn".
  cls.BindNative("SetCurrentTime", &SqIntCall<&CActPlayer::SetCurrentTime>, 2, "xn");
  cls.BindNative("SetCurrentFrame", &SqIntCall<&CActPlayer::SetCurrentFrame>, 2, "xn");
  cls.BindNative("IncrementFrame", &SqCall<&CActPlayer::IncrementFrame>, 1, "x");
  cls.BindNative("GetCurrentTime", &SqGet<&CActPlayer::GetCurrentTime>, 1, "x");
  cls.BindNative("GetCurrentFrame", &SqGet<&CActPlayer::GetCurrentFrame>, 1, "x");
  cls.BindNative("BeginStage", &SqIntCall<&CActPlayer::BeginStage>, 2, "xn");
  cls.BindNative("EndStage", &SqCall<&CActPlayer::EndStage>, 1, "x");
  cls.BindNative("CreateLayer2D", &SqCreateLayer2D, 3, "x..");
  cls.BindNative("CreateLayerString", &SqCreateLayerString, 3, "x..");
  cls.BindNative("GetLayerOrder", &SqGetLayerOrder, 2, "x.");
  cls.BindNative("SwapLayer", &SqSwapLayer, 3, "xnn");
  cls.BindNative("DeleteLayer", &SqDeleteLayer, 2, "x.");
  // The dot in slot 6 lets null or a foreign object through, so a missing image skips the blit
  // instead of raising a type error.
  cls.BindNative("BitBlt", &SqBitBlt, 10, "xnnnn.nnnn");
  cls.BindNative("BitBltPS", &SqBitBltPS, 9, "xnnnn.nnn");
  cls.BindNative("StretchBlt", &SqStretchBlt, 10, "xnnnn.nnnn");
  cls.BindNative("DrawLine", &SqDrawLine, 6, "xnnnnn");
  cls.BindNative("SetRenderTarget", &SqSetRenderTarget, 2, "x.");
  cls.BindNative("SetBlend", &SqSetBlend, 3, "xnn");
  cls.BindNative("SetBltOrder", &SqSetBltOrder, 2, "xn");
  cls.BindNative("CreateResource2D", &SqCreateResource2D, 2, "x.");
  cls.BindNative("CreateBackbufferSnap", &SqCreateBackbufferSnap, 1, "x");
  cls.BindNative("CreateLayerSnap", &SqCreateLayerSnap, 2, "x.");
  cls.BindNative("DeleteResource", &SqDeleteResource, 2, "x.");
  cls.BindNative("FindFirstFile", &SqFindFirstFile, 2, "x.");
  cls.BindNative("FindNextFile", &SqFindNextFile, 2, "xn");
  cls.BindNative("FindClose", &SqFindClose, 2, "xn");
  cls.BindNative("GetFindFileName", &SqGetFindFileName, 2, "xn");
  cls.BindNative("CreatePixelShader", &SqCreatePixelShader, 2, "x.");
  cls.BindNative("ReleasePixelShader", &SqReleasePixelShader, 2, "xn");
  cls.BindNative("SetCurrentPixelShader", &SqSetCurrentPixelShader, 2, "xn");
  cls.BindNative("timeGetTime", &SqTimeGetTime, 1, "x");
  cls.BindNative("Sleep", &SqSleep, 2, "xn");
  cls.BindNative("SleepTo", &SqSleepTo, 2, "xn");
  cls.BindNative("Suspend", &SqSuspend, 1, "x");
  cls.BindNative("Resume", &SqResume, 1, "x");
  cls.BindNative("IsActive", &SqIsActive, 1, "x");
  cls.BindNative("GetAsyncKeyState", &SqGetAsyncKeyState, 2, "xn");
  cls.Var("staging", &CActPlayer::staging);
  Sqrat::ClassData& data = Sqrat::ClassStore<CActPlayer>::For(vm);
  // The loop index becomes the closure's free variable, so one function serves the six names. Only
  // getters are bound for the clock.
  for (int i = 0; i < 6; ++i) cls.BindAccessor(kClockNames[i], &i, sizeof i, &SqGetClockVariable, data.getTable);
  for (int i = 0; i < kActVariableCount; ++i) {
    // Getter and setter must receive the same index, which selects pointer and type in both.
    cls.BindAccessor(kVariableNames[i], &i, sizeof i, &SqGetVariable, data.getTable);
    cls.BindAccessor(kVariableNames[i], &i, sizeof i, &SqSetVariable, data.setTable);
  }
  Sqrat::RootTable(vm).Bind("ActingPlayer", cls);
  return S_OK;
}

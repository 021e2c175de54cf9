// "Character" instances are made by the engine for its characters and hold a checked handle; the
// three key-frame record classes can also be made by scripts (a new record, or a copy of another
// instance's record), and the engine's own instances refer to a character's live records.
#include "world/character/character_script.h"

#include <algorithm>
#include <cmath>

#include "framework/script/script_host.h"
#include "world/actor/record_class.h"
#include "world/character/character.h"
#include "world/character/parts_controller.h"
#include "world/scriptapi/vector.h"

// Signed turn in degrees that leads from a to b by the shorter way. Adding 3600, ten full turns,
// makes the usual differences positive without changing the angle. From 350 to 10 the sum is 3260,
// the remainder 20 and the result 20; from 10 to 350 the remainder is 340 and the result -20.
float RelativeDirection(float a, float b) {
  const float x = b - a + 3600.0f;
  if (x >= 0.0f) {
    const float r = std::fmod(x, 360.0f);
    return r > 180.0f ? r - 360.0f : r;
  }
  // Reached when b - a is below -3600. The remainder is taken of the positive value and the sign
  // put back: a difference of -3700 gives x = -100 and the result -100. An exact half turn comes
  // out as -180 here but as 180 in the branch above.
  const float r = std::fmod(-x, 360.0f);
  return r > 180.0f ? 360.0f - r : -r;
}

namespace {

HSQUIRRELVM VM() { return Sqrat::DefaultVM(); }

// A new instance of R's class that owns a copy of the value.
template <class R>
Sqrat::Object OwnedRecordObject(HSQUIRRELVM v, const R& value) {
  PushRecord<R>(v, 0);
  SQUserPointer p = nullptr;
  // The copy is attached only if an instance with a native record was really pushed; anything else
  // on the stack top is returned as it is.
  if (sq_gettype(v, -1) == OT_INSTANCE && SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, nullptr)) && p)
    static_cast<RecordRef<R>*>(p)->owned = std::make_unique<R>(value);
  // The object takes its own reference before the pop, so the instance outlives its stack slot.
  Sqrat::Object object = Sqrat::Object::FromStack(v, -1);
  sq_poptop(v);
  return object;
}

// Variables reached through an accessor (members of members, checked writes).
template <class R, class V, V& (*Ref)(R&)>
SQInteger GetRef(HSQUIRRELVM v) {
  // Resolve has three outcomes, and the accessors here treat them alike: an object of another
  // class raises a script error, a record that is gone reads as null, and a live one is used.
  // Returning 0 tells Squirrel that there is no result, which the script sees as null.
  bool wrongClass = false;
  R* self = record_class::Resolve<R>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is read from an object that is not of its class");
  if (!self) return 0;
  Sqrat::PushVar<const V&>(v, Ref(*self));
  return 1;
}

template <class V>
bool AcceptAny(V&) {
  return true;
}

template <class R, class V, V& (*Ref)(R&), bool (*Check)(V&) = &AcceptAny<V>>
SQInteger SetRef(HSQUIRRELVM v) {
  // A write to a record that is gone is dropped without an error, before the value is even looked
  // at. A value of the wrong type raises an error only when the record is alive.
  bool wrongClass = false;
  R* self = record_class::Resolve<R>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is set on an object that is not of its class");
  if (!self) return 0;
  Sqrat::Arg<V> arg;
  const char* error = nullptr;
  if (!arg.Read(v, 2, error)) return Sqrat::ThrowArgError(v, 2, error);
  V value = arg.Get();
  // Check works on a local copy and may change it or refuse it. A refused value leaves the member
  // as it was, and the script gets no error.
  if (Check(value)) Ref(*self) = value;
  return 0;
}

template <class R, class V, V& (*Ref)(R&), bool (*Check)(V&) = &AcceptAny<V>, class C>
void RefVar(C& cls, const char* name) {
  // The getter and the setter go into separate tables under the same name, so both bindings are
  // needed for a member that can be read and written.
  Sqrat::ClassData& d = C::Data(cls.GetVM());
  cls.BindAccessor(name, &record_class::kNoData, 1, &GetRef<R, V, Ref>, d.getTable);
  cls.BindAccessor(name, &record_class::kNoData, 1, &SetRef<R, V, Ref, Check>, d.setTable);
}

// Vector members read as a new "Vector3" copy and are written by copying the given vector.
template <D3DXVECTOR3 Character::*Member>
SQInteger GetVector(HSQUIRRELVM v) {
  bool wrongClass = false;
  Character* self = record_class::Resolve<Character>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is read from an object that is not of its class");
  if (!self) return 0;
  // Since the script gets a copy, changing a component of the vector it read does not move the
  // character. It has to assign the whole vector or write through the component members such as x,
  // which refer to the character's own floats.
  Sqrat::PushVar(v, NamespaceGlobal::SqVector3(self->*Member));
  return 1;
}

template <D3DXVECTOR3 Character::*Member>
SQInteger SetVector(HSQUIRRELVM v) {
  bool wrongClass = false;
  Character* self = record_class::Resolve<Character>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is set on an object that is not of its class");
  if (!self) return 0;
  // Null or an object without a native vector gives no pointer here and ends in an argument error,
  // so the member is not half written.
  const D3DXVECTOR3* value = Sqrat::GetNative<D3DXVECTOR3>(v, 2);
  if (!value) return Sqrat::ThrowArgError(v, 2, "instance of the bound class expected");
  self->*Member = *value;
  return 0;
}

template <D3DXVECTOR3 Character::*Member, class C>
void VectorVar(C& cls, const char* name) {
  Sqrat::ClassData& d = C::Data(cls.GetVM());
  cls.BindAccessor(name, &record_class::kNoData, 1, &GetVector<Member>, d.getTable);
  cls.BindAccessor(name, &record_class::kNoData, 1, &SetVector<Member>, d.setTable);
}

// A C++ member pointer cannot name a component inside a member, so each function returns a
// reference to one float, which RefVar takes as its template argument for both reading and
// writing.
#define CHARACTER_COMPONENT(fn, member, c) \
  float& fn(Character& ch) { return ch.member.c; }
CHARACTER_COMPONENT(PosX, vPos, x)
CHARACTER_COMPONENT(PosY, vPos, y)
CHARACTER_COMPONENT(PosZ, vPos, z)
CHARACTER_COMPONENT(VelX, vVel, x)
CHARACTER_COMPONENT(VelY, vVel, y)
CHARACTER_COMPONENT(VelZ, vVel, z)
CHARACTER_COMPONENT(DirX, vDir, x)
CHARACTER_COMPONENT(DirY, vDir, y)
CHARACTER_COMPONENT(DirZ, vDir, z)
CHARACTER_COMPONENT(PassX, pass, x)
CHARACTER_COMPONENT(PassY, pass, y)
CHARACTER_COMPONENT(PassZ, pass, z)
CHARACTER_COMPONENT(UpX, up, x)
CHARACTER_COMPONENT(UpY, up, y)
CHARACTER_COMPONENT(UpZ, up, z)
CHARACTER_COMPONENT(ForwardX, forward, x)
CHARACTER_COMPONENT(ForwardY, forward, y)
CHARACTER_COMPONENT(ForwardZ, forward, z)
#undef CHARACTER_COMPONENT

std::int32_t& FrameTimeRef(Character& c) { return c.frameTime; }
// A frame time of 0 or less would divide by zero in the motion steps: such a write is refused.
bool PositiveFrameTime(std::int32_t& t) { return t > 0; }
// Goes through an accessor instead of a plain RecordVar so that the write can be checked by
// ClampCollisionSize.
std::int32_t& CollisionSizeRef(Character& c) { return c.collisionSize; }
// The collision group index selects bit groups of 16-bit filters: it is kept within -1 to 3.
bool ClampCollisionSize(std::int32_t& g) {
  // Changes the value in place, so SetRef stores the limited one: 7 becomes 3 and -5 becomes -1.
  // The write does not touch the filter words, which follow at the next SetCollisionFilter.
  g = std::clamp(g, -1, 3);
  return true;
}

// ---- methods

void ScriptRelease(Character& c) { c.alive = false; }
// These free functions give RecordMethod a plain signature with the character as first parameter.
// Most pass straight through; those that take pointers also deal with null.
void ScriptActivate(Character& c, bool active) { c.Activate(active); }
void ScriptActivateInput(Character& c) { c.ActivateInput(); }
void ScriptSetCollisionFilter(Character& c, int bodyMask, int partMask) { c.SetCollisionFilter(bodyMask, partMask); }
void ScriptSetMoveType(Character& c, int type) { c.SetMoveType(type); }
// The first three numbers are the world point where the impulse acts, the last three the impulse
// itself. A character without a rigid body, that is, of a move type other than 3, ignores the
// call.
void ScriptSetForce(Character& c, float px, float py, float pz, float ix, float iy, float iz) {
  c.SetForce(D3DXVECTOR3(px, py, pz), D3DXVECTOR3(ix, iy, iz));
}
// Looks the hit volume up in the key frame that is current at the time of the call, so the same
// index can give another pose once the motion has moved on. Results go into the two vectors the
// script passed in.
void ScriptGetAttackCollision(Character& c, int index, int axis, D3DXVECTOR3* position, D3DXVECTOR3* direction) {
  GetHitVolumePose(c, c.CurrentKeyFrame(), index, axis, position, direction);
}
// The character plays no part in the result; it is there because the function is bound as a
// method.
float ScriptGetRelativeDirection(Character&, float a, float b) { return RelativeDirection(a, b); }
void ScriptGetTargetLocalDirection(Character& c, D3DXVECTOR3* point, D3DXVECTOR3* out) {
  // Both vectors have to be given; with either one null, out is left untouched and no error is
  // raised.
  if (point && out) *out = c.TargetLocalDirection(*point);
}
void ScriptCreateVoice(Character& c, std::string file) { c.CreateVoice(file); }
void ScriptPlayVoice(Character& c, std::string name, int priority) { c.PlayVoice(name, priority); }
void ScriptPlayVoice3D(Character& c, std::string name, int priority) { c.PlayVoice3D(name, priority); }
void ScriptInitMotion(Character& c, int motion, int take) { c.InitMotion(motion, take); }
void ScriptSetMotion(Character& c, int motion, int take, bool blend) { c.SetMotion(motion, take, blend); }
void ScriptSetTake(Character& c, int take, bool blend) { c.SetTake(take, blend); }
void ScriptSetNodeRotation(Character& c, std::string node, float a, float b, float cc) {
  c.SetNodeRotation(node, a, b, cc);
}
void ScriptSetNodeTranslation(Character& c, std::string node, float x, float y, float z) {
  c.SetNodeTranslation(node, x, y, z);
}
void ScriptSetNodeVisible(Character& c, std::string node, bool visible) { c.SetNodeVisible(node, visible); }
void ScriptWarp(Character& c, D3DXVECTOR3* position) {
  // A null position is ignored, so the character stays where it is.
  if (position) c.Warp(*position);
}
void ScriptJump(Character& c, float speed) { c.Jump(speed); }
bool ScriptFindPass(Character& c, float x, float y, float z, int limit) {
  return c.FindPass(D3DXVECTOR3(x, y, z), limit);
}

// Builds a new script array of the characters' own script objects, in the order of the search
// result. An empty result gives an empty array, not null.
Sqrat::Object CharacterArray(const std::vector<Character*>& characters) {
  HSQUIRRELVM v = VM();
  Sqrat::StackGuard guard(v);
  sq_newarray(v, 0);
  for (Character* c : characters) {
    c->ScriptObject().Push(v);
    // The append pops the value it adds, which leaves the array on top again for the next round
    // and for the read after the loop.
    sq_arrayappend(v, -2);
  }
  // The reference is taken while the array is still on the stack; the guard then restores the
  // stack when the function returns.
  Sqrat::Object array = Sqrat::Object::FromStack(v, -1);
  return array;
}
Sqrat::Object ScriptSearchBySight(Character& c, float range, float halfAngle, float yaw, float pitch, int mask) {
  return CharacterArray(c.SearchBySight(range, halfAngle, yaw, pitch, mask));
}
Sqrat::Object ScriptSearchBySound(Character& c, float range, int mask) {
  return CharacterArray(c.SearchBySound(range, mask));
}
// "SearchItem", "SearchVehicle", "HoldItem", "ReleaseItem" and "GetOnVehicle" reach the World's
// items and vehicles: the World binds them (RegisterCharacterReachMethods).

// The character behind an instance argument: null for null or a gone character; a script error
// (false) for any other value.
bool CharacterArgument(const Sqrat::Object& value, Character*& out) {
  out = nullptr;
  if (value.IsNull()) return true;
  HSQUIRRELVM v = VM();
  Sqrat::StackGuard guard(v);
  value.Push(v);
  bool wrongClass = false;
  out = record_class::Resolve<Character>(v, -1, wrongClass);
  return !wrongClass;
}

// Reads its arguments by hand because the first one may be null or a character that is gone, which
// is passed on as null, while an object of another class has to be an error.
SQInteger SqHoldCharacter(HSQUIRRELVM v) {
  bool wrongClass = false;
  Character* self = record_class::Resolve<Character>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the method is called on an object that is not of its class");
  if (!self) return 0;
  // Slot 1 holds the character itself, so two arguments mean a stack top of 3. SqHoldHand takes
  // one argument and checks for 2.
  if (sq_gettop(v) < 3) return sq_throwerror(v, "wrong number of parameters");
  Character* other = nullptr;
  if (!CharacterArgument(Sqrat::Object::FromStack(v, 2), other))
    return Sqrat::ThrowArgError(v, 2, "Character expected");
  // The text belongs to Squirrel's string object and is valid while the argument stays on the
  // stack, which covers the call below.
  const SQChar* node = nullptr;
  if (SQ_FAILED(sq_getstring(v, 3, &node))) return Sqrat::ThrowArgError(v, 3, "string expected");
  self->HoldCharacter(other, node);
  return 0;
}
void ScriptReleaseCharacter(Character& c) { c.ReleaseCharacter(); }
SQInteger SqHoldHand(HSQUIRRELVM v) {
  bool wrongClass = false;
  Character* self = record_class::Resolve<Character>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the method is called on an object that is not of its class");
  if (!self) return 0;
  if (sq_gettop(v) < 2) return sq_throwerror(v, "wrong number of parameters");
  Character* other = nullptr;
  if (!CharacterArgument(Sqrat::Object::FromStack(v, 2), other))
    return Sqrat::ThrowArgError(v, 2, "Character expected");
  self->HoldHand(other);
  return 0;
}
void ScriptReleaseHand(Character& c) { c.ReleaseHand(); }
// Asks the weak reference, so the answer turns false when the partner is destroyed, even if
// ReleaseHand was not called.
bool ScriptIsHoldHand(Character& c) { return !c.handPartner.expired(); }

// Creates a controller for one node together with its script callbacks. The character's list owns
// the native object, while the script gets an instance made from the controller's handle. If
// Create fails, the controller is destroyed on return and the script gets null.
Sqrat::Object ScriptCreatePartsController(Character& c, std::string node, Sqrat::Object update, Sqrat::Object beginTake,
                                          Sqrat::Object endTake, Sqrat::Object beginKeyFrame) {
  auto part = std::make_unique<CharacterPartsController>();
  if (!part->Create(c, node, update, beginTake, endTake, beginKeyFrame)) return Sqrat::Object();
  // The script object is made and stored before the move below, because part is empty once the
  // list has taken it over.
  const Sqrat::Object object = RecordObject<CharacterPartsController>(VM(), part->ScriptHandle());
  part->SetScriptObject(object);
  c.PartsControllers().push_back(std::move(part));
  return object;
}

// ---- parts controller

void PartsEnable(CharacterPartsController& p, int motion, int take) { p.Enable(motion, take); }
void PartsDisable(CharacterPartsController& p, int blend) { p.Disable(blend); }
void PartsGetAttackCollision(CharacterPartsController& p, int index, int axis, D3DXVECTOR3* position,
                             D3DXVECTOR3* direction) {
  // A controller without an owner has no pose to work from, so both vectors keep their old
  // contents. The key frame is the controller's own, not the one of its character.
  if (p.Owner()) GetHitVolumePose(*p.Owner(), p.CurrentKeyFrame(), index, axis, position, direction);
}

SQInteger GetPartsString(HSQUIRRELVM v) {
  bool wrongClass = false;
  CharacterPartsController* self = record_class::Resolve<CharacterPartsController>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is read from an object that is not of its class");
  if (!self) return 0;
  // The controller keeps a bare string, so each read wraps it in a fresh CharacterString. Setting
  // funcName on that instance does not reach the controller; the script has to assign a
  // CharacterString to str.
  CharacterString copy;
  copy.funcName = self->str;
  OwnedRecordObject<CharacterString>(v, copy).Push(v);
  return 1;
}

SQInteger SetPartsString(HSQUIRRELVM v) {
  bool wrongClass = false;
  CharacterPartsController* self = record_class::Resolve<CharacterPartsController>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is set on an object that is not of its class");
  if (!self) return 0;
  bool otherClass = false;
  const CharacterString* value = record_class::Resolve<CharacterString>(v, 2, otherClass);
  if (otherClass) return Sqrat::ThrowArgError(v, 2, "CharacterString expected");
  // Null, or a record that is gone, raises no error and keeps the present string. Otherwise the
  // text is copied and no tie to the given instance remains.
  if (value) self->str = value->funcName;
  return 0;
}

// Has no script constructor, since a controller needs a character and a node; scripts get one from
// Character.CreatePartsController.
void RegisterCharacterPartsControllerClass() {
  RecordClassNoConstructor<CharacterPartsController> cls;
  RecordVar<&CharacterPartsController::take>(cls, "take");
  RecordVar<&CharacterPartsController::frame>(cls, "frame");
  RecordVar<&CharacterPartsController::keyFrame>(cls, "keyFrame");
  RecordVar<&CharacterPartsController::isEnable>(cls, "isEnable");
  RecordVar<&CharacterPartsController::motionNext>(cls, "motionNext");
  RecordVar<&CharacterPartsController::takeNext>(cls, "takeNext");
  // str is bound by hand because the script sees a CharacterString where the native member is a
  // string, which needs a conversion in both directions.
  Sqrat::ClassData& d = RecordClassNoConstructor<CharacterPartsController>::Data(cls.GetVM());
  cls.BindAccessor("str", &record_class::kNoData, 1, &GetPartsString, d.getTable);
  cls.BindAccessor("str", &record_class::kNoData, 1, &SetPartsString, d.setTable);
  RecordMethod<&PartsEnable>(cls, "Enable");
  RecordMethod<&PartsDisable>(cls, "Disable");
  RecordMethod<&PartsGetAttackCollision>(cls, "GetAttackCollision");
  Sqrat::RootTable().Bind("CharacterPartsController", cls);
}

// RecordClass, unlike the class type used for Character, lets scripts construct these records
// themselves. The names given here are what scripts use, so renaming one breaks the scripts that
// read it.
void BindRecordClasses() {
  RecordClass<CharacterFlag> flag;
  RecordVar<&CharacterFlag::isAir>(flag, "isAir");
  RecordVar<&CharacterFlag::enableCancel>(flag, "enableCancel");
  RecordVar<&CharacterFlag::enableMove>(flag, "enableMove");
  RecordVar<&CharacterFlag::counter>(flag, "counter");
  RecordVar<&CharacterFlag::enableGuard>(flag, "enableGuard");
  RecordVar<&CharacterFlag::isDownOver>(flag, "isDownOver");
  RecordVar<&CharacterFlag::isDownFace>(flag, "isDownFace");
  RecordVar<&CharacterFlag::invin>(flag, "invin");
  RecordVar<&CharacterFlag::parallel>(flag, "parallel");
  RecordVar<&CharacterFlag::targetAtk>(flag, "targetAtk");
  Sqrat::RootTable().Bind("CharacterFlag", flag);

  RecordClass<CharacterValue> value;
  RecordVar<&CharacterValue::atk>(value, "atk");
  RecordVar<&CharacterValue::atkRank>(value, "atkRank");
  RecordVar<&CharacterValue::staminaUse>(value, "staminaUse");
  RecordVar<&CharacterValue::fatigueUse>(value, "fatigueUse");
  RecordVar<&CharacterValue::shokRate>(value, "shokRate");
  RecordVar<&CharacterValue::downRate>(value, "downRate");
  RecordVar<&CharacterValue::cutInRate>(value, "cutInRate");
  RecordVar<&CharacterValue::deplete>(value, "deplete");
  RecordVar<&CharacterValue::se>(value, "se");
  RecordVar<&CharacterValue::effect>(value, "effect");
  RecordVar<&CharacterValue::volume>(value, "volume");
  RecordVar<&CharacterValue::stateGround>(value, "stateGround");
  RecordVar<&CharacterValue::stateAir>(value, "stateAir");
  Sqrat::RootTable().Bind("CharacterValue", value);

  RecordClass<CharacterString> string;
  RecordVar<&CharacterString::funcName>(string, "funcName");
  Sqrat::RootTable().Bind("CharacterString", string);
}

// Puts together the script face of a character: methods first, then members, then the slots that
// exist on the script side. The class goes into the root table last, when it is complete.
void BindCharacterClass() {
  HSQUIRRELVM v = VM();
  RecordClassNoConstructor<Character> cls;
  RecordMethod<&ScriptRelease>(cls, "Release");
  RecordMethod<&ScriptActivate>(cls, "Activate");
  RecordMethod<&ScriptActivateInput>(cls, "ActivateInput");
  RecordMethod<&ScriptSetCollisionFilter>(cls, "SetCollisionFilter");
  RecordMethod<&ScriptSetMoveType>(cls, "SetMoveType");
  RecordMethod<&ScriptSetForce>(cls, "SetForce");
  RecordMethod<&ScriptGetAttackCollision>(cls, "GetAttackCollision");
  RecordMethod<&ScriptGetRelativeDirection>(cls, "GetRelativeDirection");
  RecordMethod<&ScriptGetTargetLocalDirection>(cls, "GetTargetLocalDirection");
  RecordMethod<&ScriptCreateVoice>(cls, "CreateVoice");
  RecordMethod<&ScriptPlayVoice>(cls, "PlayVoice");
  RecordMethod<&ScriptPlayVoice3D>(cls, "PlayVoice3D");
  RecordMethod<&ScriptInitMotion>(cls, "InitMotion");
  RecordMethod<&ScriptSetMotion>(cls, "SetMotion");
  RecordMethod<&ScriptSetTake>(cls, "SetTake");
  RecordMethod<&ScriptSetNodeRotation>(cls, "SetNodeRotation");
  RecordMethod<&ScriptSetNodeTranslation>(cls, "SetNodeTranslation");
  RecordMethod<&ScriptSetNodeVisible>(cls, "SetNodeVisible");
  RecordMethod<&ScriptWarp>(cls, "Warp");
  RecordMethod<&ScriptJump>(cls, "Jump");
  RecordMethod<&ScriptFindPass>(cls, "FindPass");
  RecordMethod<&ScriptCreatePartsController>(cls, "CreatePartsController");
  RecordMethod<&ScriptSearchBySight>(cls, "SearchBySight");
  RecordMethod<&ScriptSearchBySound>(cls, "SearchBySound");
  // Bound directly, like HoldHand, because these functions read the Squirrel stack and report
  // argument errors themselves.
  cls.BindFunc("HoldCharacter", &record_class::kNoData, 1, &SqHoldCharacter);
  RecordMethod<&ScriptReleaseCharacter>(cls, "ReleaseCharacter");
  cls.BindFunc("HoldHand", &record_class::kNoData, 1, &SqHoldHand);
  RecordMethod<&ScriptReleaseHand>(cls, "ReleaseHand");
  RecordMethod<&ScriptIsHoldHand>(cls, "IsHoldHand");

  RecordVar<&Character::isActive>(cls, "isActive");
  RecordVar<&Character::isVisible>(cls, "isVisible");
  RecordVar<&Character::name>(cls, "name");
  RecordVar<&Character::group>(cls, "group");
  // Tied to the stored number and not to SetMoveType, which is what swaps the physics body.
  RecordVar<&Character::moveType>(cls, "moveType");
  RefVar<Character, std::int32_t, &CollisionSizeRef, &ClampCollisionSize>(cls, "collisionSize");
  RecordVar<&Character::mass>(cls, "mass");
  // x, y and z refer to the same storage as vPos below, so a write through one form is seen
  // through the other. Neither goes through Warp, which also moves the physics body.
  RefVar<Character, float, &PosX>(cls, "x");
  RefVar<Character, float, &PosY>(cls, "y");
  RefVar<Character, float, &PosZ>(cls, "z");
  VectorVar<&Character::vPos>(cls, "vPos");
  RefVar<Character, float, &VelX>(cls, "vx");
  RefVar<Character, float, &VelY>(cls, "vy");
  RefVar<Character, float, &VelZ>(cls, "vz");
  VectorVar<&Character::vVel>(cls, "vVel");
  RefVar<Character, float, &DirX>(cls, "dx");
  RefVar<Character, float, &DirY>(cls, "dy");
  RefVar<Character, float, &DirZ>(cls, "dz");
  VectorVar<&Character::vDir>(cls, "vDir");
  RefVar<Character, float, &PassX>(cls, "xPass");
  RefVar<Character, float, &PassY>(cls, "yPass");
  RefVar<Character, float, &PassZ>(cls, "zPass");
  RecordVar<&Character::distPass>(cls, "distPass");
  RefVar<Character, float, &UpX>(cls, "xUp");
  RefVar<Character, float, &UpY>(cls, "yUp");
  RefVar<Character, float, &UpZ>(cls, "zUp");
  RefVar<Character, float, &ForwardX>(cls, "xForward");
  RefVar<Character, float, &ForwardY>(cls, "yForward");
  RefVar<Character, float, &ForwardZ>(cls, "zForward");
  RecordVar<&Character::motion>(cls, "motion");
  RecordVar<&Character::take>(cls, "take");
  RecordVar<&Character::frame>(cls, "frame");
  RecordVar<&Character::keyFrame>(cls, "keyFrame");
  // Writes of 0 or less are dropped by PositiveFrameTime, so the script reads the former value
  // back.
  RefVar<Character, std::int32_t, &FrameTimeRef, &PositiveFrameTime>(cls, "frameTime");
  RecordVar<&Character::enableRotationFromMotion>(cls, "enableRotationFromMotion");
  RecordVar<&Character::motionNext>(cls, "motionNext");
  RecordVar<&Character::takeNext>(cls, "takeNext");
  RecordVar<&Character::direction>(cls, "direction");
  RecordVar<&Character::directionFace>(cls, "directionFace");
  RecordVar<&Character::angle>(cls, "angle");
  RecordVar<&Character::height>(cls, "height");
  RecordVar<&Character::isFitGround>(cls, "isFitGround");
  RecordVar<&Character::groundState>(cls, "groundState");
  RecordVar<&Character::groundPitch>(cls, "groundPitch");
  RecordVar<&Character::bumpType>(cls, "bumpType");
  RecordVar<&Character::bumpHeight>(cls, "bumpHeight");
  RecordVar<&Character::bumpDirection>(cls, "bumpDirection");
  RecordVar<&Character::volume>(cls, "volume");
  RecordVar<&Character::sightRatio>(cls, "sightRatio");
  RecordVar<&Character::volumeRatio>(cls, "volumeRatio");
  RecordVar<&Character::meshName>(cls, "meshName");
  RecordVar<&Character::meshIndexBody>(cls, "meshIndexBody");
  RecordVar<&Character::meshIndexHead>(cls, "meshIndexHead");
  RecordVar<&Character::takeIndexBody>(cls, "takeIndexBody");
  RecordVar<&Character::takeIndexHead>(cls, "takeIndexHead");
  RecordVar<&Character::useMeshCollision>(cls, "useMeshCollision");

  // Default records for the three slots. Squirrel copies a default by reference, so instances
  // share this one record until their slot is assigned another.
  cls.Bind("flag", OwnedRecordObject<CharacterFlag>(v, CharacterFlag()));
  cls.Bind("val", OwnedRecordObject<CharacterValue>(v, CharacterValue()));
  cls.Bind("str", OwnedRecordObject<CharacterString>(v, CharacterString()));
  // A Squirrel instance cannot gain slots that its class lacks, so the fields scripts assign to
  // are declared here with null.
  for (const char* field : {"u", "refFrom", "refTo", "meshCtrl", "input"}) cls.Bind(field, Sqrat::Object());
  Sqrat::RootTable().Bind("Character", cls);
}

}  // namespace

void RegisterCharacterClasses() {
  // Without a script VM there is no root table to bind to, so nothing is registered.
  if (!VM()) return;
  // The record classes have to come first, because BindCharacterClass creates instances of them
  // for the flag, val and str defaults.
  BindRecordClasses();
  BindCharacterClass();
  RegisterCharacterPartsControllerClass();
}

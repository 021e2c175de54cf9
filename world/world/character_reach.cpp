/*
 * Gives scripts the character methods that find items by range, carry them and board vehicles, and
 * tells the camera where its followed character is. The thunks resolve the calling character with
 * Self, then check their arguments, and only then touch the World, so a call with a wrong argument
 * changes nothing. Boarding takes the character out of the world and stores the vehicle's handle;
 * CameraTargetPosition tests that same pair to follow the vehicle instead of the character.
 */
#include "world/world/character_reach.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/script/script_host.h"
#include "world/actor/record_class.h"
#include "world/world/world.h"

namespace {

constexpr int kMoveTypeRigid = 3;

World* WorldOf(const Character& c) { return c.Context() ? c.Context()->owner : nullptr; }

// The record behind an instance argument at idx: null for null or a gone record; false (a script
// error for the caller) for any other value.
template <class R>
bool RecordArgument(HSQUIRRELVM v, SQInteger idx, R*& out) {
  // Cleared before anything else, so a null argument leaves the caller with a null pointer and not
  // with an old value.
  out = nullptr;
  if (sq_gettype(v, idx) == OT_NULL) return true;
  bool wrongClass = false;
  out = record_class::Resolve<R>(v, idx, wrongClass);
  return !wrongClass;
}

// The calling character, or null with *result set to what the thunk returns.
Character* Self(HSQUIRRELVM v, SQInteger arguments, SQInteger* result) {
  *result = 0;
  bool wrongClass = false;
  Character* self = record_class::Resolve<Character>(v, 1, wrongClass);
  if (wrongClass) {
    *result = sq_throwerror(v, "the method is called on an object that is not of its class");
    return nullptr;
  }
  // Slot 1 of the stack is the object itself, so a method with 2 arguments needs at least 3 slots.
  // A gone character skips this check and leaves *result at 0, which the calling script sees as a
  // null return value.
  if (self && sq_gettop(v) < arguments + 1) {
    *result = sq_throwerror(v, "wrong number of parameters");
    return nullptr;
  }
  return self;
}

SQInteger SqSearchItem(HSQUIRRELVM v) {
  SQInteger result = 0;
  Character* self = Self(v, 1, &result);
  if (!self) return result;
  SQFloat range = 0;
  if (SQ_FAILED(sq_getfloat(v, 2, &range))) return Sqrat::ThrowArgError(v, 2, "float expected");
  std::vector<std::pair<float, Item*>> found;
  if (World* w = WorldOf(*self)) {
    for (Item* item : w->items.LiveList()) {
      // Carried items and hidden ones are not there to be found.
      if (!item->alive || item->HandNode() || !item->isVisible) continue;
      const D3DXVECTOR3 d(item->x - self->vPos.x, item->y - self->vPos.y, item->z - self->vPos.z);
      const float d2 = D3DXVec3LengthSq(&d);
      // Both sides are squared, which saves the square root: an item 60 and 80 units off on two
      // axes gives 10000 and is just inside a range of 100.
      if (d2 <= range * range) found.emplace_back(d2, item);
    }
  }
  // Nearest first; the stable sort keeps items at equal distances in the order of the live list.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sq_newarray(v, 0);
  for (const auto& [d2, item] : found) {
    item->ScriptObject().Push(v);
    sq_arrayappend(v, -2);
  }
  return 1;
}

// No vehicle is ever found by range: boarding takes the vehicle a script already has.
SQInteger SqSearchVehicle(HSQUIRRELVM v) {
  SQInteger result = 0;
  Character* self = Self(v, 1, &result);
  if (!self) return result;
  sq_newarray(v, 0);
  return 1;
}

// The node name is checked even when the item is null: a null item with a string does nothing,
// while a null item with any other value in its place is still a script error.
SQInteger SqHoldItem(HSQUIRRELVM v) {
  SQInteger result = 0;
  Character* self = Self(v, 2, &result);
  if (!self) return result;
  Item* item = nullptr;
  if (!RecordArgument(v, 2, item)) return Sqrat::ThrowArgError(v, 2, "Item expected");
  const SQChar* node = nullptr;
  if (SQ_FAILED(sq_getstring(v, 3, &node))) return Sqrat::ThrowArgError(v, 3, "string expected");
  // A character moved by its rigid body has no hands to carry with.
  if (item && self->moveType != kMoveTypeRigid) AttachItemToHand(*item, self, node);
  return 0;
}

SQInteger SqReleaseItem(HSQUIRRELVM v) {
  SQInteger result = 0;
  Character* self = Self(v, 1, &result);
  if (!self) return result;
  Item* item = nullptr;
  if (!RecordArgument(v, 2, item)) return Sqrat::ThrowArgError(v, 2, "Item expected");
  if (item) AttachItemToHand(*item, nullptr, "");
  return 0;
}

SQInteger SqGetOnVehicle(HSQUIRRELVM v) {
  SQInteger result = 0;
  Character* self = Self(v, 1, &result);
  if (!self) return result;
  Vehicle* vehicle = nullptr;
  if (!RecordArgument(v, 2, vehicle)) return Sqrat::ThrowArgError(v, 2, "Vehicle expected");
  World* w = WorldOf(*self);
  // The refusals come before the first change, so on false the camera and the character are as
  // they were.
  if (!vehicle || !vehicle->ready || !w) {
    sq_pushbool(v, SQFalse);
    return 1;
  }
  if (w->cameraTarget && w->cameraTarget == self->handle) {
    Camera& camera = w->camera;
    camera.target = vehicle->cameraPosition;
    camera.mode = 1;
    const Camera::Row& row = camera.CurrentRow();
    camera.nearPlane = row[8];
    camera.farPlane = row[9];
    camera.up = D3DXVECTOR3(0, 0, 1);
  }
  // These belong together: CameraTargetPosition switches to the vehicle only when the handle is
  // set and the character is out of the world.
  self->SetInWorld(false);
  self->isActive = false;
  self->ridingVehicle = vehicle->ScriptHandle();
  sq_pushbool(v, SQTrue);
  return 1;
}

}  // namespace

// The handle is looked up on every call, so a vehicle that is gone, dead or not ready falls back
// to the character's own position.
D3DXVECTOR3 CameraTargetPosition(const Character& c) {
  if (c.ridingVehicle && !c.InWorld())
    if (const Vehicle* vehicle = RecordTable<Vehicle>::Get(c.ridingVehicle);
        vehicle && vehicle->alive && vehicle->ready)
      return vehicle->cameraPosition;
  return c.vPos;
}

void RegisterCharacterReachMethods() {
  if (!Sqrat::DefaultVM()) return;
  RecordClassNoConstructor<Character> cls;
  cls.BindFunc("SearchItem", &record_class::kNoData, 1, &SqSearchItem);
  cls.BindFunc("SearchVehicle", &record_class::kNoData, 1, &SqSearchVehicle);
  cls.BindFunc("HoldItem", &record_class::kNoData, 1, &SqHoldItem);
  cls.BindFunc("ReleaseItem", &record_class::kNoData, 1, &SqReleaseItem);
  cls.BindFunc("GetOnVehicle", &record_class::kNoData, 1, &SqGetOnVehicle);
}

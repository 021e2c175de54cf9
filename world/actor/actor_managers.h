// The World's four actor managers and the actor types they hold. Characters
// (world/character), objects (world/object) and items (world/item) are real; vehicles are least actors until their
// issues land: the types carry only the base fields, and no manager creates one yet. The managers' passes are the real
// ones (TRenderObjectManager), so the World's frame already runs them in their order.
#pragma once

#include "platform/d3dx9math.h"
#include "world/character/character_manager.h"
#include "world/item/item.h"
#include "world/object/object.h"
#include "world/world/render_object.h"

class Vehicle : public CRenderObjectBase {
 public:
  void Update() override {}
  void ReleaseResources() override {}
  void PostUpdate() override {}
  void Draw() override {}
};

class VehicleManager : public TRenderObjectManager<Vehicle> {};

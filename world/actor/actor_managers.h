// The World's four actor managers and the actor types they hold. Least actors until the character,
// object, item and vehicle issues land: the types carry only the base fields, and no manager
// creates one yet (their create-by-name operations return null). The managers' passes are the real
// ones (TRenderObjectManager), so the World's frame already runs them in their order.
#pragma once

#include "platform/d3dx9math.h"
#include "world/world/render_object.h"

class Character : public CRenderObjectBase {
 public:
  void Update() override {}
  void ReleaseResources() override {}
  void PostUpdate() override {}
  void Draw() override {}
  // After the physics step: the body's state read back.
  void SyncAfterPhysics() {}
  // A held character follows its holder.
  void PlaceHeld() {}

  D3DXVECTOR3 vPos{};
};

class Object : public CRenderObjectBase {
 public:
  void Update() override {}
  void ReleaseResources() override {}
  void PostUpdate() override {}
  void Draw() override {}
};

class Item : public CRenderObjectBase {
 public:
  void Update() override {}
  void ReleaseResources() override {}
  void PostUpdate() override {}
  void Draw() override {}
};

class Vehicle : public CRenderObjectBase {
 public:
  void Update() override {}
  void ReleaseResources() override {}
  void PostUpdate() override {}
  void Draw() override {}
};

class CharacterManager : public TRenderObjectManager<Character> {
 public:
  // Every live character, for the World's passes after the physics step.
  template <class F>
  void ForEach(F&& f) {
    for (Character* c : LiveList()) f(*c);
  }
};
class ObjectManager : public TRenderObjectManager<Object> {};
class ItemManager : public TRenderObjectManager<Item> {};
class VehicleManager : public TRenderObjectManager<Vehicle> {};

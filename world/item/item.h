// Items: small props that characters pick up, carry on a bone and drop. An item is a mesh with a
// dynamic body while it lies free in the world, and game values that scripts read and change. The
// World's ItemManager reads the item definitions (a motion-data file: one motion record per
// definition, its number, its mesh and its first key frame's values) and makes items by number.
// Script instances of items hold a checked handle. Game thread inside the World's update lock;
// Draw on the draw side inside the same lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/script/sqrat_object.h"
#include "model/anim/motion_data.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "platform/d3dx9math.h"
#include "world/actor/record_ref.h"
#include "world/world/render_object.h"

class btDiscreteDynamicsWorld;
class btRigidBody;
class Character;
class CTakeControllerNode;

class Item : public CRenderObjectBase {
 public:
  Item();
  ~Item() override;

  // Mesh, body (in the world, group 8 / mask 1, at the position), values; false (nothing left in
  // the world) when the mesh does not load, has no geometry or the entry has no key frame.
  bool Setup(const std::string& itemName, const MotionData& definitions, std::size_t index, const D3DXVECTOR3& position,
             btDiscreteDynamicsWorld* world);

  // Before a physics step of timeStep: a free body about to move farther than its own size slows
  // so that the step ends where it meets the static world.
  void LimitFastMotion(float timeStep);

  void Update() override {}
  void ReleaseResources() override;
  void PostUpdate() override;
  void Draw() override;

  // Hangs the item on the character's bone (taking its body out of the world), or lets it go
  // where it is when no character is given or the bone does not exist.
  friend void AttachItemToHand(Item& item, Character* character, const std::string& boneName);

  std::uint32_t ScriptHandle() const { return entry_.Handle(); }
  const Sqrat::Object& ScriptObject() const { return scriptObject_; }
  btRigidBody* Body() const { return body_; }
  bool BodyInWorld() const { return bodyInWorld_; }
  bool IsHeld() const { return !owner_.expired(); }
  // The bone the item hangs on; null while it lies free (also set for a holder gone since the
  // last PostUpdate).
  const CTakeControllerNode* HandNode() const { return handNode_; }
  const D3DXMATRIX& WorldMatrix() const { return worldMatrix_; }
  CMeshControllerEx& Mesh() { return mesh_; }

  bool isVisible = true;
  std::int32_t id = 0;
  std::string name, iconImageName;
  std::int32_t type = 0, life = 0, lifeMax = 0, atk = 0, def = 0, breakRate = 0, seType = 0, hitCount = 0;
  bool forceEquip = false, carry = false;
  float x = 0, y = 0, z = 0;

 private:
  // The body back in the world at inverse(bodyOffset) x worldMatrix.
  void DropBody();

  RecordEntry<Item> entry_;
  std::weak_ptr<Character*> owner_;
  CTakeControllerNode* handNode_ = nullptr;
  Sqrat::Object scriptObject_;
  D3DXMATRIX worldMatrix_, bodyOffset_;
  CMeshControllerEx mesh_;
  btRigidBody* body_ = nullptr;
  btDiscreteDynamicsWorld* world_ = nullptr;
  bool bodyInWorld_ = false;
};

void AttachItemToHand(Item& item, Character* character, const std::string& boneName);

class ItemManager : public TRenderObjectManager<Item> {
 public:
  ~ItemManager() override { ReleaseAll(); }
  void SetDynamicsWorld(btDiscreteDynamicsWorld* world) { world_ = world; }
  bool Load(const char* fileName);
  Item* CreateItem(const std::string& name, std::int32_t number, const D3DXVECTOR3& position);
  // Release-all, then the definitions are freed (the World's release and its destruction).
  void ReleaseAll() override;
  void ReleaseAllAndFreeData();
  const MotionData* Definitions() const { return definitions_.get(); }
  // Item::LimitFastMotion for every item; the World runs it before each physics step.
  void LimitFastMotion(float timeStep);

 private:
  btDiscreteDynamicsWorld* world_ = nullptr;
  std::unique_ptr<MotionData> definitions_;
  std::map<std::int32_t, std::size_t> definitionIndex_;
};

// Binds "Item" (instances are made by the engine only).
void RegisterItemClass();

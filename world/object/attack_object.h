// AttackObject: what characters and stage objects share for hit tests: the actor's position and
// script instance, seen through two virtual operations, and a list of hit parts. A part is a
// kinematic body that follows a node of the actor's animated skeleton; its user pointer is a
// collision owner record {kind 2, part index, owner} so that a hit test can tell whose part it
// touched. The parts' bodies are owned here and freed by ClearParts. Game thread.
#pragma once

#include <memory>
#include <vector>

#include "framework/script/sqrat_object.h"
#include "model/anim/bounding.h"
#include "model/mesh/collision_node.h"
#include "platform/d3dx9math.h"

class btDiscreteDynamicsWorld;
class btRigidBody;
class CMeshController;
class CTakeController;
class CTakeControllerNode;

// The owner kind of a character's attack part (a character's own body uses it too).
constexpr std::int32_t kOwnerKindPart = 2;

struct AttackPart {
  CTakeControllerNode* node = nullptr;  // places the part; null: the part has no body
  btRigidBody* body = nullptr;          // owned
  D3DXMATRIX local;                     // the part's placement relative to the node
  CollisionOwner owner;
};

class AttackObject {
 public:
  AttackObject() = default;
  // Frees the part bodies still held (those still in a world are left to their owner's release).
  virtual ~AttackObject();
  AttackObject(const AttackObject&) = delete;
  AttackObject& operator=(const AttackObject&) = delete;

  // The owner's position vector.
  virtual D3DXVECTOR3* GetPosition() = 0;
  // The script instance hit tests hand on for this owner.
  virtual Sqrat::Object ScriptInstance() const = 0;

  // One part per volume, each bound by name to a node of the take tree (a volume whose name names
  // no node, or of a kind other than sphere or box, keeps a record without a body). Replaces
  // nothing: call ClearParts first.
  void BuildParts(const std::vector<std::unique_ptr<CBounding>>& volumes, void* owner, CTakeController& takeController);
  // One triangle-mesh part per skinned collision geometry node of the instance, bound to the take
  // node of its first skin's first bone.
  void BuildPartsFromMesh(CTakeController& takeController, CMeshController& meshInstance, void* owner);
  void AddPartsToWorld(btDiscreteDynamicsWorld* world, int group, int mask);
  void RemovePartsFromWorld();
  // Each part's body (and its motion state, which Bullet copies into awake kinematic bodies at
  // every step) := local matrix x node matrix.
  void UpdateParts();
  // Frees every part body (taken out of the world first when it is in one); no parts are left.
  void ClearParts();

  const std::vector<AttackPart>& Parts() const { return parts_; }

 private:
  std::vector<AttackPart> parts_;
  btDiscreteDynamicsWorld* partsWorld_ = nullptr;  // where the part bodies are, while they are in one
};

// The character's physics body: its collision shape, the body of each move type, the collision
// filters, entering and leaving the dynamics world, the read-back after each step, teleporting,
// jumping, impulses and the ground sweep.
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <algorithm>
#include <cmath>

#include "model/anim/bounding.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_runtime.h"
#include "model/mesh/mesh_script.h"
#include "model/mesh/mesh_system.h"
#include "world/character/character.h"
#include "world/character/character_controller.h"

namespace {

constexpr float kDegree = 0.017453292f;
constexpr float kRadianToDegree = 57.29578f;
constexpr float kFallSpeed = 5500.0f;
constexpr float kMaxSlope = 1.0471976f;  // 60°
// A collision volume of no size would give Bullet's sweeps degenerate shapes.
constexpr float kMinimumRadius = 1.0f;

const D3DXMATRIX kIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

// D3DX matrices act on row vectors, so the translation sits in the fourth row.
D3DXVECTOR3 Translation(const D3DXMATRIX& m) { return {m._41, m._42, m._43}; }

float RowLength(const float row[4]) { return std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]); }

btVector3 Bt(const D3DXVECTOR3& v) { return btVector3(v.x, v.y, v.z); }
D3DXVECTOR3 Dx(const btVector3& v) { return D3DXVECTOR3(v.x(), v.y(), v.z()); }

// The collision filter words as Bullet takes them: 16 bits, never sign-extended.
int Filter(std::int16_t value) { return static_cast<std::uint16_t>(value); }

// Keeps the low 16 bits and stores them signed, so 0x8000 becomes -32768; Filter turns that back
// into 0x8000 for Bullet.
std::int16_t Cut16(int value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)); }

D3DXVECTOR3 TransformNormal(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

// Resizes the existing array in place, so a script that holds a reference to it sees it emptied
// too.
void SetArrayEmpty(const Sqrat::Object& array) {
  HSQUIRRELVM v = Sqrat::DefaultVM();
  if (!v || array.IsNull()) return;
  Sqrat::StackGuard guard(v);
  array.Push(v);
  sq_arrayresize(v, -1, 0);
}

void AppendToArray(const Sqrat::Object& array, const Sqrat::Object& value) {
  HSQUIRRELVM v = Sqrat::DefaultVM();
  if (!v || array.IsNull()) return;
  Sqrat::StackGuard guard(v);
  array.Push(v);
  value.Push(v);
  sq_arrayappend(v, -2);
}

// The collision attribute string of a stage node: one letter per material, the material's
// collision attribute as the character code.
std::string AttributeString(const CMeshControllerNodeEx& node) {
  std::string letters;
  for (const MaterialHandle handle : node.materialHandles) {
    const auto* material = dynamic_cast<const CMaterialEx*>(GetMaterial(handle));
    // A material that cannot be resolved still adds a character, so that position i in the string
    // stays material i; ApplyTouched looks letters up by entry.index.
    letters.push_back(material ? static_cast<char>(material->collisionAttr & 0xFF) : '\0');
  }
  return letters;
}

}  // namespace

void TransformToMatrix(D3DXMATRIX* out, const btTransform& transform) { MatrixToTransform(transform, out); }

namespace character_physics {

// Picks the highest bump among the letters. An equal height replaces the earlier one, so 'n'
// followed by 'e' gives height 100 and type 0, while 'e' followed by 'n' gives type 1. With no
// known letter the height is 0, and type and direction stay as passed in.
Bump ClassifyBumps(const std::vector<BumpLetter>& letters, Bump current) {
  Bump b = current;
  b.height = 0;
  const D3DXVECTOR3* normal = nullptr;
  for (const BumpLetter& l : letters) {
    int height = 0, type = 0;
    switch (l.letter) {
      case 'd': height = 50; break;
      case 'e': height = 100; break;
      case 'f': height = 150; break;
      case 'g': height = 200; break;
      case 'n': height = 100, type = 1; break;
      case 'o': height = 150, type = 1; break;
      default: continue;
    }
    if (height >= b.height) {
      b.height = height;
      b.type = type;
      normal = &l.normal;
    }
  }
  // The direction points against the surface normal, in degrees about z: a normal of (0, -1, 0)
  // gives 90.
  if (b.height > 0 && normal) b.direction = std::atan2(-normal->y, -normal->x) * kRadianToDegree;
  return b;
}

}  // namespace character_physics

btDiscreteDynamicsWorld* Character::DynamicsWorld() const { return terrain_ ? terrain_->World() : nullptr; }

btCollisionShape* Character::Shape() const { return shape_.get(); }

// The centre lies half the cylinder plus one cap radius above the feet: bodyHeight 100 and radius
// 30 give 80. SyncAfterPhysics takes off the same length to get back to the feet.
D3DXVECTOR3 Character::BodyCentre(const D3DXVECTOR3& feet) const {
  return feet + D3DXVECTOR3(0, 0, bodyHeight * 0.5f + radius);
}

// Shifts the root by the gap between vPos and where its blended matrix now puts it. offsetT and
// fromT get the same shift, so the distance between the two is unchanged.
void Character::PlaceRootOnPosition() {
  CTakeControllerNode* root = bodyTakes_.Root();
  if (!root) return;
  const D3DXVECTOR3 d = vPos - Translation(CTakeControllerNode::GetBlendedMatrix(root));
  root->offsetT += d;
  root->fromT += d;
}

void Character::CreateCollisionShape() {
  radius = 30.0f;
  bodyHeight = 100.0f;
  stepHeight_ = 25.0f;
  D3DXVECTOR3 scale(1, 1, 1);
  if (CTakeControllerNode* root = bodyTakes_.Root()) {
    const D3DXMATRIX& m = root->animatedMatrix;
    scale = D3DXVECTOR3(RowLength(m.m[0]), RowLength(m.m[1]), RowLength(m.m[2]));
  }
  const CBounding* volume =
      definition_ && !definition_->bodyVolumes.empty() ? definition_->bodyVolumes.front().get() : nullptr;
  footSphere_.reset();
  if (const auto* sphere = dynamic_cast<const CBoundingSphere*>(volume)) {
    radius = std::max(sphere->radius * scale.x, kMinimumRadius);
    bodyHeight = 0.0f;
    shape_ = std::make_unique<btSphereShape>(radius);
  } else if (const auto* box = dynamic_cast<const CBoundingBox*>(volume)) {
    const float sx = RowLength(box->matrix[0]) * scale.x, sy = RowLength(box->matrix[1]) * scale.y,
                sz = RowLength(box->matrix[2]) * scale.z;
    // The shortest side sets the radius and the longest the full height, whichever axes they lie
    // on; the middle one has no influence. Sides of 40, 60 and 180 give radius 20 and bodyHeight
    // 180 - 40 = 140.
    radius = std::max(0.5f * std::min({sx, sy, sz}), kMinimumRadius);
    bodyHeight = std::max(0.0f, std::max({sx, sy, sz}) - 2.0f * radius);
    shape_ = std::make_unique<btCapsuleShapeZ>(radius, bodyHeight);
    footSphere_ = std::make_unique<btSphereShape>(radius);
  } else {
    shape_ = std::make_unique<btSphereShape>(radius);
  }
  stepHeight_ = radius * 0.5f;
  owner_.kind = 2;
  owner_.index = 0;
  owner_.owner = this;
  // The order matters: SetMoveType builds the body from the shape and owner_, and the filter words
  // must be ready before SetInWorld hands them to Bullet.
  SetMoveType(moveType);
  SetCollisionFilter(bodyMask_, partMask_);
  SetInWorld(true);
}

// Types 0 to 2 share a kinematic controller on a ghost object, and type 3 uses a rigid body;
// building one kind deletes the other. The character leaves the dynamics world first and re-enters
// at the end, so Bullet does not hold a deleted object. Before the shape exists only the number is
// stored, and CreateCollisionShape calls again to build the body.
void Character::SetMoveType(int type) {
  const bool was = inWorld_;
  if (was) SetInWorld(false);
  moveType = type;
  if (type >= 0 && type <= 2 && shape_) {
    if (rigidBody_) {
      // Bullet's rigid body does not own its motion state, so it is deleted separately, and first,
      // while the body can still name it.
      delete rigidBody_->getMotionState();
      delete rigidBody_;
      rigidBody_ = nullptr;
    }
    // A controller is kept when switching among 0, 1 and 2, so step height and minimumDrop come
    // from the type it was built for; gravity is set again on each such call.
    if (!controller_) {
      shape_->setMargin(2.0f);
      ghost_ = new btPairCachingGhostObject();
      btTransform start;
      start.setIdentity();
      start.setOrigin(Bt(BodyCentre(vPos)));
      ghost_->setWorldTransform(start);
      ghost_->setCollisionShape(shape_.get());
      ghost_->setUserPointer(&owner_);
      controller_ = new btKinematicCharacterControllerEx(ghost_, shape_.get(), type == 2 ? 25.0f : stepHeight_);
      controller_->setMaxSlope(kMaxSlope);
      controller_->minimumDrop = type == 2 ? 16.0f : stepHeight_ * 0.6f;
      fallSpeed_ = kFallSpeed;
      if (footSphere_) {
        controller_->footShape = footSphere_.get();
        controller_->footOffset = bodyHeight * 0.5f;
        footSphere_->setMargin(0.0f);
      }
      controller_->setUseGhostSweepTest(false);
    }
    // The world keeps gravity as a signed z value and the controller takes the pull as a positive
    // number: a gravityZ of -1960 gives 1960, the same as the fallback.
    const float gravity = world_ ? -world_->gravityZ : 1960.0f;
    if (type == 1) {
      controller_->SetGravity(0);
      controller_->setFallSpeed(0);
    } else {
      controller_->SetGravity(gravity);
      controller_->setFallSpeed(fallSpeed_);
      if (type == 2) controller_->smoothingOff = false;
    }
  } else if (type == 3 && shape_) {
    btTransform start;
    TransformFromMatrix(worldMatrix, &start);
    delete controller_;
    controller_ = nullptr;
    delete ghost_;
    ghost_ = nullptr;
    if (!rigidBody_) {
      btVector3 inertia(0, 0, 0);
      shape_->calculateLocalInertia(mass, inertia);
      btTransform centreOfMass;
      centreOfMass.setIdentity();
      // Bullet's default motion state applies the inverse of this offset to get the body's centre
      // from the model's placement. An offset of -80 along up therefore puts the centre 80 above
      // the feet, and the stored graphics transform stays at the feet, where SyncAfterPhysics
      // reads it.
      centreOfMass.setOrigin(-Bt(up) * (bodyHeight * 0.5f + radius));
      auto* state = new btDefaultMotionState(start, centreOfMass);
      btRigidBody::btRigidBodyConstructionInfo info(mass, state, shape_.get(), inertia);
      rigidBody_ = new btRigidBody(info);
      rigidBody_->setUserPointer(&owner_);
      rigidBody_->setLinearVelocity(btVector3(0, 0, 0));
    }
  }
  D3DXMatrixIdentity(&alignment);
  if (was) SetInWorld(true);
}

// Derives the filter words from collisionSize; a mask argument of 0 or more overrides the default
// mask. Size 1 gives body group 0x100 and part group 0x1000, and the body mask is ((0x1F << 1) &
// 0xF) << 11 = 0x7000, plus 1. A body thus meets part groups of its own size and larger. Part mask
// 0x790 covers the four body groups 0x80 to 0x400 and bit 0x10. Size -1 has no groups, and its
// default body mask is 1.
void Character::SetCollisionFilter(int bodyMask, int partMask) {
  const int g = std::clamp(collisionSize, -1, 3);
  bodyGroup_ = g < 0 ? 0 : Cut16(0x80 << g);
  partGroup_ = g < 0 ? 0 : Cut16(0x800 << g);
  bodyMask_ = bodyMask >= 0 ? Cut16(bodyMask) : g < 0 ? 1 : Cut16(1 | (((0x1F << g) & 0xF) << 11));
  partMask_ = partMask >= 0 ? Cut16(partMask) : 0x790;
  // Bullet takes the filter words when an object is added, so a character already inside has to
  // leave and re-enter.
  if (inWorld_) {
    SetInWorld(false);
    SetInWorld(true);
  }
}

void Character::SetInWorld(bool on) {
  if (on) ridingVehicle = 0;
  if (inWorld_ == on) return;
  // The flag is stored even when there is no dynamics world, so it tells what was asked for, and a
  // repeated call with the same value does nothing more.
  inWorld_ = on;
  btDiscreteDynamicsWorld* w = DynamicsWorld();
  if (!w) return;
  if (on) {
    if (rigidBody_) w->addRigidBody(rigidBody_, Filter(bodyGroup_), Filter(bodyMask_));
    if (controller_) {
      w->addCollisionObject(ghost_, Filter(bodyGroup_), Filter(bodyMask_));
      w->addAction(controller_);
    }
    AddPartsToWorld(w, Filter(partGroup_), Filter(partMask_));
  } else {
    if (rigidBody_) w->removeRigidBody(rigidBody_);
    if (controller_) {
      w->removeCollisionObject(ghost_);
      w->removeAction(controller_);
    }
    RemovePartsFromWorld();
  }
}

void Character::Activate(bool active) {
  SetInWorld(active);
  isActive = active;
}

void Character::DestroyPhysics() {
  // Leaving the world comes first, then the bodies go, and the shapes last, because the bodies
  // point to them.
  SetInWorld(false);
  if (rigidBody_) {
    delete rigidBody_->getMotionState();
    delete rigidBody_;
    rigidBody_ = nullptr;
  }
  delete controller_;
  controller_ = nullptr;
  delete ghost_;
  ghost_ = nullptr;
  footSphere_.reset();
  shape_.reset();
}

// Copies the result of the physics step back into the character. A held character is skipped
// except for groundPitch. Type 3 takes position, velocity and axes from the rigid body and
// returns, so its ground state and ground triangle are left as they were.
void Character::SyncAfterPhysics() {
  groundPitch = 0.0f;
  if (holdNode_) return;
  if (moveType == 3 && rigidBody_) {
    // The motion state's placement of the body's model (the feet), not its centre of mass.
    TransformToMatrix(&worldMatrix,
                      static_cast<btDefaultMotionState*>(rigidBody_->getMotionState())->m_graphicsWorldTrans);
    vPos = Translation(worldMatrix);
    vVel = Dx(rigidBody_->getLinearVelocity());
    vDir = TransformNormal(D3DXVECTOR3(1, 0, 0), worldMatrix);
    up = TransformNormal(D3DXVECTOR3(0, 0, 1), worldMatrix);
    PlaceRootOnPosition();
    return;
  }
  if (controller_) {
    vPos = Dx(ghost_->getWorldTransform().getOrigin()) - up * (bodyHeight * 0.5f + radius);
    up = Dx(controller_->up);
    D3DXMATRIX turn, place, m;
    // D3DX applies roll about z first, then pitch about x, then yaw about y: the character turns
    // by direction, then tilts by angle. The ground alignment and the translation follow.
    D3DXMatrixRotationYawPitchRoll(&turn, angle * kDegree, 0.0f, direction * kDegree);
    D3DXMatrixTranslation(&place, vPos.x, vPos.y, vPos.z);
    D3DXMatrixMultiply(&m, &turn, &alignment);
    D3DXMatrixMultiply(&worldMatrix, &m, &place);
    PlaceRootOnPosition();
  }
  if (world_ && world_->navigation) FindGroundTriangle(ground_, *world_->navigation, vPos);
  if (!inWorld_) {
    groundState = 1;
    return;
  }
  if (!controller_) return;
  // Ground states: 0 standing, 2 sliding, 3 moving upward, 1 falling or at rest in the air.
  if (controller_->onGround())
    groundState = 0;
  else if (controller_->sliding)
    groundState = 2;
  else
    groundState = controller_->VerticalVelocity() > 0 ? 3 : 1;
  // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN,
  // hence the clamp. A dot product of 0.5 gives a pitch of 60.
  const float c = std::clamp(static_cast<float>(controller_->groundNormal.dot(Bt(up))), -1.0f, 1.0f);
  groundPitch = std::acos(c) * kRadianToDegree;
}

void Character::Touch(const character_physics::TouchedEntry& entry) { touched_.emplace(entry.owner, entry); }

void Character::UpdateCollisionState() {
  btDiscreteDynamicsWorld* w = DynamicsWorld();
  if (moveType == 0 && ghost_ && shape_ && w) {
    const btTransform from = ghost_->getWorldTransform();
    btTransform to;
    to.setIdentity();
    to.setOrigin(from.getOrigin() - btVector3(0, 0, 0.01f));
    character_physics::BTClosestConvexResultCallbackGetControl callback(this, 0.01f);
    // The sweep keeps the physics world's groups for it, which no stage part answers.
    callback.m_collisionFilterGroup = 2;
    callback.m_collisionFilterMask = 0x20;
    w->convexSweepTest(static_cast<const btConvexShape*>(shape_.get()), from, to, callback, 0);
    ApplyTouched();
    return;
  }
  // Without a sweep the height and the lists are cleared, while bumpType and bumpDirection keep
  // their last values.
  bumpHeight = 0;
  SetArrayEmpty(meshControllers_);
  touched_.clear();
}

void Character::ApplyTouched() {
  SetArrayEmpty(meshControllers_);
  std::vector<character_physics::BumpLetter> letters;
  for (const auto& [owner, entry] : touched_) {
    if (entry.kind != 4 && entry.kind != 16) continue;  // only stage parts carry attributes
    const auto* node = static_cast<const CMeshControllerNodeEx*>(entry.owner);
    // A node with a point is reported to scripts through meshControllers_ and adds no bump letter.
    if (node->point) {
      AppendToArray(meshControllers_, node->point->self);
      continue;
    }
    if (entry.distance > 10000.0f) continue;
    const std::string attributes = AttributeString(*node);
    if (entry.index < 0 || static_cast<std::size_t>(entry.index) >= attributes.size()) continue;
    letters.push_back({attributes[static_cast<std::size_t>(entry.index)], entry.normal});
  }
  character_physics::Bump current;
  current.type = bumpType;
  current.direction = bumpDirection;
  const character_physics::Bump b = character_physics::ClassifyBumps(letters, current);
  bumpHeight = b.height;
  bumpType = b.type;
  bumpDirection = b.direction;
  touched_.clear();
}

void Character::Jump(float speed) {
  if (!controller_) return;
  controller_->setJumpSpeed(speed);
  controller_->jump();
}

void Character::PoseAtPosition() {
  PlaceRootOnPosition();
  // Outside the frame's own order (a script call between the post-update and the next update) the
  // pose is evaluated at once, so that the next root turn starts from where the body now is.
  if (CTakeControllerNode* root = bodyTakes_.Root())
    root->EvaluateSubtree(kIdentity, D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1));
}

void Character::Warp(const D3DXVECTOR3& position) {
  vPos = position;
  PoseAtPosition();
  const btVector3 centre = Bt(BodyCentre(vPos));
  if (controller_) controller_->warp(centre);
  if (rigidBody_) {
    btTransform t;
    t.setIdentity();
    t.setOrigin(centre);
    rigidBody_->setCenterOfMassTransform(t);
    // The motion state is moved as well, because SyncAfterPhysics reads the position from it and
    // would otherwise bring back the old place. The identity basis also resets the body's
    // rotation.
    rigidBody_->getMotionState()->setWorldTransform(t);
  }
  if (world_ && world_->navigation) FindGroundTriangle(ground_, *world_->navigation, vPos);
}

void Character::SetForce(const D3DXVECTOR3& point, const D3DXVECTOR3& impulse) {
  if (!rigidBody_) return;
  rigidBody_->clearForces();
  rigidBody_->activate();
  // Bullet expects the point of application relative to the centre of mass, while point is a world
  // position. The body was woken above because a sleeping one is not simulated.
  rigidBody_->applyImpulse(Bt(impulse), Bt(point) - rigidBody_->getCenterOfMassPosition());
}

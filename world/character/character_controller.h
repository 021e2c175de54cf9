// The kinematic controller that moves characters of move types 0 to 2, and the sweep callbacks of
// the character. The controller keeps Bullet's walk-direction interface but does its own per-step
// work: one penetration-recovery pass against static stage parts of other owners that never pushes
// down while gravity acts, step-up, forward and step-down sweeps along a free up vector, a foot
// shape for the step down with a minimum drop that keeps a walker on slopes, a sliding flag for
// slopes too steep to stand on, the ground normal, and a contact-normal smoothing that turns the up
// vector towards the touched surface. Sweeps tell "me" by the collision owner, so a character's own
// attack parts never block it. Runs inside the dynamics world's step on the game thread.
#pragma once

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>

#include <cstdint>

class Character;

namespace character_physics {

// The owner of a collision object's owner record, or null when it carries none.
const void* OwnerOf(const btCollisionObject* object);
// The kind of the owner record (-1 without one).
std::int32_t OwnerKindOf(const btCollisionObject* object);

// Closest hit of a sweep that ignores objects of me's owner and surfaces whose normal is less than
// `minSlopeDot` along `up` (noting when such a surface still faced up: a shallow hit).
class btKinematicClosestNotMeConvexResultCallback : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  btKinematicClosestNotMeConvexResultCallback(const btCollisionObject* me, const btVector3& up, btScalar minSlopeDot);
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override;

  const btCollisionObject* me;
  btVector3 up;
  btScalar minSlopeDot;
  btVector3 lastNormal;
  bool shallowHit = false;
};

// Closest hit of the put-down sweep: ignores me's owner and floors and slopes flatter than 60°.
class BTClosestNotMeConvexResultCallbackWall : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  explicit BTClosestNotMeConvexResultCallbackWall(const btCollisionObject* me);
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override;

  const btCollisionObject* me;
};

// The ground sweep's callback: every hit enters the character's touched map; the sweep goes on.
class BTClosestConvexResultCallbackGetControl : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  BTClosestConvexResultCallbackGetControl(Character* character, btScalar sweepLength);
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override;

  Character* character;
  btScalar sweepLength;
};

}  // namespace character_physics

class btKinematicCharacterControllerEx : public btKinematicCharacterController {
 public:
  btKinematicCharacterControllerEx(btPairCachingGhostObject* ghost, btConvexShape* shape, btScalar stepHeight);

  void updateAction(btCollisionWorld* world, btScalar step) override;
  void reset(btCollisionWorld*) override {}
  void preStep(btCollisionWorld* world) override;
  void playerStep(btCollisionWorld* world, btScalar step) override;
  // Jumps only from the ground; on the ground only at exactly zero vertical speed and offset.
  bool canJump() const override { return onGround(); }
  void jump(const btVector3& direction = btVector3(0, 0, 0)) override;
  bool onGround() const override { return m_verticalVelocity == 0 && m_verticalOffset == 0; }

  // A single pass: pushes out of static stage parts (kind 4) of other owners only.
  bool recoverFromPenetration(btCollisionWorld* world);
  void stepUp(btCollisionWorld* world);
  void stepForwardAndStrafe(btCollisionWorld* world, const btVector3& move);
  void stepDown(btCollisionWorld* world, btScalar step);
  void updateContactNormal(btCollisionWorld* world);

  // The scalar gravity along -up (the base's vector setter would also turn the up axis).
  void SetGravity(btScalar gravity) { m_gravity = gravity; }
  btScalar Gravity() const { return m_gravity; }
  btScalar VerticalVelocity() const { return m_verticalVelocity; }
  btScalar VerticalOffset() const { return m_verticalOffset; }
  bool WasJumping() const { return m_wasJumping; }
  btScalar StepHeight() const { return m_stepHeight; }

  btVector3 up{0, 0, 1};
  btVector3 targetNormal{0, 0, 1};
  btVector3 groundNormal{0, 0, 1};
  bool smoothingOff = true;
  std::int32_t smoothingCountdown = 0;
  float minimumDrop = 0;
  bool sliding = false;
  btConvexShape* footShape;
  float footOffset = 0;

 private:
  // The sweep through the ghost object or the world, as the ghost-sweep flag says.
  void Sweep(btCollisionWorld* world, const btConvexShape* shape, const btVector3& from, const btVector3& to,
             btCollisionWorld::ConvexResultCallback& callback, btScalar worldPenetration);
};

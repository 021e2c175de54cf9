/*
 * Moves a character's ghost object through one physics step and decides which surfaces may stop
 * it. updateAction runs preStep, which eases the ghost out of penetration and loads the working
 * positions, then playerStep, which sweeps up, forward and down and writes the result back to the
 * ghost. The sub-steps hand over through m_currentPosition, m_targetPosition, m_currentStepOffset
 * and the vertical velocity and offset, so their order is fixed. The callbacks filter hits by
 * collision owner and surface normal; the ground sweep's callback only reports them to the
 * character.
 */
#include "world/character/character_controller.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/mesh/collision_node.h"
#include "world/character/character.h"

namespace character_physics {

namespace {

// The cast is unchecked: a collision object's user pointer must be null or point to a
// CollisionOwner.
const CollisionOwner* RecordOf(const btCollisionObject* object) {
  return object ? static_cast<const CollisionOwner*>(object->getUserPointer()) : nullptr;
}

bool SameOwner(const btCollisionObject* a, const btCollisionObject* b) {
  const void* owner = OwnerOf(b);
  // The null test keeps two objects without an owner from counting as the same one, which would
  // let sweeps pass through them.
  return owner && OwnerOf(a) == owner;
}

// Bullet reports the normal either in world space or in the hit object's space; the second kind is
// turned by that object's basis.
btVector3 WorldNormal(const btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) {
  return normalInWorldSpace ? result.m_hitNormalLocal
                            : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
}

}  // namespace

const void* OwnerOf(const btCollisionObject* object) {
  const CollisionOwner* record = RecordOf(object);
  return record ? record->owner : nullptr;
}

std::int32_t OwnerKindOf(const btCollisionObject* object) {
  const CollisionOwner* record = RecordOf(object);
  return record ? record->kind : -1;
}

// lastNormal starts as the reference direction, so a sweep that reports no foreign surface still
// yields a usable normal.
btKinematicClosestNotMeConvexResultCallback::btKinematicClosestNotMeConvexResultCallback(const btCollisionObject* m,
                                                                                         const btVector3& u,
                                                                                         btScalar slopeDot)
    : ClosestConvexResultCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)),
      me(m),
      up(u),
      minSlopeDot(slopeDot),
      lastNormal(u) {}

btScalar btKinematicClosestNotMeConvexResultCallback::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                                      bool normalInWorldSpace) {
  // Returning 1 without calling the base leaves m_closestHitFraction alone, so an ignored object
  // neither counts as a hit nor hides one behind it.
  if (result.m_hitCollisionObject == me || SameOwner(result.m_hitCollisionObject, me)) return 1;
  const btVector3 normal = WorldNormal(result, normalInWorldSpace);
  // Stored before the slope test, so it is the normal of the last foreign surface reported, even a
  // rejected one, and not necessarily that of the closest hit.
  lastNormal = normal;
  const btScalar d = up.dot(normal);
  // With a minimum of 0.7, a normal at 0.5 along `up` is refused but sets shallowHit, while one at
  // -0.2 is refused silently.
  if (d < minSlopeDot) {
    if (d > 0) shallowHit = true;
    return 1;
  }
  return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
}

BTClosestNotMeConvexResultCallbackWall::BTClosestNotMeConvexResultCallbackWall(const btCollisionObject* m)
    : ClosestConvexResultCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)), me(m) {}

btScalar BTClosestNotMeConvexResultCallbackWall::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                                 bool normalInWorldSpace) {
  if (result.m_hitCollisionObject == me || SameOwner(result.m_hitCollisionObject, me)) return 1;
  if (result.m_hitNormalLocal.z() >= 0.5f) return 1;  // floors and slopes flatter than 60°
  return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
}

BTClosestConvexResultCallbackGetControl::BTClosestConvexResultCallbackGetControl(Character* c, btScalar length)
    : ClosestConvexResultCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)), character(c), sweepLength(length) {}

btScalar BTClosestConvexResultCallbackGetControl::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                                  bool normalInWorldSpace) {
  TouchedEntry entry;
  entry.owner = OwnerOf(result.m_hitCollisionObject);
  // Objects without an owner are left out, as the touched entries are about owners.
  if (!entry.owner) return 1;
  entry.kind = OwnerKindOf(result.m_hitCollisionObject);
  // The hit's own triangle, distance and normal, so that the attribute letter and the bump
  // direction are those of the surface touched.
  if (result.m_localShapeInfo && result.m_localShapeInfo->m_shapePart >= 0)
    entry.index = result.m_localShapeInfo->m_triangleIndex;
  // The hit fraction becomes a length: 0.25 of a sweep of 40 gives a distance of 10.
  entry.distance = result.m_hitFraction * sweepLength;
  const btVector3 n = WorldNormal(result, normalInWorldSpace);
  entry.normal = D3DXVECTOR3(n.x(), n.y(), n.z());
  character->Touch(entry);
  // The base is never called, so the closest fraction stays at 1 and surfaces behind this one are
  // still reported.
  return 1;
}

}  // namespace character_physics

namespace cp = character_physics;

// The foot shape starts as the body shape; stepDown sweeps whatever footShape points to, while the
// other sweeps keep the body shape.
btKinematicCharacterControllerEx::btKinematicCharacterControllerEx(btPairCachingGhostObject* ghost,
                                                                   btConvexShape* shape, btScalar stepHeight)
    : btKinematicCharacterController(ghost, shape, stepHeight, btVector3(0, 0, 1)), footShape(shape) {
  m_addedMargin = 2.0f;
}

void btKinematicCharacterControllerEx::updateAction(btCollisionWorld* world, btScalar step) {
  preStep(world);
  playerStep(world, step);
}

// The direction is ignored. Only the vertical speed is set here, so m_jumpSpeed must be set
// beforehand; the next playerStep turns it into movement, and m_wasJumping holds until stepDown
// lands.
void btKinematicCharacterControllerEx::jump(const btVector3&) {
  if (!canJump()) return;
  m_verticalVelocity = m_jumpSpeed;
  m_wasJumping = true;
}

void btKinematicCharacterControllerEx::preStep(btCollisionWorld* world) {
  m_touchingContact = recoverFromPenetration(world);
  m_currentPosition = m_targetPosition = m_ghostObject->getWorldTransform().getOrigin();
}

bool btKinematicCharacterControllerEx::recoverFromPenetration(btCollisionWorld* world) {
  // Contacts are computed afresh for the ghost's own pairs, so the push below works on its present
  // place.
  world->getDispatcher()->dispatchAllCollisionPairs(m_ghostObject->getOverlappingPairCache(), world->getDispatchInfo(),
                                                    world->getDispatcher());
  const btVector3 origin = m_ghostObject->getWorldTransform().getOrigin();
  m_currentPosition = origin;
  const void* self = cp::OwnerOf(m_ghostObject);
  btScalar deepest = 0;
  bool result = false;
  btBroadphasePairArray& pairs = m_ghostObject->getOverlappingPairCache()->getOverlappingPairArray();
  for (int i = 0; i < pairs.size(); ++i) {
    m_manifoldArray.resize(0);
    if (pairs[i].m_algorithm) pairs[i].m_algorithm->getAllContactManifolds(m_manifoldArray);
    for (int j = 0; j < m_manifoldArray.size(); ++j) {
      btPersistentManifold* manifold = m_manifoldArray[j];
      const bool ghostFirst = manifold->getBody0() == m_ghostObject;
      const btCollisionObject* other = ghostFirst ? manifold->getBody1() : manifold->getBody0();
      if (cp::OwnerKindOf(other) != 4 || cp::OwnerOf(other) == self) continue;
      // Bullet's normal points from body 1 to body 0. The sign makes it point from the ghost into
      // the other object, whichever of the two comes first.
      const btScalar sign = ghostFirst ? btScalar(-1) : btScalar(1);
      for (int p = 0; p < manifold->getNumContacts(); ++p) {
        const btManifoldPoint& point = manifold->getContactPoint(p);
        const btScalar d = point.getDistance();
        if (d >= 0) continue;
        // Only the deepest contact supplies m_touchingNormal, which stepForwardAndStrafe uses to
        // slide along a wall already touched.
        if (d < deepest) {
          deepest = d;
          m_touchingNormal = point.m_normalWorldOnB * sign;
        }
        // Both the signed normal and the negative distance point inwards, so their product pushes
        // out. A fifth of the depth is taken per contact: 5 units deep moves the ghost 1 unit, and
        // several contacts add up.
        m_currentPosition += point.m_normalWorldOnB * sign * d * btScalar(0.2);
        result = true;
      }
    }
  }
  // Under gravity the push may raise the ghost but not lower it; at zero gravity it may go either
  // way.
  if (m_gravity != 0) m_currentPosition.setZ(std::max(m_currentPosition.z(), origin.z()));
  btTransform t = m_ghostObject->getWorldTransform();
  t.setOrigin(m_currentPosition);
  m_ghostObject->setWorldTransform(t);
  return result;
}

void btKinematicCharacterControllerEx::playerStep(btCollisionWorld* world, btScalar step) {
  // In velocity mode an expired interval skips the whole step, gravity included.
  if (!m_useWalkDirection && m_velocityTimeInterval <= 0) return;
  // Read before gravity changes the vertical speed, since onGround needs exactly zero.
  m_wasOnGround = onGround();
  sliding = false;
  m_verticalVelocity -= m_gravity * step;
  // Rising is capped at the jump speed and falling at the fall speed, whatever the sign of
  // m_fallSpeed.
  if (m_verticalVelocity > 0 && m_verticalVelocity > m_jumpSpeed) m_verticalVelocity = m_jumpSpeed;
  if (m_verticalVelocity < 0 && std::fabs(m_verticalVelocity) > std::fabs(m_fallSpeed))
    m_verticalVelocity = -std::fabs(m_fallSpeed);
  m_verticalOffset = m_verticalVelocity * step;

  btTransform transform = m_ghostObject->getWorldTransform();
  stepUp(world);
  if (m_useWalkDirection) {
    stepForwardAndStrafe(world, m_walkDirection);
  } else {
    // The walk direction is a velocity here, so the last step covers only the time left: with 0.01
    // remaining of a 0.02 step, half the distance is moved. In the other mode it is already the
    // move for one step.
    const btScalar moving = std::min(step, m_velocityTimeInterval);
    m_velocityTimeInterval -= step;
    stepForwardAndStrafe(world, m_walkDirection * moving);
  }
  stepDown(world, step);
  transform.setOrigin(m_currentPosition);
  m_ghostObject->setWorldTransform(transform);
  // Must follow the write-back, because it reads the position from the ghost again.
  if (!smoothingOff) updateContactNormal(world);
}

void btKinematicCharacterControllerEx::Sweep(btCollisionWorld* world, const btConvexShape* shape, const btVector3& from,
                                             const btVector3& to, btCollisionWorld::ConvexResultCallback& callback,
                                             btScalar worldPenetration) {
  btTransform start, end;
  start.setIdentity();
  end.setIdentity();
  start.setOrigin(from);
  end.setOrigin(to);
  const btBroadphaseProxy* proxy = m_ghostObject->getBroadphaseHandle();
  // The sweep hits what the ghost itself may collide with. Without a broadphase handle the
  // callback keeps its default filter.
  if (proxy) {
    callback.m_collisionFilterGroup = proxy->m_collisionFilterGroup;
    callback.m_collisionFilterMask = proxy->m_collisionFilterMask;
  }
  if (m_useGhostObjectSweepTest)
    m_ghostObject->convexSweepTest(shape, start, end, callback, world->getDispatchInfo().m_allowedCcdPenetration);
  else
    world->convexSweepTest(shape, start, end, callback, worldPenetration);
}

void btKinematicCharacterControllerEx::stepUp(btCollisionWorld* world) {
  // Lifts by the step height plus any rise of this step. With height 25 and a rise of 15 the body
  // goes up 40, and stepDown takes back the 25 in m_currentStepOffset, leaving 15.
  m_targetPosition = m_currentPosition + up * (m_stepHeight + std::max<btScalar>(m_verticalOffset, 0));
  // Reversing `up` makes only surfaces that face down, such as ceilings, stop the lift.
  cp::btKinematicClosestNotMeConvexResultCallback callback(m_ghostObject, -up, btScalar(0.1));
  Sweep(world, m_convexShape, m_currentPosition, m_targetPosition, callback, 0);
  if (callback.hasHit()) {
    if (callback.m_hitNormalWorld.dot(up) < 0) {
      m_currentStepOffset = m_stepHeight * callback.m_closestHitFraction;
      m_currentPosition.setInterpolate3(m_currentPosition, m_targetPosition, callback.m_closestHitFraction);
    }
    // A ceiling ends the rise, so a jump does not keep pressing against it.
    if (m_verticalVelocity > 0) {
      m_verticalVelocity = 0;
      m_verticalOffset = 0;
    }
  } else {
    m_currentStepOffset = m_stepHeight;
    m_currentPosition = m_targetPosition;
  }
}

void btKinematicCharacterControllerEx::stepForwardAndStrafe(btCollisionWorld* world, const btVector3& move) {
  m_targetPosition = m_currentPosition + move;
  // The touching normal points into the wall, so a positive product means walking into it; the
  // move is then turned along the wall before the first sweep.
  if (m_touchingContact && m_normalizedDirection.dot(m_touchingNormal) > 0)
    updateTargetPositionBasedOnCollision(m_touchingNormal, 0, 1);
  btScalar fraction = 1;
  for (int iterations = 10; fraction > btScalar(0.01) && iterations-- > 0;) {
    // With the reversed move as reference and a minimum of 0, only surfaces facing against the
    // motion can block it.
    cp::btKinematicClosestNotMeConvexResultCallback callback(m_ghostObject, m_currentPosition - m_targetPosition, 0);
    const btScalar margin = m_convexShape->getMargin();
    // The margin is enlarged for this sweep alone and restored at once, since stepUp uses the same
    // shape.
    m_convexShape->setMargin(margin + m_addedMargin);
    Sweep(world, m_convexShape, m_currentPosition, m_targetPosition, callback,
          world->getDispatchInfo().m_allowedCcdPenetration);
    m_convexShape->setMargin(margin);
    // A hit at 0.3 leaves 0.7 and the slid target is swept again from the same place; a clear
    // sweep subtracts 1 and so ends the loop. Ten sweeps are the limit.
    fraction -= callback.m_closestHitFraction;
    if (!callback.hasHit()) {
      m_currentPosition = m_targetPosition;
      continue;
    }
    updateTargetPositionBasedOnCollision(callback.m_hitNormalWorld, 0, 1);
    btVector3 remaining = m_targetPosition - m_currentPosition;
    if (remaining.length2() <= FLT_EPSILON) break;
    remaining.normalize();
    // Stops once sliding would no longer advance along the walk direction, which avoids jitter in
    // corners.
    if (remaining.dot(m_normalizedDirection) <= 0) break;
  }
}

void btKinematicCharacterControllerEx::stepDown(btCollisionWorld* world, btScalar step) {
  btScalar drop = (m_verticalVelocity < 0 ? -m_verticalVelocity : btScalar(0)) * step;
  // A fall of 5 with a minimum of 10 becomes 10, keeping a walker on a descending slope. A jump in
  // the air is exempt, so its arc is not pulled down, and so is a step without downward speed.
  if (drop > 0 && minimumDrop > drop && (m_wasOnGround || !m_wasJumping)) drop = minimumDrop;
  m_targetPosition -= up * (m_currentStepOffset + drop + footOffset);
  cp::btKinematicClosestNotMeConvexResultCallback callback(m_ghostObject, up, m_maxSlopeCosine);
  Sweep(world, footShape, m_currentPosition, m_targetPosition, callback, 0);
  if (callback.hasHit()) {
    m_currentPosition.setInterpolate3(m_currentPosition, m_targetPosition, callback.m_closestHitFraction);
    // Landing clears speed and offset, which is what makes onGround true and allows the next jump.
    if (m_verticalVelocity < 0) {
      m_verticalVelocity = 0;
      m_verticalOffset = 0;
      m_wasJumping = false;
    }
  } else {
    m_currentPosition = m_targetPosition;
    // Nothing held the foot, but a surface too steep to stand on was met while falling.
    sliding = callback.shallowHit && m_verticalVelocity < 0;
  }
  // Takes back the extra reach added to the sweep, whether or not it hit.
  m_currentPosition += up * footOffset;
  groundNormal = callback.lastNormal;
}

void btKinematicCharacterControllerEx::updateContactNormal(btCollisionWorld* world) {
  // Contacts are measured on every fourth call: the countdown is set to 3 and must fall below 0.
  // The blend at the end runs on each call.
  if (--smoothingCountdown < 0) {
    btCollisionShape* shape = m_ghostObject->getCollisionShape();
    // Growing the shape by 1% turns surfaces it merely touches into contacts. The scaling is set
    // back to exactly 1 afterwards, so the shape cannot carry a scaling of its own.
    shape->setLocalScaling(btVector3(1.01f, 1.01f, 1.01f));
    world->getDispatcher()->dispatchAllCollisionPairs(m_ghostObject->getOverlappingPairCache(),
                                                      world->getDispatchInfo(), world->getDispatcher());
    m_currentPosition = m_ghostObject->getWorldTransform().getOrigin();
    const void* self = cp::OwnerOf(m_ghostObject);
    btVector3 sum(0, 0, 0);
    bool any = false;
    btBroadphasePairArray& pairs = m_ghostObject->getOverlappingPairCache()->getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); ++i) {
      m_manifoldArray.resize(0);
      if (pairs[i].m_algorithm) pairs[i].m_algorithm->getAllContactManifolds(m_manifoldArray);
      for (int j = 0; j < m_manifoldArray.size(); ++j) {
        btPersistentManifold* manifold = m_manifoldArray[j];
        const bool ghostFirst = manifold->getBody0() == m_ghostObject;
        const btCollisionObject* other = ghostFirst ? manifold->getBody1() : manifold->getBody0();
        if (cp::OwnerOf(other) == self) continue;
        const btScalar sign = ghostFirst ? btScalar(-1) : btScalar(1);
        for (int p = 0; p < manifold->getNumContacts(); ++p) {
          sum += manifold->getContactPoint(p).m_normalWorldOnB * sign;
          any = true;
        }
      }
    }
    const btScalar length = sum.length();
    // The summed normals point into the surfaces, hence the minus. With no contacts, or ones that
    // cancel out, the target is world up.
    targetNormal = !any || length < FLT_EPSILON ? btVector3(0, 0, 1) : -sum / length;
    shape->setLocalScaling(btVector3(1, 1, 1));
    smoothingCountdown = 3;
  }
  // Moves 5% towards the target per call and renormalises: from (0,0,1) towards (1,0,0) the first
  // result is about (0.053, 0, 0.999).
  up = up * btScalar(0.95) + targetNormal * btScalar(0.05);
  const btScalar length = up.length();
  up = length < FLT_EPSILON ? btVector3(0, 0, 1) : up / length;
}

/*
 * Casts a ray through the stage's Bullet world and reports the nearest hit. RayTestClosest takes
 * its mask from the caller and gives back geometry, while RayTestStagePart has a fixed mask and
 * gives back the stage part and the triangle, which it gets from the callback class. Both return
 * false without a world and write their outputs only on a hit.
 */
#include "world/world/ray_test.h"

#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"

namespace {

// Bullet tests a pair both ways, group against mask. With all 16 bits set in the ray's group, an
// object's own non-zero mask cannot exclude the ray, and the ray's mask alone decides.
constexpr short kAllGroups = static_cast<short>(0xFFFF);
constexpr short kStagePartMask = 64;

btVector3 ToBullet(const D3DXVECTOR3& v) { return btVector3(v.x, v.y, v.z); }

}  // namespace

btScalar BTClosestRayResultCallbackWithIndex::addSingleResult(btCollisionWorld::LocalRayResult& rayResult,
                                                              bool normalInWorldSpace) {
  // Bullet offers only hits nearer than the closest so far, so the index is the nearest one's.
  if (rayResult.m_localShapeInfo && rayResult.m_localShapeInfo->m_shapePart >= 0)
    index = rayResult.m_localShapeInfo->m_triangleIndex;
  return ClosestRayResultCallback::addSingleResult(rayResult, normalInWorldSpace);
}

// Distance and point come from the hit fraction: from (0, 0, 0) to (0, 0, -200) with a fraction of
// 0.25 gives a distance of 50 and the point (0, 0, -50).
bool RayTestClosest(const D3DXVECTOR3& from, const CollisionNode& collisionRoot, float* outDistance,
                    const D3DXVECTOR3& to, std::uint16_t mask, D3DXVECTOR3* outHitPoint, D3DXVECTOR3* outNormal) {
  btDiscreteDynamicsWorld* world = collisionRoot.World();
  if (!world) return false;
  btCollisionWorld::ClosestRayResultCallback result(ToBullet(from), ToBullet(to));
  result.m_collisionFilterGroup = kAllGroups;
  result.m_collisionFilterMask = static_cast<short>(mask);
  world->rayTest(ToBullet(from), ToBullet(to), result);
  if (!result.hasHit()) return false;
  const float f = result.m_closestHitFraction;
  if (outDistance) {
    const D3DXVECTOR3 d = to - from;
    *outDistance = D3DXVec3Length(&d) * f;
  }
  if (outHitPoint) *outHitPoint = from * (1.0f - f) + to * f;
  if (outNormal)
    *outNormal = D3DXVECTOR3(result.m_hitNormalWorld.x(), result.m_hitNormalWorld.y(), result.m_hitNormalWorld.z());
  return true;
}

// On a hit *outPart can still be null, when the object has no owner record or its owner no node,
// so callers test the pointer as well as the result.
bool RayTestStagePart(const D3DXVECTOR3& from, const CollisionNode& collisionRoot, CollisionNode** outPart,
                      const D3DXVECTOR3& to, std::int32_t* outIndex) {
  btDiscreteDynamicsWorld* world = collisionRoot.World();
  if (!world) return false;
  BTClosestRayResultCallbackWithIndex result(ToBullet(from), ToBullet(to));
  result.m_collisionFilterGroup = kAllGroups;
  result.m_collisionFilterMask = kStagePartMask;
  world->rayTest(ToBullet(from), ToBullet(to), result);
  if (!result.hasHit()) return false;
  if (outPart) {
    // Only stage parts are in group 64, and their user pointer is their owner record.
    const auto* owner = static_cast<const CollisionOwner*>(result.m_collisionObject->getUserPointer());
    const auto* node = owner ? static_cast<const CMeshControllerNodeEx*>(owner->owner) : nullptr;
    *outPart = node ? node->physicsPart : nullptr;
  }
  if (outIndex) *outIndex = result.index;
  return true;
}

// Closest-hit ray queries against the stage's dynamics world (reached through the collision root),
// for the World's script method and the camera.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <cstdint>

#include "platform/d3dx9.h"

class CollisionNode;

// Bullet's closest-hit callback that also remembers the triangle of the nearest triangle-mesh hit
// (0 for hits on other shapes, whose part numbers Bullet reuses for compound children).
class BTClosestRayResultCallbackWithIndex : public btCollisionWorld::ClosestRayResultCallback {
 public:
  BTClosestRayResultCallbackWithIndex(const btVector3& from, const btVector3& to)
      : ClosestRayResultCallback(from, to) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& rayResult, bool normalInWorldSpace) override;

  std::int32_t index = 0;
};

// The closest hit from `from` to `to` (filter group all bits, the given 16-bit mask). On a hit
// writes whichever of distance, hit point and world normal are given and returns true; a miss, or
// a root without a world, writes nothing.
bool RayTestClosest(const D3DXVECTOR3& from, const CollisionNode& collisionRoot, float* outDistance,
                    const D3DXVECTOR3& to, std::uint16_t mask, D3DXVECTOR3* outHitPoint, D3DXVECTOR3* outNormal);
// The closest stage part flagged for the camera's ground rows (mask 64) between `from` and `to`:
// its CollisionNode and the triangle hit, each written when given.
bool RayTestStagePart(const D3DXVECTOR3& from, const CollisionNode& collisionRoot, CollisionNode** outPart,
                      const D3DXVECTOR3& to, std::int32_t* outIndex);

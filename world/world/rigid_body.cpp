#include "world/world/rigid_body.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>

#include "model/mesh/mesh_controller.h"

namespace {

constexpr std::uint32_t kFlagCollision = 0x20;
constexpr float kItemPadding = 0.04f;
constexpr float kVehiclePadding = 0.05f;
constexpr btScalar kItemMass = 1.0f;
constexpr btScalar kVehicleMass = 1000.0f;
// A body resting on the ground sinks g x dt^2 into it in every physics step (1960 x (1/30)^2, about
// 2.2 units, in the World's physics). Bullet keeps a contact point only while it stays within the
// shapes' breaking threshold, which for these shapes is 0.02 x their angular motion disc: under 1
// unit for a crate. Below the sink per step every contact is dropped before the solver can build
// on it, and a box falls through a triangle-mesh ground (spheres have a detector of their own that
// does not depend on kept points). These bodies keep their points up to twice that sink.
constexpr btScalar kMinimumBreakingThreshold = 4.0f;

class WholeModelCompound : public btCompoundShape {
 public:
  WholeModelCompound() : btCompoundShape(true) {}
  btScalar getContactBreakingThreshold(btScalar defaultContactThresholdFactor) const override {
    return std::max(btCompoundShape::getContactBreakingThreshold(defaultContactThresholdFactor),
                    kMinimumBreakingThreshold);
  }
};

template <class Accept>
CMeshControllerNode* FindNode(CMeshControllerNode* node, Accept accept) {
  if (!node) return nullptr;
  if (accept(*node)) return node;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    if (CMeshControllerNode* found = FindNode(child, accept)) return found;
  return nullptr;
}

// The box around the node's bounds: its half extents (plus padding) and the matrix that puts the
// box's centre at its place in the world (translation to the bounds centre x the node's world).
struct BoundsBox {
  btVector3 half;
  D3DXMATRIX placement;
};

BoundsBox BoxOf(const CMeshControllerNode& node, float padding) {
  const CMesh* mesh = node.Mesh();
  const D3DXVECTOR3 centre = (mesh->boundsMin + mesh->boundsMax) * 0.5f;
  const D3DXVECTOR3 half = (mesh->boundsMax - mesh->boundsMin) * 0.5f;
  BoundsBox box;
  box.half = btVector3(half.x + padding, half.y + padding, half.z + padding);
  D3DXMATRIX toCentre;
  D3DXMatrixTranslation(&toCentre, centre.x, centre.y, centre.z);
  D3DXMatrixMultiply(&box.placement, &toCentre, &node.worldMatrix);
  return box;
}

// A compound with the one box at `placement`, re-expressed about its principal axes P (returned).
btCompoundShape* CompoundAroundBox(const BoundsBox& box, btScalar mass, btTransform& principal) {
  auto* compound = new WholeModelCompound();
  btTransform child;
  TransformFromMatrix(box.placement, &child);
  compound->addChildShape(child, new btBoxShape(box.half));
  btVector3 principalInertia;
  btScalar masses[1] = {mass};
  compound->calculatePrincipalAxisTransform(masses, principal, principalInertia);
  compound->updateChildTransform(0, principal.inverse() * child, false);
  compound->recalculateLocalAabb();
  return compound;
}

btRigidBody* MakeBody(btCollisionShape* shape, btScalar mass, const btTransform& start) {
  btVector3 inertia(0, 0, 0);
  shape->calculateLocalInertia(mass, inertia);
  return new btRigidBody(
      btRigidBody::btRigidBodyConstructionInfo(mass, new btDefaultMotionState(start), shape, inertia));
}

}  // namespace

CMeshControllerNode* FindGeometryNode(CMeshControllerNode* node) {
  return FindNode(node, [](const CMeshControllerNode& n) { return n.ClassId() == kClassMeshData && n.Mesh(); });
}

CMeshControllerNode* FindCollisionGeometryNode(CMeshControllerNode* node) {
  return FindNode(node, [](const CMeshControllerNode& n) {
    return n.ClassId() == kClassMeshData && n.Mesh() && (n.meshNode->flags & kFlagCollision);
  });
}

btRigidBody* CreateRigidBodyFromMesh(CMeshController* meshInstance, D3DXMATRIX* outOffset) {
  CMeshControllerNode* root = meshInstance ? meshInstance->Root() : nullptr;
  if (!root) return nullptr;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  root->UpdateMatrix(identity);
  CMeshControllerNode* node = FindGeometryNode(root);
  if (!node) return nullptr;
  const BoundsBox box = BoxOf(*node, kItemPadding);
  btTransform principal;
  btCompoundShape* shape = CompoundAroundBox(box, kItemMass, principal);
  if (outOffset) D3DXMatrixInverse(outOffset, nullptr, &box.placement);
  // The item places its body itself.
  return MakeBody(shape, kItemMass, btTransform::getIdentity());
}

btRigidBody* CreateVehicleBodyFromMesh(D3DXMATRIX* outOffset, CMeshController* meshInstance) {
  CMeshControllerNode* node = FindCollisionGeometryNode(meshInstance ? meshInstance->Root() : nullptr);
  if (!node) return nullptr;
  const BoundsBox box = BoxOf(*node, kVehiclePadding);
  btTransform principal;
  btCompoundShape* shape = CompoundAroundBox(box, kVehicleMass, principal);
  if (outOffset) MatrixToTransform(principal.inverse(), outOffset);
  return MakeBody(shape, kVehicleMass, principal);
}

void BodyToMatrix(const D3DXMATRIX& offset, D3DXMATRIX* outMatrix, const btCollisionObject* body) {
  if (!outMatrix || !body) return;
  D3DXMATRIX world;
  MatrixToTransform(body->getWorldTransform(), &world);
  D3DXMatrixMultiply(outMatrix, &offset, &world);
}

void SetBodyTransform(btCollisionObject* body, const D3DXMATRIX& matrix) {
  if (!body) return;
  btTransform transform;
  TransformFromMatrix(matrix, &transform);
  body->setWorldTransform(transform);
}

/*
 * Makes kinematic Bullet bodies for an actor's hit parts, from bounding volumes or from skinned
 * collision meshes, and moves them with the skeleton. Building fills the part list; a separate
 * step puts the bodies into a world, and each update then copies the node matrices into them.
 * Bullet keeps the address of a part's owner record, so whatever resizes the list must set the
 * user pointers again.
 */
#include "world/object/attack_object.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstring>

#include "model/anim/take_controller.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"

namespace {

constexpr float kPartMargin = 2.0f;
constexpr std::int8_t kKeepCurrent = 127;
constexpr std::uint32_t kFlagCollisionNode = 0x20;

// With row vectors, the length of one of the first three rows is the scale along that axis.
float RowLength(const D3DXMATRIX& m, int r) {
  return std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2));
}

// Mass zero and the kinematic flag together tell Bullet to take the placement from outside instead
// of simulating it.
btRigidBody* KinematicBody(btCollisionShape* shape, const btTransform& start) {
  shape->setMargin(kPartMargin);
  auto* body = new btRigidBody(0.0f, new btDefaultMotionState(start), shape, btVector3(0, 0, 0));
  body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
  return body;
}

// Handles a node before its children, so parts are listed in tree order. Owner records are left to
// the caller, which fills them once the list has stopped growing.
void BuildMeshParts(CMeshControllerNode* node, CTakeController& takes, std::vector<AttackPart>& parts) {
  if (!node) return;
  auto* mesh = dynamic_cast<CMeshEx*>(node->meshNode);
  if (mesh && (mesh->flags & kFlagCollisionNode) && !mesh->indexData.empty() && !mesh->positions.empty() &&
      !mesh->skins.empty() && !mesh->skins[0]->boneNames.empty() && !mesh->skins[0]->boneMatrices.empty()) {
    mesh->CreateCollisionMesh();
    btTriangleIndexVertexArray* source = mesh->GetCollisionMesh();
    CTakeControllerNode* bone = takes.FindNodeByString(mesh->skins[0]->boneNames[0]);
    if (source && bone) {
      // Bullet transforms carry no scale, so the bone's scale at build time moves into the
      // triangles. A uniform bone scale of 2 gives triangles scaled by 2 and a local matrix that
      // starts with 1/2, which cancels the 2 in the bone's matrix.
      const D3DXMATRIX& m = bone->animatedMatrix;
      const float sx = RowLength(m, 0), sy = RowLength(m, 1), sz = RowLength(m, 2);
      AttackPart part;
      part.node = bone;
      D3DXMATRIX unscale;
      D3DXMatrixScaling(&unscale, 1.0f / sx, 1.0f / sy, 1.0f / sz);
      D3DXMatrixMultiply(&part.local, &unscale, &mesh->skins[0]->boneMatrices[0]);
      D3DXMATRIX startMatrix;
      D3DXMatrixMultiply(&startMatrix, &part.local, &m);
      btTransform start;
      TransformFromMatrix(startMatrix, &start);
      // The part's own array over the mesh's triangles: DestroyBody frees it, and its scaling
      // stays the part's.
      auto* triangles = new btTriangleIndexVertexArray();
      IndexedMeshArray& source_parts = source->getIndexedMeshArray();
      for (int i = 0; i < source_parts.size(); ++i)
        triangles->addIndexedMesh(source_parts[i], source_parts[i].m_indexType);
      // Must precede the shape, whose constructor builds its bounding tree from the scaled
      // triangles.
      triangles->setScaling(btVector3(sx, sy, sz));
      part.body = KinematicBody(new btBvhTriangleMeshShape(triangles, true, true), start);
      parts.push_back(part);
      CTakeControllerNode::RaiseLevel(bone, kKeepCurrent);
    }
  }
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    BuildMeshParts(child, takes, parts);
}

}  // namespace

AttackObject::~AttackObject() {
  // A world keeps plain pointers to its bodies, so freeing them while they are still in it would
  // leave it with dangling ones.
  if (partsWorld_) return;
  for (AttackPart& part : parts_) DestroyBody(part.body);
}

void AttackObject::BuildParts(const std::vector<std::unique_ptr<CBounding>>& volumes, void* owner,
                              CTakeController& takeController) {
  const std::size_t first = parts_.size();
  // Sized before the loop so that the references taken in it stay valid. With 3 parts already
  // held, 2 volumes become parts 3 and 4.
  parts_.resize(first + volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    AttackPart& part = parts_[first + i];
    D3DXMatrixIdentity(&part.local);
    part.owner = {kOwnerKindPart, static_cast<std::int32_t>(first + i), owner};
    const CBounding* volume = volumes[i].get();
    if (!volume) continue;
    CTakeControllerNode* node = takeController.FindNodeByString(volume->name);
    if (!node) continue;
    CTakeControllerNode::RaiseLevel(node, kKeepCurrent);
    btCollisionShape* shape = nullptr;
    if (const auto* sphere = dynamic_cast<const CBoundingSphere*>(volume)) {
      D3DXMatrixTranslation(&part.local, sphere->x, sphere->y, sphere->z);
      shape = new btSphereShape(sphere->radius);
    } else if (const auto* box = dynamic_cast<const CBoundingBox*>(volume)) {
      D3DXMATRIX b;
      std::memcpy(&b.m[0][0], &box->matrix[0][0], sizeof b.m);
      part.local = b;
      btVector3 half;
      for (int r = 0; r < 3; ++r) {
        // A box row of length 4 on a node of scale 2 gives a half extent of 0.5 * 4 * 2 = 4. The
        // local row is divided by 8 to length 1/2, which the node's scale brings back to 1. A zero
        // length gives a zero row instead of a division by zero.
        const float boxLength = RowLength(b, r), nodeLength = RowLength(node->animatedMatrix, r);
        const float divisor = boxLength * nodeLength;
        for (int c = 0; c < 3; ++c) part.local(r, c) = divisor > 0 ? b(r, c) / divisor : 0.0f;
        half[r] = 0.5f * boxLength * nodeLength;
      }
      shape = new btBoxShape(half);
    } else {
      continue;
    }
    part.node = node;
    // The body waits at the origin until UpdateParts first places it.
    btTransform identity;
    identity.setIdentity();
    part.body = KinematicBody(shape, identity);
  }
  // The resize may have moved the older records too, so every part's pointer is set again, not
  // just the new ones.
  for (AttackPart& part : parts_)
    if (part.body) part.body->setUserPointer(&part.owner);
}

void AttackObject::BuildPartsFromMesh(CTakeController& takeController, CMeshController& meshInstance, void* owner) {
  BuildMeshParts(meshInstance.Root(), takeController, parts_);
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    parts_[i].owner = {kOwnerKindPart, static_cast<std::int32_t>(i), owner};
    if (parts_[i].body) parts_[i].body->setUserPointer(&parts_[i].owner);
  }
}

void AttackObject::AddPartsToWorld(btDiscreteDynamicsWorld* world, int group, int mask) {
  // Parts built while the list is already in a world are not added by a second call, so build
  // first and add afterwards.
  if (!world || partsWorld_) return;
  for (AttackPart& part : parts_)
    if (part.body && part.node) world->addRigidBody(part.body, group, mask);
  partsWorld_ = world;
}

void AttackObject::RemovePartsFromWorld() {
  if (!partsWorld_) return;
  for (AttackPart& part : parts_)
    if (part.body && part.node) partsWorld_->removeRigidBody(part.body);
  partsWorld_ = nullptr;
}

void AttackObject::UpdateParts() {
  for (AttackPart& part : parts_) {
    if (!part.body || !part.node) continue;
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, &part.local, &part.node->animatedMatrix);
    btTransform t;
    TransformFromMatrix(m, &t);
    part.body->setWorldTransform(t);
    if (btMotionState* motion = part.body->getMotionState()) motion->setWorldTransform(t);
  }
}

void AttackObject::ClearParts() {
  // Removal finds the bodies through parts_, so it has to come before they are freed.
  RemovePartsFromWorld();
  for (AttackPart& part : parts_) DestroyBody(part.body);
  parts_.clear();
}

#include "model/mesh/collision_node.h"

#include <btBulletDynamicsCommon.h>

CollisionNode::CollisionNode() { D3DXMatrixIdentity(&offsetMatrix); }

CollisionNode::~CollisionNode() {
  if (body) {
    if (btRigidBody* rigid = btRigidBody::upcast(body)) delete rigid->getMotionState();
    delete body->getCollisionShape();
    delete body;
    body = nullptr;
  }
}

btDiscreteDynamicsWorld* CollisionNode::World() const { return root ? root->dynamicsWorld : dynamicsWorld; }

void CollisionNode::AppendChild(CollisionNode* child) {
  if (lastChild_)
    lastChild_->nextSibling = child;
  else
    firstChild = child;
  lastChild_ = child;
  ++childCount;
}

namespace {

void AddBody(CollisionNode* part, btDiscreteDynamicsWorld* world) {
  btRigidBody* rigid = btRigidBody::upcast(part->body);
  if (part->dynamic && rigid) {
    world->addRigidBody(rigid, part->group, part->mask);
    rigid->activate(false);
  } else {
    world->addCollisionObject(part->body, part->group, part->mask);
  }
}

void RemoveBody(CollisionNode* part, btDiscreteDynamicsWorld* world) {
  btRigidBody* rigid = btRigidBody::upcast(part->body);
  if (part->dynamic && rigid)
    world->removeRigidBody(rigid);
  else
    world->removeCollisionObject(part->body);
}

}  // namespace

void SetPhysicsPartActive(CollisionNode* part, bool active) {
  if (!part || !part->body || part->active == active) return;
  btDiscreteDynamicsWorld* world = part->World();
  if (!world) return;
  if (active)
    AddBody(part, world);
  else
    RemoveBody(part, world);
  part->active = active;
}

void SetPhysicsPartDynamic(CollisionNode* part, bool dynamic) {
  if (!part || part->dynamic == dynamic) return;
  btDiscreteDynamicsWorld* world = part->World();
  if (!part->active || !part->body || !world) {
    part->dynamic = dynamic;
    return;
  }
  RemoveBody(part, world);
  part->active = false;
  part->dynamic = dynamic;
  AddBody(part, world);
  part->active = true;
}

void MatrixToTransform(const btTransform& transform, D3DXMATRIX* out) {
  const btMatrix3x3& basis = transform.getBasis();
  const btVector3& origin = transform.getOrigin();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out->m[r][c] = basis[c][r];
    out->m[r][3] = 0;
  }
  out->m[3][0] = origin.x();
  out->m[3][1] = origin.y();
  out->m[3][2] = origin.z();
  out->m[3][3] = 1;
}

void TransformFromMatrix(const D3DXMATRIX& matrix, btTransform* out) {
  btMatrix3x3 basis;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) basis[c][r] = matrix.m[r][c];
  out->setBasis(basis);
  out->setOrigin(btVector3(matrix.m[3][0], matrix.m[3][1], matrix.m[3][2]));
}

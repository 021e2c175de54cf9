/*
 * Mirrors the collision-flagged part of a controller-node tree and turns it into Bullet bodies
 * whose shape, kind and filter bits come from node names and flags. BuildTree comes first and
 * copies the structure; CreateBodies then walks it from the top, builds a static triangle mesh, a
 * shaped body or a compound, and enters it into the world through SetPhysicsPartActive. World and
 * minimum mass are read from the root, so both must be set there before CreateBodies runs. Clear
 * unlinks the nodes and frees the bodies through DestroyBody without taking them out of the world.
 * A process-wide contact hook corrects contacts on the static meshes' shared edges.
 */
#include "model/mesh/collision_node.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btShapeHull.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "model/mesh/mesh_script.h"

namespace {

// Bits of a mesh node's flags. 0x20 decides in BuildTree whether a node takes part at all; the
// others choose the collision group and mask in CreateBodies.
constexpr std::uint32_t kFlagCameraWall = 0x1;
constexpr std::uint32_t kFlagGround = 0x2;
constexpr std::uint32_t kFlagCollision = 0x20;
constexpr std::uint32_t kFlagScripted = 0x40;
constexpr std::uint32_t kFlagStagePart = 0x200;
constexpr float kPi = 3.1415927f;
// Turns a shape's raw figure into Bullet mass: a sphere of radius 100 has a raw value of about
// 4.19e6 and so a mass of about 0.0042, unless the root's minimum is larger.
constexpr float kMassScale = 1e-9f;
constexpr btScalar kShapeMargin = 2.0f;
// How near an edge two triangles of a stage mesh share a contact point counts as on that edge: a
// body resting on the ground sinks about 2.2 units into it in one physics step (1960 x (1/30)^2),
// so its contact points lie up to that far from the surface.
constexpr btScalar kEdgeContactDistance = 4.0f;

// Matches anywhere in the name and is case-sensitive, so "crate_box_01" counts as "_box".
bool Contains(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

// Bullet keys a mesh triangle's edge record by its part and index this way.
int TriangleKey(int part, int index) { return (part << (31 - MAX_NUM_PARTS_IN_BITS)) | index; }

// Clamping t keeps the nearest point between a and b: for a (0,0,0), b (10,0,0) and p (13,4,0), t
// is 1.3, becomes 1, and the distance is 5. A zero-length edge uses t = 0, which measures to a and
// avoids dividing by zero.
btScalar DistanceToSegment(const btVector3& p, const btVector3& a, const btVector3& b) {
  const btVector3 ab = b - a;
  const btScalar length2 = ab.length2();
  const btScalar t = length2 > 0 ? btClamped((p - a).dot(ab) / length2, btScalar(0), btScalar(1)) : btScalar(0);
  return (p - (a + ab * t)).length();
}

// A body that comes down on an edge two triangles of a stage mesh share may get from either
// triangle a contact whose normal points through the surface (the shortest way out of that one
// triangle), and is pushed into the ground. Bullet's own edge adjustment turns edge normals that
// lean toward the surface's front back onto the face; one that points behind the face it leaves
// alone. Such a contact, for a body whose centre is in front of the triangle, gets the face's
// normal, its point on the mesh projected onto the face. Boundary edges and bodies behind the
// surface keep what Bullet made.
void KeepSharedEdgeContactInFront(btManifoldPoint& point, const btCollisionObjectWrapper* meshSide,
                                  const btCollisionObjectWrapper* other, int part, int index) {
  // While Bullet collides a triangle mesh, the wrapper carries the single triangle and the
  // collision object still carries the whole mesh. Both types are checked because the static casts
  // below depend on them.
  if (meshSide->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE) return;
  const btCollisionShape* whole = meshSide->getCollisionObject()->getCollisionShape();
  if (whole->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE) return;
  const btTriangleInfoMap* edges = static_cast<const btBvhTriangleMeshShape*>(whole)->getTriangleInfoMap();
  const btTriangleInfo* info = edges ? edges->find(TriangleKey(part, index)) : nullptr;
  // Without an edge record there is no way to tell a shared edge from a boundary edge, so the
  // contact stays as it is. Past this point the edge map is known to be non-null as well.
  if (!info) return;
  const auto* triangle = static_cast<const btTriangleShape*>(meshSide->getCollisionShape());
  const btVector3* v = triangle->m_vertices1;
  btVector3 normal;
  triangle->calcNormal(normal);
  const btTransform& frame = meshSide->getWorldTransform();
  const btVector3 worldNormal = frame.getBasis() * normal;
  // A contact normal that is perpendicular to the face or leans to its front needs no correction;
  // only one pointing behind the face goes on.
  if (point.m_normalWorldOnB.dot(worldNormal) >= 0) return;
  // The other body's origin is brought into the mesh's frame, where the vertices and the unrotated
  // normal live. A positive dot product means it is in front of the triangle's plane.
  if ((frame.invXform(other->getWorldTransform().getOrigin()) - v[0]).dot(normal) <= 0) return;
  // Same order as the loop's edges: entry e belongs to the edge from v[e] to v[(e + 1) % 3].
  // Bullet leaves an angle at 2 pi when no neighbouring triangle was found, which marks a boundary
  // edge.
  const btScalar angles[3] = {info->m_edgeV0V1Angle, info->m_edgeV1V2Angle, info->m_edgeV2V0Angle};
  bool onSharedEdge = false;
  for (int e = 0; e < 3 && !onSharedEdge; ++e)
    onSharedEdge = angles[e] < SIMD_2_PI &&
                   DistanceToSegment(point.m_localPointB, v[e], v[(e + 1) % 3]) < edges->m_edgeDistanceThreshold;
  if (!onSharedEdge) return;
  point.m_normalWorldOnB = worldNormal;
  // The distance is negative while the bodies overlap. With A at height -2, an upward normal and a
  // distance of -2, the mesh point lands at height 0, on the face. The penetration depth itself is
  // kept.
  point.m_positionWorldOnB = point.m_positionWorldOnA - worldNormal * point.m_distance1;
  // The local copy has to follow the moved world point, because Bullet recomputes a persistent
  // contact from its local points on later steps.
  point.m_localPointB = frame.invXform(point.m_positionWorldOnB);
}

// The contact-added hook is process-wide: it is set once, before any thread runs, and changes only
// contacts with a triangle of a mesh that carries its internal-edge information (the stage's static
// meshes); every other pair keeps what Bullet made. A mesh is always the second body of its
// manifold, the convex shape the first.
bool AdjustInternalEdgeContact(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0, int, int,
                               const btCollisionObjectWrapper* wrap1, int part1, int index1) {
  // Bullet's helper expects the mesh side first, hence wrap1 before wrap0. It runs before our own
  // correction, which then handles the backward normals it left.
  btAdjustInternalEdgeContacts(point, wrap1, wrap0, part1, index1);
  KeepSharedEdgeContactInFront(point, wrap1, wrap0, part1, index1);
  return true;
}

// The variable exists for its initializer, which installs the hook during static initialization;
// its value is not read.
[[maybe_unused]] const bool kInternalEdgeHookInstalled = [] {
  gContactAddedCallback = &AdjustInternalEdgeContact;
  return true;
}();

// The collision mesh of a geometry node that keeps its triangles in memory, else null.
CMeshEx* CollisionMesh(CMeshControllerNodeEx* node) {
  auto* mesh = node ? dynamic_cast<CMeshEx*>(node->Mesh()) : nullptr;
  if (!mesh || mesh->indexData.empty() || mesh->positions.empty()) return nullptr;
  return mesh;
}

void BuildTriangleAttributes(CMeshControllerNodeEx* node) {
  if (CMeshEx* mesh = CollisionMesh(node))
    mesh->CreateTriangleAttributes(node->materialHandles.data(), node->materialHandles.size());
}

// The lengths of the first three rows; a degenerate row counts as unscaled so that no body gets an
// infinite or NaN transform.
btVector3 WorldScale(const D3DXMATRIX& world) {
  float s[3];
  for (int r = 0; r < 3; ++r) {
    s[r] = std::sqrt(world.m[r][0] * world.m[r][0] + world.m[r][1] * world.m[r][1] + world.m[r][2] * world.m[r][2]);
    // The negated comparison also catches NaN, which a plain "<= 0" test would let through. Later
    // code divides by these values, so none may be zero.
    if (!(s[r] > 0.0f) || !std::isfinite(s[r])) s[r] = 1.0f;
  }
  return btVector3(s[0], s[1], s[2]);
}

// Axis 0, 1, 2 of a "_x", "_y", "_z" suffix after `stem`, or -1 when the name has none of them.
int AxisSuffix(const std::string& name, const char* stem) {
  // With the stem "_capsule" this looks for "_capsule_x", then "_capsule_y", then "_capsule_z"; a
  // bare "_capsule" gives -1.
  const char* axes[3] = {"_x", "_y", "_z"};
  for (int a = 0; a < 3; ++a)
    if (Contains(name, (std::string(stem) + axes[a]).c_str())) return a;
  return -1;
}

// Builds the hull from the mesh's unscaled triangles and applies the node's scale to the finished
// shape. The hull points are copied, so the temporary shape and hull can go out of scope; the
// caller owns the result.
btCollisionShape* ConvexHullOf(CMeshEx* mesh, const btVector3& scale) {
  if (!mesh || mesh->triangleCount == 0) return nullptr;
  mesh->CreateCollisionMesh();
  btTriangleIndexVertexArray* triangles = mesh->GetCollisionMesh();
  if (!triangles) return nullptr;
  btConvexTriangleMeshShape temporary(triangles);
  btShapeHull hull(&temporary);
  hull.buildHull(temporary.getMargin() * 100);
  auto* shape = new btConvexHullShape();
  // Passing false puts off the bounds update for each point; the single recalcLocalAabb afterwards
  // covers them all.
  for (int i = 0; i < hull.numVertices(); ++i) shape->addPoint(hull.getVertexPointer()[i], false);
  shape->recalcLocalAabb();
  shape->setLocalScaling(scale);
  return shape;
}

}  // namespace

// The matrix has no default member initializer, so it is set here to a usable value for nodes that
// never get a body.
CollisionNode::CollisionNode() { D3DXMatrixIdentity(&offsetMatrix); }

// The node's own body goes first; the base class destructor then deletes the children, which free
// theirs.
CollisionNode::~CollisionNode() { DestroyBody(body); }

bool CollisionNode::BuildTree(CMeshControllerNodeEx* node, CollisionNode* treeRoot) {
  root = treeRoot == this ? nullptr : treeRoot;
  DeleteChildren();
  lastChild_ = nullptr;
  controllerNode = nullptr;
  if (!node) return false;
  bool result = false;
  // A node kept merely as an ancestor leaves controllerNode null, and CreateBodies then makes no
  // body for it but still visits its children.
  if (node->meshNode && (node->meshNode->flags & kFlagCollision)) {
    controllerNode = node;
    node->LoadTextures(nullptr);
    result = true;
  }
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling) {
    auto* childEx = dynamic_cast<CMeshControllerNodeEx*>(child);
    // A child of another node class is skipped together with everything below it.
    if (!childEx) continue;
    auto* part = new CollisionNode();
    // The recursion answers whether the child's subtree holds a collision node. If not, the
    // freshly made part is deleted before it is ever linked.
    if (part->BuildTree(childEx, treeRoot)) {
      AppendChild(part);
      result = true;
    } else {
      delete part;
    }
  }
  return result;
}

void CollisionNode::Clear() {
  // The back link is cleared only if it still points here, so a link to another part survives.
  if (controllerNode && controllerNode->physicsPart == this) controllerNode->physicsPart = nullptr;
  DestroyBody(body);
  // Must be null after the free, or the destructor would destroy the body a second time.
  body = nullptr;
  // Children are cleared before they are deleted because their destructor frees the body but does
  // not reset the controller node's link.
  for (CollisionNode* child = firstChild; child; child = child->nextSibling) child->Clear();
  DeleteChildren();
  lastChild_ = nullptr;
  controllerNode = nullptr;
  active = dynamic = false;
  mass = 0;
}

// Geometry nodes become a dynamic or static body by name; other nodes get one only when named
// "compound". The recursion runs after the node's own body is made.
void CollisionNode::CreateBodies() {
  bool compound = false;
  if (controllerNode && controllerNode->meshNode) {
    const std::string& name = controllerNode->meshNode->name;
    dynamic = Contains(name, "dynamic");
    if (controllerNode->ClassId() == kClassMeshData) {
      BuildTriangleAttributes(controllerNode);
      if (dynamic)
        CreateRigidBody();
      else
        CreateStaticMeshBody();
    } else if (Contains(name, "compound")) {
      CreateCompoundBody();
      // Stays false when no child supplied a shape; the children are then visited below and may
      // get bodies of their own.
      compound = body != nullptr;
    }
  }
  if (body) {
    controllerNode->physicsPart = this;
    owner.owner = controllerNode;
    owner.kind = dynamic ? 16 : 4;
    const std::uint32_t flags = controllerNode->meshNode->flags;
    // The scripted flag wins over the stage-part flag, and it forces kind 16 even on a static
    // body.
    if (flags & kFlagScripted) {
      group = 32, mask = 1920;
      owner.kind = 16;
    } else if (flags & kFlagStagePart) {
      group = 64, mask = 64;
    } else {
      // The two flags combine: camera wall alone gives group 4 and mask 29, ground alone 1 and
      // 1945, both 5 and 1949. Bullet's default filter wants each side's group to meet the other's
      // mask, so group 0 pairs with nothing under it.
      group = 0, mask = 25;
      if (flags & kFlagGround) group = 1, mask = 1945;
      if (flags & kFlagCameraWall) group |= 4, mask |= 4;
    }
    // Points into this node, so the node must stay at its address and outlive the body. It is set
    // before the body enters the world.
    body->setUserPointer(&owner);
    body->getCollisionShape()->setMargin(kShapeMargin);
    // Comes last because entering the world hands over the group and mask chosen above.
    if (!Contains(controllerNode->meshNode->name, "nonactive")) SetPhysicsPartActive(this, true);
  }
  // The children's shapes are already inside the compound; descending would give them second
  // bodies in the same place.
  if (compound) return;
  for (CollisionNode* child = firstChild; child; child = child->nextSibling) child->CreateBodies();
}

// The name tests run in a fixed order, so a name with both "_box" and "_sphere" gives a box. The
// caller owns the returned shape; on null, the mass and transforms are not to be used.
btCollisionShape* CreateShapeFromNodeName(CMeshControllerNodeEx* node, CollisionNode* part, float& mass,
                                          btTransform& start, btTransform& centerOfMass) {
  CMesh* mesh = node ? node->Mesh() : nullptr;
  if (!mesh || !part) return nullptr;
  const std::string& name = mesh->name;
  const btVector3 scale = WorldScale(node->worldMatrix);
  D3DXMATRIX unscale, unscaled;
  D3DXMatrixScaling(&unscale, 1.0f / scale.x(), 1.0f / scale.y(), 1.0f / scale.z());
  // With row vectors the inverse scale goes on the left and divides each row by its own length: a
  // first row of (2,0,0) becomes (1,0,0), while the position row is untouched.
  D3DXMatrixMultiply(&unscaled, &unscale, &node->worldMatrix);
  const btVector3 lo(mesh->boundsMin.x, mesh->boundsMin.y, mesh->boundsMin.z);
  const btVector3 hi(mesh->boundsMax.x, mesh->boundsMax.y, mesh->boundsMax.z);
  const btVector3 centre = (lo + hi) * 0.5f * scale;
  const btVector3 half = (hi - lo) * 0.5f * scale;

  btCollisionShape* shape = nullptr;
  float raw = 0;
  int axis = -1;
  if (Contains(name, "_box")) {
    // the default below
  } else if (Contains(name, "_sphere")) {
    // The smallest half extent keeps the sphere within the bounds: halves of 10, 20 and 30 give
    // radius 10.
    const float r = std::min({half.x(), half.y(), half.z()});
    shape = new btSphereShape(r);
    raw = 4.0f / 3.0f * kPi * r * r * r;
  } else if ((axis = AxisSuffix(name, "_capsule")) >= 0) {
    const float r = std::min(half[(axis + 1) % 3], half[(axis + 2) % 3]);
    const float h = std::max(0.0f, half[axis] - r);
    shape = axis == 0   ? static_cast<btCollisionShape*>(new btCapsuleShapeX(r, h))
            : axis == 1 ? static_cast<btCollisionShape*>(new btCapsuleShape(r, h))
                        : static_cast<btCollisionShape*>(new btCapsuleShapeZ(r, h));
    raw = 4.0f / 3.0f * kPi * r * r * r + 2.0f * kPi * r * r * h;
  } else if ((axis = AxisSuffix(name, "_cylinder")) >= 0) {
    // The radius is the smaller of the two half extents across the axis. For "_cylinder_y" with
    // halves (10,40,15) that is 10, and the extents become (10,40,10).
    const float r = std::min(half[(axis + 1) % 3], half[(axis + 2) % 3]);
    btVector3 extents(r, r, r);
    extents[axis] = half[axis];
    shape = axis == 0   ? static_cast<btCollisionShape*>(new btCylinderShapeX(extents))
            : axis == 1 ? static_cast<btCollisionShape*>(new btCylinderShape(extents))
                        : static_cast<btCollisionShape*>(new btCylinderShapeZ(extents));
    raw = 2.0f * kPi * r * r * half[axis];
  } else if ((axis = AxisSuffix(name, "_cone")) >= 0) {
    const float r = std::min(half[(axis + 1) % 3], half[(axis + 2) % 3]);
    // Bullet's cone takes its full height and is centred halfway up, so the half extent is
    // doubled.
    const float height = 2.0f * half[axis];
    shape = axis == 0   ? static_cast<btCollisionShape*>(new btConeShapeX(r, height))
            : axis == 1 ? static_cast<btCollisionShape*>(new btConeShape(r, height))
                        : static_cast<btCollisionShape*>(new btConeShapeZ(r, height));
    raw = 2.0f * kPi * r * r * half[axis] / 3.0f;
  } else if (Contains(name, "_convex")) {
    shape = ConvexHullOf(CollisionMesh(node), scale);
    // Returns instead of falling through, since the default below would otherwise give a box.
    if (!shape) return nullptr;
    raw = half.x() * half.y() * half.z() * 0.5f;
  }
  // Reached by "_box", by names with no known shape, and by an axis shape whose name lacks its
  // axis suffix.
  if (!shape) {
    shape = new btBoxShape(half);
    raw = half.x() * half.y() * half.z();
  }
  mass = std::max(raw * kMassScale, part->MassMin());

  // Only the scale stays in the local matrix, because the start transform below carries rotation
  // and position without it. The scale was read from the world matrix beforehand.
  D3DXMatrixScaling(&node->localMatrix, scale.x(), scale.y(), scale.z());
  // A singular matrix has no inverse; the part then falls back to identity.
  if (!D3DXMatrixInverse(&part->offsetMatrix, nullptr, &mesh->localMatrix)) D3DXMatrixIdentity(&part->offsetMatrix);
  // The default motion state's body transform is start x inverse(offset): starting at the node's
  // unscaled world transform puts the centre of mass at the bounds centre with the node's rotation.
  TransformFromMatrix(unscaled, &start);
  centerOfMass.setIdentity();
  // Negative because the motion state applies the inverse: a node at (100,0,0) without rotation
  // and a scaled centre of (0,50,0) put the body at (100,50,0).
  centerOfMass.setOrigin(-centre);
  return shape;
}

void CollisionNode::CreateStaticMeshBody() {
  CMeshEx* mesh = CollisionMesh(controllerNode);
  if (!mesh || mesh->triangleCount == 0) return;
  mesh->CreateCollisionMesh();
  btTriangleIndexVertexArray* source = mesh->GetCollisionMesh();
  if (!source) return;
  const btVector3 scale = WorldScale(controllerNode->worldMatrix);
  // The shape owns its own array object over the mesh's triangles, so its scaling stays its own.
  auto* triangles = new btTriangleIndexVertexArray();
  IndexedMeshArray& parts = source->getIndexedMeshArray();
  // Each entry copies the description of a triangle block, with pointers to the mesh's own
  // vertices and indices, so the mesh's data must outlive this body.
  for (int i = 0; i < parts.size(); ++i) triangles->addIndexedMesh(parts[i], parts[i].m_indexType);
  // Has to precede the shape, whose constructor builds the bounding tree from the scaled
  // triangles.
  triangles->setScaling(scale);
  auto* shape = new btBvhTriangleMeshShape(triangles, true, true);
  // The shape owns its edge information (DestroyBody frees it).
  auto* edges = new btTriangleInfoMap();
  edges->m_edgeDistanceThreshold = kEdgeContactDistance;
  // Also attaches the map to the shape, which is where the contact hook looks for it. The angles
  // come from the scaled triangles.
  btGenerateInternalEdgeInfo(shape, edges);
  D3DXMatrixScaling(&offsetMatrix, 1.0f / scale.x(), 1.0f / scale.y(), 1.0f / scale.z());
  D3DXMATRIX startMatrix;
  D3DXMatrixMultiply(&startMatrix, &offsetMatrix, &controllerNode->worldMatrix);
  btTransform start;
  TransformFromMatrix(startMatrix, &start);
  // A mass of zero makes the body static for Bullet, so no inertia is needed.
  auto* rigid = new btRigidBody(0.0f, new btDefaultMotionState(start), shape, btVector3(0, 0, 0));
  rigid->setRestitution(0.2f);
  // Bullet calls the contact-added hook only for pairs in which a body has this flag; without it
  // the edge correction would not run.
  rigid->setCollisionFlags(rigid->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
  mass = 0;
  body = rigid;
}

void CollisionNode::CreateRigidBody() {
  float shapeMass = 0;
  btTransform start, centerOfMass;
  btCollisionShape* shape = CreateShapeFromNodeName(controllerNode, this, shapeMass, start, centerOfMass);
  // The body stays null, and CreateBodies then skips owner, filter and activation.
  if (!shape) return;
  mass = shapeMass;
  auto* motion = new btDefaultMotionState(start, centerOfMass);
  btVector3 inertia(0, 0, 0);
  shape->calculateLocalInertia(mass, inertia);
  auto* rigid = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(mass, motion, shape, inertia));
  // Bullet's defaults of 0.8 and 1.0 become 1600 and 0.5. A body may fall asleep once it is below
  // both, so here the angular limit mostly decides.
  rigid->setSleepingThresholds(rigid->getLinearSleepingThreshold() * 2000, rigid->getAngularSleepingThreshold() * 0.5f);
  rigid->setDamping(rigid->getLinearDamping(), 0.5f);
  // The motion state multiplies the offset back in, so its graphics transform equals the node's
  // unscaled start transform.
  motion->setWorldTransform(rigid->getWorldTransform());
  if (controllerNode->point) controllerNode->point->mass = mass;
  body = rigid;
}

// Collects the direct children's shapes in world space, finds their common centre of mass and
// principal axes, and re-expresses the shapes relative to that frame, which becomes the body's.
void CollisionNode::CreateCompoundBody() {
  auto* compound = new btCompoundShape(true);
  btAlignedObjectArray<btScalar> masses;
  mass = 0;
  for (CollisionNode* child = firstChild; child; child = child->nextSibling) {
    CMeshControllerNodeEx* node = child->controllerNode;
    // Covers children kept merely as ancestors, which have no controller node, and flagged ones
    // without triangles in memory.
    if (!node || !node->meshNode || !(node->meshNode->flags & kFlagCollision) || !CollisionMesh(node)) continue;
    BuildTriangleAttributes(node);
    float childMass = 0;
    btTransform start, centerOfMass;
    btCollisionShape* shape = CreateShapeFromNodeName(node, child, childMass, start, centerOfMass);
    if (!shape) continue;
    compound->addChildShape(start * centerOfMass.inverse(), shape);
    // Pushed together with the child shape, so index i means the same child in both lists, as the
    // principal-axis calculation requires.
    masses.push_back(childMass);
    mass += childMass;
  }
  // Leaves the body null so that CreateBodies goes on to the children. It also guards &masses[0]
  // below, which needs at least one entry.
  if (compound->getNumChildShapes() == 0) {
    delete compound;
    mass = 0;
    return;
  }
  btTransform principal;
  btVector3 principalInertia;
  compound->calculatePrincipalAxisTransform(&masses[0], principal, principalInertia);
  // The child transforms are still in world space. Multiplying by the inverse frame cancels the
  // body's start transform, so the shapes stay where they were in the world.
  const btTransform toPrincipal = principal.inverse();
  for (int i = 0; i < compound->getNumChildShapes(); ++i)
    compound->updateChildTransform(i, toPrincipal * compound->getChildTransform(i), false);
  compound->recalculateLocalAabb();
  auto* motion = new btDefaultMotionState(principal);
  btVector3 inertia(0, 0, 0);
  compound->calculateLocalInertia(mass, inertia);
  // The masses were needed for the centre and axes even on a static compound; zero now makes the
  // body immovable.
  if (!dynamic) mass = 0;
  body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(mass, motion, compound, inertia));
  if (controllerNode->point) controllerNode->point->mass = mass;
  D3DXMATRIX principalMatrix, inverse;
  MatrixToTransform(principal, &principalMatrix);
  D3DXMatrixInverse(&inverse, nullptr, &principalMatrix);
  // In row-vector order, this offset times the body's start matrix gives back the controller
  // node's world matrix.
  D3DXMatrixMultiply(&offsetMatrix, &controllerNode->worldMatrix, &inverse);
}

// Bullet's shapes and bodies do not delete what they refer to, so each piece is freed here. The
// mesh interface and edge map are fetched through the shape and must go before it, as the motion
// state must before the body.
void DestroyBody(btCollisionObject* body) {
  if (!body) return;
  btCollisionShape* shape = body->getCollisionShape();
  if (shape && shape->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE) {
    auto* mesh = static_cast<btBvhTriangleMeshShape*>(shape);
    delete mesh->getTriangleInfoMap();
    delete mesh->getMeshInterface();
  } else if (shape && shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE) {
    auto* compound = static_cast<btCompoundShape*>(shape);
    for (int i = compound->getNumChildShapes() - 1; i >= 0; --i) delete compound->getChildShape(i);
  }
  delete shape;
  if (btRigidBody* rigid = btRigidBody::upcast(body)) delete rigid->getMotionState();
  delete body;
}

btDiscreteDynamicsWorld* CollisionNode::World() const { return root ? root->dynamicsWorld : dynamicsWorld; }

// The tail pointer keeps file order without walking the list. The child must not be in another
// list, as its sibling link is reused.
void CollisionNode::AppendChild(CollisionNode* child) {
  if (lastChild_)
    lastChild_->nextSibling = child;
  else
    firstChild = child;
  lastChild_ = child;
  ++childCount;
}

namespace {

// A dynamic part goes in as a rigid body and gets gravity and integration. Any other part is added
// as a plain collision object, which Bullet collides against but does not move.
void AddBody(CollisionNode* part, btDiscreteDynamicsWorld* world) {
  btRigidBody* rigid = btRigidBody::upcast(part->body);
  if (part->dynamic && rigid) {
    world->addRigidBody(rigid, part->group, part->mask);
    // Without forcing, Bullet ignores the wake-up for static and kinematic bodies.
    rigid->activate(false);
  } else {
    world->addCollisionObject(part->body, part->group, part->mask);
  }
}

// Chooses by the current dynamic flag, which must therefore be the one the body was added with.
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
  // Returning before the flag changes keeps active truthful, so the same call can succeed once the
  // root has a world.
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
  // Nothing to move between kinds; the flag alone decides how the next activation adds the body.
  if (!part->active || !part->body || !world) {
    part->dynamic = dynamic;
    return;
  }
  // The removal must see the old kind and the addition the new one, so the flag changes between
  // them.
  RemoveBody(part, world);
  part->active = false;
  part->dynamic = dynamic;
  AddBody(part, world);
  part->active = true;
}

// Swapping the indices turns columns into rows: for a quarter turn about z, the first basis column
// (0,1,0) becomes row 0.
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

// Copies the rows as they are, without normalizing, so the caller must divide the scale out first,
// as both body builders here do. The fourth column is ignored.
void TransformFromMatrix(const D3DXMATRIX& matrix, btTransform* out) {
  btMatrix3x3 basis;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) basis[c][r] = matrix.m[r][c];
  out->setBasis(basis);
  out->setOrigin(btVector3(matrix.m[3][0], matrix.m[3][1], matrix.m[3][2]));
}

// The physics part of a mesh-instance node: a Bullet body that either drives its node (dynamic) or
// follows it (static), with the two switches that put it into or out of the dynamics world and
// change its kind. The game world builds the tree and its bodies from the stage mesh; the mesh
// instance reads and moves them. Used on the thread that runs the World update, unlocked.
#pragma once

#include <cstdint>

#include "model/anim/tree.h"
#include "platform/d3dx9.h"

class btCollisionObject;
class btCollisionShape;
class btDiscreteDynamicsWorld;
class btTransform;
class CMeshControllerNodeEx;

// What a body's user pointer points at: who owns the body.
struct CollisionOwner {
  std::int32_t kind = 0;  // 16: a dynamic stage part or one flagged for scripts, 4: other stage parts
  std::int32_t index = 0;
  void* owner = nullptr;
};

class CollisionNode : public TTree<CollisionNode> {
 public:
  CollisionNode();
  // Destroys the body (with its motion state and shape) without removing it from the dynamics
  // world: the World destroys its dynamics world first.
  ~CollisionNode() override;
  CollisionNode(const CollisionNode&) = delete;
  CollisionNode& operator=(const CollisionNode&) = delete;

  // (Re)builds this subtree from a controller-node subtree, keeping exactly the collision nodes
  // (flag 0x20) and their ancestors in the mesh's order; true when the subtree holds one.
  bool BuildTree(CMeshControllerNodeEx* node, CollisionNode* treeRoot);
  // Makes the shapes and bodies of this subtree (parents first) and puts them into the dynamics
  // world, except parts named "nonactive". A compound node's children get no bodies of their own.
  void CreateBodies();
  // A static geometry node: a BVH triangle mesh over a scaled copy of the mesh's triangle array.
  void CreateStaticMeshBody();
  // A dynamic geometry node: the shape its name asks for, moved by physics.
  void CreateRigidBody();
  // A grouping node named "compound": one body of its geometry children's shapes.
  void CreateCompoundBody();
  // Destroys this subtree's bodies (without touching the dynamics world, which must be gone or
  // hold none of them) and its children; unlinks the controller nodes, which must still exist.
  void Clear();

  // The dynamics world of the tree (held by its root).
  btDiscreteDynamicsWorld* World() const;
  // The smallest mass a dynamic shape gets (held by the root).
  float MassMin() const { return root ? root->massMin : massMin; }
  // Appends a child; the node owns it from then on.
  void AppendChild(CollisionNode* child);

  CollisionNode* root = nullptr;                     // null: this node is the root
  btDiscreteDynamicsWorld* dynamicsWorld = nullptr;  // the root's
  float massMin = 0;                                 // the root's
  CMeshControllerNodeEx* controllerNode = nullptr;
  CollisionOwner owner;
  btCollisionObject* body = nullptr;  // owned; a btRigidBody when it can be dynamic
  D3DXMATRIX offsetMatrix;            // node world matrix -> body transform for following bodies
  bool active = false;                // in the dynamics world
  bool dynamic = false;               // moved by physics, the node follows it
  float mass = 0;
  std::int16_t group = 0;
  std::int16_t mask = 0;

 private:
  CollisionNode* lastChild_ = nullptr;
};

// The shape a geometry node's name asks for ("_box", "_sphere", "_capsule_x" ... "_convex", first
// match wins, default box) sized from its bounds at the node's world scale. Writes the mass (raw
// mass x 1e-9, at least massMin), the motion state's start transform (the node's world transform
// without scale) and its centre-of-mass offset (the bounds centre), so the body's centre of mass
// starts at the bounds centre. Also sets the node's local matrix to its scale and the part's offset
// matrix. Null when the node has no mesh, or asks for a hull without triangles.
btCollisionShape* CreateShapeFromNodeName(CMeshControllerNodeEx* node, CollisionNode* part, float& mass,
                                          btTransform& start, btTransform& centerOfMass);

// Frees a body with its shape (a triangle mesh's triangle array, a compound's children) and its
// motion state, without touching any dynamics world; null is ignored.
void DestroyBody(btCollisionObject* body);

// Puts the part's body into the dynamics world (a dynamic one as a rigid body, then woken) or takes
// it out; nothing when it already is where asked, or for a part without a body or world.
void SetPhysicsPartActive(CollisionNode* part, bool active);
// Changes the part's kind; a body in the world is taken out as the old kind and put back as the new.
void SetPhysicsPartDynamic(CollisionNode* part, bool dynamic);

// A Bullet transform as a row-vector matrix: rows 0-2 the basis columns, row 3 the origin.
void MatrixToTransform(const btTransform& transform, D3DXMATRIX* out);
// The other way: rows 0-2 become the basis (transposed), row 3 the origin.
void TransformFromMatrix(const D3DXMATRIX& matrix, btTransform* out);

// One rigid body for a whole model (items and vehicles): a box around the model's first geometry
// node inside a compound shape, so that Bullet's principal axes place it; and the small helpers
// that move transforms between row-vector matrices and bodies. The bodies made here are not in any
// dynamics world: their owner adds them, removes them and frees them with DestroyBody.
#pragma once

#include "model/mesh/collision_node.h"
#include "platform/d3dx9math.h"

class btRigidBody;
class CMeshController;
class CMeshControllerNode;

// An item's body: the instance's matrices are first updated from the identity; the box encloses the
// first geometry node's bounds plus 0.04 per side, mass 1, and the body starts at the origin with
// no rotation. outOffset maps the body's transform back to the model's placement. Null (and nothing
// written) when the model has no geometry node.
btRigidBody* CreateRigidBodyFromMesh(CMeshController* meshInstance, D3DXMATRIX* outOffset);
// A vehicle's body: the box encloses the first collision geometry node (flag 0x20) plus 0.05 per
// side, mass 1000, and the body starts at the box's principal transform P; outOffset = inverse(P).
// Null when the model has no such node.
btRigidBody* CreateVehicleBodyFromMesh(D3DXMATRIX* outOffset, CMeshController* meshInstance);

// The first geometry node of the subtree, depth first, the node itself first; null when none.
CMeshControllerNode* FindGeometryNode(CMeshControllerNode* node);
// The same among geometry nodes flagged as collision nodes.
CMeshControllerNode* FindCollisionGeometryNode(CMeshControllerNode* node);

// outMatrix := offset x the body's world transform as a matrix.
void BodyToMatrix(const D3DXMATRIX& offset, D3DXMATRIX* outMatrix, const btCollisionObject* body);
// The body's world transform := the matrix (basis and origin; the motion state is left alone).
void SetBodyTransform(btCollisionObject* body, const D3DXMATRIX& matrix);

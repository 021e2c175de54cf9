// Whole-model bodies of items and vehicles (the box around the first geometry node, its mass, where
// the body starts and the offset back to the model), the node searches, and the moves between
// matrices and bodies.
#include "world/world/rigid_body.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "model/mesh/mesh_controller.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

// Small generated models are written to a mesh file, loaded, and turned into Bullet bodies whose
// box, mass and start transform are compared with values worked out by hand. The helpers build
// one-triangle nodes with chosen bounds and flags, and read the finished box back out of the
// body's compound shape. Matrices follow Direct3D's row-vector order, with translation in the
// fourth row, so several checks send a point or box through both libraries and expect the same
// place. A body made here is released with DestroyBody, except the one that lives on the stack.
ts::Matrix16 ToFixture(const D3DXMATRIX& m) {
  ts::Matrix16 out;
  for (int i = 0; i < 16; ++i) out[i] = m.m[i / 4][i % 4];
  return out;
}

// The three corners touch both ends of the range on each axis, so the triangle fills the same box
// as the stated bounds. In these tests the flag 0x20 is what makes a node count for the collision
// search; 0 leaves it as plain geometry.
ts::FixtureNode Geometry(const std::string& name, std::uint32_t flags, ts::Vec3 lo, ts::Vec3 hi,
                         ts::Matrix16 local = ts::IdentityMatrix()) {
  ts::FixtureGeometry g;
  g.drawFlag = 0;
  g.boundsMin = lo;
  g.boundsMax = hi;
  g.positions = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, hi.z}};
  g.indices = {0, 1, 2};
  g.adjacency = {{-1, -1, -1}};
  ts::FixtureNode node;
  node.classId = 2;
  node.name = name;
  node.flags = flags;
  node.local = local;
  node.values = ts::MeshValues(17);
  node.geometry = g;
  return node;
}

// The model's box as the body holds it: the sorted half extents of its one box and its world
// bounds at the body's transform.
struct BodyBox {
  // Sorting makes the sizes comparable without knowing which local axis of the box holds which
  // side of the model, since the body may use its own axes.
  std::array<float, 3> half;
  btVector3 min, max;
};

// The casts are unchecked, so this fits only bodies whose shape is a compound with a box as its
// first child. The child count check records a failure but does not stop the read.
BodyBox BoxOf(const btRigidBody& body) {
  const auto* compound = static_cast<const btCompoundShape*>(body.getCollisionShape());
  EXPECT_EQ(compound->getNumChildShapes(), 1);
  const auto* box = static_cast<const btBoxShape*>(compound->getChildShape(0));
  const btVector3 h = box->getHalfExtentsWithMargin();
  BodyBox out{{h.x(), h.y(), h.z()}, {}, {}};
  std::sort(out.half.begin(), out.half.end());
  // Bullet applies the right-hand transform first: the child's place within the compound, then the
  // body's place in the world.
  box->getAabb(body.getWorldTransform() * compound->getChildTransform(0), out.min, out.max);
  return out;
}

void ExpectNear(const btVector3& expected, const btVector3& actual, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(expected[i], actual[i], 1e-3f) << what << " axis " << i;
}

void ExpectIdentity(const D3DXMATRIX& m, const char* what) {
  // In a flat 4x4 index the diagonal falls on 0, 5, 10 and 15, the multiples of five.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i / 4][i % 4], (i % 5 == 0) ? 1.0f : 0.0f, 1e-4f) << what << " " << i;
}

class RigidBodyTest : public MeshTest {
 protected:
  // Every call loads into the one mesh_ member and returns a reference to it, so a test that loads
  // a second model releases the first one before calling again.
  CMeshControllerEx& Load(const ts::FixtureNode& model) {
    const std::string file = WriteBytes("model.msh", ts::MeshFileBytes(17, model));
    EXPECT_TRUE(mesh_.Create(file.c_str(), nullptr, nullptr, false));
    return mesh_;
  }
  CMeshControllerEx mesh_;
};

TEST_F(RigidBodyTest, SearchesFindTheFirstGeometryDepthFirst) {
  ts::FixtureNode group = PlainNode("group");
  group.children = {PlainNode("empty"), Geometry("deep", 0, {0, 0, 0}, {1, 1, 1})};
  ts::FixtureNode model = EmptyRoot("model");
  // The flagged node sits one level higher than "deep" but comes later, so a breadth-first search
  // would return the wrong node here. Its flag also separates the two searches: the collision
  // search has to pass over "deep" and go on.
  model.children = {group, Geometry("flagged", 0x20, {0, 0, 0}, {1, 1, 1})};
  CMeshControllerEx& mesh = Load(model);
  CMeshControllerNode* deep = mesh.FindNode("deep");
  EXPECT_EQ(FindGeometryNode(mesh.Root()), deep) << "inside the first child before the second";
  EXPECT_EQ(FindGeometryNode(deep), deep) << "the node itself counts";
  EXPECT_EQ(FindGeometryNode(mesh.FindNode("empty")), nullptr);
  EXPECT_EQ(FindCollisionGeometryNode(mesh.Root()), mesh.FindNode("flagged"));
  EXPECT_EQ(FindGeometryNode(nullptr), nullptr);
}

TEST_F(RigidBodyTest, ItemBodyStartsAtTheOriginAndItsOffsetLeadsBackToTheModel) {
  D3DXMATRIX turn, moved, local;
  D3DXMatrixRotationZ(&turn, 0.5f);
  D3DXMatrixTranslation(&moved, 100, 0, 50);
  // With row vectors the left matrix acts first: the node is turned about its own origin and then
  // moved.
  D3DXMatrixMultiply(&local, &turn, &moved);
  ts::FixtureNode model = EmptyRoot("item");
  model.children = {Geometry("body", 0, {0, 0, 0}, {2, 4, 6}, ToFixture(local))};
  CMeshControllerEx& mesh = Load(model);
  D3DXMatrixTranslation(&mesh.placement, 5000, 5000, 5000);  // ignored: matrices are updated from the identity

  D3DXMATRIX offset;
  btRigidBody* body = CreateRigidBodyFromMesh(&mesh, &offset);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->getWorldTransform().getOrigin(), btVector3(0, 0, 0));
  EXPECT_EQ(body->getWorldTransform().getBasis(), btMatrix3x3::getIdentity());
  EXPECT_FLOAT_EQ(body->getInvMass(), 1.0f);
  const BodyBox box = BoxOf(*body);
  // Bounds of 2 x 4 x 6 halve to 1, 2 and 3, and the body's box is 0.04 larger in each half
  // extent.
  EXPECT_NEAR(box.half[0], 1.04f, 1e-5f);
  EXPECT_NEAR(box.half[1], 2.04f, 1e-5f);
  EXPECT_NEAR(box.half[2], 3.04f, 1e-5f);

  // inverse(offset) is where the box's centre sits in the model: the bounds centre through the node.
  D3DXMATRIX back;
  D3DXMatrixInverse(&back, nullptr, &offset);
  D3DXVECTOR3 centre(1, 2, 3), expected;
  D3DXVec3TransformCoord(&expected, &centre, &local);
  // The bounds centre (1, 2, 3) turned by 0.5 about z and moved by (100, 0, 50) lands near (99.92,
  // 2.23, 53).
  EXPECT_NEAR(back._41, expected.x, 1e-3f);
  EXPECT_NEAR(back._42, expected.y, 1e-3f);
  EXPECT_NEAR(back._43, expected.z, 1e-3f);
  // Placed as an item places it, the box covers the model's geometry.
  SetBodyTransform(body, back);
  const BodyBox placed = BoxOf(*body);
  // A box is symmetric about its centre, so the middle of its world bounds is that centre even
  // while the box is rotated.
  ExpectNear(btVector3(expected.x, expected.y, expected.z), (placed.min + placed.max) * 0.5f, "centre");
  DestroyBody(body);
}

TEST_F(RigidBodyTest, VehicleBodyStartsAtItsPrincipalTransform) {
  ts::FixtureNode model = EmptyRoot("vehicle");
  // The large shell comes first and has no flag. Choosing the first geometry, as the item body
  // does, would give half extents near 50 instead of the chassis sizes.
  model.children = {Geometry("shell", 0, {-50, -50, -50}, {50, 50, 50}),
                    Geometry("chassis", 0x20, {0, 0, 0}, {2, 4, 6}, ts::TranslationMatrix(10, 20, 30))};
  CMeshControllerEx& mesh = Load(model);
  D3DXMATRIX offset;
  btRigidBody* body = CreateVehicleBodyFromMesh(&offset, &mesh);
  ASSERT_NE(body, nullptr);
  EXPECT_FLOAT_EQ(body->getInvMass(), 1.0f / 1000.0f);
  const BodyBox box = BoxOf(*body);
  EXPECT_NEAR(box.half[0], 1.05f, 1e-5f);
  EXPECT_NEAR(box.half[1], 2.05f, 1e-5f);
  EXPECT_NEAR(box.half[2], 3.05f, 1e-5f);
  // The bounds centre (1, 2, 3) plus the node's move (10, 20, 30) gives (11, 22, 33). Each face
  // lies a further 0.05 out, so the lowest x is 10 - 0.05 = 9.95 and the highest is 12 + 0.05 =
  // 12.05.
  ExpectNear(btVector3(11, 22, 33), body->getWorldTransform().getOrigin(), "the box's centre");
  ExpectNear(btVector3(9.95f, 19.95f, 29.95f), box.min, "min");
  ExpectNear(btVector3(12.05f, 24.05f, 36.05f), box.max, "max");
  btTransform shown;
  body->getMotionState()->getWorldTransform(shown);
  ExpectNear(body->getWorldTransform().getOrigin(), shown.getOrigin(), "the motion state starts there too");
  // offset = inverse(P): offset x body = identity while the body has not moved.
  D3DXMATRIX m;
  BodyToMatrix(offset, &m, body);
  ExpectIdentity(m, "offset x body");
  DestroyBody(body);
}

TEST_F(RigidBodyTest, ModelsWithoutTheNodeGetNoBody) {
  ts::FixtureNode bare = EmptyRoot("bare");
  bare.children = {PlainNode("nothing")};
  D3DXMATRIX offset;
  // The sevens are a marker: a failed creation has to leave the caller's offset as it was.
  D3DXMatrixTranslation(&offset, 7, 7, 7);
  {
    CMeshControllerEx& mesh = Load(bare);
    EXPECT_EQ(CreateRigidBodyFromMesh(&mesh, &offset), nullptr);
    EXPECT_EQ(CreateVehicleBodyFromMesh(&offset, &mesh), nullptr);
    EXPECT_EQ(offset._41, 7.0f) << "nothing written";
    mesh.Release();
  }
  ts::FixtureNode unflagged = EmptyRoot("unflagged");
  unflagged.children = {Geometry("shell", 0, {0, 0, 0}, {1, 1, 1})};
  CMeshControllerEx& mesh = Load(unflagged);
  EXPECT_EQ(CreateVehicleBodyFromMesh(&offset, &mesh), nullptr) << "a vehicle needs a collision node";
  // The offset is optional for an item body, so null is passed here while a body is still made.
  btRigidBody* item = CreateRigidBodyFromMesh(&mesh, nullptr);
  EXPECT_NE(item, nullptr) << "an item takes any geometry";
  DestroyBody(item);
  EXPECT_EQ(CreateRigidBodyFromMesh(nullptr, &offset), nullptr);
  EXPECT_EQ(CreateVehicleBodyFromMesh(&offset, nullptr), nullptr);
}

TEST(BodyMatrices, RowVectorMatricesAndBodiesAgree) {
  D3DXMATRIX yaw, pitch, moved, m;
  D3DXMatrixRotationZ(&yaw, 0.7f);
  D3DXMatrixRotationX(&pitch, -0.3f);
  D3DXMatrixTranslation(&moved, 10, -20, 30);
  // The factors act from left to right on a row vector: yaw, pitch, then the move. Bullet
  // multiplies column vectors, so a missing transpose in the conversion would turn the point the
  // other way.
  m = yaw * pitch * moved;
  btSphereShape shape(1);
  btDefaultMotionState motion;
  btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(1.0f, &motion, &shape, btVector3(1, 1, 1)));
  SetBodyTransform(&body, m);
  const D3DXVECTOR3 p(1, 2, 3);
  D3DXVECTOR3 expected;
  D3DXVec3TransformCoord(&expected, &p, &m);
  ExpectNear(btVector3(expected.x, expected.y, expected.z), body.getWorldTransform() * btVector3(1, 2, 3),
             "the same point either way");
  btTransform untouched;
  motion.getWorldTransform(untouched);
  EXPECT_EQ(untouched.getOrigin(), btVector3(0, 0, 0)) << "the motion state is left alone";

  D3DXMATRIX offset, back;
  D3DXMatrixTranslation(&offset, 0, 0, 5);
  BodyToMatrix(offset, &back, &body);
  // The order matters: the offset of 5 along z is applied in the body's own space and then turned
  // by m. Swapping the factors would add 5 along the world's z instead.
  const D3DXMATRIX expectedBack = offset * m;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back.m[i / 4][i % 4], expectedBack.m[i / 4][i % 4], 1e-4f) << i;
}

// Bullet leaves deletion to the caller: a rigid body does not delete its shape or motion state, a
// compound does not delete its children, and a triangle mesh shape does not delete its vertex
// array. DestroyBody has to release each of these itself, and it accepts null.
TEST(BodyMatrices, DestroyBodyFreesTriangleArraysAndCompoundChildren) {
  // Run under the leak checker, a body that kept any of these would be reported.
  static const int indices[3] = {0, 1, 2};
  static const btScalar positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  auto* triangles = new btTriangleIndexVertexArray(1, const_cast<int*>(indices), 3 * sizeof(int), 3,
                                                   const_cast<btScalar*>(positions), 3 * sizeof(btScalar));
  auto* mesh = new btBvhTriangleMeshShape(triangles, true, true);
  DestroyBody(new btRigidBody(0.0f, new btDefaultMotionState(), mesh, btVector3(0, 0, 0)));
  auto* compound = new btCompoundShape(true);
  compound->addChildShape(btTransform::getIdentity(), new btBoxShape(btVector3(1, 1, 1)));
  compound->addChildShape(btTransform::getIdentity(), new btSphereShape(1));
  DestroyBody(new btRigidBody(1.0f, new btDefaultMotionState(), compound, btVector3(1, 1, 1)));
  DestroyBody(nullptr);
}

}  // namespace

// Mesh instances: the controller tree with its sub-meshes, bone palettes bound to a take
// controller, scripted point ids, and nodes driven by or driving Bullet bodies.
#include <btBulletDynamicsCommon.h>
#include <zlib.h>

#include <cmath>

#include "model/anim/take_controller.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_script.h"
#include "support/anim_fixtures.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

// A reference node stands for another mesh file: its name gives the file, so house leads to
// house.msh, and its id is handed down to the nodes loaded under it.
ts::FixtureNode Ref(const std::string& name, std::uint32_t nodeId) {
  ts::FixtureNode ref;
  ref.classId = 1;
  ref.name = name;
  ref.nodeId = nodeId;
  return ref;
}

ts::FixtureNode Plain(const std::string& name, std::uint32_t nodeId, std::vector<ts::FixtureNode> children = {}) {
  ts::FixtureNode node = PlainNode(name);
  node.nodeId = nodeId;
  node.children = std::move(children);
  return node;
}

// Reads the controller's flat list, so the names show the order in which the nodes were put there.
std::vector<std::string> NodeNames(const CMeshController& c) {
  std::vector<std::string> names;
  for (const CMeshControllerNode* node : c.Nodes()) names.push_back(node->meshNode->name);
  return names;
}

// zlib's own CRC of the path, as the scripts' ids are made.
std::int32_t ZlibId(const std::string& path) {
  // The CRC is unsigned while a point's id is a signed 32-bit number, so values from 0x80000000 up
  // come out negative.
  return static_cast<std::int32_t>(crc32(0, reinterpret_cast<const Bytef*>(path.data()), uInt(path.size())));
}

class ControllerTest : public MeshTest {
 protected:
  // stage (0) { house -> house.msh (5) , lamp (7) }; house.msh: body (0) { door_dynamic (12), lamp (12345) }
  void WriteStage() {
    ts::FixtureNode house = EmptyRoot("body");
    // This lamp shares its name with the stage's own, so that the tests can tell which of the two
    // a search finds.
    house.children = {Plain("door_dynamic", 12), Plain("lamp", 12345)};
    const std::string path = WriteBytes("house.msh", ts::MeshFileBytes(17, house));
    // The folder keeps its closing separator, since names are added straight after it.
    folder_ = path.substr(0, path.size() - std::string("house.msh").size());
    ts::FixtureNode stage = EmptyRoot("stage");
    stage.children = {Ref("house", 5), Plain("lamp", 7)};
    stageFile_ = WriteBytes("stage.msh", ts::MeshFileBytes(17, stage));
  }
  std::string folder_, stageFile_;
};

}  // namespace

TEST_F(ControllerTest, BuildsTheTreeWithItsSubMeshesInPostOrder) {
  WriteStage();
  {
    CMeshControllerEx c;
    ASSERT_TRUE(c.Create(stageFile_.c_str(), folder_.c_str(), nullptr, true));
    EXPECT_FALSE(c.Create(stageFile_.c_str(), folder_.c_str(), nullptr, true)) << "a second create";
    // Children come before their parent, and the sub-mesh before the reference node that holds it:
    // house.msh gives door_dynamic, lamp and body, then follow house, the stage's lamp and stage.
    EXPECT_EQ(NodeNames(c), (std::vector<std::string>{"door_dynamic", "lamp", "body", "house", "lamp", "stage"}));
    EXPECT_EQ(c.MeshHandles().size(), 2u);
    EXPECT_EQ(c.Root(), c.Nodes().back());
    // The sub-mesh hangs first under its reference node, with the reference node's id.
    const CMeshControllerNode* house = c.FindNode("house");
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(house->firstChild->meshNode->name, "body");
    EXPECT_EQ(house->firstChild->referenceId, 5);
    // The reference id reaches all the way down, not just the sub-mesh's root, although the door
    // has an id of its own, 12.
    EXPECT_EQ(c.FindNode("door_dynamic")->referenceId, 5);
    // The later of two nodes of one name is found.
    EXPECT_EQ(c.FindNode("lamp")->listIndex, 4);
    // Filled with 9 beforehand to show that a failed search leaves the caller's values alone.
    float out[3] = {9, 9, 9};
    EXPECT_EQ(c.GetNodePosition("nothing", out), nullptr);
    EXPECT_EQ(out[0], 9.0f);
    for (std::size_t i = 0; i < c.Nodes().size(); ++i) EXPECT_EQ(c.Nodes()[i]->listIndex, std::int32_t(i));
    EXPECT_NE(dynamic_cast<CMeshControllerNodeEx*>(c.Root()), nullptr) << "runtime nodes once the system runs";
    // Handle 0 is the stage and handle 1 the house. It is copied because it is looked up again
    // after Release.
    const MeshHandle sub = c.MeshHandles()[1];
    c.Release();
    // The controller was the sub-mesh's last user, so the handle no longer leads to a mesh.
    EXPECT_EQ(GetMesh(sub), nullptr) << "the sub-mesh was given back";
  }
  // Without loading references the reference node stays a leaf; without a folder the node name
  // is the file name as it stands.
  for (const char* folder : {static_cast<const char*>(nullptr), folder_.c_str()}) {
    // Only one of the four combinations finds the sub-mesh, loading with the folder. Without the
    // folder the search is for a file called just house, which does not exist, and Create still
    // succeeds.
    for (bool load : {false, true}) {
      CMeshController c;
      ASSERT_TRUE(c.Create(stageFile_.c_str(), folder, nullptr, load));
      const bool expectSub = load && folder;
      EXPECT_EQ(c.FindNode("house")->childCount, expectSub ? 1u : 0u) << load << (folder ? " folder" : "");
    }
  }
  CMeshController missing;
  EXPECT_FALSE(missing.Create((dir_ / "missing.msh").c_str(), nullptr, nullptr, true));
  EXPECT_EQ(missing.Root(), nullptr);
}

TEST_F(ControllerTest, MeshFilesReferencingEachOtherAreBuiltOnce) {
  ts::FixtureNode a = EmptyRoot("a");
  // The reference names match the files written below, so a.msh leads to b.msh and b.msh back to
  // a.msh.
  a.children = {Ref("b", 1)};
  ts::FixtureNode b = EmptyRoot("b");
  b.children = {Ref("a", 2)};
  const std::string pathA = WriteBytes("a.msh", ts::MeshFileBytes(17, a));
  WriteBytes("b.msh", ts::MeshFileBytes(17, b));
  // Cuts off the five characters of a.msh.
  const std::string folder = pathA.substr(0, pathA.size() - 5);
  CMeshController c;
  ASSERT_TRUE(c.Create(pathA.c_str(), folder.c_str(), nullptr, true));
  // a { b-ref { b { a-ref (refused) } } }
  EXPECT_EQ(NodeNames(c), (std::vector<std::string>{"a", "b", "b", "a"}));
  // Four nodes come from two files, and each file is held once; without the refusal the two would
  // go on loading each other.
  EXPECT_EQ(c.MeshHandles().size(), 2u);
  // A folder that makes the path too long for its buffer refuses the sub-mesh.
  CMeshController longPath;
  const std::string deep = folder + std::string(300, 'x') + "/";
  ASSERT_TRUE(longPath.Create(pathA.c_str(), deep.c_str(), nullptr, true));
  // Only the root and its reference node are left. The refused sub-mesh does not make the whole
  // Create fail.
  EXPECT_EQ(longPath.Nodes().size(), 2u);
}

TEST_F(ControllerTest, SkinnedVertexFollowsTwoWeightedBones) {
  // Bone a turns 90 degrees about z; bone b sits 10 along a's x axis. A vertex at (1, 0, 0)
  // weighted 0.25 to a and 0.75 to b lands at 0.25 (0, 1, 0) + 0.75 (0, 11, 0) = (0, 8.5, 0).
  ts::FixtureNode quad = ts::QuadMesh(17, "m", {0, 0, 0}, 1);
  ts::FixtureSkin skin;
  ts::FixtureWeight w;
  w.weights[0] = 0.25f;
  w.weights[1] = 0.75f;
  w.bones[0] = 0;
  w.bones[1] = 1;
  // All four corners of the quad get the same two weights.
  skin.weights.assign(4, w);
  // Identity offsets leave the palette equal to the bones' poses, which keeps the expected numbers
  // simple. No vertex is weighted to ghost, so it only serves to test a bone that the take does
  // not have.
  skin.bones = {{"a", ts::IdentityMatrix()}, {"b", ts::IdentityMatrix()}, {"ghost", ts::IdentityMatrix()}};
  quad.geometry->skins.push_back(skin);
  ts::FixtureNode root = EmptyRoot();
  root.children = {quad};
  const std::string file = WriteBytes("skinned.msh", ts::MeshFileBytes(17, root));

  TakeFileFixture take;
  take.takeNames = {{"pose", 0}};
  take.lengths = {16};
  TakeNodeFixture b{
      "b", 1, {{Vec3Keys({0}, {{10, 0, 0}}), QuatKeys({0}, {{0, 0, 0, 1}}), Vec3Keys({0}, {{1, 1, 1}})}}, {}};
  // The sine and cosine of 45 degrees: a quaternion holds half the angle, so (0, 0, h, h) turns by
  // 90 degrees about z.
  const float h = std::sqrt(0.5f);
  take.root = {"a", 1, {{Vec3Keys({0}, {{0, 0, 0}}), QuatKeys({0}, {{0, 0, h, h}}), Vec3Keys({0}, {{1, 1, 1}})}}, {b}};
  const auto takeBytes = WriteTakeFileFixture(take);
  auto* loaded = new CTake();
  BoundedReader reader(takeBytes.data(), takeBytes.size());
  ASSERT_TRUE(loaded->Read(reader));
  CTakeController animation;
  animation.AppendTake(TakeHandle{}, loaded, true);
  animation.Build();
  // Puts the bones into their pose at time 0 before the mesh is bound to them.
  animation.ResetPose("", 0, nullptr, nullptr);

  CMeshController c;
  ASSERT_TRUE(c.Create(file.c_str(), nullptr, nullptr, true));
  CMeshControllerNode* node = c.FindNode("quad");
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->skinCount, 1);
  // Capturing starts just before the binding, so that the printed line can only come from there.
  testing::internal::CaptureStdout();
  c.Root()->BindBones(animation);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Filed ghost\n") << "a bone without a take node";
  // Binding only connects the bones; the palette read below is worked out in this call.
  c.Root()->UpdateMatrix(c.placement);
  const CSkinController& palette = node->skinControllers[0];
  D3DXVECTOR3 v(1, 0, 0), sum(0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    D3DXVECTOR3 p;
    // Bone b first moves the vertex to (11, 0, 0) in a's space, then a's turn takes it to (0, 11,
    // 0).
    D3DXVec3TransformCoord(&p, &v, &palette.resultMatrices[i]);
    sum += p * w.weights[i];
  }
  EXPECT_NEAR(sum.x, 0.0f, 1e-4f);
  EXPECT_NEAR(sum.y, 8.5f, 1e-4f);
  EXPECT_NEAR(sum.z, 0.0f, 1e-4f);
  // The bones raised the take nodes to the mesh's level mask.
  const auto* mesh = dynamic_cast<const CMeshEx*>(node->meshNode);
  EXPECT_EQ(animation.FindNode("b")->level, std::int8_t(mesh->lodMask));
  // Cleared bones fall back to the offsets alone.
  c.Root()->ClearBoneMatrices();
  // Clearing does not touch the finished palette, so it has to be worked out once more before it
  // is read.
  c.Root()->UpdateMatrix(c.placement);
  // Bone b's offset of 10 along a's turned x axis was in this y entry, so 0 shows that the pose is
  // gone.
  EXPECT_EQ(palette.resultMatrices[1]._42, 0.0f);
}

TEST_F(ControllerTest, PointIdsAreTheCrcOfTheReferencePath) {
  WriteStage();
  CMeshControllerEx c;
  ASSERT_TRUE(c.Create(stageFile_.c_str(), folder_.c_str(), nullptr, true));
  // The given name becomes the first piece of every id's path.
  c.BuildPointMap("terrain");
  // Of the six nodes only door_dynamic becomes a point; the plain lamps and the groups do not.
  ASSERT_EQ(c.PointList().size(), 1u);
  CMeshControllerNodeEx* door = c.PointList()[0];
  EXPECT_EQ(door->meshNode->name, "door_dynamic");
  // Each piece is a name with its id padded to four digits, so house with 5 gives house0005. The
  // sub-mesh's root, body, is left out of the path.
  EXPECT_EQ(door->point->id, ZlibId("terrain:house0005:door_dynamic0012"));
  EXPECT_EQ(door->point->name, "door_dynamic");
  EXPECT_EQ(door->point->type, -1);
  // This is the inner lamp's node id, not a point's id, and so it finds nothing.
  EXPECT_TRUE(c.GetPointObject(12345).IsNull());
  c.CollectPhysicsNodes();
  // The name alone puts the door among the moved nodes, but without a body it is not a dynamic
  // one.
  EXPECT_EQ(c.MovedNodes().size(), 1u);
  EXPECT_TRUE(c.DynamicNodes().empty());
}

namespace {

// A dynamics world as the game's (no motion-state latency) with one body per test node.
struct Physics {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  CollisionNode root;

  Physics() {
    world.setGravity(btVector3(0, 0, -100));
    world.setLatencyMotionStateInterpolation(false);
    root.dynamicsWorld = &world;
  }
  ~Physics() {
    // The World removes nothing: the bodies go with their nodes after the world.
    for (int i = world.getNumCollisionObjects() - 1; i >= 0; --i)
      world.removeCollisionObject(world.getCollisionObjectArray()[i]);
  }
  // Builds by hand a part as a loaded stage would have it, with a box of half extent 1. The body,
  // the root and its world must be in place before the part is activated, since activation adds
  // the body to that world.
  CollisionNode* Part(CMeshControllerNodeEx* node, float mass, const btVector3& at, bool dynamic) {
    auto* part = new CollisionNode();
    part->root = &root;
    part->controllerNode = node;
    part->dynamic = dynamic;
    part->group = 1;
    // All bits set, so that the mask turns nothing away.
    part->mask = -1;
    btTransform start;
    start.setIdentity();
    start.setOrigin(at);
    auto* shape = new btBoxShape(btVector3(1, 1, 1));
    btVector3 inertia(0, 0, 0);
    // With mass 0 the inertia stays zero, and Bullet treats such a body as static.
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    part->body = new btRigidBody(mass, new btDefaultMotionState(start), shape, inertia);
    root.AppendChild(part);
    node->physicsPart = part;
    SetPhysicsPartActive(part, true);
    return part;
  }
};

}  // namespace

TEST_F(ControllerTest, DynamicBodiesDriveTheirNodesAndStaticOnesFollow) {
  WriteStage();
  CMeshControllerEx c;
  ASSERT_TRUE(c.Create(stageFile_.c_str(), folder_.c_str(), nullptr, true));
  c.BuildPointMap("terrain");
  Physics physics;
  auto* door = static_cast<CMeshControllerNodeEx*>(c.FindNode("door_dynamic"));
  // The search finds the later lamp, the one directly under the stage's root, and the check on the
  // static part further down relies on that.
  auto* lamp = static_cast<CMeshControllerNodeEx*>(c.FindNode("lamp"));
  CollisionNode* doorPart = physics.Part(door, 1, btVector3(3, 0, 50), true);
  CollisionNode* lampPart = physics.Part(lamp, 0, btVector3(0, 0, 0), false);
  EXPECT_TRUE(doorPart->active);
  EXPECT_EQ(physics.world.getNumCollisionObjects(), 2);
  // Collected only now that the parts exist, or the door would not be listed as dynamic.
  c.CollectPhysicsNodes();
  ASSERT_EQ(c.DynamicNodes().size(), 1u);

  // One whole step: the speed becomes -100 / 30, and the door sinks by about 0.11 from 50.
  physics.world.stepSimulation(1.0f / 30, 1, 2.0f / 60);
  c.UpdatePoints();
  const btVector3 origin = btRigidBody::upcast(doorPart->body)->getWorldTransform().getOrigin();
  EXPECT_LT(origin.z(), 50.0f) << "the body fell";
  // The comparison can be this strict because no time is left over after the step and latency
  // interpolation is off.
  EXPECT_FLOAT_EQ(door->worldMatrix._43, origin.z()) << "the motion state sits on the body";
  EXPECT_FLOAT_EQ(door->worldMatrix._41, 3.0f);
  EXPECT_FLOAT_EQ(door->point->z, origin.z());
  EXPECT_TRUE(door->point->isActive);

  // A sleeping body leaves its node alone.
  doorPart->body->setActivationState(ISLAND_SLEEPING);
  door->point->isActive = false;
  const float before = door->worldMatrix._43;
  btTransform moved = doorPart->body->getWorldTransform();
  moved.setOrigin(btVector3(0, 0, -500));
  // Moves only the motion state to -500, so the node would visibly jump if the update read it in
  // spite of the sleeping body.
  btRigidBody::upcast(doorPart->body)->getMotionState()->setWorldTransform(moved);
  c.UpdatePoints();
  EXPECT_EQ(door->worldMatrix._43, before);
  EXPECT_FALSE(door->point->isActive);

  // A static part follows its node: offset x world.
  D3DXMatrixTranslation(&lamp->localMatrix, 0, 4, 0);
  // The lamp hangs directly under the root, so the root's world matrix is its parent matrix.
  lamp->UpdateTransform(c.Root()->worldMatrix);
  EXPECT_FLOAT_EQ(lampPart->body->getWorldTransform().getOrigin().y(), 4.0f);

  // The switches: out of the world and back, and a change of kind while in it.
  SetPhysicsPartActive(doorPart, false);
  // The lamp's body is the one still there.
  EXPECT_EQ(physics.world.getNumCollisionObjects(), 1);
  SetPhysicsPartDynamic(doorPart, false);  // out of the world: only the flag
  EXPECT_FALSE(doorPart->dynamic);
  EXPECT_EQ(physics.world.getNumCollisionObjects(), 1);
  SetPhysicsPartActive(doorPart, true);
  // The door came back as a static object, so this call has to add it anew as a rigid body, which
  // the last count confirms.
  SetPhysicsPartDynamic(doorPart, true);
  EXPECT_TRUE(doorPart->active);
  EXPECT_EQ(physics.world.getNumCollisionObjects(), 2);
  EXPECT_EQ(physics.world.getNonStaticRigidBodies().size(), 1);
}

TEST(CollisionNodeMath, MatrixToTransformKeepsRowVectorOrder) {
  btTransform t;
  // A new btTransform has no defined values, so it is set to identity before anything else.
  t.setIdentity();
  t.setRotation(btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI));
  t.setOrigin(btVector3(1, 2, 3));
  D3DXMATRIX m;
  MatrixToTransform(t, &m);
  // (1, 0, 0) as a row vector turns to (0, 1, 0) and moves by the origin, as Bullet has it.
  D3DXVECTOR3 v(1, 0, 0), out;
  D3DXVec3TransformCoord(&out, &v, &m);
  // The vector turns to (0, 1, 0) and moves to (1, 3, 3).
  const btVector3 expected = t * btVector3(1, 0, 0);
  EXPECT_NEAR(out.x, expected.x(), 1e-5f);
  EXPECT_NEAR(out.y, expected.y(), 1e-5f);
  EXPECT_NEAR(out.z, expected.z(), 1e-5f);
  btTransform back;
  TransformFromMatrix(m, &back);
  // Compares a second point through both transforms, so the way back is checked for its turn as
  // well as its origin.
  EXPECT_NEAR((back * btVector3(0, 1, 0)).distance(t * btVector3(0, 1, 0)), 0.0f, 1e-5f);
}

TEST_F(ControllerTest, BoundSpheresFollowThePlacementAndShowTreeRestoresDrawFlags) {
  ts::FixtureNode root = EmptyRoot("prop");
  // The quad is drawn, centred at (1, 0, 0) with half size 0.5; the collision mesh is not drawn.
  root.children = {ts::QuadMesh(17, "m", {1, 0, 0}, 0.5f), CollisionMesh(17, 2)};
  const std::string file = WriteBytes("prop.msh", ts::MeshFileBytes(17, root));
  CMeshControllerEx c;
  ASSERT_TRUE(c.Create(file.c_str(), nullptr, nullptr, true));
  D3DXMATRIX scale, move;
  D3DXMatrixScaling(&scale, 2, 2, 2);
  D3DXMatrixTranslation(&move, 10, 0, 0);
  // Scale before move: the quad's centre goes from 1 to 2 and then to 12, while the other order
  // would double the 10 as well.
  D3DXMatrixMultiply(&c.placement, &scale, &move);
  // The spheres are worked out along with the matrices, so the new placement shows only after this
  // call.
  c.Root()->UpdateMatrix(c.placement);
  auto* quad = static_cast<CMeshControllerNodeEx*>(c.FindNode("quad"));
  auto* collision = static_cast<CMeshControllerNodeEx*>(c.FindNode("collision"));
  EXPECT_NEAR(quad->boundCenter.x, 12.0f, 1e-5f);
  // The half diagonal of the quad, grown by the scale of 2.
  EXPECT_NEAR(quad->boundRadius, 2 * 0.5f * std::sqrt(2.0f), 1e-5f);
  EXPECT_EQ(collision->boundRadius, 0.0f) << "a mesh that is not drawn gets no sphere";
  EXPECT_EQ(quad->drawFlag, 1);
  EXPECT_EQ(collision->drawFlag, 0);
  auto* top = static_cast<CMeshControllerNodeEx*>(c.Root());
  top->ShowTree(false);
  EXPECT_EQ(quad->drawFlag, 0);
  // Showing the tree gives each node its own flag back instead of setting them all to 1, so the
  // collision mesh below stays hidden.
  top->ShowTree(true);
  EXPECT_EQ(quad->drawFlag, 1);
  EXPECT_EQ(collision->drawFlag, 0);
}

TEST_F(ControllerTest, LightMappedMaterialsArePerInstanceAndGivePointsTheirCollisionValues) {
  ts::FixtureMaterial stone;
  stone.values = ts::MaterialValues(3, 4);
  // The emissive texture's name, ending in LightingMap, is what makes this material a light-mapped
  // one.
  stone.names[kTextureEmissive] = "tex/wallLightingMap";
  WriteBytes("stone.mat", ts::MaterialFileBytes(17, stone));
  ts::FixtureNode wall = ts::QuadMesh(17, "stone", {0, 0, 0}, 1);
  wall.name = "wall_static";
  wall.nodeId = 2;
  ts::FixtureNode house = EmptyRoot("body");
  house.children = {wall};
  const std::string path = WriteBytes("house.msh", ts::MeshFileBytes(17, house));
  const std::string folder = path.substr(0, path.size() - std::string("house.msh").size());
  ts::FixtureNode stage = EmptyRoot("stage");
  stage.children = {Ref("house", 5)};
  const std::string file = WriteBytes("stage.msh", ts::MeshFileBytes(17, stage));

  // Both controllers are alive together, so that two different handles really mean two materials
  // and not one slot used again.
  CMeshControllerEx a, b;
  ASSERT_TRUE(a.CreateWithMaterials(file.c_str(), folder.c_str(), folder.c_str(), "lm", true));
  ASSERT_TRUE(b.CreateWithMaterials(file.c_str(), folder.c_str(), folder.c_str(), "lm", true));
  const CMeshControllerNode* wallA = a.FindNode("wall_static");
  const CMeshControllerNode* wallB = b.FindNode("wall_static");
  ASSERT_EQ(wallA->materialHandles.size(), 1u);
  ASSERT_TRUE(wallA->materialHandles[0]);
  EXPECT_NE(wallA->materialHandles[0], wallB->materialHandles[0]) << "never shared";
  // The light map folder replaces tex, and the reference id 5 goes in as .05 before the ending.
  // The wall's own id of 2 plays no part, so each placed copy of the house can have its own map.
  EXPECT_EQ(GetMaterial(wallA->materialHandles[0])->textureNames[kTextureEmissive], "lm/wall.05LightingMap");
  a.BuildPointMap("terrain");
  ASSERT_EQ(a.PointList().size(), 1u);
  // The point takes its type and attribute from the material's two values, 3 and 4; a point
  // without a material had type -1 above.
  EXPECT_EQ(a.PointList()[0]->point->type, 3);
  EXPECT_EQ(a.PointList()[0]->point->attr, 4);
  // Without light maps the materials are shared by name.
  CMeshControllerEx c, d;
  // A null light map folder turns the per-instance copies off, although the material still names a
  // light map texture.
  ASSERT_TRUE(c.CreateWithMaterials(file.c_str(), folder.c_str(), folder.c_str(), nullptr, true));
  ASSERT_TRUE(d.CreateWithMaterials(file.c_str(), folder.c_str(), folder.c_str(), nullptr, true));
  EXPECT_EQ(c.FindNode("wall_static")->materialHandles[0], d.FindNode("wall_static")->materialHandles[0]);
}

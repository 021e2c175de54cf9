// The script classes "MeshController" and "MeshControllerPoint" on a real VM: a stage point found
// by the id of its path, moved by its update function, woken by SetForce on a Bullet world, and
// what scripts get from objects without a native point.
#include <btBulletDynamicsCommon.h>
#include <zlib.h>

#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "framework/script/sqrat_script.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_script.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

CMeshControllerEx* g_stage = nullptr;

// What the World hands scripts (its GetMeshController): the point object of an id, or null.
SQInteger GetMeshControllerNative(HSQUIRRELVM v) {
  SQInteger id = 0;
  sq_getinteger(v, 2, &id);
  Sqrat::Object point = g_stage ? g_stage->GetPointObject(static_cast<std::int32_t>(id)) : Sqrat::Object();
  point.Push(v);
  return 1;
}

ts::FixtureNode Plain(const std::string& name, std::uint32_t nodeId, std::vector<ts::FixtureNode> children = {}) {
  ts::FixtureNode node = PlainNode(name);
  node.nodeId = nodeId;
  node.children = std::move(children);
  return node;
}

class MeshScriptTest : public MeshTest {
 protected:
  void SetUp() override {
    MeshTest::SetUp();
    v_ = CreateScriptVM();
    ASSERT_NE(v_, nullptr);
    RegisterMeshControllerClasses(v_);
    Sqrat::RootTable(v_).BindNative("GetMeshController", &GetMeshControllerNative);

    // stage { house -> house.msh (5) }; house.msh: body { door_dynamic (12) { knob (3) }, hinge_static (13) }
    ts::FixtureNode house = EmptyRoot("body");
    house.children = {Plain("door_dynamic", 12, {Plain("knob", 3)}), Plain("hinge_static", 13)};
    const std::string path = WriteBytes("house.msh", ts::MeshFileBytes(17, house));
    const std::string folder = path.substr(0, path.size() - std::string("house.msh").size());
    ts::FixtureNode stage = EmptyRoot("stage");
    ts::FixtureNode ref;
    ref.classId = 1;
    ref.name = "house";
    ref.nodeId = 5;
    stage.children = {ref};
    const std::string file = WriteBytes("stage.msh", ts::MeshFileBytes(17, stage));
    stage_ = std::make_unique<CMeshControllerEx>();
    ASSERT_TRUE(stage_->Create(file.c_str(), folder.c_str(), nullptr, true));
    stage_->BuildPointMap("terrain");
    g_stage = stage_.get();
    const std::string door = "terrain:house0005:door_dynamic0012";
    doorId_ = static_cast<std::int32_t>(crc32(0, reinterpret_cast<const Bytef*>(door.data()), uInt(door.size())));
    Sqrat::Table(Sqrat::RootTable(v_)).SetValue("doorId", SQInteger(doorId_));
  }
  void TearDown() override {
    g_stage = nullptr;
    stage_.reset();
    CloseScriptVM();
    MeshTest::TearDown();
  }

  std::string Run(const std::string& src) {
    try {
      Sqrat::Script s(v_);
      s.CompileString(src);
      s.Run();
    } catch (const Sqrat::Exception& e) {
      return e.Message();
    }
    return "";
  }
  std::string Eval(const std::string& expr) {
    Sqrat::StackGuard guard(v_);
    const std::string src = "return " + expr + ";";
    if (SQ_FAILED(sq_compilebuffer(v_, src.data(), SQInteger(src.size()), "eval", SQFalse))) return "compile";
    sq_pushroottable(v_);
    if (SQ_FAILED(sq_call(v_, 1, SQTrue, SQFalse))) return "error: " + Sqrat::GetLastScriptError(v_);
    sq_tostring(v_, -1);
    const SQChar* s = "";
    sq_getstring(v_, -1, &s);
    return std::string(s, std::size_t(sq_getsize(v_, -1)));
  }

  HSQUIRRELVM v_ = nullptr;
  std::unique_ptr<CMeshControllerEx> stage_;
  std::int32_t doorId_ = 0;
};

}  // namespace

TEST_F(MeshScriptTest, AnUpdateFunctionMovesItsPointOverTenUpdates) {
  ASSERT_EQ(Run("door <- GetMeshController(doorId);\n"
                "calls <- 0;\n"
                "door.SetUpdateFunction(function() { ::calls++; tx = ::calls * 2.0; ty = 1.0; });\n"),
            "");
  EXPECT_EQ(Eval("door.name"), "door_dynamic");
  EXPECT_EQ(Eval("door.id == doorId"), "true");
  EXPECT_EQ(Eval("GetMeshController(12345) == null"), "true") << "an unknown id";
  stage_->CollectPhysicsNodes();
  for (int i = 0; i < 10; ++i) stage_->UpdatePoints();
  EXPECT_EQ(Eval("calls"), "10");
  EXPECT_EQ(Eval("door.x"), "20");
  EXPECT_EQ(Eval("door.y"), "1");
  EXPECT_EQ(Eval("door.z"), "0");
  // The knob below the door moved with it and reads as a plain point record.
  EXPECT_EQ(Eval("door.GetPoint().len()"), "1");
  EXPECT_EQ(Eval("door.GetPoint()[0].name"), "knob");
  EXPECT_EQ(Eval("door.GetPoint()[0].x"), "20");
  EXPECT_EQ(Eval("door.GetController().len()"), "0");
  // Records are copies: changing one changes no other.
  ASSERT_EQ(Run("a <- door.GetPoint(); b <- door.GetPoint(); a[0].x = 99;"), "");
  EXPECT_EQ(Eval("b[0].x"), "20");
  EXPECT_EQ(Eval("MeshControllerPoint().name"), "");
}

TEST_F(MeshScriptTest, PoseNumbersMoveOnlyPointsWithAnUpdateFunction) {
  ASSERT_EQ(Run("door <- GetMeshController(doorId); door.tx = 5.0;"), "");
  stage_->CollectPhysicsNodes();
  stage_->UpdatePoints();
  EXPECT_EQ(Eval("door.x"), "0") << "no update function: not moved";
  // Once it has one, the earlier change takes effect.
  ASSERT_EQ(Run("door.SetUpdateFunction(function() { tx = 5.0; });"), "");
  stage_->UpdatePoints();
  EXPECT_EQ(Eval("door.x"), "5");
  // Writing the value it holds sets no change bit: the local matrix is not rebuilt.
  auto* node = static_cast<CMeshControllerNodeEx*>(stage_->FindNode("door_dynamic"));
  D3DXMatrixIdentity(&node->localMatrix);
  stage_->UpdatePoints();
  EXPECT_EQ(node->localMatrix._41, 0.0f);
  // A table empties the update function.
  ASSERT_EQ(Run("door.SetUpdateFunction(function() { tx = 6.0; }); door.SetUpdateFunction({});"), "");
  stage_->UpdatePoints();
  EXPECT_EQ(Eval("door.x"), "5");
  // rx turns about the local y axis (the yaw); Update rebuilds the local matrix at once.
  ASSERT_EQ(Run("door.tx = 0.0; door.rx = 90.0; door.Update();"), "");
  EXPECT_NEAR(node->localMatrix._13, -1.0f, 1e-5f);
  // Reset puts "u" back to null and the pose numbers to 0.
  ASSERT_EQ(Run("door.u = 3;"), "");
  CMeshControllerNodeEx::ResetPoints(static_cast<CMeshControllerNodeEx*>(stage_->Root()));
  EXPECT_EQ(Eval("door.u == null && door.tx == 0 && door.rx == 0"), "true");
}

TEST_F(MeshScriptTest, SetForceWakesADynamicPartThatMovesItsNode) {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
  world.setGravity(btVector3(0, 0, 0));
  world.setLatencyMotionStateInterpolation(false);
  CollisionNode root;
  root.dynamicsWorld = &world;
  auto* door = static_cast<CMeshControllerNodeEx*>(stage_->FindNode("door_dynamic"));
  auto* part = new CollisionNode();
  root.AppendChild(part);
  part->root = &root;
  part->dynamic = true;
  part->group = 1;
  part->mask = -1;
  btTransform start;
  start.setIdentity();
  auto* shape = new btSphereShape(1);
  btVector3 inertia;
  shape->calculateLocalInertia(1, inertia);
  part->body = new btRigidBody(1, new btDefaultMotionState(start), shape, inertia);
  door->physicsPart = part;
  SetPhysicsPartActive(part, true);
  part->body->setActivationState(ISLAND_SLEEPING);
  stage_->CollectPhysicsNodes();

  ASSERT_EQ(Run("door <- GetMeshController(doorId);"), "");
  world.stepSimulation(1.0f / 30, 1, 2.0f / 60);
  stage_->UpdatePoints();
  EXPECT_EQ(Eval("door.isActive"), "false") << "asleep";
  ASSERT_EQ(Run("door.SetForce(0.0, 0.0, 0.0, 0.0, 0.0, 30.0);"), "");
  for (int i = 0; i < 3; ++i) {
    world.stepSimulation(1.0f / 30, 1, 2.0f / 60);
    stage_->UpdatePoints();
  }
  EXPECT_EQ(Eval("door.isActive"), "true");
  EXPECT_EQ(Eval("door.z > 2.9 && door.z < 3.1"), "true") << Eval("door.z");  // 30 units/s for 0.1 s
  EXPECT_NEAR(door->worldMatrix._43, part->body->getWorldTransform().getOrigin().z(), 1e-5f);
  world.removeRigidBody(btRigidBody::upcast(part->body));
}

TEST_F(MeshScriptTest, ObjectsWithoutANativePointReachNothing) {
  ASSERT_EQ(Run("door <- GetMeshController(doorId); made <- MeshController();"), "");
  log_.Clear();
  EXPECT_NE(Run("made.Update();"), "") << "a script-made object has no point";
  EXPECT_NE(Run("made.Show(false);"), "");
  // The stage goes; the object the script kept is cut from its point.
  stage_.reset();
  g_stage = nullptr;
  EXPECT_NE(Run("door.Update();"), "");
  EXPECT_NE(Run("door.tx = 1.0;"), "");
  EXPECT_EQ(Eval("door.x == null"), "true");
  EXPECT_FALSE(log_.Boxes().empty()) << "the call stack is shown";
}

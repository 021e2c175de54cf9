// The generated stage as the world script sees it: rays by mask onto the ground, the camera wall
// and the ground-row patch; the dynamic rock falling to rest, read through "GetPoint"; the gate
// that waits for "ActivateCollision"; the scripted points' vector members.
#include <gtest/gtest.h>

#include "framework/script/sqrat_script.h"
#include "tests/world/stage_fixture.h"

namespace {

using L = test_support::DemoStageLayout;

// Each test starts a World with a Squirrel script, lets the script call the world's functions, and
// has it leave its results in root table slots that the C++ side then reads and checks. Init has
// already run when Start returns, so results set there can be read at once, while those set in
// Update need Run first. Number and Truth check a slot's type before reading its value, so a
// missing or mistyped result fails the test instead of being misread.
float Number(const char* name) {
  const Sqrat::Object slot = Sqrat::RootTable().GetSlot(name);
  const HSQOBJECT o = slot.GetObject();
  if (sq_type(o) == OT_FLOAT) return o._unVal.fFloat;
  if (sq_type(o) == OT_INTEGER) return static_cast<float>(o._unVal.nInteger);
  ADD_FAILURE() << name << " is not a number";
  return 0;
}

// Squirrel keeps a bool in the integer member of its value union. The type is tested again in the
// return because the expectation only records a failure and carries on.
bool Truth(const char* name) {
  const HSQOBJECT o = Sqrat::RootTable().GetSlot(name).GetObject();
  EXPECT_EQ(sq_type(o), OT_BOOL) << name;
  return sq_type(o) == OT_BOOL && o._unVal.nInteger != 0;
}

TEST_F(StageWorldTest, RaysSeeThePartsByMask) {
  // Down casts a vertical ray from z 500 to -500 and first fills a new global hit with sevens, so
  // an untouched result is recognisable. Each call replaces hit, which is why its z is copied to
  // another slot before the next ray.
  Start(R"nut(
function Down(x, y, mask) {
  ::hit <- Vector3();
  ::hit.x = 7; ::hit.y = 7; ::hit.z = 7;
  local from = Vector3(), to = Vector3();
  from.x = x; from.y = y; from.z = 500;
  to.x = x; to.y = y; to.z = -500;
  return world.RayTest(::hit, from, to, mask);
}
function Init() {
  ::groundHit <- Down(-300, -300, 1); ::groundZ <- hit.z;
  ::cameraMiss <- Down(-300, -300, 4); ::cameraMissZ <- hit.z;
  ::patchHit <- Down(2100, -100, 64); ::patchZ <- hit.z;
  ::patchMissOffPatch <- Down(-300, -300, 64);
  ::doorHit <- Down(750, 0, 1); ::doorZ <- hit.z;
}
)nut");
  EXPECT_TRUE(Truth("groundHit"));
  EXPECT_NEAR(Number("groundZ"), 0.0f, 1e-3f);
  EXPECT_FALSE(Truth("cameraMiss")) << "the ground is no camera wall";
  EXPECT_EQ(Number("cameraMissZ"), 7.0f) << "a miss writes nothing";
  EXPECT_TRUE(Truth("patchHit"));
  EXPECT_NEAR(Number("patchZ"), L::kPatchZ, 1e-3f);
  EXPECT_FALSE(Truth("patchMissOffPatch")) << "group 64 holds only the patch";
  EXPECT_TRUE(Truth("doorHit")) << "the door's two leaves are one body";
  EXPECT_NEAR(Number("doorZ"), 200.0f, 2.5f) << "its top, within the shapes' margin";
}

TEST_F(StageWorldTest, TheRockFallsAndRestsReadThroughGetPoint) {
  // The script text is joined from pieces because the rock's point id is computed in C++ and has
  // to appear as a number in the call. The force is all zeros: it wakes the body without pushing
  // it, so the fall is due to gravity alone.
  World& w = Start(R"nut(
frames <- 0;
function Init() { world.SetState(0); }
function Update() {
  // The World's start puts every body to sleep (after Init): the script wakes the rock.
  if (frames == 0) world.GetMeshController()nut" +
                   PointId("rock_dynamic_sphere") + R"nut().SetForce(0, 0, 0, 0, 0, 0);
  local p = Vector3();
  world.GetPoint("rock_dynamic_sphere", 0, p);
  if (frames == 0) ::startZ <- p.z;
  if (frames == 20) ::fallingZ <- p.z;
  ::restZ <- p.z;
  local q = Vector3(); q.z = 12345;
  world.GetPoint("no such node", 0, q);
  ::unknownZ <- q.z;
  ::noPoint <- world.GetMeshController(12345) == null;
  frames++;
}
)nut");
  // restZ is overwritten on every update, so after 300 frames it holds the last height, while
  // startZ and fallingZ keep the values from frames 0 and 20.
  Run(300);
  EXPECT_NEAR(Number("startZ"), L::kRockZ, 1.0f);
  EXPECT_LT(Number("fallingZ"), L::kRockZ - 10.0f) << "falling";
  // A sphere lying on ground at z 0 has its centre one radius above it, so the resting height is
  // compared with the radius.
  EXPECT_NEAR(Number("restZ"), L::kRockRadius, 2.5f) << "resting on the ground";
  EXPECT_EQ(Number("unknownZ"), 12345.0f) << "an unknown node leaves the vector";
  EXPECT_TRUE(Truth("noPoint"));
  const btRigidBody* rock = btRigidBody::upcast(Node("rock_dynamic_sphere")->physicsPart->body);
  EXPECT_LT(rock->getLinearVelocity().length(), 1.0f);
  EXPECT_EQ(w.state, 0);
}

TEST_F(StageWorldTest, TheGateJoinsOnceWhenTheScriptActivatesIt) {
  // Through sends a level ray along x from -500 to 500 at the gate's y and a height of 100,
  // testing group 32 only. The gate object is stored in a root slot so that the snippets run later
  // can still reach it.
  World& w = Start(R"nut(
function Through() {
  local hit = Vector3(), from = Vector3(), to = Vector3();
  from.y = )nut" + std::to_string(L::kGateY) +
                   R"nut(; from.z = 100; from.x = -500;
  to.y = from.y; to.z = 100; to.x = 500;
  return world.RayTest(hit, from, to, 32);
}
function Init() { ::gate <- world.GetMeshController()nut" +
                   PointId("gate_nonactive") + R"nut(); }
)nut");
  const int before = w.DynamicsWorld()->getNumCollisionObjects();
  EXPECT_EQ(before, 5) << "ground, wall, rock, door, patch; the gate waits";
  // Each snippet compiles as its own script but shares the root table, so it can use Through and
  // gate from the world script and leave new slots for Truth to read.
  auto run = [](const char* code) {
    Sqrat::Script s;
    s.CompileString(code);
    s.Run();
  };
  // The second activation repeats the first on purpose: the object count below must rise by one,
  // not two.
  run("seenBefore <- Through(); gate.ActivateCollision(true); gate.ActivateCollision(true); seenAfter <- Through();");
  EXPECT_FALSE(Truth("seenBefore"));
  EXPECT_TRUE(Truth("seenAfter"));
  EXPECT_EQ(w.DynamicsWorld()->getNumCollisionObjects(), before + 1) << "added once";
  run("gate.ActivateCollision(false); seenGone <- Through();");
  EXPECT_FALSE(Truth("seenGone"));
  EXPECT_EQ(w.DynamicsWorld()->getNumCollisionObjects(), before);
}

TEST_F(StageWorldTest, PointsCarryVector3CentreAndScaling) {
  // Both directions of the centre property are tried by changing a local vector afterwards.
  // Setting c.x to 999 must not show in the next read of vCenter, and setting w.x to 5 after the
  // assignment must leave the stored x at 1.
  Start(R"nut(
function Init() {
  local gate = world.GetMeshController()nut" +
        PointId("gate_nonactive") + R"nut();
  local s = Vector3();
  gate.GetScaling(s);
  ::scaleX <- s.x; ::scaleY <- s.y; ::scaleZ <- s.z;
  local c = gate.vCenter;
  ::centreIsVector3 <- c instanceof Vector3;
  c.x = 999;
  ::copyKept <- gate.vCenter.x != 999;
  local w = Vector3(); w.x = 1; w.y = 2; w.z = 3;
  gate.vCenter = w;
  w.x = 5;
  ::writtenX <- gate.vCenter.x; ::writtenZ <- gate.vCenter.z;
}
)nut");
  EXPECT_FLOAT_EQ(Number("scaleX"), 2.0f);
  EXPECT_FLOAT_EQ(Number("scaleY"), 2.0f);
  EXPECT_FLOAT_EQ(Number("scaleZ"), 2.0f);
  EXPECT_TRUE(Truth("centreIsVector3"));
  EXPECT_TRUE(Truth("copyKept")) << "reading gives a copy";
  EXPECT_EQ(Number("writtenX"), 1.0f) << "writing copies the vector";
  EXPECT_EQ(Number("writtenZ"), 3.0f);
}

}  // namespace

// Stage objects in a World over a small generated stage: the object list and its resource index,
// the creation failures, the swept, ghost and ray hit tests with their OnHit calls, a failing
// OnHit, the life time and the release function, the rigid-body kind, the script class, the
// attack parts' boxes, and a soak of objects made and released every tick.
#include "world/object/object.h"

#include <gtest/gtest.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_script.h"
#include "model/anim/take_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_system.h"
#include "support/character_fixtures.h"
#include "support/msgbox_log.h"
#include "support/object_fixtures.h"
#include "support/temp_dir.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

namespace {

namespace ts = test_support;
using L = ts::ObjectStageLayout;

// Reads a root table slot as a string. The text belongs to the VM and is copied into the result
// before the guard restores the stack. A slot of another type gives a marker text, so a comparison
// fails with something readable.
std::string RootString(const char* name) {
  HSQUIRRELVM v = Sqrat::DefaultVM();
  Sqrat::StackGuard guard(v);
  Sqrat::RootTable().GetSlot(name).Push(v);
  const SQChar* s = nullptr;
  if (SQ_FAILED(sq_getstring(v, -1, &s))) return "<not a string>";
  return s;
}

// Takes floats and integers alike, because a script value such as 0 or 90 is an integer in
// Squirrel. Any other type, a missing slot included, records a failure, so the returned 0 cannot
// pass for an expected 0.
float RootNumber(const char* name) {
  const HSQOBJECT o = Sqrat::RootTable().GetSlot(name).GetObject();
  if (sq_type(o) == OT_FLOAT) return o._unVal.fFloat;
  if (sq_type(o) == OT_INTEGER) return static_cast<float>(o._unVal.nInteger);
  ADD_FAILURE() << name << " is not a number";
  return 0;
}

// Every OnHit call appends "self:other:kind:index:x,y,z;" to ::log (other: a character's name,
// "mc" for a MeshController, "null").
const char* kHitLogger = R"nut(
log <- "";
calls <- 0;
function Init() { world.SetState(0); }
function OnHit(self, other, kind, index, point) {
  calls++;
  ::lastX <- point.x;
  local o = other == null ? "null" : (kind == 2 ? other.name : "mc");
  log += self.name + ":" + o + ":" + kind + ":" + index + ":" + point.x.tointeger() + "," + point.y.tointeger() + "," +
         point.z.tointeger() + ";";
}
function Swept(arg) { type = 2; }
function Ghost(arg) { type = 3; }
function Ray(arg) { type = 4; }
function Body(arg) { type = 1; mass = 1.0; }
)nut";

// A test calls Start once for its script, makes objects with Make, advances frames with Run and
// then reads what the script left in the root table. The world holds a pointer to terrain_, so the
// fixture owns both and takes them down in that order.
class ObjectWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    for (const auto& [name, bytes] : ts::ObjectStageFiles())
      dir_.Write("stage/" + name, std::string(bytes.begin(), bytes.end()));
    // The trailing slash matters: file names are appended to folder_ directly, here and in the
    // tests.
    folder_ = dir_ / "stage/";
    ASSERT_TRUE(terrain_.CreateWithMaterials((folder_ + "objstage.msh").c_str(), folder_.c_str(), folder_.c_str(),
                                             nullptr, false));
    terrain_.BuildPointMap("");
    // Cleared last, so that a box shown during the set-up is not counted by a test.
    ts::MsgBoxLog().Clear();
  }
  // The world goes first because it points at terrain_, and the script VM closes last, after the
  // things that may still hold script objects. world_ is null when the set-up failed or a test did
  // not call Start.
  void TearDown() override {
    if (world_) world_->Shutdown();
    world_.reset();
    terrain_.Release();
    ResetMeshSystem();
    CloseScriptVM();
  }

  // Writes the script and the object list to disk, because WorldProperty takes file names, and
  // brings the world up from them. Without a list of its own a test gets the generated one, whose
  // meshes lie in folder_. The returned reference is good until TearDown.
  World& Start(const std::string& script, const MotionDataFixture* list = nullptr) {
    WorldProperty p;
    p.massMin = 1;
    p.scriptName = dir_.Write("world.nut", script);
    const auto bytes = WriteMotionDataFixture(list ? *list : ts::ObjectListFixture(folder_));
    p.objectName = dir_.Write("objects.dat", std::string(bytes.begin(), bytes.end()));
    world_ = std::make_unique<World>();
    // The terrain is handed over before Init, and Start comes after Init; keep this order.
    world_->SetTerrainMesh(&terrain_);
    world_->Init(p);
    world_->Start();
    return *world_;
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) world_->Update();
  }
  // An object from C++ with the root function of that name as its init function.
  Object* Make(const std::string& name, std::int32_t templateId, D3DXVECTOR3 at, D3DXVECTOR3 velocity,
               const char* init) {
    // The arguments point at the by-value parameter at, which lives until Make returns, so the
    // pointer is good for the whole call to CreateObject.
    ObjectArgs args;
    args.name = name;
    args.templateId = templateId;
    args.position = &at;
    if (init) args.initFunction = Sqrat::RootTable().GetSlot(init);
    Object* o = world_->objects.CreateObject(args);
    // The init function has already run inside CreateObject, so this overwrites a velocity it may
    // have set. Use the velocity argument for the first frame's movement.
    if (o) o->vVel = velocity;
    return o;
  }
  // Counts every collision object, the stage's own parts included, so tests compare it with a
  // count taken earlier and not with a fixed number.
  int BodiesInWorld() const { return world_->DynamicsWorld()->getNumCollisionObjects(); }

  TempDir dir_;
  std::string folder_;
  CMeshControllerEx terrain_;
  std::unique_ptr<World> world_;
};

TEST_F(ObjectWorldTest, TheListGivesEachResourceItsIndexAndHoldsTheMeshes) {
  World& w = Start(kHitLogger);
  // The indices count within a kind of resource, not through the whole list: the two meshes take 0
  // and 1, and the Act entry has a 0 of its own.
  EXPECT_EQ(w.objects.ResourceIndex(), (std::vector<std::int32_t>{0, 0, 1}));
  ASSERT_EQ(w.objects.Meshes().size(), 2u);
  for (MeshHandle h : w.objects.Meshes()) EXPECT_NE(GetMesh(h), nullptr);
  EXPECT_EQ(w.objects.Templates().size(), 6u);
  EXPECT_TRUE(w.objects.LiveList().empty()) << "the pool is constructed and released again";

  // After the release every mesh of the list is given back (the test holds one more reference).
  const MeshHandle ball = LoadMesh((folder_ + "ball.msh").c_str());
  // The reference taken just above keeps the mesh loaded through this call, so its count can still
  // be read. ReleaseMesh returns the references left: 0 here, and 1 if the list had kept its own.
  w.objects.ReleaseAll();
  EXPECT_EQ(ReleaseMesh(ball), 0) << "only the test's own reference was left";
}

// Each refusal must happen without traces: no live object, no entry in the referenced list and no
// body in the dynamics world. "Body" is the init function because its type is the one that adds a
// rigid body, so a half-made object would show in the count.
TEST_F(ObjectWorldTest, TemplatesThatCannotMakeAnObjectLeaveNothingBehind) {
  World& w = Start(kHitLogger);
  const int bodies = BodiesInWorld();
  struct Case {
    const char* what;
    std::int32_t id;
  } cases[] = {{"no template has the id", 99},
               {"the Act entry did not load", ts::kTemplateAct},
               {"the resource index lies past the list", ts::kTemplatePastList},
               {"the first motion has no entries", ts::kTemplateNoEntries}};
  for (const Case& c : cases) {
    EXPECT_EQ(Make("x", c.id, {0, 0, 100}, {0, 0, 0}, "Body"), nullptr) << c.what;
    EXPECT_TRUE(w.objects.LiveList().empty()) << c.what;
    EXPECT_TRUE(w.objects.ReferencedList().empty()) << c.what;
    EXPECT_EQ(BodiesInWorld(), bodies) << c.what;
  }
  // The script method gives null too.
  Sqrat::Script s;
  // The comparison is turned into 1 or 0 because RootNumber accepts numbers and would report a
  // null or an instance as a failure.
  s.CompileString("::made <- world.CreateObject(\"x\", 99, Vector3(), Vector3(), null, null, null) == null ? 1 : 0;");
  s.Run();
  EXPECT_EQ(RootNumber("made"), 1);

  // A volume-less template makes an object without collision that moves freely.
  Object* free = Make("free", ts::kTemplateNoVolume, {0, 0, 100}, {1, 2, 3}, "Swept");
  ASSERT_NE(free, nullptr);
  // The init function asked for type 2, but without a volume there is nothing to sweep and the
  // type ends as -1. Movement does not depend on it: one frame takes z from 100 to 100 + 3.
  EXPECT_EQ(free->type, -1);
  EXPECT_EQ(free->Shape(), nullptr);
  Run(1);
  EXPECT_FLOAT_EQ(free->vPos.x, 1);
  EXPECT_FLOAT_EQ(free->vPos.z, 103);
}

// Position and rotation may be null or left out (with what follows them): the object starts at the
// origin, unturned. Anything else in their place is refused.
TEST_F(ObjectWorldTest, CreateObjectTakesPositionAndRotationAsOptional) {
  Start(kHitLogger);
  Sqrat::Script s;
  // The arguments after the rotation are the init function, the update function and the value
  // passed to init, so "turned" hands its 7 to lifeTime. The first refused call creates the slot's
  // 1 in its catch block and the second adds to it, so 2 means that both threw.
  s.CompileString(R"nut(
function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }
function Made(o) { return o instanceof ::Object ? 1 : 0; }
::nulls <- Made(world.CreateObject("nulls", 1, null, null, null, null, null));
::bare <- Made(world.CreateObject("bare", 1));
::placed <- Made(world.CreateObject("placed", 1, V(1, 2, 3)));
::turned <- Made(world.CreateObject("turned", 1, null, V(10, 20, 30), function(arg) { lifeTime = arg; }, null, 7));
::refused <- 0;
try { world.CreateObject("refused", 1, 5, null, null, null, null); } catch (e) { ::refused <- 1; }
try { world.CreateObject("refused", 1, null, "turn"); } catch (e) { ::refused += 1; }
)nut");
  s.Run();
  for (const char* name : {"nulls", "bare", "placed", "turned"}) EXPECT_EQ(RootNumber(name), 1) << name;
  EXPECT_EQ(RootNumber("refused"), 2);
  std::map<std::string, const Object*> byName;
  for (const Object* o : world_->objects.LiveList()) byName[o->name] = o;
  // Exactly four names: the refused calls must not leave an object behind, under their name or
  // another.
  ASSERT_EQ(byName.size(), 4u);
  for (const char* name : {"nulls", "bare", "turned"}) {
    const Object* o = byName[name];
    EXPECT_EQ(o->vPos, D3DXVECTOR3(0, 0, 0)) << name;
  }
  for (const char* name : {"nulls", "bare", "placed"}) {
    const Object* o = byName[name];
    EXPECT_EQ(D3DXVECTOR3(o->yaw, o->pitch, o->roll), D3DXVECTOR3(0, 0, 0)) << name;
  }
  EXPECT_EQ(byName["placed"]->vPos, D3DXVECTOR3(1, 2, 3));
  const Object* turned = byName["turned"];
  // The rotation vector's x, y and z are yaw, pitch and roll, in that order.
  EXPECT_EQ(D3DXVECTOR3(turned->yaw, turned->pitch, turned->roll), D3DXVECTOR3(10, 20, 30));
  EXPECT_EQ(turned->lifeTime, 7) << "the init function and its argument after a null position";
}

// Two equal spheres fly at two walls, one that can be hit and one that cannot. A hit is a report
// to the script and does not stop or shorten the movement, so both end 10 units further on.
TEST_F(ObjectWorldTest, SweptObjectsReportTheSeenWallOnceAndAlwaysMoveTheWholeStep) {
  Start(kHitLogger);
  // The sphere's front is 4 units from the wall and moves 10 towards it.
  const float startX = L::kHitWallX - 4 - L::kSphereRadius;
  Object* seen = Make("seen", ts::kTemplateSphere, {startX, L::kHitWallY, 200}, {10, 0, 0}, "Swept");
  Object* blind = Make("blind", ts::kTemplateSphere, {startX, L::kBlindWallY, 200}, {10, 0, 0}, "Swept");
  ASSERT_NE(seen, nullptr);
  ASSERT_NE(blind, nullptr);
  Run(1);
  const std::string log = RootString("log");
  // rfind with position 0 tests for a prefix. The point's coordinates are left out here because
  // the collision margin shifts them, and x is checked with a tolerance below.
  EXPECT_EQ(log.rfind("seen:null:4:0:", 0), 0u) << "the group-0 wall is never hit: " << log;
  // Each OnHit call appends one semicolon, so this counts the calls.
  EXPECT_EQ(std::count(log.begin(), log.end(), ';'), 1) << log;
  // 4 ahead, less the 2-unit collision margin of the stage part.
  EXPECT_NEAR(RootNumber("lastX"), startX + 4, 2.5f);
  // The front ends 6 units beyond the wall's plane. Row 3 of the matrix holds the translation, and
  // it must already show the new position in the same frame.
  EXPECT_FLOAT_EQ(seen->vPos.x, startX + 10);
  EXPECT_FLOAT_EQ(blind->vPos.x, startX + 10);
  EXPECT_FLOAT_EQ(seen->worldMatrix(3, 0), startX + 10);
}

// The ray starts 5 units before the wall and its step of 10 ends 5 behind it, so the hit lies
// halfway. A ray has no collision margin to allow for, which is why the whole log entry can be
// compared, point included.
TEST_F(ObjectWorldTest, ARayAtAPartWithoutMeshControllerGivesNullAndIndexZero) {
  Start(kHitLogger);
  Object* ray = Make("ray", ts::kTemplateSphere, {L::kHitWallX - 5, L::kHitWallY, 100}, {10, 0, 0}, "Ray");
  ASSERT_NE(ray, nullptr);
  EXPECT_EQ(ray->Shape(), nullptr) << "rays have no shape";
  ray->SetCollisionScaling(2, 2, 2);  // nothing to scale
  Run(1);
  EXPECT_EQ(RootString("log"), "ray:null:4:0:100,-400,100;");
  EXPECT_FLOAT_EQ(ray->vPos.x, L::kHitWallX + 5);
}

TEST_F(ObjectWorldTest, AFailingOnHitShowsOneBoxAndIsNotCalledAgain) {
  // The second OnHit replaces the logger's because it is defined later in the same script. It
  // counts before it throws, so the failing call is counted too.
  Start(std::string(kHitLogger) + "function OnHit(self, other, kind, index, point) { calls++; throw \"no\"; }");
  for (int i = 0; i < 2; ++i)
    ASSERT_NE(Make("s" + std::to_string(i), ts::kTemplateSphere, {L::kHitWallX - 20, L::kHitWallY, 100.0f + 50 * i},
                   {10, 0, 0}, "Swept"),
              nullptr);
  // Both spheres reach the wall within these frames, going from 20 before it to 10 behind it. A
  // single call in total shows that the failure turns OnHit off for all objects, not just for the
  // one that was hit first.
  Run(3);
  EXPECT_EQ(RootNumber("calls"), 1);
  const auto boxes = ts::MsgBoxLog().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error-OnHit()");
  EXPECT_EQ(boxes[0].text, "OnHit");
}

// After two frames the object stands at the wall's x, since -20 + 10 + 10 is 0. The point kept by
// the script must still read about 10 less, which it could not if it followed the object's
// position.
TEST_F(ObjectWorldTest, TheHitPointIsAVectorOfItsOwn) {
  Start(std::string(kHitLogger) + "kept <- null; function OnHit(self, other, kind, index, point) { kept = point; }");
  ASSERT_NE(Make("s", ts::kTemplateSphere, {L::kHitWallX - 20, L::kHitWallY, 100}, {10, 0, 0}, "Swept"), nullptr);
  Run(2);
  Sqrat::Script s;
  s.CompileString("::keptX <- kept.x;");
  s.Run();
  EXPECT_NEAR(RootNumber("keptX"), L::kHitWallX - 10, 0.5f) << "still the first hit's point after the call";
}

// "Dropped" sets a release function and takes it back with null. Had it stayed, it would add 100,
// so the value of released tells which of the two functions ran. "Forever" sets no life time and
// must outlast the others.
TEST_F(ObjectWorldTest, TheLifeTimeEndsInTheThirdUpdateWithTheReleaseFunction) {
  Start(std::string(kHitLogger) + R"nut(
released <- 0;
function Timed(arg) { type = 4; lifeTime = 3; SetReleaseFunction(function() { released++; ::releasedName <- name; }); }
function Dropped(arg) { type = 4; lifeTime = 2; SetReleaseFunction(function() { released += 100; }); SetReleaseFunction(null); }
function Forever(arg) { type = 4; }
)nut");
  Object* timed = Make("timed", ts::kTemplateSphere, {0, 0, 500}, {0, 0, 0}, "Timed");
  Object* dropped = Make("dropped", ts::kTemplateSphere, {0, 0, 500}, {0, 0, 0}, "Dropped");
  Object* forever = Make("forever", ts::kTemplateSphere, {0, 0, 500}, {0, 0, 0}, "Forever");
  ASSERT_TRUE(timed && dropped && forever);
  EXPECT_FALSE(dropped->HasReleaseFunction());
  // Two updates use up the life time of 2 but leave 1 of the 3, so "dropped" has ended here while
  // "timed" is still alive.
  Run(2);
  EXPECT_EQ(RootNumber("released"), 0);
  EXPECT_TRUE(timed->alive);
  EXPECT_FALSE(dropped->alive) << "the life time still ends it";
  Run(1);
  EXPECT_EQ(RootNumber("released"), 1);
  EXPECT_EQ(RootString("releasedName"), "timed") << "called with the object as this";
  // One more update before the list is read, so that the ended objects have been taken out of it.
  Run(1);
  ASSERT_EQ(world_->objects.LiveList().size(), 1u);
  EXPECT_EQ(world_->objects.LiveList().front(), forever);
}

// For type 1 the physics body leads and the object's position is copied from it, the reverse of
// the swept and ray kinds, which are moved by vVel.
TEST_F(ObjectWorldTest, ARigidBodyObjectFallsAndItsPositionFollowsTheBody) {
  World& w = Start(kHitLogger);
  const int bodies = BodiesInWorld();
  Object* box = Make("box", ts::kTemplateBox, {0, 0, 500}, {0, 0, 0}, "Body");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->Body(), nullptr);
  EXPECT_EQ(BodiesInWorld(), bodies + 1);
  EXPECT_FLOAT_EQ(box->Body()->getRestitution(), 3.0f);
  // The position is read from the body before gravity has had an effect, so it still shows the
  // start after one frame. The fall, along negative z, is visible from later frames on.
  Run(1);
  EXPECT_NEAR(box->vPos.z, 500, 1e-3f) << "the first read-back sees the start";
  Run(20);
  EXPECT_LT(box->vPos.z, 490) << "falling";
  EXPECT_FLOAT_EQ(box->worldMatrix(3, 2), box->vPos.z);
  // Clearing alive is a request: the next Update does the release and takes the body out of the
  // world. The pointer is not used after that.
  box->alive = false;
  Run(1);
  EXPECT_EQ(BodiesInWorld(), bodies) << "the released object's body left the world";
  EXPECT_TRUE(w.objects.LiveList().empty());
}

TEST_F(ObjectWorldTest, TheScriptClassReadsCopiesAndWarps) {
  // Check runs as the init function with the object as this, so plain names such as x and yaw are
  // its properties, while ::names store the results for the test. Everything is read inside that
  // call, before any frame, so each setter must take effect at once.
  Start(std::string(kHitLogger) + R"nut(
function Check(arg) {
  type = 4;
  local p = vPos; p.x = 1000;
  ::unmoved <- x;
  vYpr = Vector3(); yaw = 90;
  ::yawFromVector <- vYpr.x;
  local to = Vector3(); to.x = 7; to.y = 8; to.z = 9;
  Warp(to);
  ::warpedZ <- z;
  vVel = to;
  ::vy2 <- vy;
}
)nut");
  // The velocity the script sets is replaced by Make's zero afterwards; ::vy2 was read before
  // that.
  Object* o = Make("check", ts::kTemplateSphere, {5, 0, 0}, {0, 0, 0}, "Check");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(RootNumber("unmoved"), 5) << "a changed copy of vPos does not move the object";
  EXPECT_EQ(RootNumber("yawFromVector"), 90);
  EXPECT_EQ(RootNumber("warpedZ"), 9);
  EXPECT_EQ(RootNumber("vy2"), 8);

  // A kept instance of a released object reaches nothing.
  Sqrat::Script s;
  // Storing this in the root table keeps the script instance alive beyond the object it stands
  // for.
  s.CompileString("::keptObject <- null; function Keep(arg) { type = 4; ::keptObject = this; }");
  s.Run();
  Object* kept = Make("kept", ts::kTemplateSphere, {0, 0, 0}, {0, 0, 0}, "Keep");
  ASSERT_NE(kept, nullptr);
  kept->alive = false;
  Run(1);
  // Draws once after the release, as a drawn frame would, before the script touches the instance
  // it kept.
  world_->objects.DrawReferenced();
  Sqrat::Script after;
  after.CompileString("::staleName <- keptObject.name;");
  after.Run();
  EXPECT_EQ(sq_type(Sqrat::RootTable().GetSlot("staleName").GetObject()), OT_NULL);
}

// The characters stand 40 units apart with one part each, and a motionless ghost is placed between
// the two. Both overlaps have to be reported in the single frame that runs.
TEST_F(ObjectWorldTest, AGhostOverTwoCharactersPartsReportsBothInOneFrame) {
  World& w = Start(kHitLogger);
  for (const auto& [name, bytes] : ts::CharacterAssetFiles(dir_.path().string()))
    dir_.Write(name.substr(dir_.path().string().size() + 1), bytes);
  MotionDataFixture def = ts::CharacterDefinition(dir_.path().string(), {dir_.Write("c.nut", "function Init(a) {}")});
  def.hitVolumes = {{1, "center", {0, 0, 0, 30}}};
  const auto bytes = WriteMotionDataFixture(def);
  const std::string defName = dir_.Write("c.dat", std::string(bytes.begin(), bytes.end()));
  D3DXVECTOR3 a(-1000, 1000, 500), b(-960, 1000, 500);
  Character* left = w.characters.CreateCharacter("left", defName, &a, Sqrat::Object());
  Character* right = w.characters.CreateCharacter("right", defName, &b, Sqrat::Object());
  ASSERT_TRUE(left && right);
  ASSERT_EQ(left->Parts().size(), 1u);
  ASSERT_NE(left->Parts()[0].body, nullptr);
  // The middle is taken from the bodies, not from a and b, because a part sits where its node is
  // and not at the character's own position.
  const btVector3 pa = left->Parts()[0].body->getWorldTransform().getOrigin();
  const btVector3 pb = right->Parts()[0].body->getWorldTransform().getOrigin();
  const btVector3 mid = (pa + pb) * 0.5f;
  Object* ghost = Make("ghost", ts::kTemplateSphere, {mid.x(), mid.y(), mid.z()}, {0, 0, 0}, "Ghost");
  ASSERT_NE(ghost, nullptr);
  ASSERT_NE(ghost->Ghost(), nullptr);
  ghost->isVisible = false;  // not drawn, still tested
  // Counted when the ghost object already exists. The ghost enters the world for the test within
  // an update and leaves it again, so the number must be the same afterwards.
  const int bodies = BodiesInWorld();
  Run(1);
  const std::string log = RootString("log");
  // The entries are searched for one by one because the order of the two reports does not matter.
  EXPECT_NE(log.find("ghost:left:2:0:"), std::string::npos) << log;
  EXPECT_NE(log.find("ghost:right:2:0:"), std::string::npos) << log;
  EXPECT_EQ(RootNumber("calls"), 2);
  EXPECT_EQ(BodiesInWorld(), bodies) << "the ghost is out of the world between updates";
}

// The four init functions take turns, boxes on even ticks and spheres on odd ones: a box for
// "Body" and "Ghost", a sphere for "Swept" and "Ray". With a life time of 3 just a few objects
// exist at once, so an object or body that was not given back would pile up over the run.
TEST_F(ObjectWorldTest, ASoakOfObjectsMadeAndReleasedEveryTickLeavesNothing) {
  World& w = Start(kHitLogger);
  const int bodies = BodiesInWorld();
  const char* inits[] = {"Body", "Swept", "Ghost", "Ray"};
  for (int tick = 0; tick < 20000; ++tick) {
    Object* o = Make("soak", tick % 2 ? ts::kTemplateSphere : ts::kTemplateBox,
                     {static_cast<float>(tick % 500), -1500, 300}, {0, 0, -1}, inits[tick % 4]);
    ASSERT_NE(o, nullptr);
    o->lifeTime = 3;
    world_->Update();
  }
  // The object of the last tick has had one update by now; these four finish its life time and
  // take it off the list.
  Run(4);
  EXPECT_TRUE(w.objects.LiveList().empty());
  EXPECT_EQ(BodiesInWorld(), bodies);
}

// ---- attack parts on a bare take controller

class AttackPartsTest : public ::testing::Test {
 protected:
  // The least an AttackObject needs: a position and an empty script instance. It lets parts be
  // built without a world or a character.
  class Owner : public AttackObject {
   public:
    D3DXVECTOR3* GetPosition() override { return &position; }
    Sqrat::Object ScriptInstance() const override { return Sqrat::Object(); }
    D3DXVECTOR3 position{0, 0, 0};
  };
  // Builds the smallest take file with a node to attach to: one take of length 16 and a root with
  // the child "bone", which the volumes below refer to by name.
  void SetUp() override {
    TakeFileFixture take;
    take.takeNames = {{"idle", 0}};
    take.lengths = {16};
    take.root.name = "root";
    take.root.children.push_back({"bone", 0, {}, {}});
    const auto bytes = WriteTakeFileFixture(take);
    ASSERT_TRUE(takes_.AddTakeFile(dir_.Write("t.tak", std::string(bytes.begin(), bytes.end())).c_str()));
    ASSERT_NE(takes_.FindNode("bone"), nullptr);
  }
  TempDir dir_;
  CTakeController takes_;
};

// Length of a matrix row without its fourth element, which for a scaled rotation is the scale
// along that axis.
float Row(const D3DXMATRIX& m, int r) { return std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2)); }

TEST_F(AttackPartsTest, BoxesTakeTheirSizeFromTheBoxRowsAndTheNodeScale) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    // The node's matrix is set directly and no take is played, so BuildParts sees exactly this
    // scale.
    D3DXMatrixScaling(&takes_.FindNode("bone")->animatedMatrix, scale, scale, scale);
    std::vector<std::unique_ptr<CBounding>> volumes;
    auto box = std::make_unique<CBoundingBox>();
    box->name = "bone";
    // The diagonal holds full edge lengths. At scale 1 the half extents are 1, 2 and 3, at scale 2
    // they are 2, 4 and 6.
    box->matrix[0][0] = 2, box->matrix[1][1] = 4, box->matrix[2][2] = 6, box->matrix[3][3] = 1;
    volumes.push_back(std::move(box));
    auto sphere = std::make_unique<CBoundingSphere>();
    sphere->name = "bone";
    sphere->radius = 5;
    volumes.push_back(std::move(sphere));
    auto lost = std::make_unique<CBoundingSphere>();
    lost->name = "no such node";
    volumes.push_back(std::move(lost));
    Owner owner;
    owner.BuildParts(volumes, &owner, takes_);
    ASSERT_EQ(owner.Parts().size(), 3u);
    const AttackPart& part = owner.Parts()[0];
    ASSERT_NE(part.body, nullptr);
    // Bullet keeps a box's margin inside its size, so the extents have to be read with the margin
    // to get the full half lengths.
    const btVector3 half = static_cast<btBoxShape*>(part.body->getCollisionShape())->getHalfExtentsWithMargin();
    EXPECT_NEAR(half.x(), 1 * scale, 1e-4f);
    EXPECT_NEAR(half.y(), 2 * scale, 1e-4f);
    EXPECT_NEAR(half.z(), 3 * scale, 1e-4f);
    // The scale has gone into the shape, so the local matrix carries its inverse, 0.5 at scale 2.
    // Multiplied with the node's matrix it leaves a transform without scale, which is what a rigid
    // body can take.
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(Row(part.local, r), 1 / scale, 1e-5f) << r;
    EXPECT_TRUE(part.body->isKinematicObject());
    // The user pointer is untyped, so this cast relies on a CollisionOwner having been stored
    // there. Kind 2 is the one for which the logging OnHit reads the other side's name.
    const auto* record = static_cast<const CollisionOwner*>(part.body->getUserPointer());
    EXPECT_EQ(record->kind, 2);
    EXPECT_EQ(record->index, 0);
    EXPECT_EQ(record->owner, &owner);
    EXPECT_FLOAT_EQ(static_cast<btSphereShape*>(owner.Parts()[1].body->getCollisionShape())->getRadius(), 5)
        << "a sphere keeps its radius";
    EXPECT_EQ(owner.Parts()[2].body, nullptr) << "a volume naming no node gets no body";
    // The part without a body still takes its place, so part indices stay equal to positions in
    // the volume list.
    EXPECT_EQ(owner.Parts()[2].owner.index, 2);

    // The part follows its node, motion state included.
    D3DXMatrixTranslation(&takes_.FindNode("bone")->animatedMatrix, 10, 20, 30);
    owner.UpdateParts();
    btTransform fromMotion;
    // Bullet reads a kinematic body's place from its motion state when it steps, while overlap
    // tests use the world transform. UpdateParts has to set both.
    owner.Parts()[1].body->getMotionState()->getWorldTransform(fromMotion);
    EXPECT_FLOAT_EQ(fromMotion.getOrigin().z(), 30);
    EXPECT_FLOAT_EQ(owner.Parts()[1].body->getWorldTransform().getOrigin().y(), 20);

    owner.ClearParts();
    EXPECT_TRUE(owner.Parts().empty());
    owner.BuildParts(volumes, &owner, takes_);
    EXPECT_EQ(owner.Parts()[0].owner.index, 0) << "a rebuild starts at 0 again";
    owner.ClearParts();
  }
}

}  // namespace

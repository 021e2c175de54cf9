// Characters in the World's dynamics world, on a generated flat stage with a wall and two joined
// navigation meshes: landing, walking, the wall stop, jumping, the rigid-body move type, the
// collision filters, paths, sight and sound searches, holding and putting down at the wall, voices,
// and the motion-state interpolation the read-back relies on.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/sound/voice_manager.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "support/character_fixtures.h"
#include "support/temp_dir.h"
#include "support/walk_stage_fixture.h"
#include "world/character/character.h"
#include "world/character/character_controller.h"
#include "world/character/character_script.h"
#include "world/navigation/navigation_debug.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"
#include "world/world/world_renderer.h"

namespace {

namespace ts = test_support;
using L = ts::WalkStageLayout;
// Stage parts have a collision margin of 2: a character stands that far above a floor's triangles
// and stops that far short of a wall's.
constexpr float kStand = 2.0f;

// A mono 16-bit 44.1 kHz wave of `samples` silent samples.
std::string WaveFile(std::uint32_t samples) {
  // Appends everything to one string, with the sizes worked out from `samples`: 64 samples give
  // 128 data bytes and a RIFF size of 36 + 128 = 164.
  std::string w = "RIFF";
  // RIFF numbers are little-endian, so the low byte goes out first whatever the host's byte order:
  // 44100 (0xAC44) becomes 44 AC 00 00.
  auto u32 = [&w](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&w](std::uint16_t v) {
    w.push_back(static_cast<char>(v & 0xFF));
    w.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 8 + 16 of the "fmt " chunk, 8 of the
  // "data" header, then 2 bytes a sample.
  u32(36 + samples * 2);
  w += "WAVEfmt ";
  u32(16);
  // Format tag 1 is plain PCM and the second 1 is the channel count. The byte rate below follows
  // from them: 44100 samples x 2 bytes = 88200.
  u16(1);
  u16(1);
  u32(44100);
  u32(88200);
  u16(2);
  u16(16);
  w += "data";
  u32(samples * 2);
  w.append(samples * 2, '\0');
  return w;
}

// Builds a new World for each test over stage files in a temporary folder. Tests make characters
// with Make, advance the World with Tick, and read the characters' state or the Bullet objects
// behind them directly.
class CharacterPhysicsTest : public ::testing::Test {
 protected:
  // The process-wide pieces come first, then the terrain, then the World built over both. The
  // terrain mesh is handed over before Init and Start.
  void SetUp() override {
    GetPackageTable().Clear();
    SetConvertedData(false);
    RegisterScriptApi();
    GameSubsystems s;
    s.worlds = &GetWorldFactory();
    SetGameSubsystems(s);
    SetWorldRenderer(&frame_);
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    for (const auto& [name, bytes] : ts::WalkStageFiles()) dir_.Write(name, std::string(bytes.begin(), bytes.end()));
    // These names come with the full folder path in front, while dir_.Write takes names relative
    // to that folder, so the path and the one separator after it are cut off.
    for (const auto& [name, bytes] : ts::CharacterAssetFiles(dir_.path().string()))
      dir_.Write(name.substr(dir_.path().string().size() + 1), bytes);
    const std::string folder = dir_.path().string() + "/";
    // A failure here leaves SetUp with world_ still null. GoogleTest then skips the test body but
    // still runs TearDown, where resetting a null pointer does nothing.
    ASSERT_TRUE(
        terrain_.CreateWithMaterials((dir_ / "walk.msh").c_str(), folder.c_str(), folder.c_str(), nullptr, false));
    // The body volume set below is a 4 x 4 matrix in row order: 40, 40 and 180 on the diagonal are
    // the sides, and 90 in the last row lifts the centre by half the height, so the box spans z 0
    // to 180.
    MotionDataFixture d = ts::CharacterDefinition(dir_.path().string(), {});
    // A 40 x 40 x 180 box standing on the feet.
    d.bodyVolumes = {{2, "", {40, 0, 0, 0, 0, 40, 0, 0, 0, 0, 180, 0, 0, 0, 90, 1}}};
    const auto bytes = WriteMotionDataFixture(d);
    definition_ = dir_.Write("walker.dat", std::string(bytes.begin(), bytes.end()));
    world_ = std::make_unique<World>();
    world_->SetTerrainMesh(&terrain_);
    WorldProperty p;
    p.scriptName = dir_.Write("w.nut", "function Init() {}\n");
    world_->Init(p);
    world_->Start();
    world_->SetState(0);
  }
  // The World goes first, while the renderer, subsystems, script VM and mesh system it was built
  // with are still there. The renderer pointer is cleared because frame_ dies with this fixture.
  void TearDown() override {
    world_.reset();
    SetWorldRenderer(nullptr);
    SetGameSubsystems();
    CloseScriptVM();
    ResetMeshSystem();
  }

  Character* Make(D3DXVECTOR3 at, const std::string& name = "") {
    return world_->characters.CreateCharacter(name, definition_, &at, Sqrat::Object());
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) world_->Update();
  }
  // Ticks until the character stands (at most `limit` ticks); the ticks it took, or -1.
  int Land(Character* c, int limit = 60) {
    // Ground state 0 alone is not enough; the height must also lie within 1 of kStand. A character
    // made at z 0 starts 2 below and has to be lifted onto the collision margin first. Callers
    // check for a result above 0, so -1 fails them.
    for (int i = 1; i <= limit; ++i) {
      Tick();
      if (c->groundState == 0 && std::fabs(c->vPos.z - kStand) < 1.0f) return i;
    }
    return -1;
  }

  TempDir dir_;
  CWorldFrameRecord frame_;
  CMeshControllerEx terrain_;  // outlives the World built over it
  std::string definition_;
  std::unique_ptr<World> world_;
};

// The sizes follow from the 40 x 40 x 180 box: radius 20 is half the width, and 140 is what
// remains between the two round ends, 180 - 2 x 20. The step height is half the radius, here and
// for the default sphere.
TEST_F(CharacterPhysicsTest, TheBodyIsACapsuleWithAFootSphereFromTheBoxVolume) {
  Character* c = Make({0, 0, 200});
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->radius, 20.0f);
  EXPECT_FLOAT_EQ(c->bodyHeight, 140.0f);
  EXPECT_FLOAT_EQ(c->StepHeight(), 10.0f);
  ASSERT_NE(c->Controller(), nullptr);
  EXPECT_EQ(c->Shape()->getShapeType(), CAPSULE_SHAPE_PROXYTYPE);
  EXPECT_EQ(c->Controller()->footShape->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
  EXPECT_FLOAT_EQ(c->Controller()->footOffset, 70.0f);
  EXPECT_FLOAT_EQ(c->Controller()->minimumDrop, 6.0f);
  // The ghost sits at the middle of the capsule, not at the feet: half the straight part (70) plus
  // the radius (20) puts it 90 above them, at z 290.
  EXPECT_FLOAT_EQ(c->Ghost()->getWorldTransform().getOrigin().z(), 200.0f + 70 + 20);

  // Without a volume: a sphere of 30, step height 15, the ghost 80 above the feet.
  MotionDataFixture d = ts::CharacterDefinition(dir_.path().string(), {});
  const auto bytes = WriteMotionDataFixture(d);
  const std::string plain = dir_.Write("plain.dat", std::string(bytes.begin(), bytes.end()));
  D3DXVECTOR3 at(500, 500, 0);
  Character* s = world_->characters.CreateCharacter("", plain, &at, Sqrat::Object());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Shape()->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
  EXPECT_FLOAT_EQ(s->radius, 30.0f);
  EXPECT_FLOAT_EQ(s->StepHeight(), 15.0f);
  EXPECT_FLOAT_EQ(s->Ghost()->getWorldTransform().getOrigin().z(), 80.0f);

  // A zero-sized volume still gives a usable body.
  d.bodyVolumes = {{2, "", std::vector<float>(16, 0.0f)}};
  const auto zero = WriteMotionDataFixture(d);
  const std::string flat = dir_.Write("flat.dat", std::string(zero.begin(), zero.end()));
  at = D3DXVECTOR3(-500, 500, 50);
  Character* z = world_->characters.CreateCharacter("", flat, &at, Sqrat::Object());
  ASSERT_NE(z, nullptr);
  EXPECT_GT(z->radius, 0.0f);
  Tick(60);
  // A size of zero could end in a division by zero and a position that is not a number; this check
  // tells that case apart from a merely wrong height.
  EXPECT_TRUE(std::isfinite(z->vPos.z));
  EXPECT_NEAR(z->vPos.z, kStand, 1.0f) << "it falls onto the ground like any other";
}

TEST_F(CharacterPhysicsTest, LandsWalksStopsAtTheWallAndJumps) {
  Character* c = Make({0, 0, 200});
  ASSERT_NE(c, nullptr);
  const int landed = Land(c);
  EXPECT_GT(landed, 0) << "z " << c->vPos.z << " state " << c->groundState;
  // Ten more ticks show that the character stays on the ground, beyond the first tick of contact
  // that Land reports.
  Tick(10);
  EXPECT_EQ(c->groundState, 0);
  EXPECT_NEAR(c->vPos.z, kStand, 1.0f);
  EXPECT_NEAR(c->groundPitch, 0.0f, 0.5f);

  // vVel counts units per tick, so 100 ticks at 2 cover 200. The tolerance of 4 is there because a
  // tick does not always bring a physics step.
  c->vVel = D3DXVECTOR3(2, 0, 0);
  const float x0 = c->vPos.x;
  Tick(100);
  EXPECT_NEAR(c->vPos.x - x0, 200.0f, 4.0f) << "2 a tick, within one physics step of lag";
  EXPECT_NEAR(c->vPos.y, 0.0f, 0.01f);
  EXPECT_NEAR(c->vPos.z, kStand, 1.0f);

  // Unhindered, these ticks would carry it from about x 200 to 400. The wall at 300 stops its
  // centre at 300 - 20 - 2 = 278, although the velocity still pushes.
  Tick(100);
  EXPECT_NEAR(c->vPos.x, L::kWallX - 20.0f - kStand, 3.0f) << "the capsule's radius short of the wall";
  EXPECT_EQ(c->groundState, 0);

  // Ends the push against the wall, so that the jump starts from rest and `standing` is the height
  // the peak can be measured from.
  c->vVel = D3DXVECTOR3(0, 0, 0);
  Tick(4);
  const float standing = c->vPos.z;
  c->Jump(600);
  // Keeps the ground states in order with repeats dropped, beginning with the one before the first
  // tick. A state that lasts many ticks is entered once, so a whole jump reads 0, 3, 1, 0.
  std::vector<int> states{c->groundState};
  float peak = standing;
  bool triedAgain = false;
  for (int i = 0; i < 120; ++i) {
    Tick();
    if (states.empty() || states.back() != c->groundState) states.push_back(c->groundState);
    peak = std::max(peak, c->vPos.z);
    if (c->groundState == 3 && !triedAgain) {
      // The flag limits this to one try, on the first rising tick. If the second jump took effect
      // it would rise about 2000² / 3920 = 1020 units instead of 92, so the peak check below would
      // fail as well.
      triedAgain = true;
      const float before = c->Controller()->VerticalVelocity();
      c->Jump(2000);
      EXPECT_EQ(c->Controller()->VerticalVelocity(), before) << "no jump while airborne";
    }
  }
  EXPECT_EQ(states, (std::vector<int>{0, 3, 1, 0})) << "standing, rising, falling, standing";
  // v² / 2g with v = 600, g = 1960, give or take the steps' discretisation.
  EXPECT_NEAR(peak - standing, 600.0f * 600.0f / (2 * 1960.0f), 20.0f);
  EXPECT_FALSE(c->Controller()->WasJumping()) << "landing clears the jump";
  EXPECT_NEAR(c->vPos.z, kStand, 1.0f);
}

TEST_F(CharacterPhysicsTest, ALargeStepIntoTheWallIsRecoveredNotLost) {
  Character* c = Make({0, 0, 0});
  ASSERT_GT(Land(c), 0);
  // One step of 600 units at the wall 300 away.
  c->vVel = D3DXVECTOR3(150, 0, 0);
  Tick(2);
  c->vVel = D3DXVECTOR3(0, 0, 0);
  Tick(20);
  // The centre must end at least a radius short of the wall, 300 - 20 = 280. A body that had gone
  // through would be found beyond 300.
  EXPECT_LE(c->vPos.x, L::kWallX - 20.0f);
  EXPECT_NEAR(c->vPos.z, kStand, 1.0f) << "on the ground, not below it";
}

TEST_F(CharacterPhysicsTest, EmbeddedInAWallIsPushedOutButNotOutOfAnotherCharacter) {
  Character* c = Make({0, 0, 0});
  // Made at the same point, so the two bodies overlap completely. The default body mask 0x7801
  // lacks the body group 0x80, so the pair is filtered out and neither should move.
  Character* twin = Make({0, 0, 0});
  ASSERT_GT(Land(c), 0);
  Tick(20);
  EXPECT_NEAR(c->vPos.x, 0.0f, 0.01f) << "two characters' bodies do not push each other";
  EXPECT_NEAR(twin->vPos.x, 0.0f, 0.01f);
  c->Warp(D3DXVECTOR3(L::kWallX - 10, 0, kStand));  // half the radius into the wall
  Tick(60);
  // At x 290 a radius of 20 reaches 10 past the wall's face, so the centre has to go back to 280
  // or less.
  EXPECT_LE(c->vPos.x, L::kWallX - 20.0f) << "pushed out sideways";
  EXPECT_NEAR(c->vPos.z, kStand, 1.0f);
}

TEST_F(CharacterPhysicsTest, OnWallsTheUpVectorTurnsTowardsTheTouchedSurfaces) {
  // Both start at 300 - 22 = 278, where the radius of 20 and the margin of 2 just meet the wall,
  // at different places along it. With equal velocities below, the move type is what sets them
  // apart.
  Character* walker = Make({L::kWallX - 22, -100, 0});
  Character* climber = Make({L::kWallX - 22, 100, 0});
  ASSERT_GT(Land(climber), 0);
  climber->SetMoveType(2);
  EXPECT_FLOAT_EQ(climber->Controller()->minimumDrop, 6.0f) << "the controller keeps the settings it was made with";
  climber->vVel = walker->vVel = D3DXVECTOR3(1, 0, 0);  // pressing on the wall
  Tick(80);
  EXPECT_EQ(walker->up, D3DXVECTOR3(0, 0, 1)) << "move type 0 keeps its up vector";
  EXPECT_LT(climber->up.x, -0.1f) << "the wall's normal pulls the up vector";
  EXPECT_GT(climber->up.z, 0.1f) << "and the floor's holds it";
  EXPECT_NEAR(D3DXVec3Length(&climber->up), 1.0f, 1e-4f);
  // The target straight along the character's up is straight up in its own frame.
  Tick(1);
  // The target lies 100 along the tilted up vector. Measured against the world's z axis the
  // direction would come out slanted; in the character's own frame it is close to (0, 0, 1).
  const D3DXVECTOR3 local = climber->TargetLocalDirection(climber->vPos + climber->up * 100.0f);
  EXPECT_NEAR(local.z, 1.0f, 0.02f) << local.x << " " << local.y;
}

TEST_F(CharacterPhysicsTest, FallingOntoASlopeTooSteepSlidesDownIt) {
  // Dropped over the middle of the ramp without a velocity of its own, so its later way along x
  // comes from the slope.
  Character* c = Make({(L::kRampX0 + L::kRampX1) / 2, 0, 400});
  bool slid = false;
  // State 2 may be over before the loop's last tick, so it is looked for after each one and the
  // loop ends at the first sight of it.
  for (int i = 0; i < 80 && !slid; ++i) {
    Tick();
    slid = c->groundState == 2;
  }
  EXPECT_TRUE(slid) << "groundState " << c->groundState << " at " << c->vPos.x << ", " << c->vPos.z;
  Tick(200);
  // kRampX0 is the low end, so sliding down means going towards smaller x until the flat ground
  // takes over and the state returns to 0.
  EXPECT_LT(c->vPos.x, L::kRampX0) << "off the foot of the ramp";
  EXPECT_EQ(c->groundState, 0);
  EXPECT_NEAR(c->vPos.z, kStand, 1.0f);
}

TEST_F(CharacterPhysicsTest, RigidBodyMovesByImpulseAndSwitchingBackKeepsThePlace) {
  Character* c = Make({0, 0, 0});
  ASSERT_GT(Land(c), 0);
  c->SetForce(D3DXVECTOR3(0, 0, 90), D3DXVECTOR3(0, 1000, 0));  // no rigid body: nothing
  c->Jump(600);
  // Type 3 swaps the controller for a rigid body. SetForce needs the body and Jump the controller,
  // so a call made in the wrong mode has no effect.
  c->SetMoveType(3);
  ASSERT_EQ(c->Controller(), nullptr);
  ASSERT_NE(c->Body(), nullptr);
  c->Jump(600);  // no controller: nothing
  Tick(4);
  const float y0 = c->vPos.y;
  // An impulse at the centre of mass pushes without turning the body, so it shows as plain
  // movement along y.
  const btVector3 centre = c->Body()->getCenterOfMassPosition();
  c->SetForce(D3DXVECTOR3(centre.x(), centre.y(), centre.z()), D3DXVECTOR3(0, 1000, 0));
  Tick(20);
  EXPECT_GT(c->vPos.y - y0, 50.0f) << "the impulse moved the body";
  const D3DXVECTOR3 there = c->vPos;
  c->SetMoveType(0);
  c->vVel = D3DXVECTOR3(0, 0, 0);  // the body's velocity, read back, would walk on
  ASSERT_NE(c->Controller(), nullptr);
  EXPECT_EQ(c->Body(), nullptr);
  // Read before the next tick, so the place comes from the switch itself: the new ghost is put 90
  // (70 + 20) above the feet the rigid body left behind.
  const btVector3 ghost = c->Ghost()->getWorldTransform().getOrigin();
  EXPECT_NEAR(ghost.x(), there.x, 0.01f);
  EXPECT_NEAR(ghost.y(), there.y, 0.01f);
  EXPECT_NEAR(ghost.z(), there.z + 90.0f, 0.01f);
  Tick(10);
  EXPECT_NEAR(c->vPos.y, there.y, 1.0f);
  EXPECT_NEAR(c->vPos.z, kStand, 1.0f);
}

TEST_F(CharacterPhysicsTest, ARigidCharacterTurnsItsSkeletonWithItsBody) {
  Character* c = Make({0, 0, 0});
  c->SetMoveType(3);
  ASSERT_NE(c->Body(), nullptr);
  c->direction = 30.0f;  // the body's turn, not the heading, poses a rigid character
  btTransform t = c->Body()->getWorldTransform();
  t.setRotation(btQuaternion(btVector3(1, 0, 0), 1.5707964f));  // tipped over onto its back
  c->Body()->setWorldTransform(t);
  // Called directly, with no tick in between, so physics cannot change the rotation just set. A
  // quarter turn about x is (sin 45°, 0, 0, cos 45°), about (0.707, 0, 0, 0.707); a share of the
  // 30 degree heading would spoil these values.
  c->UpdateRootRotation();
  const D3DXQUATERNION r = c->BodyTakes().Root()->offsetR;
  const float half = std::sqrt(0.5f);
  EXPECT_NEAR(r.x, half, 1e-4f);
  EXPECT_NEAR(r.y, 0.0f, 1e-4f);
  EXPECT_NEAR(r.z, 0.0f, 1e-4f);
  EXPECT_NEAR(r.w, half, 1e-4f);
}

TEST_F(CharacterPhysicsTest, MotionStatesRunOneStepAheadOfTheirBodies) {
  // The World interpolates motion states without latency: after each step a rigid character's
  // motion state (what the read-back uses) is the body's transform carried on by one more step of
  // its velocity, not the transform of the step just taken.
  Character* c = Make({0, 0, 500});
  c->SetMoveType(3);
  // Bullet gives a body the world's gravity when it is added, so zero has to be set after the move
  // type switch that added it. With no gravity the velocity stays at 300 along x and the lead can
  // be computed.
  c->Body()->setGravity(btVector3(0, 0, 0));
  c->Body()->setLinearVelocity(btVector3(300, 0, 0));
  c->Body()->setActivationState(DISABLE_DEACTIVATION);
  for (int i = 0; i < 6; ++i) {
    // A tick may pass without a physics step. Such ticks are skipped, because the relation checked
    // below is the one that holds right after a step.
    const int steps = world_->PhysicsSteps();
    Tick();
    if (world_->PhysicsSteps() == steps) continue;
    const float body = c->Body()->getWorldTransform().getOrigin().x();
    const auto* state = static_cast<btDefaultMotionState*>(c->Body()->getMotionState());
    // At 30 steps a second, 300 units a second make 10 units a step, so the motion state's x is
    // expected 10 beyond the body's.
    EXPECT_NEAR(state->m_graphicsWorldTrans.getOrigin().x() - body, 300.0f / 30, 0.01f) << i;
    EXPECT_NEAR(state->m_graphicsWorldTrans.getOrigin().z(), c->Body()->getWorldTransform().getOrigin().z() - 90, 0.01f)
        << "the feet, 90 below the centre of mass";
  }
}

TEST_F(CharacterPhysicsTest, CollisionFiltersFollowTheGroupIndex) {
  Character* c = Make({0, 0, 0});
  struct Case {
    int g, bodyMask, partMask;
    int bodyGroup, partGroup, expectedBody, expectedPart;
  };
  // The part group is the body group shifted left by four bits, as in 0x80 and 0x800. A mask of -1
  // asks for the default: for the body, the stage bit 0x1 plus the part groups of its own index
  // and higher, so index 0 gives 0x7801 and index 1 gives 0x7001. Index 7 acts like 3, and -1 has
  // no group. An explicit mask keeps its low 16 bits: 0x12345 becomes 0x2345.
  const Case cases[] = {
      {-1, -1, -1, 0, 0, 0x1, 0x790},
      {0, -1, -1, 0x80, 0x800, 0x7801, 0x790},
      {1, -1, -1, 0x100, 0x1000, 0x7001, 0x790},
      {3, -1, -1, 0x400, 0x4000, 0x4001, 0x790},
      {0, 0x12345, 0x7, 0x80, 0x800, 0x2345, 0x7},
      {7, -1, -1, 0x400, 0x4000, 0x4001, 0x790},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.g);
    c->collisionSize = k.g;
    c->SetCollisionFilter(k.bodyMask, k.partMask);
    EXPECT_EQ(c->BodyGroup() & 0xFFFF, k.bodyGroup);
    EXPECT_EQ(c->PartGroup() & 0xFFFF, k.partGroup);
    EXPECT_EQ(c->BodyMask() & 0xFFFF, k.expectedBody);
    EXPECT_EQ(c->PartMask() & 0xFFFF, k.expectedPart);
    // Fetched anew in each round: Bullet makes a new proxy when an object re-enters the world, so
    // a pointer kept from before SetCollisionFilter would be stale.
    const btBroadphaseProxy* proxy = c->Ghost()->getBroadphaseHandle();
    ASSERT_NE(proxy, nullptr) << "re-entered the world";
    EXPECT_EQ(proxy->m_collisionFilterGroup, k.bodyGroup) << "the new filter applies at once";
    EXPECT_EQ(proxy->m_collisionFilterMask, k.expectedBody);
  }
}

TEST_F(CharacterPhysicsTest, ActivateAndReleaseTakeTheBodyOutOfTheWorld) {
  btDiscreteDynamicsWorld* w = world_->DynamicsWorld();
  // The stage's own objects are in this count, so the checks below compare against it instead of
  // fixed totals.
  const int before = w->getNumCollisionObjects();
  Character* c = Make({0, 0, 200});
  EXPECT_EQ(w->getNumCollisionObjects(), before + 1);
  c->Activate(false);
  EXPECT_FALSE(c->isActive);
  EXPECT_EQ(w->getNumCollisionObjects(), before);
  Tick(10);
  EXPECT_EQ(c->vPos.z, 200.0f) << "out of the world the controller does not step";
  EXPECT_EQ(c->groundState, 1);
  c->Activate(true);
  EXPECT_EQ(w->getNumCollisionObjects(), before + 1);
  Tick(10);
  EXPECT_LT(c->vPos.z, 200.0f) << "back in, it falls";
  c->SetMoveType(3);
  EXPECT_EQ(w->getNumCollisionObjects(), before + 1) << "the rigid body in the ghost's place";
  c->SetMoveType(9);  // only the number changes: the body stays in the world
  EXPECT_EQ(c->moveType, 9);
  EXPECT_NE(c->Body(), nullptr);
  EXPECT_EQ(w->getNumCollisionObjects(), before + 1);
  // Clearing the flag is enough; the World takes the character out during its next updates. `c` is
  // not used after this, since the object may be gone by then.
  c->alive = false;
  Tick(2);
  EXPECT_EQ(w->getNumCollisionObjects(), before) << "a released character leaves nothing behind";
}

TEST_F(CharacterPhysicsTest, AttackPartsEnterAndLeaveTheWorldWithTheBodyUnderThePartFilter) {
  MotionDataFixture d = ts::CharacterDefinition(dir_.path().string(), {});
  d.hitVolumes = {{1, "center", {0, 0, 0, 30}}};
  const auto bytes = WriteMotionDataFixture(d);
  const std::string armed = dir_.Write("armed.dat", std::string(bytes.begin(), bytes.end()));
  btDiscreteDynamicsWorld* w = world_->DynamicsWorld();
  const int before = w->getNumCollisionObjects();
  D3DXVECTOR3 at(0, 0, 200);
  Character* c = world_->characters.CreateCharacter("", armed, &at, Sqrat::Object());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->Parts().size(), 1u);
  // One pointer serves the whole test: leaving the world takes away the part's broadphase handle
  // but not the body, so a null handle is the sign that the part is out.
  const btRigidBody* part = c->Parts()[0].body;
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(w->getNumCollisionObjects(), before + 2) << "the ghost and the part";
  ASSERT_NE(part->getBroadphaseHandle(), nullptr);
  // 0x800 is the part group of collision index 0 and 0x790 the default part mask, so a new
  // character starts with index 0.
  EXPECT_EQ(part->getBroadphaseHandle()->m_collisionFilterGroup, 0x800);
  EXPECT_EQ(part->getBroadphaseHandle()->m_collisionFilterMask, 0x790);

  c->Activate(false);
  EXPECT_EQ(w->getNumCollisionObjects(), before) << "an inactive character leaves no part to hit";
  EXPECT_EQ(part->getBroadphaseHandle(), nullptr);
  c->Activate(true);
  EXPECT_EQ(w->getNumCollisionObjects(), before + 2);

  c->collisionSize = 1;
  // -1 leaves the body mask at its default while the part mask is given outright. Index 1 moves
  // the part to group 0x1000.
  c->SetCollisionFilter(-1, 0x10);
  ASSERT_NE(part->getBroadphaseHandle(), nullptr);
  EXPECT_EQ(part->getBroadphaseHandle()->m_collisionFilterGroup, 0x1000) << "the new part filter applies at once";
  EXPECT_EQ(part->getBroadphaseHandle()->m_collisionFilterMask, 0x10);

  Character* holder = Make({100, 0, 0});
  holder->HoldCharacter(c, "center");
  ASSERT_TRUE(c->IsHeld());
  EXPECT_EQ(part->getBroadphaseHandle(), nullptr) << "a held character's parts are out with its body";
  holder->ReleaseCharacter();
  EXPECT_NE(part->getBroadphaseHandle(), nullptr);
}

TEST_F(CharacterPhysicsTest, WhichStageFlagsACharacterTouchesAndTheGroundSweepsNone) {
  // Stage part filters by flag (the collision tree's rule) against the character's default body
  // filter, the ground sweep's filter and the sight ray's, under Bullet's two-way test.
  Character* c = Make({0, 0, 0});
  struct Part {
    const char* flags;
    int group, mask;
    bool body, sweep, sight;
  };
  // Both directions must match. For "0x2", the character's 0x80 is in 0x799 and the part's 1 is in
  // 0x7801, so they touch. For "0x40", 0x80 is in 0x780, but 0x20 is not in 0x7801. The ground
  // sweep's mask does hold 0x20, yet its group 2 is missing from 0x780, so it passes as well.
  const Part parts[] = {
      {"none", 0, 0x19, false, false, false},     {"0x1", 4, 0x1D, false, false, false},
      {"0x2", 1, 0x799, true, false, true},       {"0x2+0x1", 5, 0x79D, true, false, true},
      {"0x40", 0x20, 0x780, false, false, false}, {"0x200", 0x40, 0x40, false, false, false},
  };
  auto touches = [](int g1, int m1, int g2, int m2) { return (g1 & m2) != 0 && (g2 & m1) != 0; };
  for (const Part& p : parts) {
    SCOPED_TRACE(p.flags);
    EXPECT_EQ(touches(c->BodyGroup(), c->BodyMask(), p.group, p.mask), p.body);
    EXPECT_EQ(touches(2, 0x20, p.group, p.mask), p.sweep);
    EXPECT_EQ(touches(0xFFFF, 1, p.group, p.mask), p.sight);
  }
  // The real ground (0x22) carries the filter of its flag.
  bool groundFound = false;
  // Objects listed in the world have a broadphase handle, so the loop reads it without a null
  // check. Group 1 is what flag 0x2 gives.
  const btCollisionObjectArray& all = world_->DynamicsWorld()->getCollisionObjectArray();
  for (int i = 0; i < all.size(); ++i)
    if (all[i] != c->Ghost() && all[i]->getBroadphaseHandle()->m_collisionFilterGroup == 1) groundFound = true;
  EXPECT_TRUE(groundFound);
  ASSERT_GT(Land(c), 0);
  // 7 is a marker. If the sweep had not run it would still be there, so 0 shows both that the
  // sweep ran and that it met nothing.
  c->bumpHeight = 7;
  Tick(2);
  EXPECT_EQ(c->bumpHeight, 0) << "standing on the ground, the sweep touched nothing";
}

TEST_F(CharacterPhysicsTest, BumpLettersPickTheHighestAndTheLaterOfATie) {
  namespace cp = character_physics;
  struct Case {
    const char* letters;
    int height, type;
  };
  // "en" and "ne" hold the same two letters of height 100, and the type changes with the order, so
  // the later letter wins a tie: n has type 1, e type 0. In "fn" the higher f wins although n
  // comes after it.
  const Case cases[] = {{"fn", 150, 0}, {"en", 100, 1}, {"ne", 100, 0}, {"dgo", 200, 0},
                        {"o", 150, 1},  {"xz", 0, 5},   {"", 0, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.letters);
    std::vector<cp::BumpLetter> letters;
    for (const char* p = k.letters; *p; ++p) letters.push_back({*p, D3DXVECTOR3(0, 1, 0)});
    // Stands for the result of an earlier sweep. With no known letter, as in "xz" or "", type 5
    // and direction 33 must survive while the height becomes 0.
    cp::Bump before;
    before.type = 5;
    before.direction = 33;
    const cp::Bump b = cp::ClassifyBumps(letters, before);
    EXPECT_EQ(b.height, k.height);
    EXPECT_EQ(b.type, k.type);
    // The letters' normal points along +y, heading 90, and the bump direction goes against it,
    // into the surface: -90.
    EXPECT_FLOAT_EQ(b.direction, k.height > 0 ? -90.0f : 33.0f);
  }
}

TEST_F(CharacterPhysicsTest, FindPassCrossesToTheFarMeshThroughTheSharedEdge) {
  Character* c = Make({0, 0, 0});
  ASSERT_GT(Land(c), 0);
  ASSERT_NE(c->Ground().mesh, nullptr) << "the character stands on the near mesh";
  // The debug view, as the setting makes it with the graph, takes only the path that was found.
  Navigation& navigation = world_->navigation;
  navigation.debugView = std::make_unique<NavigationDebugView>();
  navigation.debugView->SetGraph(navigation);
  // The failing search comes first, so that the debug view can be checked for having taken nothing
  // from it.
  EXPECT_FALSE(c->FindPass(D3DXVECTOR3(2000, 2000, 0), 10000)) << "no navigation ground there";
  EXPECT_EQ(navigation.debugView->PathSegments(), 0u);
  ASSERT_TRUE(c->FindPass(D3DXVECTOR3(L::kFarX, L::kFarY, 0), 10000));
  ASSERT_GE(c->Path().waypoints.size(), 2u) << "the corridor crosses from one mesh to the other";
  EXPECT_EQ(navigation.debugView->PathSegments(), 4 * c->Path().waypoints.size())
      << "three sides and a route step each";
  Tick(2);
  // The two meshes meet along a line of constant x. The passage point has to lie on that line and
  // between its two ends, or the walker would leave the near mesh where the far one does not
  // continue.
  EXPECT_NEAR(c->pass.x, L::kEdgeX, 0.01f);
  EXPECT_GE(c->pass.y, L::kEdgeY0);
  EXPECT_LE(c->pass.y, L::kEdgeY1);
}

TEST_F(CharacterPhysicsTest, SearchesBySightAndBySound) {
  Character* eye = Make({0, 0, 0});
  struct Target {
    const char* what;
    D3DXVECTOR3 at;
    int group;
    float sightRatio;
  };
  // With a range of 1000, a sight ratio of 0.5 allows 500: 600 is too far, 400 is not. The point
  // (400, 100) lies about 14 degrees off the +x axis, inside the angle of the first search and of
  // the second, so it is the wall at x 300 that hides it.
  const Target targets[] = {
      {"ahead along +y", {0, 500, 0}, 1, 1.0f},
      {"at the half angle (90)", {-500, 0, 0}, 1, 1.0f},
      {"behind", {0, -500, 0}, 1, 1.0f},
      {"half sight ratio, too far", {0, 600, 0}, 1, 0.5f},
      {"half sight ratio, near", {0, 400, 0}, 1, 0.5f},
      {"other group", {0, 300, 0}, 2, 1.0f},
      {"behind the wall", {400, 100, 0}, 1, 1.0f},
  };
  std::vector<Character*> made;
  for (const Target& t : targets) {
    Character* c = Make(t.at);
    c->group = t.group;
    c->sightRatio = t.sightRatio;
    made.push_back(c);
  }
  Tick(2);
  // Looking along +y with a half angle of 90: everything not behind.
  std::vector<Character*> seen = eye->SearchBySight(1000, 90, 90, 0, 1);
  // The first is 400 away. The other two are both 500 away, and the expected order between them is
  // that of their creation.
  EXPECT_EQ(seen, (std::vector<Character*>{made[4], made[0], made[1]})) << "nearest first";
  seen = eye->SearchBySight(1000, 30, 0, 0, 1);
  EXPECT_TRUE(seen.empty()) << "the one along +x stands behind the wall";
  seen = eye->SearchBySight(1000, 90, 90, 0, 2);
  EXPECT_EQ(seen, (std::vector<Character*>{made[5]}));

  struct Voice {
    int volume;
    float ratio, range;
    bool heard;
  };
  // The reach is volume x ratio x range / 100, and the target is 500 away. 50 x 2 x 500 / 100 =
  // 500 is heard, since a reach equal to the distance counts; a range of 499 falls short, and a
  // ratio of 0.5 gives 250.
  const Voice voices[] = {
      {0, 1, 100000, false}, {100, 1, 500, true}, {100, 1, 499, false}, {50, 2, 500, true}, {100, 0.5f, 500, false}};
  for (const Voice& v : voices) {
    SCOPED_TRACE(v.volume);
    made[0]->volume = v.volume;  // 500 away
    made[0]->volumeRatio = v.ratio;
    const std::vector<Character*> heard = eye->SearchBySound(v.range, 1);
    EXPECT_EQ(std::find(heard.begin(), heard.end(), made[0]) != heard.end(), v.heard);
  }
  EXPECT_TRUE(eye->SearchBySound(1000, 0).empty());
}

TEST_F(CharacterPhysicsTest, RelativeDirectionIsTheSignedTurn) {
  // The difference is brought above -180 and up to 180 inclusive. From 170 to -170 it is -340,
  // which becomes 20; 180 stays as it is, while 181 becomes -179.
  const float cases[][3] = {{170, -170, 20}, {-170, 170, -20}, {0, 180, 180}, {0, 181, -179}, {90, 90, 0}};
  for (const auto& k : cases) EXPECT_FLOAT_EQ(RelativeDirection(k[0], k[1]), k[2]) << k[0] << " to " << k[1];
}

TEST_F(CharacterPhysicsTest, HeldCharactersFollowTheNodeAndArePutDownAtTheWall) {
  Character* holder = Make({250, 0, 0});
  Character* held = Make({200, 200, 0});
  Character* other = Make({-200, 0, 0});
  ASSERT_GT(Land(holder), 0);
  holder->HoldCharacter(held, "no such node");
  EXPECT_FALSE(held->IsHeld());
  holder->HoldCharacter(held, "Bip01 R Hand");
  ASSERT_TRUE(held->IsHeld());
  // A held character is out of the physics world; its place comes from the holder's node, whose
  // position is in the fourth row of the matrix compared below.
  EXPECT_FALSE(held->InWorld());
  EXPECT_EQ(held->Holder(), holder);
  holder->enableRotationFromMotion = false;  // a steady pose: the hand stays where it is
  Tick(6);
  const D3DXMATRIX hand = holder->BodyTakes().FindNode("Bip01 R Hand")->animatedMatrix;
  EXPECT_NEAR(held->vPos.x, hand._41, 0.01f);
  EXPECT_NEAR(held->vPos.y, hand._42, 0.01f);

  // Taken over by another holder, and back.
  other->HoldCharacter(held, "Bip01 L Hand");
  EXPECT_EQ(held->Holder(), other);
  // The takeover happens without a release in between, so the former holder's script reference has
  // to be cleared too, or its script would still see a character it no longer carries.
  EXPECT_TRUE(holder->ScriptObject().GetSlot("refTo").IsNull());
  holder->HoldCharacter(held, "Bip01 R Hand");
  EXPECT_EQ(held->Holder(), holder);

  // Carried beyond the wall, put down at it.
  held->Warp(D3DXVECTOR3(400, 0, 0));
  holder->ReleaseCharacter();
  EXPECT_FALSE(held->IsHeld());
  EXPECT_TRUE(held->InWorld());
  // Let go at x 400, behind the wall at 300, it must come back to the holder's side: 300 - 20 - 2
  // = 278.
  EXPECT_NEAR(held->vPos.x, L::kWallX - 20.0f - kStand, 3.0f);
  EXPECT_TRUE(held->ScriptObject().GetSlot("refFrom").IsNull());
  holder->ReleaseCharacter();  // nothing held: nothing happens

  // Hands: null holds nothing; a partner holds until let go.
  holder->HoldHand(nullptr);
  EXPECT_TRUE(holder->handPartner.expired());
  holder->HoldHand(other);
  EXPECT_FALSE(holder->handPartner.expired());
  holder->ReleaseHand();
  EXPECT_TRUE(holder->handPartner.expired());

  // Move type 3 neither holds nor is held.
  held->SetMoveType(3);
  holder->HoldCharacter(held, "Bip01 R Hand");
  EXPECT_FALSE(held->IsHeld());
  held->SetMoveType(0);
  holder->SetMoveType(3);
  holder->HoldCharacter(held, "Bip01 R Hand");
  EXPECT_FALSE(held->IsHeld());
}

TEST_F(CharacterPhysicsTest, VoicesPlayTheFirstFileOfALineAndIn3DOnlyWithin3000) {
  CVoiceManager::AttachVoiceNameTable();
  // The two files differ in length and path, so a voice id tells which of them was chosen. "hello"
  // is listed with both, and the first has to win.
  dir_.Write("a.wav", WaveFile(64));
  dir_.Write("b.wav", WaveFile(32));
  const std::string list = dir_.Write(
      "voice.csv", "hello," + (dir_ / "a.wav") + "\nhello," + (dir_ / "b.wav") + "\nbye," + (dir_ / "b.wav") + "\n");
  Character* c = Make({0, 0, 0});
  c->PlayVoice("hello", 0);
  EXPECT_EQ(c->Voice(), nullptr) << "nothing before CreateVoice";
  c->CreateVoice(list);
  ASSERT_NE(c->Voice(), nullptr);
  // Loading the same path gives the same id as the character's own voice, which the comparisons
  // with `current` rest on. ReleaseVoice below gives this extra load back.
  const std::uint32_t a = CVoiceManager::LoadVoice((dir_ / "a.wav").c_str());
  ASSERT_NE(a, 0u);
  // The limit is measured from the head to the camera's eye, so both eye positions are set
  // relative to the head: 3001 away is silent, 2999 plays.
  const D3DXVECTOR3 head(c->headMatrix._41, c->headMatrix._42, c->headMatrix._43);
  world_->camera.vEye = head + D3DXVECTOR3(3001, 0, 0);
  c->PlayVoice3D("hello", 0);
  EXPECT_EQ(c->Voice()->current, 0u) << "beyond 3000 units nothing plays";
  world_->camera.vEye = head + D3DXVECTOR3(0, 2999, 0);
  c->PlayVoice3D("hello", 0);
  EXPECT_EQ(c->Voice()->current, a) << "the first file listed for the line";
  EXPECT_TRUE(c->Voice()->currentIn3D);
  c->PlayVoice("nobody", 0);
  EXPECT_EQ(c->Voice()->current, a) << "an unknown line plays nothing";
  CVoiceManager::ReleaseVoice(a);
  c->CreateVoice(list);  // replaces the table and the voice object
  EXPECT_EQ(c->Voice()->current, 0u);
  c->ReleaseVoice();
}

}  // namespace

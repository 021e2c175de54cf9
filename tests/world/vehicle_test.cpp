// Vehicles in a World over the small generated stage: the definitions from their fixed file,
// creations that fail and leave nothing in the physics world, the wheels as set up from the
// mesh's points, a braked vehicle standing on its wheel rays, the camera point following the
// chassis, release, and boarding by a character.
#include "world/vehicle/vehicle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_script.h"
#include "model/mesh/mesh_system.h"
#include "support/character_fixtures.h"
#include "support/object_fixtures.h"
#include "support/temp_dir.h"
#include "support/vehicle_fixtures.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

namespace {

namespace ts = test_support;
using L = ts::VehicleLayout;

class VehicleWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The definitions are read from a fixed path below the game folder.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    for (const auto& [name, bytes] : ts::ObjectStageFiles())
      dir_.Write("stage/" + name, std::string(bytes.begin(), bytes.end()));
    for (const auto& [name, bytes] : ts::VehicleMeshFiles())
      dir_.Write("data/vehicle/" + name, std::string(bytes.begin(), bytes.end()));
    const auto list = WriteMotionDataFixture(ts::VehicleListFixture("data/vehicle/"));
    dir_.Write(VehicleManager::kDefinitionFile, std::string(list.begin(), list.end()));
    const std::string folder = dir_ / "stage/";
    ASSERT_TRUE(terrain_.CreateWithMaterials((folder + "objstage.msh").c_str(), folder.c_str(), folder.c_str(), nullptr,
                                             false));
    terrain_.BuildPointMap("");
    SetObjectRenderer(&drawn_);
    WorldProperty p;
    p.massMin = 1;
    p.scriptName = dir_.Write("world.nut", "function Init() { world.SetState(0); }");
    world_ = std::make_unique<World>();
    world_->SetTerrainMesh(&terrain_);
    world_->Init(p);
    world_->Start();
  }
  void TearDown() override {
    world_->Shutdown();
    world_.reset();
    SetObjectRenderer(nullptr);
    terrain_.Release();
    ResetMeshSystem();
    CloseScriptVM();
    std::filesystem::current_path(previous_);
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) world_->Update();
  }
  int BodiesInWorld() const { return world_->DynamicsWorld()->getNumCollisionObjects(); }

  std::filesystem::path previous_;
  TempDir dir_;
  CMeshControllerEx terrain_;
  CObjectDrawRecord drawn_;
  std::unique_ptr<World> world_;
};

TEST_F(VehicleWorldTest, CreationsThatFailLeaveNothingInTheWorld) {
  const int bodies = BodiesInWorld();
  struct Case {
    const char* what;
    std::int32_t number;
  } cases[] = {{"an unknown number", 99},
               {"a mesh without the wheel-radius node", ts::kVehicleNoRadiusNode},
               {"a mesh without the camera point", ts::kVehicleNoCamera},
               {"a mesh without a flagged chassis node", ts::kVehicleNoChassis},
               {"a mesh without one wheel point", ts::kVehicleNoWheel},
               {"a mesh that does not load", ts::kVehicleMissingMesh},
               {"a mesh index past the list", ts::kVehiclePastList}};
  for (const Case& c : cases) {
    EXPECT_EQ(world_->vehicles.CreateVehicle(c.number, {0, 0, 100}), nullptr) << c.what;
    EXPECT_EQ(BodiesInWorld(), bodies) << c.what;
    EXPECT_TRUE(world_->vehicles.LiveList().empty()) << c.what;
  }
  // The first of two definitions with the number is used: the second one's mesh has no chassis.
  Vehicle* car = world_->vehicles.CreateVehicle(ts::kVehicleCar, {0, 0, 100});
  ASSERT_NE(car, nullptr);
  EXPECT_EQ(car->id, 0);
  EXPECT_EQ(BodiesInWorld(), bodies + 1);
}

TEST_F(VehicleWorldTest, WheelsFromTheMeshPointsAndTheDriveValues) {
  Vehicle* car = world_->vehicles.CreateVehicle(ts::kVehicleCar, {-1500, -1500, 10});
  ASSERT_NE(car, nullptr);
  btRaycastVehicle* v = car->RaycastVehicle();
  ASSERT_EQ(v->getNumWheels(), 4);
  // The chassis offset has no rotation here: a connection point is the wheel point in model space
  // plus the offset's translation, raised by 0.05.
  const D3DXMATRIX& offset = car->BodyOffset();
  EXPECT_FLOAT_EQ(offset(0, 0), 1);
  EXPECT_FLOAT_EQ(offset(1, 1), 1);
  const float wx[] = {-L::kWheelX, L::kWheelX, -L::kWheelX, L::kWheelX};
  const float wy[] = {L::kWheelY, L::kWheelY, -L::kWheelY, -L::kWheelY};
  for (int i = 0; i < 4; ++i) {
    const btWheelInfo& w = v->getWheelInfo(i);
    EXPECT_NEAR(w.m_chassisConnectionPointCS.x(), wx[i] + offset(3, 0), 1e-3) << i;
    EXPECT_NEAR(w.m_chassisConnectionPointCS.y(), wy[i] + offset(3, 1), 1e-3) << i;
    EXPECT_NEAR(w.m_chassisConnectionPointCS.z(), L::kWheelZ + offset(3, 2) + 0.05f, 1e-3) << i;
    EXPECT_FLOAT_EQ(w.m_wheelsRadius, L::kWheelRadius) << i;
    EXPECT_EQ(w.m_bIsFrontWheel, i < 2) << i;
  }
  EXPECT_NEAR(offset(3, 2), -(L::kChassisBottom + L::kChassisTop) / 2, 1e-3) << "the box centre is the body's origin";
  Run(1);
  for (int i : {2, 3}) {
    EXPECT_FLOAT_EQ(v->getWheelInfo(i).m_brake, 100) << i;
    EXPECT_FLOAT_EQ(v->getWheelInfo(i).m_engineForce, 0) << i;
  }
  for (int i : {0, 1}) EXPECT_FLOAT_EQ(v->getSteeringValue(i), 0) << i;
  EXPECT_EQ(car->Chassis()->getActivationState(), DISABLE_DEACTIVATION) << "never put to sleep, also by Start";
}

// The contact points the chassis box has with anything else, at or inside its surface.
int ChassisTouches(btDiscreteDynamicsWorld& world, const btCollisionObject* chassis) {
  int touches = 0;
  btDispatcher* dispatcher = world.getDispatcher();
  for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
    const btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
    if (m->getBody0() != chassis && m->getBody1() != chassis) continue;
    for (int p = 0; p < m->getNumContacts(); ++p)
      if (m->getContactPoint(p).getDistance() <= 0) ++touches;
  }
  return touches;
}

// Made on the ground or in the air, a braked vehicle settles on its four wheel rays with its
// chassis box clear of the ground, and stays there.
TEST_F(VehicleWorldTest, ABrakedVehicleStandsOnItsWheelsAndTheCameraPointFollows) {
  struct Case {
    const char* what;
    D3DXVECTOR3 at;
  } cases[] = {{"made on the ground", {-1500, -1500, 0}}, {"made 50 units above it", {1500, 1500, 50}}};
  std::vector<Vehicle*> cars;
  for (const Case& c : cases) {
    cars.push_back(world_->vehicles.CreateVehicle(ts::kVehicleCar, c.at));
    ASSERT_NE(cars.back(), nullptr) << c.what;
  }
  Run(60);
  std::vector<D3DXVECTOR3> settled;
  for (Vehicle* car : cars) settled.push_back(car->position);
  Run(240);
  for (std::size_t i = 0; i < cars.size(); ++i) {
    Vehicle* car = cars[i];
    const char* what = cases[i].what;
    const D3DXVECTOR3 moved = car->position - settled[i];
    EXPECT_LT(D3DXVec3Length(&moved), 1.0f)
        << what << ": (" << settled[i].x << ", " << settled[i].y << ", " << settled[i].z << ") -> (" << car->position.x
        << ", " << car->position.y << ", " << car->position.z << ")";
    EXPECT_NEAR(car->position.x, cases[i].at.x, 1.0f) << what;
    EXPECT_NEAR(car->position.y, cases[i].at.y, 1.0f) << what;
    for (int w = 0; w < 4; ++w)
      EXPECT_TRUE(car->RaycastVehicle()->getWheelInfo(w).m_raycastInfo.m_isInContact) << what << ", wheel " << w;
    // The model's origin is the chassis box's bottom.
    EXPECT_GT(car->position.z + L::kChassisBottom, 1.0f) << what << ": the chassis box is clear of the ground";
    EXPECT_LT(car->position.z, L::kWheelRadius - L::kWheelZ) << what << ": the wheels stand on the ground";
    EXPECT_EQ(ChassisTouches(*world_->DynamicsWorld(), car->Chassis()), 0) << what;
  }

  // The camera point is carried with the chassis (which may have turned a little as it settled).
  Vehicle* car = cars[0];
  const D3DXVECTOR3 camera = car->cameraPosition;
  const D3DXVECTOR3 fromOrigin = camera - car->position;
  const D3DXVECTOR3 inModel(L::kCameraX, L::kCameraY, L::kCameraZ);
  EXPECT_NEAR(D3DXVec3Length(&fromOrigin), D3DXVec3Length(&inModel), 0.1f);
  EXPECT_NEAR(fromOrigin.y, L::kCameraY, 1.0f);
  EXPECT_NEAR(fromOrigin.z, L::kCameraZ, 1.0f);
  btTransform moved100 = car->Chassis()->getWorldTransform();
  moved100.getOrigin() += btVector3(100, 0, 0);
  car->Chassis()->setWorldTransform(moved100);
  car->Chassis()->getMotionState()->setWorldTransform(moved100);
  car->PostUpdate();
  EXPECT_NEAR(car->cameraPosition.x, camera.x + 100, 1e-2);
  EXPECT_NEAR(car->cameraPosition.y, camera.y, 1e-2);
}

// A rider leaves the world; while it is the camera's target the camera targets the camera point of
// the vehicle it boarded, wherever the chassis goes, and the look mode keeps the eye where it was.
// When the vehicle is gone the rider's own position is the target again.
TEST_F(VehicleWorldTest, WhileTheFollowedCharacterRidesTheCameraTargetsTheVehiclesCameraPoint) {
  for (const auto& [name, bytes] : ts::CharacterAssetFiles(dir_.path().string()))
    dir_.Write(name.substr(dir_.path().string().size() + 1), bytes);
  const auto def = WriteMotionDataFixture(
      ts::CharacterDefinition(dir_.path().string(), {dir_.Write("c.nut", "function Init(a) {}")}));
  dir_.Write("c.dat", std::string(def.begin(), def.end()));
  const auto run = [](const char* code) {
    Sqrat::Script s;
    s.CompileString(code);
    s.Run();
  };
  run(R"nut(
function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }
::rider <- world.CreateCharacter("rider", "c.dat", V(-1000, -1000, 0), null);
world.SetCameraTarget(::rider);
::car <- world.CreateVehicle("car", 1, V(-1500, -1500, 0));
)nut");
  Character* rider = world_->characters.FindByName("rider");
  ASSERT_NE(rider, nullptr);
  ASSERT_EQ(world_->vehicles.LiveList().size(), 1u);
  Vehicle* car = world_->vehicles.LiveList().front();
  Camera& camera = world_->camera;
  Run(60);
  EXPECT_NEAR(camera.target.x, rider->vPos.x, 1e-3) << "the followed character's position";

  run("::boarded <- ::rider.GetOnVehicle(::car) ? 1 : 0;");
  EXPECT_EQ(Sqrat::RootTable().GetSlot("boarded").GetObject()._unVal.nInteger, 1);
  EXPECT_EQ(camera.mode, 1);
  const D3DXVECTOR3 eye = camera.vEye;
  Run(2);
  // The target is taken on odd frames before the vehicles' post-update: one frame behind a moving
  // chassis, which has all but settled here.
  const auto expectAt = [&](const D3DXVECTOR3& at, const char* what) {
    EXPECT_NEAR(camera.target.x, at.x, 0.5f) << what;
    EXPECT_NEAR(camera.target.y, at.y, 0.5f) << what;
    EXPECT_NEAR(camera.target.z, at.z, 0.5f) << what;
  };
  expectAt(car->cameraPosition, "the vehicle's camera point after the World's next odd frame");
  EXPECT_EQ(camera.vEye, eye) << "the look mode keeps the eye";

  btTransform moved = car->Chassis()->getWorldTransform();
  moved.getOrigin() += btVector3(100, 0, 0);
  car->Chassis()->setWorldTransform(moved);
  car->Chassis()->getMotionState()->setWorldTransform(moved);
  const float before = camera.target.x;
  Run(4);
  expectAt(car->cameraPosition, "carried with the chassis");
  EXPECT_NEAR(camera.target.x, before + 100, 2.0f);

  run("::car.Release();");
  Run(2);
  expectAt(rider->vPos, "the vehicle is gone");
}

TEST_F(VehicleWorldTest, DrawReleaseAndStaleInstances) {
  const int bodies = BodiesInWorld();
  Sqrat::Script s;
  s.CompileString(R"nut(
::car <- world.CreateVehicle("ignored", 1, Vector3());
::isVehicle <- ::car instanceof ::Vehicle;
::none <- world.CreateVehicle("x", 99, Vector3()) == null;
)nut");
  s.Run();
  EXPECT_TRUE(Sqrat::RootTable().GetSlot("isVehicle").GetObject()._unVal.nInteger);
  EXPECT_TRUE(Sqrat::RootTable().GetSlot("none").GetObject()._unVal.nInteger);
  ASSERT_EQ(world_->vehicles.LiveList().size(), 1u);
  Vehicle* car = world_->vehicles.LiveList().front();
  EXPECT_EQ(BodiesInWorld(), bodies + 1);
  drawn_.pushes.clear();
  world_->vehicles.DrawReferenced();
  ASSERT_EQ(drawn_.pushes.size(), 1u);
  EXPECT_EQ(drawn_.pushes[0], car->Mesh().Root());

  Sqrat::Script release;
  release.CompileString("::car.Release();");
  release.Run();
  drawn_.pushes.clear();
  world_->vehicles.DrawReferenced();
  EXPECT_TRUE(drawn_.pushes.empty()) << "a released vehicle is not drawn";
  Run(1);
  EXPECT_TRUE(world_->vehicles.LiveList().empty()) << "finished by the next update pass";
  EXPECT_EQ(BodiesInWorld(), bodies);
  Sqrat::Script after;
  after.CompileString("::car.Release(); ::after <- 1;");
  after.Run();
  EXPECT_EQ(Sqrat::RootTable().GetSlot("after").GetObject()._unVal.nInteger, 1) << "a stale instance reaches nothing";
}

}  // namespace

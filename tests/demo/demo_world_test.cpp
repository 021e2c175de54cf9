// The demo's generated World data with the demo's own world and walker scripts: every file a mesh,
// material or table names is generated; a World over the terrain stands the walker on the ground,
// lets the rock fall and rest, stops rays at the ground and the wall, and the walker's script
// follows a path across both navigation meshes to the map point "goal", and its use key picks up
// and drops the crate and boards and leaves the car.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/graphics/bitmap_data.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "framework/script/script_host.h"
#include "model/mesh/material.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "model/render/light_parameter.h"
#include "platform/text.h"
#include "support/demo_world.h"
#include "support/temp_dir.h"
#include "world/character/character.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"
#include "world/world/world_renderer.h"

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using L = ts::DemoWorldLayout;

std::string ReadSource(const std::string& name) {
  std::ifstream in(fs::path(ORV_DEMO_SCRIPT_DIR) / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The generated files and the demo's world and walker scripts in a folder that is the current
// directory while the test runs, read as plain files (the game reads them from its packages).
class DemoWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    for (const auto& [name, bytes] : ts::DemoWorldFiles()) {
      dir_.Write(name, std::string(bytes.begin(), bytes.end()));
      names_.insert(name);
    }
    for (const char* script : {"world.nut", "hero.nut"})

      dir_.Write(std::string("data/script/") + script, ReadSource(script));
    fs::current_path(dir_.path());
    GetPackageTable().Clear();
    SetConvertedData(false);
    RegisterScriptApi();
    GameSubsystems s;
    s.worlds = &GetWorldFactory();
    SetGameSubsystems(s);
    SetWorldRenderer(&frame_);
    InitializeMeshSystemFrom("data/index");
  }
  void TearDown() override {
    world_.reset();
    terrain_.Release();
    SetWorldRenderer(nullptr);
    SetGameSubsystems();
    CloseScriptVM();
    ResetMeshSystem();
    fs::current_path(previous_);
  }

  // A World over the generated terrain with the demo's world script, the tables and the camera file.
  void MakeWorld() {
    ASSERT_TRUE(
        terrain_.CreateWithMaterials("data/stage/terrain.msh", "data/stage/", nullptr, "data/stage/lightmap", true));
    terrain_.BuildPointMap("terrain");
    world_ = std::make_unique<World>();
    world_->SetTerrainMesh(&terrain_);
    WorldProperty p;
    p.scriptName = "data/script/world.nut";
    p.timeTableName = "data/stage/time.csv";
    p.mapPointName = "data/stage/points.csv";
    p.cameraName = "data/stage/camera.csv";
    p.itemName = "data/item/items.dat";
    p.massMin = 1.0f;  // as the demo's boot script sets it
    world_->Init(p);
    world_->Start();
  }
  void Tick(int n) {
    for (int i = 0; i < n; ++i) world_->Update();
  }
  bool Generated(const std::string& name) const { return names_.count(name) != 0; }
  // A texture name as the game opens it with converted data on: its ".cv2" file.
  bool TextureGenerated(const std::string& name) const {
    char converted[MAX_PATH];
    return MakeConvertedName(name.c_str(), 2, converted) && Generated(converted);
  }

  TempDir dir_;
  fs::path previous_;
  std::set<std::string> names_;
  CWorldFrameRecord frame_;
  CMeshControllerEx terrain_;  // outlives the World built over it
  std::unique_ptr<World> world_;
};

TEST_F(DemoWorldTest, EveryMaterialAndTextureTheMeshesAndTablesNameIsGenerated) {
  struct Mesh {
    const char* file;
    const char* lightMap;
  };
  for (const Mesh& m : {Mesh{"data/stage/terrain.msh", "data/stage/lightmap"}, Mesh{"data/stage/sky.msh", nullptr},
                        Mesh{"data/chara/hero/body.msh", nullptr}, Mesh{"data/chara/hero/head.msh", nullptr}}) {
    SCOPED_TRACE(m.file);
    CMeshControllerEx mesh;
    ASSERT_TRUE(mesh.CreateWithMaterials(m.file, "data/stage/", nullptr, m.lightMap, true));
    int materials = 0;
    auto walk = [&](auto& self, CMeshControllerNode* node) -> void {
      for (MaterialHandle handle : node->materialHandles) {
        CMaterial* material = handle ? GetMaterial(handle) : nullptr;
        ASSERT_NE(material, nullptr) << "a material of node " << (node->meshNode ? node->meshNode->name : "");
        ++materials;
        for (const std::string& texture : material->textureNames)
          if (!texture.empty()) {
            // The material's loader asks for the name with ".dds", then with ".bmp" (read as the
            // converted ".cv2" file).
            const std::string bitmap = texture + ".bmp";
            EXPECT_TRUE(TextureGenerated(bitmap)) << bitmap;
            SetConvertedData(true);
            CBitmapData read;
            EXPECT_TRUE(LoadBitmapFile(bitmap.c_str(), &read)) << bitmap;
            EXPECT_GE(read.width, 4) << bitmap;
            SetConvertedData(false);
          }
      }
      for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling) self(self, child);
    };
    walk(walk, mesh.Root());
    EXPECT_GT(materials, 0);
  }
  // The time table's light-parameter files and its sky and tone textures.
  std::ifstream table("data/stage/time.csv");
  std::string row;
  int entries = 0;
  while (std::getline(table, row)) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    std::vector<std::string> cells;
    std::istringstream split(row);
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 5u) << row;
    ++entries;
    EXPECT_TRUE(Generated(cells[1])) << cells[1];
    EXPECT_TRUE(TextureGenerated(cells[2])) << cells[2];
    EXPECT_TRUE(TextureGenerated(cells[4])) << cells[4];
    // The light-map name is the folder the terrain's light maps are looked up in.
    EXPECT_TRUE(TextureGenerated(cells[3] + "/ground_LightingMap.bmp")) << cells[3];
  }
  EXPECT_EQ(entries, 3);
}

// The light-parameter files as the game reads them (Shift-JIS, after the packer's conversion): every
// key the loader knows is found, so no field of a time of day is left at 0 by a misspelt key.
TEST_F(DemoWorldTest, TheLightParameterFilesFillEveryKeyedField) {
  for (const char* name : {"morning", "noon", "evening"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string("data/stage/light/") + name + ".csv", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string converted = OrvUtf8ToCp932(text.str());
    LightParameter set;
    // Every keyed field starts at a value no file gives, so one the file misses shows.
    constexpr float kUnset = -12345.0f;
    float* fields = reinterpret_cast<float*>(&set);
    for (int i = 0; i < 35; ++i) fields[i] = kUnset;
    set.sampleCount = -1;
    LightParameter::LoadText(converted.data(), converted.size(), &set);
    for (int i = 0; i < 35; ++i) {
      if (i == 6 || i == 10 || i == 22) continue;  // the two alphas have no key; 22 is the sample count
      EXPECT_NE(fields[i], kUnset) << "field " << i;
    }
    EXPECT_EQ(set.sampleCount, 3);
    EXPECT_GT(set.luminanceMax, set.luminanceMin);
    EXPECT_GT(set.sunElevation, 0.0f) << "the sun is up at every time of the table";
  }
}

TEST_F(DemoWorldTest, TheWalkerStandsTheRockRestsAndRaysStopAtTheGroundAndTheWall) {
  MakeWorld();
  EXPECT_EQ(world_->state, 0) << "the world script's Init starts the World";
  Character* hero = world_->characters.FindByName("hero");
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->meshIndexHead, 0) << "the walker's script asks for its head";
  EXPECT_NEAR(hero->vPos.x, L::kStartX, 0.01f) << "made at the map point start";
  EXPECT_NEAR(hero->vPos.y, L::kStartY, 0.01f);
  const EventPoint* goal = world_->FindPoint("goal");
  ASSERT_NE(goal, nullptr);
  EXPECT_FLOAT_EQ(goal->x, L::kGoalX);
  EXPECT_EQ(world_->LightCount(), 1u);

  D3DXVECTOR3 rockStart;
  ASSERT_TRUE(world_->GetPoint("rock_dynamic_sphere", &rockStart));
  EXPECT_NEAR(rockStart.z, L::kRockZ, 0.01f);
  Tick(200);
  EXPECT_EQ(hero->groundState, 0);
  EXPECT_NEAR(hero->vPos.z, 2.0f, 1.0f) << "on the ground, the parts' margin above it";
  D3DXVECTOR3 rock;
  ASSERT_TRUE(world_->GetPoint("rock_dynamic_sphere", &rock));
  EXPECT_NEAR(rock.z, L::kRockHalf, 3.0f) << "fallen and resting on the ground";
  D3DXVECTOR3 later;
  Tick(20);
  world_->GetPoint("rock_dynamic_sphere", &later);
  EXPECT_NEAR(later.z, rock.z, 0.1f) << "at rest";

  D3DXVECTOR3 hit(0, 0, 0);
  ASSERT_TRUE(world_->RayTest({L::kStartX, L::kStartY, 500}, {L::kStartX, L::kStartY, -500}, 1, &hit));
  EXPECT_NEAR(hit.z, 0.0f, 0.01f);
  ASSERT_TRUE(world_->RayTest({0, 0, 100}, {3000, 0, 100}, 1, &hit));
  EXPECT_NEAR(hit.x, L::kWallX, 0.01f);
  EXPECT_FALSE(world_->RayTest({L::kStartX, L::kStartY, 500}, {L::kStartX, L::kStartY, -500}, 4, &hit))
      << "the ground is no camera wall";
  EXPECT_TRUE(world_->RayTest({-1000, 0, 100}, {-3000, 0, 100}, 4, &hit));
  EXPECT_NEAR(hit.x, L::kCameraWallX, 0.01f);
}

TEST_F(DemoWorldTest, TheWalkersScriptFollowsAPathAcrossBothNavigationMeshesToTheGoal) {
  MakeWorld();
  Character* hero = world_->characters.FindByName("hero");
  ASSERT_NE(hero, nullptr);
  Tick(40);
  ASSERT_EQ(hero->groundState, 0);
  // What the F key does in the walker's script.
  dir_.Write("data/script/go.nut",
             "::hero.u.steering = ::hero.FindPass(point.goal.x, point.goal.y, point.goal.z, 10000);\n");
  ASSERT_TRUE(RunScript("data/script/go.nut"));
  EXPECT_NEAR(hero->pass.x, L::kEdgeX, 0.01f) << "the first passage is the edge the meshes share";
  float farthest = hero->vPos.x;
  bool walked = false;
  for (int i = 0; i < 600 && !walked; ++i) {
    Tick(1);
    farthest = std::max(farthest, hero->vPos.x);
    const float gx = L::kGoalX - hero->vPos.x, gy = L::kGoalY - hero->vPos.y;
    walked = gx * gx + gy * gy < 60.0f * 60.0f;
  }
  EXPECT_TRUE(walked) << "at " << hero->vPos.x << ", " << hero->vPos.y;
  EXPECT_GT(farthest, L::kEdgeX) << "onto the far mesh";
  Tick(10);
  EXPECT_EQ(hero->take, 0) << "arrived, it stands idle";
  EXPECT_NEAR(D3DXVec3Length(&hero->vVel), 0.0f, 0.01f);
}

TEST_F(DemoWorldTest, TheCarStandsAndTheUseKeyPicksUpDropsBoardsAndLeaves) {
  MakeWorld();
  ASSERT_EQ(world_->vehicles.LiveList().size(), 1u) << "the world script's car";
  const Vehicle* car = world_->vehicles.LiveList().front();
  Character* hero = world_->characters.FindByName("hero");
  ASSERT_NE(hero, nullptr);
  Tick(60);
  const D3DXVECTOR3 settled = car->position;
  ASSERT_EQ(world_->items.LiveList().size(), 1u) << "the crate, dropped after the start";
  const Item* crate = world_->items.LiveList().front();
  EXPECT_NEAR(crate->z, 20, 3) << "fallen onto the ground";
  // What the R key does in the walker's script, at a place given by a warp.
  auto use = [&](float x, float y) {
    dir_.Write("data/script/use.nut", "::hero.Warp(MakeVector(" + std::to_string(x) + ", " + std::to_string(y) +
                                          ", 2.0));\n::hero.u.Use.call(::hero);\n");
    EXPECT_TRUE(RunScript("data/script/use.nut"));
    Tick(2);
  };
  use(L::kStartX, L::kStartY);
  EXPECT_FALSE(crate->IsHeld()) << "nothing within reach at the start";
  EXPECT_TRUE(hero->isActive);
  use(crate->x - 60, crate->y);
  EXPECT_TRUE(crate->IsHeld()) << "picked up within reach";
  Tick(30);
  use(0, -300);
  EXPECT_FALSE(crate->IsHeld()) << "put down again";
  Tick(60);
  EXPECT_LT(crate->z, 40.0f) << "dropped to the ground";

  // The car stands where it was made, (-600, -700): boarding puts the camera in its look mode.
  use(-600, -450);
  EXPECT_FALSE(hero->isActive) << "boarded";
  EXPECT_EQ(world_->camera.mode, 1) << "the camera turns around its eye";
  Tick(20);
  use(-600, -450);
  EXPECT_TRUE(hero->isActive) << "left the car";
  EXPECT_EQ(world_->camera.mode, 0) << "the camera follows the walker again";
  Tick(30);
  EXPECT_NEAR(hero->vPos.z, 2.0f, 1.0f) << "standing on the ground";
  // Far from both, the key does nothing.
  use(500, 300);
  EXPECT_TRUE(hero->isActive);
  EXPECT_FALSE(crate->IsHeld());

  Tick(120);
  const D3DXVECTOR3 moved = car->position - settled;
  EXPECT_LT(D3DXVec3Length(&moved), 1.0f) << "the braked car stands";
}

}  // namespace

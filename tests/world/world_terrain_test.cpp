// The World's terrain and sky: loaded from the property's names (the terrain with the light maps of
// the time table's current row and its scripted points), their materials loaded plainly or left to
// stream, released at the end, and a World without them; what the draw side hands the renderer
// each frame (the terrain and the sky in their place among the frame's calls) and the two eyes of
// the anaglyph mode.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_system.h"
#include "movie_fixture.h"
#include "support/mesh_writer.h"
#include "support/temp_dir.h"
#include "support/world_fixtures.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"
#include "world/world/world_renderer.h"

namespace {

namespace ts = test_support;

class WorldTerrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    SetWorldRenderer(&frame_);
    SetTimeOfDayLighting(&lighting_);
    folder_ = dir_.path().string() + "/";
    WriteStage();
  }
  void TearDown() override {
    if (world_) world_->Shutdown();
    world_.reset();
    SetWorldRenderer(nullptr);
    SetTimeOfDayLighting(nullptr);
    ResetMeshSystem();
    CloseScriptVM();
  }

  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    dir_.Write(name, std::string(bytes.begin(), bytes.end()));
  }
  // A ground quad with a scripted gate beside it, and a sky quad above; each material names one
  // light-mapped texture. Materials are named by their full path, as no material folder is used.
  void WriteStage() {
    ts::FixtureNode field;
    field.classId = 0;
    field.name = "field";
    field.values = ts::RootValues(0, 100000);
    ts::FixtureNode ground = ts::QuadMesh(17, folder_ + "ground", {0, 0, 0}, 1000);
    ground.name = "ground";
    ground.nodeId = 1;
    ts::FixtureNode gate;
    gate.name = "gate_dynamic";
    gate.nodeId = 2;
    gate.values = ts::NodeValues();
    field.children = {ground, gate};
    Write("field.msh", ts::MeshFileBytes(17, field));
    ts::FixtureNode dome;
    dome.classId = 0;
    dome.name = "dome";
    dome.values = ts::RootValues(0, 100000);
    ts::FixtureNode top = ts::QuadMesh(17, folder_ + "dome", {0, 0, 5000}, 8000);
    top.name = "top";
    dome.children = {top};
    Write("dome.msh", ts::MeshFileBytes(17, dome));
    for (const char* name : {"ground", "dome"}) {
      ts::FixtureMaterial m;
      m.values = ts::MaterialValues(0, 0);
      m.names[kTextureEmissive] = folder_ + "tex/" + name + "_LightingMap";
      Write(std::string(name) + ".mat", ts::MaterialFileBytes(17, m));
    }
    dir_.Write("time.csv", ts::TimeTableCsv({{"0:00", "", "", folder_ + "lm/day", ""}}));
  }

  WorldProperty Property() {
    WorldProperty p;
    p.scriptName = dir_.Write("w.nut", "function Init() { world.SetState(0); }");
    p.terrainRootName = folder_;
    p.terrainName = folder_ + "field.msh";
    p.skyName = folder_ + "dome.msh";
    p.timeTableName = folder_ + "time.csv";
    return p;
  }
  World& Start(const WorldProperty& p) {
    world_ = std::make_unique<World>();
    world_->Init(p);
    world_->Start();
    return *world_;
  }
  static CMeshControllerNodeEx* Node(const CMeshControllerEx& mesh, const char* name) {
    return static_cast<CMeshControllerNodeEx*>(mesh.FindNode(name));
  }
  static std::string EmissiveName(const CMeshControllerNodeEx& node) {
    if (node.materialHandles.empty()) return "(no material)";
    const CMaterial* m = GetMaterial(node.materialHandles[0]);
    return m ? m->textureNames[kTextureEmissive] : "(not loaded)";
  }

  TempDir dir_;
  std::string folder_;
  CWorldFrameRecord frame_;
  CTimeOfDayRecord lighting_;
  std::unique_ptr<World> world_;
};

TEST_F(WorldTerrainTest, TheTerrainAndTheSkyLoadFromThePropertysNames) {
  World& w = Start(Property());
  ASSERT_NE(w.TerrainMesh(), nullptr);
  const CMeshControllerEx& terrain = *w.TerrainMesh();
  ASSERT_NE(w.Sky().Root(), nullptr);
  CMeshControllerNodeEx* ground = Node(terrain, "ground");
  CMeshControllerNodeEx* top = Node(w.Sky(), "top");
  ASSERT_NE(ground, nullptr);
  ASSERT_NE(top, nullptr);

  EXPECT_EQ(EmissiveName(*ground), folder_ + "lm/day/ground_LightingMap") << "the time table's light-map folder";
  EXPECT_EQ(EmissiveName(*top), folder_ + "tex/dome_LightingMap") << "the sky has no light map";

  // The terrain's points are addressed below the prefix "terrain".
  EXPECT_FALSE(w.GetMeshController(PointIdOfPath("terrain:gate_dynamic0002")).IsNull());
  EXPECT_TRUE(w.GetMeshController(PointIdOfPath("gate_dynamic0002")).IsNull());

  // Loaded plainly: every node keeps its textures and is drawable at once.
  EXPECT_EQ(ground->texturesKept, 1);
  EXPECT_EQ(ground->texturesReady, 1);
  EXPECT_EQ(top->texturesKept, 1);

  w.Shutdown();
  EXPECT_EQ(w.TerrainMesh(), nullptr);
  EXPECT_EQ(w.Sky().Root(), nullptr);
}

TEST_F(WorldTerrainTest, DynamicMaterialsLeaveTheTexturesToStream) {
  WorldProperty p = Property();
  p.useDynamicMaterial = true;
  World& w = Start(p);
  ASSERT_NE(w.TerrainMesh(), nullptr);
  const CMeshControllerNodeEx* ground = Node(*w.TerrainMesh(), "ground");
  ASSERT_NE(ground, nullptr);
  EXPECT_FALSE(ground->materialHandles.empty());
  EXPECT_EQ(ground->texturesKept, 0);
  EXPECT_EQ(ground->texturesReady, 0);
}

TEST_F(WorldTerrainTest, AWorldWithoutTerrainOrSkyStillRuns) {
  struct Case {
    const char* what;
    std::string terrain, sky, root;
  };
  const Case cases[] = {
      {"empty names", "", "", ""},
      {"files that are not there", folder_ + "none.msh", folder_ + "nosky.msh", folder_},
      {"a folder given as the mesh", folder_, folder_, folder_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorldProperty p = Property();
    p.terrainName = c.terrain;
    p.skyName = c.sky;
    p.terrainRootName = c.root;
    World& w = Start(p);
    EXPECT_EQ(w.TerrainMesh(), nullptr);
    EXPECT_EQ(w.Sky().Root(), nullptr);
    EXPECT_TRUE(w.GetMeshController(PointIdOfPath("terrain:gate_dynamic0002")).IsNull());
    for (int i = 0; i < 4; ++i) {
      w.Update();
      EXPECT_TRUE(w.Draw());
    }
    EXPECT_EQ(w.state, 0);
    world_->Shutdown();
    world_.reset();
  }
}

using Calls = std::vector<std::string>;

TEST_F(WorldTerrainTest, TheTerrainAndTheSkyAreQueuedAfterTheLightsTheSkyIntoPasses31And32) {
  World& w = Start(Property());
  w.CreatePointLight(D3DXVECTOR3(0, 0, 100), 1, 1, 1, 1, 500);
  CMeshControllerNodeEx* terrain = static_cast<CMeshControllerNodeEx*>(w.TerrainMesh()->Root());
  CMeshControllerNodeEx* sky = static_cast<CMeshControllerNodeEx*>(w.Sky().Root());
  w.Update();
  frame_.Clear();
  ASSERT_TRUE(w.Draw());
  EXPECT_EQ(frame_.calls,
            (Calls{"ClearPasses", "SetCamera", "ClearLights", "AddLight", "PushMeshTree", "PushMeshTreeToPass 31",
                   "PushMeshTreeToPass 32", "BeginFrame", "MeasureLuminance", "RenderFrame 0", "EndFrame"}));
  ASSERT_EQ(frame_.treePushes.size(), 3u);
  EXPECT_EQ(frame_.treePushes[0].root, terrain);
  EXPECT_EQ(frame_.treePushes[1].root, sky);
  EXPECT_EQ(frame_.treePushes[2].root, sky);

  // Not updated since: the queues are drawn again as they are.
  frame_.Clear();
  ASSERT_TRUE(w.Draw());
  EXPECT_EQ(frame_.calls, (Calls{"BeginFrame", "MeasureLuminance", "RenderFrame 0", "EndFrame"}));

  // Idle: the passes are cleared and nothing is queued, not even the terrain.
  w.SetState(-1);
  w.Update();
  frame_.Clear();
  ASSERT_TRUE(w.Draw());
  EXPECT_TRUE(frame_.treePushes.empty());
}

TEST_F(WorldTerrainTest, InAMovieTheTerrainAndTheSkyAreQueuedBeforeTheLights) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  MovieFixture empty = movie_fixture::TwoActors();
  empty.entries.clear();
  dir_.Write("movie/cut.camt", movie_fixture::Bytes(WriteCamtFixture(movie_fixture::TwoCameras())));
  dir_.Write("movie/cut.mov", movie_fixture::Bytes(WriteMovieFixture(empty)));
  World& w = Start(Property());
  w.CreatePointLight(D3DXVECTOR3(0, 0, 100), 1, 1, 1, 1, 500);
  ASSERT_TRUE(w.PlayMovieFade("movie/cut.mov", "", 0, 0));
  frame_.Clear();
  EXPECT_FALSE(w.Draw()) << "the first movie frame only queues";
  EXPECT_EQ(frame_.calls, (Calls{"ClearPasses", "SetCamera", "PushMeshTree", "PushMeshTreeToPass 31",
                                 "PushMeshTreeToPass 32", "ClearLights", "AddLight"}));
  world_->Shutdown();
  world_.reset();
  std::filesystem::current_path(previous);
}

// The eyes stand either side of the camera's eye, across its horizontal direction, apart by
// 8 x dist / distTarget x moveRatio times the direction's horizontal length.
TEST_F(WorldTerrainTest, TheAnaglyphModeRendersTheLeftEyeThenTheRightThenComposes) {
  struct Case {
    float dist, distTarget, moveRatio, separation;  // the last for a horizontal unit direction
  };
  for (const Case c : {Case{500, 500, 1, 8}, Case{250, 500, 1, 4}, Case{500, 500, 0.5f, 4}, Case{0, 0, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "dist " << c.dist << ", target " << c.distTarget << ", ratio " << c.moveRatio);
    World& w = Start(Property());
    w.enableAnaglyph = true;
    w.Update();
    w.camera.dist = c.dist;
    w.camera.distTarget = c.distTarget;
    w.camera.moveRatio = c.moveRatio;
    w.camera.eyeSnapshot = D3DXVECTOR3(0, -500, 300);
    w.camera.atSnapshot = D3DXVECTOR3(0, 0, 300);
    w.camera.dirSnapshot = D3DXVECTOR3(0, 1, 0);
    w.camera.nearPlane = 10;
    w.camera.farPlane = 20000;
    frame_.Clear();
    ASSERT_TRUE(w.Draw());
    const Calls tail(frame_.calls.end() - 8, frame_.calls.end());
    EXPECT_EQ(tail, (Calls{"BeginFrame", "MeasureLuminance", "SetCamera", "RenderEye 0", "SetCamera", "RenderEye 1",
                           "ComposeAnaglyph 0", "EndFrame"}));
    ASSERT_EQ(frame_.cameraCalls.size(), 3u) << "the draw-prepare's camera, then one for each eye";
    const CWorldFrameRecord::CameraCall& left = frame_.cameraCalls[1];
    const CWorldFrameRecord::CameraCall& right = frame_.cameraCalls[2];
    const D3DXVECTOR3 leftOffset = left.eye - w.camera.eyeSnapshot, rightOffset = right.eye - w.camera.eyeSnapshot;
    EXPECT_NEAR(leftOffset.x, c.separation / 2, 1e-4f) << "to the camera's side";
    EXPECT_NEAR(leftOffset.y, 0, 1e-4f);
    EXPECT_NEAR(leftOffset.z, 0, 1e-4f);
    EXPECT_NEAR(rightOffset.x, -c.separation / 2, 1e-4f);
    for (const CWorldFrameRecord::CameraCall* eye : {&left, &right}) {
      EXPECT_FALSE(std::isnan(eye->viewProjection._11));
      EXPECT_NEAR(D3DXVec3Length(&eye->dir), 1.0f, 1e-4f);
      // Each eye looks at the camera's look-at point.
      D3DXVECTOR3 towards = w.camera.atSnapshot - eye->eye;
      D3DXVec3Normalize(&towards, &towards);
      EXPECT_NEAR(D3DXVec3Dot(&towards, &eye->dir), 1.0f, 1e-5f);
      EXPECT_EQ(eye->nearPlane, 10);
      EXPECT_EQ(eye->farPlane, 20000);
    }

    // Not updated since the last draw: no frame at all.
    frame_.Clear();
    EXPECT_FALSE(w.Draw());
    EXPECT_TRUE(frame_.calls.empty());
    world_->Shutdown();
    world_.reset();
  }
}

}  // namespace

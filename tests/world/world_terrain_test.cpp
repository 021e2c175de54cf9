// The World's terrain and sky: loaded from the property's names (the terrain with the light maps of
// the time table's current row and its scripted points), their materials loaded plainly or left to
// stream, released at the end, and a World without them.
#include <gtest/gtest.h>

#include <string>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_system.h"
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

}  // namespace

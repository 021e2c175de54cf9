// The World's state as replays compare it: each component follows what it describes and nothing
// else, and its text does not depend on the thread's rounding mode.
#include "world/replay/world_state.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <map>
#include <string>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_system.h"
#include "support/object_fixtures.h"
#include "support/temp_dir.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

namespace {

namespace ts = test_support;

// Builds a small World from generated files in a temporary folder, anew for each test, so no test
// sees another's items or frame count.
class WorldStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    for (const auto& [name, bytes] : ts::ObjectStageFiles())
      dir_.Write("stage/" + name, std::string(bytes.begin(), bytes.end()));
    const std::string folder = dir_ / "stage/";
    ASSERT_TRUE(terrain_.CreateWithMaterials((folder + "objstage.msh").c_str(), folder.c_str(), folder.c_str(), nullptr,
                                             false));
    terrain_.BuildPointMap("");
    WorldProperty p;
    p.massMin = 1;
    p.scriptName = dir_.Write("world.nut", "function Init() { world.SetState(0); }");
    const auto bytes = WriteMotionDataFixture(ts::ItemListFixture(folder));
    p.itemName = dir_.Write("items.dat", std::string(bytes.begin(), bytes.end()));
    world_ = std::make_unique<World>();
    // The World gets the address of terrain_, so TearDown destroys the World before it releases
    // the terrain.
    world_->SetTerrainMesh(&terrain_);
    world_->Init(p);
    world_->Start();
  }
  void TearDown() override {
    world_->Shutdown();
    world_.reset();
    terrain_.Release();
    ResetMeshSystem();
    CloseScriptVM();
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) world_->Update();
  }
  // Also checks the form of the components: a name without blanks, a text on one line and no name
  // twice, since emplace reports false for a repeated key.
  std::map<std::string, std::string> State() {
    std::map<std::string, std::string> out;
    for (const WorldStateComponent& c : DescribeWorldState(*world_)) {
      EXPECT_EQ(c.name.find_first_of(" \n"), std::string::npos) << c.name;
      EXPECT_EQ(c.text.find('\n'), std::string::npos) << c.name;
      EXPECT_TRUE(out.emplace(c.name, c.text).second) << c.name << " twice";
    }
    return out;
  }

  // Declared first and so destroyed last, after the World and the terrain made from its files.
  TempDir dir_;
  CMeshControllerEx terrain_;
  std::unique_ptr<World> world_;
};

TEST_F(WorldStateTest, AFallingItemChangesItsOwnComponentsOnly) {
  Item* item = world_->items.CreateItem("crate", 10, {-1500, 1500, 300});
  ASSERT_NE(item, nullptr);
  Run(2);
  const auto before = State();
  // Names a missing component before at() would throw for it below.
  for (const char* name : {"world", "time", "camera", "characters", "objects", "items", "vehicles", "bodies"})
    EXPECT_EQ(before.count(name), 1u) << name;
  EXPECT_NE(before.at("items").find(std::to_string(item->handle) + " alive matrix"), std::string::npos)
      << before.at("items");
  Run(4);  // two physics steps
  const auto after = State();
  EXPECT_NE(before.at("items"), after.at("items"));
  EXPECT_NE(before.at("bodies"), after.at("bodies"));
  EXPECT_NE(before.at("world"), after.at("world"));  // the frame count
  // Nothing of these kinds was created, so a falling crate must leave their texts alone.
  for (const char* name : {"characters", "objects", "vehicles"}) EXPECT_EQ(before.at(name), after.at(name)) << name;

  item->alive = false;  // a script's Release: kept until the World is reset or released
  EXPECT_NE(State().at("items").find(std::to_string(item->handle) + " released"), std::string::npos);
}

TEST_F(WorldStateTest, TextDoesNotDependOnTheRoundingMode) {
  // Fractions that binary floats cannot hold exactly, so that printing them has to round; whole
  // numbers would read the same in any mode.
  world_->items.CreateItem("crate", 10, {-1500.3f, 1500.7f, 300.1f});
  Run(3);
  world_->camera.vEye = {0.1f, 1.0f / 3.0f, 2.0f / 3.0f};
  const auto nearest = State();
  // Only the description runs under the changed mode, not the simulation, so a difference can come
  // from the text alone.
  std::fesetround(FE_UPWARD);
  const auto upward = State();
  std::fesetround(FE_DOWNWARD);
  const auto downward = State();
  // Restored before the checks, so that they and later tests on this thread run in the usual mode.
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(nearest, upward);
  EXPECT_EQ(nearest, downward);
  // The float nearest to 1/3 is 0.33333334326..., which gives 0.333333343 to nine digits; rounding
  // upward would end in 344.
  EXPECT_NE(nearest.at("camera").find("0.333333343"), std::string::npos) << nearest.at("camera");
}

}  // namespace

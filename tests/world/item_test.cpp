// Items in a World over the small generated stage: definitions by number, creation failures that
// leave nothing in the world, an item falling to rest, holding on a character's bone and letting
// go at the hand, a holder that goes away, drawing by the holder's visibility, the script class,
// creation from script code that runs beside the draw side; what the World's start puts to sleep
// of what its script's Init made.
#include "world/item/item.h"

#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_script.h"
#include "model/anim/take_controller.h"
#include "model/mesh/mesh_system.h"
#include "platform/win32.h"
#include "support/character_fixtures.h"
#include "support/object_fixtures.h"
#include "support/temp_dir.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

namespace {

namespace ts = test_support;

class ItemWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    for (const auto& [name, bytes] : ts::ObjectStageFiles())
      dir_.Write("stage/" + name, std::string(bytes.begin(), bytes.end()));
    folder_ = dir_ / "stage/";
    ASSERT_TRUE(terrain_.CreateWithMaterials((folder_ + "objstage.msh").c_str(), folder_.c_str(), folder_.c_str(),
                                             nullptr, false));
    terrain_.BuildPointMap("");
    SetObjectRenderer(&drawn_);
    WorldProperty p;
    p.massMin = 1;
    p.scriptName = dir_.Write("world.nut", WorldScript());
    const auto bytes = WriteMotionDataFixture(ts::ItemListFixture(folder_));
    p.itemName = dir_.Write("items.dat", std::string(bytes.begin(), bytes.end()));
    world_ = std::make_unique<World>();
    world_->SetTerrainMesh(&terrain_);
    world_->Init(p);
    world_->Start();
  }
  virtual std::string WorldScript() { return "function Init() { world.SetState(0); }"; }
  void TearDown() override {
    world_->Shutdown();
    world_.reset();
    SetObjectRenderer(nullptr);
    terrain_.Release();
    ResetMeshSystem();
    CloseScriptVM();
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) world_->Update();
  }
  int BodiesInWorld() const { return world_->DynamicsWorld()->getNumCollisionObjects(); }
  Character* MakeCharacter(D3DXVECTOR3 at) {
    for (const auto& [name, bytes] : ts::CharacterAssetFiles(dir_.path().string()))
      dir_.Write(name.substr(dir_.path().string().size() + 1), bytes);
    MotionDataFixture def = ts::CharacterDefinition(dir_.path().string(), {dir_.Write("c.nut", "function Init(a) {}")});
    const auto bytes = WriteMotionDataFixture(def);
    const std::string name = dir_.Write("c.dat", std::string(bytes.begin(), bytes.end()));
    return world_->characters.CreateCharacter("holder", name, &at, Sqrat::Object());
  }

  TempDir dir_;
  std::string folder_;
  CMeshControllerEx terrain_;
  CObjectDrawRecord drawn_;
  std::unique_ptr<World> world_;
};

TEST_F(ItemWorldTest, DefinitionsByNumberAndCreationsThatFailLeaveNothing) {
  const int bodies = BodiesInWorld();
  struct Case {
    const char* what;
    std::int32_t number;
  } cases[] = {{"an unknown number", 99}, {"an entry without key frames", 11}, {"a mesh past the list", 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(world_->items.CreateItem("x", c.number, {0, 0, 100}), nullptr) << c.what;
    EXPECT_EQ(BodiesInWorld(), bodies) << c.what;
    EXPECT_TRUE(world_->items.LiveList().empty()) << c.what;
  }
  Item* item = world_->items.CreateItem("crate", 10, {0, 0, 100});
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(BodiesInWorld(), bodies + 1);
  EXPECT_EQ(item->atk, 5) << "the first of two definitions with the number";
  EXPECT_EQ(item->id, 0);
  EXPECT_EQ(item->lifeMax, 100);
  EXPECT_EQ(item->life, 100) << "life starts full";
  EXPECT_EQ(item->def, 7);
  EXPECT_EQ(item->hitCount, 9);
  EXPECT_TRUE(item->forceEquip);
  EXPECT_FALSE(item->carry);
  EXPECT_EQ(item->iconImageName, "icon.png");
}

// A box resting on a triangle-mesh ground sinks farther in one physics step than Bullet's own
// contact breaking threshold for a box of this size would let it keep its contacts: the item's
// body keeps them long enough to rest, wherever on the ground quad it falls. The last drops land
// on the edge the quad's two triangles share (x + y = 0), where the contacts the box gets from
// the edge itself point down unless the ground's internal edges are known.
TEST_F(ItemWorldTest, AnItemFallsAndRestsOnTheGround) {
  const D3DXVECTOR3 drops[] = {{-1500, 1000, 300}, {500, -1200, 300},  {1000, 1000, 300}, {-2500, -400, 100},
                               {0, 0, 60},         {1200, -1200, 300}, {-700, 700, 300}};
  std::vector<Item*> items;
  for (const D3DXVECTOR3& at : drops) {
    items.push_back(world_->items.CreateItem("crate", 10, at));
    ASSERT_NE(items.back(), nullptr);
  }
  Run(400);
  std::vector<float> rest;
  for (Item* item : items) rest.push_back(item->z);
  Run(60);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_NEAR(items[i]->z, rest[i], 0.5f) << "at rest, drop " << i;
    EXPECT_NEAR(items[i]->z, 20, 3) << "the crate's half size above the ground, drop " << i;
    EXPECT_NEAR(items[i]->x, drops[i].x, 100) << "drop " << i;
  }
}

TEST_F(ItemWorldTest, HoldingTakesTheBodyOutAndLettingGoPutsItBackAtTheHand) {
  Character* holder = MakeCharacter({-1000, -1000, 0});
  ASSERT_NE(holder, nullptr);
  Item* item = world_->items.CreateItem("crate", 10, {0, 1500, 100});
  ASSERT_NE(item, nullptr);
  const int bodies = BodiesInWorld();
  AttachItemToHand(*item, holder, "no such bone");
  EXPECT_TRUE(item->BodyInWorld()) << "an unknown bone lets the item stay free";
  AttachItemToHand(*item, holder, "center");
  EXPECT_FALSE(item->BodyInWorld());
  EXPECT_EQ(BodiesInWorld(), bodies - 1);
  Run(2);
  const D3DXMATRIX hand = holder->BodyTakes().FindNode("center")->animatedMatrix;
  EXPECT_FLOAT_EQ(item->x, hand(3, 0));
  EXPECT_FLOAT_EQ(item->z, hand(3, 2));

  drawn_.pushes.clear();
  world_->items.DrawReferenced();
  EXPECT_EQ(drawn_.pushes.size(), 1u);
  EXPECT_EQ(drawn_.passPushes.size(), 1u) << "a held item is drawn into the second pass too";
  holder->isVisible = false;
  drawn_.pushes.clear();
  world_->items.DrawReferenced();
  EXPECT_TRUE(drawn_.pushes.empty()) << "an invisible holder hides its item";
  holder->isVisible = true;

  AttachItemToHand(*item, nullptr, "");
  EXPECT_TRUE(item->BodyInWorld());
  EXPECT_EQ(BodiesInWorld(), bodies);
  world_->items.PostUpdate();
  EXPECT_NEAR(item->x, hand(3, 0), 0.01f) << "dropped at the hand";
  EXPECT_NEAR(item->z, hand(3, 2), 0.01f);

  // A holder that goes away lets its item fall from the bone.
  AttachItemToHand(*item, holder, "center");
  holder->alive = false;
  Run(2);
  EXPECT_TRUE(item->BodyInWorld());
  EXPECT_FALSE(item->IsHeld());
  EXPECT_NEAR(item->x, hand(3, 0), 1.0f);
}

TEST_F(ItemWorldTest, TheScriptClassAndStaleInstances) {
  Sqrat::Script s;
  s.CompileString(R"nut(
::it <- world.CreateItem("crate", 10, Vector3());
::atk <- ::it.atk;
::ownerNull <- ::it.owner == null;
::none <- world.CreateItem("x", 99, Vector3()) == null;
::it.Release();
)nut");
  s.Run();
  EXPECT_EQ(Sqrat::RootTable().GetSlot("atk").GetObject()._unVal.nInteger, 5);
  EXPECT_TRUE(Sqrat::RootTable().GetSlot("ownerNull").GetObject()._unVal.nInteger);
  EXPECT_TRUE(Sqrat::RootTable().GetSlot("none").GetObject()._unVal.nInteger);
  world_->Reset();
  world_->items.DrawReferenced();
  EXPECT_TRUE(world_->items.LiveList().empty());
  Sqrat::Script after;
  after.CompileString("::stale <- ::it.atk;");
  after.Run();
  EXPECT_EQ(sq_type(Sqrat::RootTable().GetSlot("stale").GetObject()), OT_NULL);
}

// Script code outside the World's update (the global update function) creates actors while the draw
// side may be walking the managers' lists: the creation waits for the draw side's updateLock.
TEST_F(ItemWorldTest, CreationFromOutsideTheUpdateWaitsForTheDrawSide) {
  std::atomic<bool> locked{false}, released{false};
  std::thread drawSide([&] {
    world_->updateLock.Enter();
    locked = true;
    Sleep(50);
    released = true;
    world_->updateLock.Leave();
  });
  while (!locked) std::this_thread::yield();
  Sqrat::Script s;
  s.CompileString("::made <- world.CreateItem(\"crate\", 10, Vector3()) != null;");
  s.Run();
  const bool afterRelease = released;
  drawSide.join();
  EXPECT_TRUE(afterRelease);
  EXPECT_TRUE(Sqrat::RootTable().GetSlot("made").GetObject()._unVal.nInteger);
}

// A World whose script's Init makes a character standing in a wall and an item in the air; a
// character made after the start stands in the same wall.
class MadeInInitTest : public ItemWorldTest {
 protected:
  void SetUp() override {
    for (const auto& [name, bytes] : ts::CharacterAssetFiles(dir_.path().string()))
      dir_.Write(name.substr(dir_.path().string().size() + 1), bytes);
    const auto bytes = WriteMotionDataFixture(
        ts::CharacterDefinition(dir_.path().string(), {dir_.Write("c.nut", "function Init(a) {}")}));
    characterFile_ = dir_.Write("c.dat", std::string(bytes.begin(), bytes.end()));
    ItemWorldTest::SetUp();
  }
  std::string WorldScript() override {
    return R"nut(
function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }
function Init() {
  world.SetState(0);
  ::early <- world.CreateCharacter("early", ")nut" +
           characterFile_ + R"nut(", V(90, -450, 0), null);
  ::high <- world.CreateItem("high", 10, V(-1000, -600, 300));
}
)nut";
  }
  std::string characterFile_;
};

// The start puts what Init made to sleep. A body wakes when something touches it; a character's
// ghost would not, and would never again be pushed out of the stage's parts: it is left awake, so
// the character made in Init leaves the wall as the one made later does. The items sleep where
// they were put until touched.
TEST_F(MadeInInitTest, ACharacterMadeInInitIsPushedOutOfAWallAsOneMadeLater) {
  Character* early = world_->characters.FindByName("early");
  ASSERT_NE(early, nullptr);
  Character* late = MakeCharacter({90, -350, 0});
  ASSERT_NE(late, nullptr);
  Item* high = nullptr;
  for (Item* item : world_->items.LiveList())
    if (item->name == "high") high = item;
  ASSERT_NE(high, nullptr);
  Run(60);
  EXPECT_LT(late->vPos.x, 75) << "pushed out of the wall at x 100";
  EXPECT_NEAR(early->vPos.x, late->vPos.x, 0.5f);
  EXPECT_FLOAT_EQ(high->z, 300) << "asleep in the air until touched";
  EXPECT_EQ(high->Body()->getActivationState(), ISLAND_SLEEPING);
}

}  // namespace

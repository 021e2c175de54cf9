// Characters from the engine side: the name map, creation failures, the walk each move type gives,
// the level of detail by distance and frustum, the parts controller's hand-back time, bone chains
// and the two-bone solve. Characters are made from generated definitions in a temporary folder.
#include "world/character/character.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_system.h"
#include "support/character_fixtures.h"
#include "support/msgbox_log.h"
#include "support/temp_dir.h"
#include "world/actor/camera.h"
#include "world/character/character_manager.h"
#include "world/character/character_renderer.h"
#include "world/character/parts_controller.h"
#include "world/scriptapi/script_api.h"

namespace {

namespace ts = test_support;

class CharacterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    for (const auto& [name, bytes] : ts::CharacterAssetFiles(dir_.path().string()))
      dir_.Write(name.substr(dir_.path().string().size() + 1), bytes);
    camera_.vEye = D3DXVECTOR3(0, 0, 0);
    camera_.vAt = D3DXVECTOR3(0, 1, 0);
    camera_.vDir = D3DXVECTOR3(0, 1, 0);
    camera_.UpdateFrustum();
    manager_.SetWorld(CharacterWorld{&camera_, &stepFactor_, -1960.0f}, nullptr);
    SetCharacterRenderer(&drawn_);
    ts::MsgBoxLog().Clear();
  }
  void TearDown() override {
    manager_.ReleaseAll();
    SetCharacterRenderer(nullptr);
    ResetMeshSystem();
    CloseScriptVM();
  }

  // A definition file whose script's Init runs `init` (null: no Init at all).
  std::string Definition(const std::string& file, const char* init, MotionDataFixture* edited = nullptr) {
    const std::string script = dir_.Write(file + ".nut", init ? std::string("function Init(arg) {") + init + "}" : "");
    MotionDataFixture d = edited ? *edited : ts::CharacterDefinition(dir_.path().string(), {script});
    d.scriptFiles = {script};
    const auto bytes = WriteMotionDataFixture(d);
    return dir_.Write(file + ".dat", std::string(bytes.begin(), bytes.end()));
  }

  Character* Make(const std::string& name, const std::string& definition, D3DXVECTOR3 at = {0, 0, 0}) {
    return manager_.CreateCharacter(name, definition, &at, Sqrat::Object());
  }

  // One frame of the character as the World's odd frames run it.
  void Frame() {
    manager_.Update();
    manager_.ForEach([](Character& c) { c.SyncAfterPhysics(); });
    manager_.PostUpdate();
    manager_.DrawReferenced();
  }

  TempDir dir_;
  Camera camera_;
  int stepFactor_ = 2;
  CharacterManager manager_;
  CCharacterDrawRecord drawn_;
};

TEST_F(CharacterTest, FindByNameFindsTheLaterOfTwoAndNothingOnceItIsDestroyed) {
  const std::string def = Definition("hero", "");
  Character* first = Make("hero", def);
  Character* second = Make("hero", def);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(manager_.FindByName("hero"), second);
  second->alive = false;
  Frame();  // released by the update pass, let go by the draw pass: destroyed
  EXPECT_EQ(manager_.FindByName("hero"), nullptr);
  EXPECT_EQ(manager_.LiveList().size(), 1u);

  // A renamed character still leaves the map when it goes, and never removes another's entry.
  Character* third = Make("other", def);
  Character* fourth = Make("keep", def);
  third->name = "keep";
  third->alive = false;
  Frame();
  EXPECT_EQ(manager_.FindByName("other"), nullptr);
  EXPECT_EQ(manager_.FindByName("keep"), fourth);
}

TEST_F(CharacterTest, CreationFailsOnlyForTheDefinitionAndTheBody) {
  const std::string folder = dir_.path().string();
  struct Case {
    const char* what;
    void (*edit)(MotionDataFixture&);
    bool made, initRan, head;
  };
  const Case cases[] = {
      {"complete, head asked for", [](MotionDataFixture&) {}, true, true, true},
      {"no body mesh entry", [](MotionDataFixture& d) { d.meshFiles.erase(d.meshFiles.begin()); }, false, true, false},
      {"body mesh file missing", [](MotionDataFixture& d) { d.meshFiles[0].fileName += ".gone"; }, false, true, false},
      {"no body takes", [](MotionDataFixture& d) { d.takeFiles.erase(d.takeFiles.begin()); }, false, true, false},
      {"body take file missing", [](MotionDataFixture& d) { d.takeFiles[0].fileName += ".gone"; }, false, true, false},
      {"head mesh missing", [](MotionDataFixture& d) { d.meshFiles[1].fileName += ".gone"; }, true, true, false},
      {"head takes missing", [](MotionDataFixture& d) { d.takeFiles.pop_back(); }, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MotionDataFixture d = ts::CharacterDefinition(folder, {});
    c.edit(d);
    const std::string def = Definition("case", "::initRan <- true; meshIndexHead = 0; takeIndexHead = 0;", &d);
    Sqrat::RootTable().Bind("initRan", Sqrat::Object());
    Character* ch = Make("", def);
    EXPECT_EQ(ch != nullptr, c.made);
    EXPECT_EQ(!Sqrat::RootTable().GetSlot("initRan").IsNull(), c.initRan);
    if (ch) {
      EXPECT_EQ(ch->meshIndexHead, c.head ? 0 : -1);
      EXPECT_EQ(ch->takeIndexHead, c.head ? 0 : -1);
      EXPECT_EQ(ch->HeadMesh().Root() != nullptr, c.head);
    }
  }
  Sqrat::RootTable().Bind("initRan", Sqrat::Object());
  EXPECT_EQ(Make("", dir_ / "missing.dat"), nullptr);
  EXPECT_TRUE(Sqrat::RootTable().GetSlot("initRan").IsNull()) << "no script runs without a definition";
  EXPECT_EQ(manager_.LiveList().size(), 3u) << "failed creations leave nothing behind";
}

TEST_F(CharacterTest, BodyTakesOfAnotherTreeThanTheFirstInNameOrderAreLeftOut) {
  MotionDataFixture d = ts::CharacterDefinition(dir_.path().string(), {});
  // The head's take file, listed for the body twice: it sorts after "body.tak" and differs from it.
  d.takeFiles.push_back({dir_ / "head.tak", 0, 0, 0});
  d.takeFiles.push_back({dir_ / "head.tak", 0, 0, 0});
  Character* c = Make("", Definition("trees", "", &d));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->BodyTakes().Takes().size(), 1u);
  EXPECT_EQ(c->BodyTakes().TotalTakes(), 3u);
  EXPECT_NE(c->BodyTakes().FindNode("Bip01 Head"), nullptr);
}

TEST_F(CharacterTest, MissingInitShowsItsBoxOnceAndTheCharacterIsMade) {
  const std::string def = Definition("noinit", nullptr);
  ASSERT_NE(Make("a", def), nullptr);
  const std::string failing = Definition("failing", "throw \"no\";");
  ASSERT_NE(Make("b", failing), nullptr);
  const auto boxes = ts::MsgBoxLog().Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Error-Init()");
  EXPECT_EQ(boxes[0].text, def);
  EXPECT_EQ(boxes[1].text, failing);
}

TEST_F(CharacterTest, WalkDirectionByMoveTypeAndTheNoGravityKeyFrame) {
  Character* c = Make("w", Definition("walk", ""));
  ASSERT_NE(c, nullptr);
  struct Case {
    int moveType;
    bool floating;  // on the idle take's key frame 1, whose flag 10 is set
    D3DXVECTOR3 walk;
    float gravity;
  };
  const Case cases[] = {
      {0, false, {2, 4, 0}, 1960}, {0, true, {2, 4, 6}, 0},     {1, false, {2, 4, 6}, 1960},
      {2, false, {2, 4, 6}, 1960}, {3, false, {0, 0, 0}, 1960}, {7, false, {2, 4, 0}, 1960},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.moveType);
    // The idle take's key frame 1 sets flag 10; "walk" has one key frame without flags.
    c->InitMotion(0, k.floating ? 0 : 2);
    if (k.floating) c->EnterKeyFrame(1);
    c->enableRotationFromMotion = false;
    c->moveType = k.moveType;
    c->vVel = D3DXVECTOR3(1, 2, 3);
    const D3DXVECTOR3 before = c->vPos;
    // Key frame 1 ends at frame 4: the update stays on it.
    c->Update();
    EXPECT_NEAR(c->WalkDirection().x, k.walk.x, 1e-4f);
    EXPECT_NEAR(c->WalkDirection().y, k.walk.y, 1e-4f);
    EXPECT_NEAR(c->WalkDirection().z, k.walk.z, 1e-4f);
    if (k.moveType == 0 || k.moveType == 7) {
      EXPECT_EQ(c->ControllerGravity(), k.gravity);
      EXPECT_EQ(c->FallSpeed(), k.floating ? 0.0f : 5500.0f);
    }
    c->SyncAfterPhysics();
    EXPECT_EQ(c->vPos, before) << "outside a dynamics world the walk moves nothing";
  }
}

TEST_F(CharacterTest, RotationFromMotionKeepsTheHeadingOfAPoseThatDoesNotTurn) {
  // The generated skeleton's forward axis is +y and none of its takes turns the root: with the
  // rotation from motion on, "direction" stays where the script put it (folded into a heading),
  // through frames and through a blended change of take, and the body's facing stays with it.
  Character* c = Make("turn", Definition("turn", ""));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->enableRotationFromMotion);
  struct Case {
    float direction;
    int moveType;
    float kept;
  };
  const Case cases[] = {{0, 0, 0}, {30, 0, 30}, {-150, 1, -150}, {270, 0, -90}, {45, 2, 45}, {-179, 0, -179}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << k.direction << " move type " << k.moveType);
    c->InitMotion(0, 2);  // "walk", looping
    c->moveType = k.moveType;
    c->direction = k.direction;
    Frame();
    const D3DXVECTOR3 facing = c->vDir;
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_NEAR(c->direction, k.kept, 1e-3f);
    c->SetMotion(0, 1, true);  // blended into "loop"
    EXPECT_NEAR(c->direction, k.kept, 1e-3f) << "the change of take";
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_NEAR(c->direction, k.kept, 1e-3f);
    EXPECT_NEAR(c->vDir.x, facing.x, 1e-4f);
    EXPECT_NEAR(c->vDir.y, facing.y, 1e-4f);
    // Facing is the skeleton's +y turned by "direction".
    EXPECT_NEAR(std::atan2(facing.y, facing.x) * 57.29578f, k.kept + 90.0f, 1e-2f);
  }
}

TEST_F(CharacterTest, LevelOfDetailByDistanceBandAndFrustum) {
  Character* c = Make("lod", Definition("lod", ""));
  ASSERT_NE(c, nullptr);
  // The camera looks from the origin along +y; the character's centre is 80 units above its feet.
  struct Case {
    float y;
    float moveRatio;
    std::uint8_t mask;
    bool nearFlag;
  };
  const Case cases[] = {
      {500, 1.0f, 1, true},   {1500, 1.0f, 2, true},   {2500, 1.0f, 4, true},
      {3500, 1.0f, 0, false}, {-500, 1.0f, 255, true}, {-3500, 1.0f, 255, false},
      {2500, 0.75f, 1, true}, {1500, 0.5f, 1, true},   {-500, 0.5f, 255, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "y " << k.y << " moveRatio " << k.moveRatio);
    camera_.moveRatio = k.moveRatio;
    c->vPos = D3DXVECTOR3(0, k.y, -80);
    c->PostUpdate();
    EXPECT_EQ(c->LodMask(), k.mask);
    EXPECT_EQ(c->IsNear(), k.nearFlag);
  }
  drawn_.pushes.clear();
  c->Draw();
  ASSERT_EQ(drawn_.pushes.size(), 1u) << "no head";
  EXPECT_EQ(drawn_.pushes[0].lodMask, 255);
  EXPECT_EQ(drawn_.pushes[0].mesh, &c->BodyMesh());
  c->isVisible = false;
  c->Draw();
  EXPECT_EQ(drawn_.pushes.size(), 1u) << "an invisible character queues nothing";
}

TEST_F(CharacterTest, NodeOverridesTurnAndMoveBonesAndHideMeshNodes) {
  Character* c = Make("n", Definition("nodes", ""));
  ASSERT_NE(c, nullptr);
  c->enableRotationFromMotion = false;
  CTakeControllerNode* arm = c->BodyTakes().FindNode("Bip01 L UpperArm");
  CTakeControllerNode* hand = c->BodyTakes().FindNode("Bip01 L Hand");
  Frame();
  const D3DXVECTOR3 shoulder(arm->animatedMatrix._41, arm->animatedMatrix._42, arm->animatedMatrix._43);
  // Roll (the first angle) turns about z: the arm, pointing along -x, then points along -y.
  c->SetNodeRotation("Bip01 L UpperArm", 90, 0, 0);
  Frame();
  const D3DXVECTOR3 reach =
      D3DXVECTOR3(hand->animatedMatrix._41, hand->animatedMatrix._42, hand->animatedMatrix._43) - shoulder;
  EXPECT_NEAR(reach.x, 0.0f, 1e-3f);
  EXPECT_NEAR(reach.y, -60.0f, 1e-3f);
  c->SetNodeTranslation("Bip01 L UpperArm", 0, 0, 10);
  Frame();
  EXPECT_NEAR(arm->animatedMatrix._43 - shoulder.z, 10.0f, 1e-3f) << "on top of its keys";
  c->SetNodeRotation("no such bone", 1, 2, 3);  // nothing

  auto* quad = dynamic_cast<CMeshControllerNodeEx*>(c->BodyMesh().FindNode("quad"));
  ASSERT_NE(quad, nullptr);
  c->SetNodeVisible("quad", false);
  EXPECT_EQ(quad->drawFlag, 0);
  c->SetNodeVisible("quad", true);
  EXPECT_EQ(quad->drawFlag, 1) << "the mesh's own flag";
}

TEST_F(CharacterTest, DisabledPartsControllerRestartsAtTheBodysWrappedTime) {
  Character* c = Make("p", Definition("parts", ""));
  ASSERT_NE(c, nullptr);
  c->InitMotion(0, 2);  // "walk": looping, 320 units
  ASSERT_EQ(c->TakeLength(), 320);
  CharacterPartsController part;
  ASSERT_TRUE(part.Create(*c, "Bip01 Spine", Sqrat::Object(), Sqrat::Object(), Sqrat::Object(), Sqrat::Object()));
  CharacterPartsController unknown;
  EXPECT_FALSE(unknown.Create(*c, "no such bone", Sqrat::Object(), Sqrat::Object(), Sqrat::Object(), Sqrat::Object()));
  part.Enable(-1, 0);
  EXPECT_TRUE(part.isEnable);
  c->frame = 25;
  part.Disable(0);
  EXPECT_FALSE(part.isEnable);
  CTakeControllerNode* spine = c->BodyTakes().FindNode("Bip01 Spine");
  ASSERT_NE(spine, nullptr);
  const int takeIndex = c->BodyTakeIndex();
  EXPECT_EQ(part.Group()->currentTake, takeIndex);
  EXPECT_EQ(spine->rotationCursors[takeIndex].lastTime, 80u) << "400 mod 320";
  EXPECT_EQ(part.Group()->blendRemaining, 0);
  EXPECT_EQ(part.Group()->blendWeight, 1.0f);
  part.Destroy();
  EXPECT_EQ(spine->group, c->BodyTakes().DefaultGroup()) << "the group is removed";
}

TEST(SolveTwoBoneIK, ElbowOnThePoleSideAndNoSolutionOutOfReach) {
  struct Case {
    D3DXVECTOR3 p;
    float u, l;
    D3DXVECTOR3 pole;
    bool solved;
    D3DXVECTOR3 elbow;
  };
  const Case cases[] = {
      {{1, 0, 0}, 1, 1, {0, 0, -1}, true, {0.5f, 0, -0.8660254f}},
      {{0, 1.5f, 0}, 1, 1, {0, 0, -1}, true, {0, 0.75f, -0.6614378f}},
      {{2, 0, 0}, 1, 1, {0, 0, -1}, false, {9, 9, 9}},  // exactly u + l
      {{0, 0, 0}, 1, 1, {0, 0, -1}, false, {9, 9, 9}},  // at the root
      {{3, 0, 0}, 1, 1, {0, 0, -1}, false, {9, 9, 9}},
  };
  for (const Case& c : cases) {
    D3DXVECTOR3 elbow(9, 9, 9);
    EXPECT_EQ(SolveTwoBoneIK(c.p, c.u, c.l, c.pole, &elbow), c.solved);
    if (!c.solved) {
      EXPECT_EQ(elbow, D3DXVECTOR3(9, 9, 9));
      continue;
    }
    // The elbow is u from the root and l from the target.
    EXPECT_NEAR(D3DXVec3Length(&elbow), c.u, 1e-4f);
    const D3DXVECTOR3 lower = c.p - elbow;
    EXPECT_NEAR(D3DXVec3Length(&lower), c.l, 1e-4f);
    EXPECT_NEAR(elbow.x, c.elbow.x, 1e-4f);
    EXPECT_NEAR(elbow.y, c.elbow.y, 1e-4f);
    EXPECT_NEAR(elbow.z, c.elbow.z, 1e-4f);
  }
}

TEST_F(CharacterTest, AnEnabledArmChainBringsTheHandToItsTarget) {
  Character* c = Make("arm", Definition("arm", ""));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->leftArm.IsBuilt());
  EXPECT_FLOAT_EQ(c->leftArm.lengths[0], 30.0f);
  EXPECT_FLOAT_EQ(c->leftArm.lengths[1], 30.0f);
  c->enableRotationFromMotion = false;  // the body keeps facing its start direction
  c->PostUpdate();
  const D3DXVECTOR3 shoulder = c->leftArm.positions[2];
  // Reachable, in front of and below the shoulder; the solved pose blends in over 300 units.
  c->leftArm.target = shoulder + D3DXVECTOR3(-10, 30, -25);
  EnableBoneChain(c->leftArm, true);
  for (int i = 0; i < 10; ++i) Frame();
  const D3DXVECTOR3 miss = c->leftArm.positions[0] - c->leftArm.target;
  EXPECT_LT(D3DXVec3Length(&miss), 0.5f);
  EXPECT_LT(c->leftArm.positions[1].z, shoulder.z) << "the elbow points down";
  const D3DXVECTOR3 upper = c->leftArm.positions[1] - c->leftArm.positions[2];
  EXPECT_NEAR(D3DXVec3Length(&upper), 30.0f, 0.05f) << "bones keep their lengths";

  // Disabling clears the overrides and blends the animation back in over 300 units.
  EnableBoneChain(c->leftArm, false);
  EXPECT_EQ(c->leftArm.bones[2]->offsetR, D3DXQUATERNION(0, 0, 0, 1));
  EXPECT_EQ(c->leftArm.bones[2]->group->blendRemaining, 300);
  EnableBoneChain(c->leftArm, false);
  EXPECT_EQ(c->leftArm.bones[2]->group->blendRemaining, 300) << "no change: nothing happens";

  BoneChain broken;
  EXPECT_FALSE(BuildBoneChain(broken, &c->BodyTakes(), "Bip01 L UpperArm", "Bip01 L Forearm")) << "two bones";
  EXPECT_FALSE(BuildBoneChain(broken, &c->BodyTakes(), "Bip01 L UpperArm", "nothing"));
  EnableBoneChain(broken, true);
  ApplyBoneChain(broken);  // does nothing on an incomplete chain
}

}  // namespace

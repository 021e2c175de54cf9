// The push rules of a frame's submission: which passes a node enters by technique, flags, masks
// and frustum, the level of detail a mesh root chooses for its subtree with the streaming it
// starts, the skinned walks, the actors' depth rules and the billboard kinds.
#include "model/render/scene_submission.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "model/render/pass_index.h"

namespace {

using Passes = std::vector<std::int32_t>;

// Stands in for the pass lists: it draws nothing and keeps what it receives in call order, without
// merging duplicates. The tests compare whole vectors, so an expected list fixes the order and
// number of pushes as well as the passes themselves.
class RecordingSink : public IPassSink {
 public:
  void PushObject(std::int32_t pass, CMeshControllerNodeEx& node) override { objects.push_back({pass, &node}); }
  // The matrix and the sprite are dropped, so tests can judge a sorted item by its pass and colour
  // only.
  void PushSortedItem(std::int32_t pass, const D3DXMATRIX&, CSpriteEx*, D3DCOLOR colour) override {
    items.push_back({pass, colour});
  }
  // Without a node it returns the passes of every recorded push. With one it returns just that
  // node's, still in push order, and an empty list means the node was never pushed.
  Passes PassesOf(const CMeshControllerNodeEx* node = nullptr) const {
    Passes out;
    for (const auto& [pass, pushed] : objects)
      if (!node || pushed == node) out.push_back(pass);
    return out;
  }
  // The nodes are borrowed. A test has to keep its tree alive, through Own or the controller, for
  // as long as it looks at them.
  std::vector<std::pair<std::int32_t, CMeshControllerNodeEx*>> objects;
  std::vector<std::pair<std::int32_t, D3DCOLOR>> items;
};

// A controller whose tree the test builds in memory.
class TestController : public CMeshController {
 public:
  // The controller takes the tree over and lets go of its previous one, so a root given here must
  // not also go to Own.
  void SetRoot(CMeshControllerNodeEx* root) { root_.reset(root); }
};

// Camera at the origin looking along +x with z up (near 10); trees are built from in-memory mesh
// records that the fixture keeps.
class SubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    D3DXMATRIX view, projection, viewProjection;
    const D3DXVECTOR3 eye(0, 0, 0), at(1, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    // A 90 degree field of view with aspect 1 puts the side planes at |y| = x. At x = 500 the edge
    // is y = 500, so the point (500, 550) lies about 35 units outside the plane and (500, 700)
    // about 141.
    D3DXMatrixPerspectiveFovRH(&projection, D3DX_PI / 2, 1.0f, 10.0f, 50000.0f);
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    // Direction, near and far are passed separately from the matrix and must agree with the values
    // used to build it above, or depth tests and frustum tests would describe different cameras.
    view_.SetCamera(viewProjection, eye, D3DXVECTOR3(1, 0, 0), 10.0f, 50000.0f);
    // Band 0 covers distances 0 to 1000 and band 1 covers 1000 to 4000, while the third has no
    // width and is never the expected choice. The distances in the tests below are picked against
    // these limits, so changing one means checking them all.
    rootMesh_.lodNear0 = 0, rootMesh_.lodFar0 = 1000;
    rootMesh_.lodNear1 = 1000, rootMesh_.lodFar1 = 4000;
    rootMesh_.lodNear2 = rootMesh_.lodFar2 = 0;
    rootMesh_.sphereRadius = 50;
  }

  // A drawable, ready geometry node with technique t at distance d ahead of the camera.
  CMeshControllerNodeEx* Geometry(std::int32_t t, std::uint32_t flags = 0, std::uint8_t lodMask = 1,
                                  std::uint32_t meshFlags = 0, float d = 500) {
    // A node's lodMask has one bit per band: 1 belongs to band 0 and 2 to band 1. It is matched
    // against the band bits of the draw mask.
    auto mesh = std::make_unique<CMeshEx>();
    mesh->lodMask = lodMask;
    mesh->flags = meshFlags;
    auto* node = new CMeshControllerNodeEx;
    node->meshNode = mesh.get();
    node->techniqueIndex = t;
    node->techniqueFlags = flags;
    node->drawFlag = 1;
    // Both flags start set so that a test of pass rules is not held up by streaming. Tests about
    // readiness clear them afterwards.
    node->texturesReady = node->texturesRequested = 1;
    node->boundCenter = D3DXVECTOR3(d, 0, 0);
    node->boundRadius = 10;
    // The node has only a plain pointer to its mesh. Moving the unique_ptr into the vector leaves
    // the mesh at the same address, so that pointer stays good even when the vector grows.
    meshes_.push_back(std::move(mesh));
    return node;
  }
  // All roots share rootMesh_, so they have the same bands and differ only in position and
  // children. Only the root is handed to Own or SetRoot, never its children.
  CMeshControllerNodeEx* Root(float d, std::vector<CMeshControllerNodeEx*> children) {
    auto* root = new CMeshControllerNodeEx;
    root->meshNode = &rootMesh_;
    root->boundCenter = D3DXVECTOR3(d, 0, 0);
    root->boundRadius = 100;
    for (CMeshControllerNodeEx* child : children) root->AddChild(child);
    return root;
  }
  // Trees go before the meshes they point to. controller_ is declared ahead of meshes_ and would
  // otherwise be destroyed after it, leaving its nodes pointing at freed meshes for a while.
  void TearDown() override {
    owned_.clear();
    controller_.SetRoot(nullptr);
  }
  // Keeps a tree (or single node) alive until the test ends.
  CMeshControllerNodeEx* Own(CMeshControllerNodeEx* node) {
    owned_.emplace_back(node);
    return node;
  }
  // Each call makes a new submitter over the same view and sink, so the switches can change
  // between pushes while the records pile up until a test clears them.
  SceneSubmitter Submitter(bool shadows = true, bool outline = true) {
    return SceneSubmitter(view_, sink_, shadows, outline);
  }

  SceneView view_;
  RecordingSink sink_;
  CMeshRootEx rootMesh_;
  TestController controller_;
  std::vector<std::unique_ptr<CMeshEx>> meshes_;
  std::vector<std::unique_ptr<CMeshControllerNodeEx>> owned_;
};

// These nodes have no mesh root above them, so the draw mask is given by hand. Its low bits are
// the bands, 0x10 adds the shadow map and 0x20 turns a light map technique into its shadowed form.
// For example 0x31 on a light map node gives kLightMapWithShadow, then kShadowMap, whereas 0x32
// gives nothing because band bit 2 misses the node's lodMask of 1.
TEST_F(SubmissionTest, StaticNodesEnterThePassesOfTheirTechniqueFlagsAndMasks) {
  using namespace pass;
  const std::uint32_t O = kTechniqueOutline, L = kTechniqueLuminous;
  struct Case {
    const char* what;
    std::int32_t technique;
    std::uint32_t flags;
    std::int32_t drawMask;
    std::uint32_t meshFlags;
    float distance;  // negative: behind the camera, out of the frustum
    Passes passes;
  };
  const Case cases[] = {
      {"plain", kGeneral, 0, 0x1, 0, 500, {kGeneral}},
      {"light map", kLightMap, 0, 0x1, 0, 500, {kLightMap}},
      {"light map near the camera", kLightMap, 0, 0x21, 0, 500, {kLightMapWithShadow}},
      {"light map casting", kLightMap, 0, 0x31, 0, 500, {kLightMapWithShadow, kShadowMap}},
      {"multi light map", kMultiLightMap, 0, 0x1, 0, 500, {kMultiLightMap}},
      {"multi light map near", kMultiLightMap, 0, 0x21, 0, 500, {kMultiLightMapWithShadow}},
      {"volume fog", kVolumeFog, 0, 0x1, 0, 500, {kVolumeFog, kVolumeCCW}},
      {"toon with outline", kToonWithShadow, O, 0x1, 0, 500, {kToonWithShadow, kOutlineNormal}},
      {"luminous", kGeneral, L, 0x1, 0, 500, {kGeneral, kAdd}},
      {"both flags", kToonWithShadow, O | L, 0x1, 0, 500, {kToonWithShadow, kOutlineNormal, kAdd}},
      {"caster", kGeneral, 0, 0x11, 0, 500, {kGeneral, kShadowMap}},
      {"caster kept out of the shadow map", kGeneral, 0, 0x11, 0x400, 500, {kGeneral}},
      {"off screen still casts", kGeneral, O | L, 0x31, 0, -500, {kShadowMap}},
      {"off screen", kGeneral, O, 0x1, 0, -500, {}},
      {"no technique", kNone, O, 0x31, 0, 500, {}},
      {"band not drawn", kGeneral, 0, 0x32, 0, 500, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.objects.clear();
    CMeshControllerNodeEx* node = Own(Geometry(c.technique, c.flags, 1, c.meshFlags, c.distance));
    Submitter().PushMeshTree(node, c.drawMask, 0, 0);
    EXPECT_EQ(sink_.PassesOf(), c.passes);
  }
}

// Mask 0x31 would put either node into its own pass and the shadow map, so an empty sink shows
// that one cleared flag is enough to stop both kinds of push.
TEST_F(SubmissionTest, OnlyDrawnReadyNodesArePushed) {
  CMeshControllerNodeEx* hidden = Own(Geometry(pass::kGeneral));
  hidden->drawFlag = 0;
  CMeshControllerNodeEx* waiting = Own(Geometry(pass::kGeneral));
  waiting->texturesReady = 0;
  for (CMeshControllerNodeEx* node : {hidden, waiting}) {
    Submitter().PushMeshTree(node, 0x31, 0, 0);
    Submitter().PushMeshTreeToPass(node, pass::kShadowMap2, 0x31, 0, 0);
  }
  EXPECT_TRUE(sink_.objects.empty());
}

TEST_F(SubmissionTest, ToAPassTheTechniqueAndTheExtraPassesAreNotLookedAt) {
  CMeshControllerNodeEx* node = Own(Geometry(pass::kNone, kTechniqueOutline | kTechniqueLuminous));
  Submitter().PushMeshTreeToPass(node, pass::kShadowMap2, 0x31, 0, 0);
  EXPECT_EQ(sink_.PassesOf(), (Passes{pass::kShadowMap2}));
  sink_.objects.clear();
  // Behind the camera nothing is pushed here, even with the casting bit set. PushMeshTree differs:
  // there an off-screen caster still enters the shadow map.
  node->boundCenter = D3DXVECTOR3(-500, 0, 0);
  Submitter().PushMeshTreeToPass(node, pass::kShadowMap2, 0x31, 0, 0);
  EXPECT_TRUE(sink_.objects.empty());
}

// The mask passed in is 0, so the bits that let a child through come from the root, which works
// them out from its distance to the camera.
TEST_F(SubmissionTest, AMeshRootChoosesTheBandOfItsSubtree) {
  CMeshControllerNodeEx* near = Geometry(pass::kLightMap, 0, 1);
  CMeshControllerNodeEx* far = Geometry(pass::kLightMap, 0, 2);
  CMeshControllerNodeEx* root = Own(Root(500, {near, far}));
  Submitter().PushMeshTree(root, 0, 0, 0);
  // Band 0 within the shadow range: the shadowed light map and the shadow map.
  EXPECT_EQ(sink_.PassesOf(near), (Passes{pass::kLightMapWithShadow, pass::kShadowMap}));
  EXPECT_TRUE(sink_.PassesOf(far).empty());

  sink_.objects.clear();
  Submitter(false).PushMeshTree(root, 0, 0, 0);
  EXPECT_EQ(sink_.PassesOf(near), (Passes{pass::kLightMap}));

  sink_.objects.clear();
  root->boundCenter = D3DXVECTOR3(3000, 0, 0);  // band 1, sphere within 3000 of the camera
  // The child has to move with the root, because the root's distance picks the band but the
  // child's own bounds are what its frustum test sees.
  far->boundCenter = root->boundCenter;
  Submitter().PushMeshTree(root, 0, 0, 0);
  EXPECT_TRUE(sink_.PassesOf(near).empty());
  EXPECT_EQ(sink_.PassesOf(far), (Passes{pass::kLightMapWithShadow, pass::kShadowMap}));

  sink_.objects.clear();
  // 3900 is still below band 1's end at 4000, but even less the larger radius of 100 the sphere
  // starts at 3800, past the shadow range of 3000.
  root->boundCenter = far->boundCenter = D3DXVECTOR3(3900, 0, 0);  // band 1, out of shadow range
  Submitter().PushMeshTree(root, 0, 0, 0);
  EXPECT_EQ(sink_.PassesOf(far), (Passes{pass::kLightMap}));
  // The sky is pushed the same way into a pass of its own.
  sink_.objects.clear();
  // The root still stands at 3900 in band 1, so only the far child passes, and it is pushed once
  // into the given pass whatever its light map technique.
  Submitter().PushMeshTreeToPass(root, pass::kSky, 0, 0, 0);
  EXPECT_EQ(sink_.PassesOf(), (Passes{pass::kSky}));
}

TEST_F(SubmissionTest, BandsComingNearAreRequestedAndFarOnesReleased) {
  CMeshControllerNodeEx* streamed = Geometry(pass::kGeneral, 0, 1);
  streamed->texturesReady = streamed->texturesRequested = 0;
  streamed->materialHandles = {MaterialHandle{}};  // a material that did not load: nothing to wait for
  CMeshControllerNodeEx* kept = Geometry(pass::kGeneral, 0, 1);
  // Same band and same distance as the streamed node, so this flag alone accounts for its textures
  // surviving the release below.
  kept->texturesKept = 1;
  kept->materialHandles = {MaterialHandle{}};
  CMeshControllerNodeEx* root = Own(Root(500, {streamed, kept}));
  Submitter().PushMeshTree(root, 0, 0, 0);
  EXPECT_TRUE(streamed->texturesRequested);
  EXPECT_TRUE(streamed->texturesReady);  // every texture it has is there: chosen and ready at once

  // Beyond every release window (far 4000 + radius 50 + at most 13000).
  root->boundCenter = D3DXVECTOR3(20000, 0, 0);
  Submitter().PushMeshTree(root, 0, 0, 0);
  EXPECT_FALSE(streamed->texturesRequested);
  EXPECT_FALSE(streamed->texturesReady);
  EXPECT_TRUE(kept->texturesReady && kept->texturesRequested);
}

// The body is behind the camera and not ready, yet it is expected in its passes. What still counts
// is the band mask, the technique and its flags, and the outline switch.
TEST_F(SubmissionTest, SkinnedTreesSkipTheFrustumAndReadinessTests) {
  using namespace pass;
  CMeshControllerNodeEx* body = Geometry(kSkinToon, kTechniqueOutline, 1, 0, -500);
  body->texturesReady = 0;
  CMeshControllerNodeEx* glow = Geometry(kSkinGeneral, kTechniqueLuminous, 1);
  CMeshControllerNodeEx* lod2 = Geometry(kSkinToon, 0, 2);
  body->AddChild(glow);  // below a geometry node: every class is walked
  CMeshControllerNodeEx* root = Own(Root(500, {body, lod2}));
  Submitter().PushSkinnedTree(root, 1);
  EXPECT_EQ(sink_.PassesOf(body), (Passes{kSkinToon, kSkinOutlineNormal}));
  EXPECT_EQ(sink_.PassesOf(glow), (Passes{kSkinGeneral, kSkinAdd}));
  EXPECT_TRUE(sink_.PassesOf(lod2).empty());
  sink_.objects.clear();
  // Mask 3 joins bits 1 and 2, so both bands are walked at once. With the outline switch off the
  // body loses only its outline pass.
  Submitter(true, false).PushSkinnedTree(root, 3);
  EXPECT_EQ(sink_.PassesOf(body), (Passes{kSkinToon}));
  EXPECT_EQ(sink_.PassesOf(lod2), (Passes{kSkinToon}));
}

// The band mask governs the toon pass alone: with 0 or -1 the body still casts, and -1 does not
// mean every band. The node without a technique enters no pass at all, which is why the lists are
// taken over both nodes.
TEST_F(SubmissionTest, ACharactersShadowPassesDependOnTheSwitchAndItsCastByte) {
  using namespace pass;
  CMeshControllerNodeEx* body = Geometry(kSkinToon, 0, 1);
  CMeshControllerNodeEx* hidden = Geometry(kNone, 0, 1);
  controller_.SetRoot(Root(500, {body, hidden}));
  struct Case {
    bool shadows;
    std::int32_t lodMask;
    std::uint8_t cast;
    Passes passes;
  };
  const Case cases[] = {
      {true, 1, 1, {kSkinToon, kSkinOutlineShadowMap, kSkinNormal}},
      {true, 0, 1, {kSkinOutlineShadowMap, kSkinNormal}},
      {true, -1, 1, {kSkinOutlineShadowMap, kSkinNormal}},
      {true, 1, 0, {kSkinToon}},
      {true, 1, 2, {kSkinToon}},  // the switch's byte and the cast byte share no bit
      {false, 1, 1, {kSkinToon}},
      {false, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shadows << " " << c.lodMask << " " << int(c.cast));
    sink_.objects.clear();
    Submitter(c.shadows).PushSkinnedMesh(controller_, c.lodMask, c.cast);
    EXPECT_EQ(sink_.PassesOf(), c.passes);
  }
  // Pushed twice, drawn twice.
  sink_.objects.clear();
  Submitter().PushSkinnedMesh(controller_, 1, 0);
  Submitter().PushSkinnedMesh(controller_, 1, 0);
  EXPECT_EQ(sink_.PassesOf(body), (Passes{kSkinToon, kSkinToon}));
}

// The position argument decides band, depth and frustum, not the root's bounds at the origin.
// Casting ignores bands: at 2000 both children enter the shadow passes but only band 1 gets the
// toon pass. The near margin lets an actor 50 behind the camera plane through and stops one 200
// behind.
TEST_F(SubmissionTest, ActorsByDepthBehindTheNearPlaneAndOutsideTheFrustum) {
  using namespace pass;
  CMeshControllerNodeEx* band0 = Geometry(kSkinToon, 0, 1);
  CMeshControllerNodeEx* band1 = Geometry(kSkinToon, 0, 2);
  controller_.SetRoot(Root(0, {band0, band1}));
  struct Case {
    const char* what;
    D3DXVECTOR3 position;
    bool shadows;
    bool result;
    Passes band0, band1;
  };
  const Passes toon = {kSkinToon};
  const Passes shadow = {kSkinOutlineShadowMap, kSkinNormal};
  const Passes shadowAndToon = {kSkinOutlineShadowMap, kSkinNormal, kSkinToon};
  const Case cases[] = {
      {"ahead in band 0", {500, 0, 0}, false, true, toon, {}},
      {"ahead in band 1, casting", {2000, 0, 0}, true, true, shadow, shadowAndToon},
      {"band 1 beyond the shadow range", {3500, 0, 0}, true, true, {}, toon},
      {"50 behind the camera plane", {-50, 0, 0}, false, true, toon, {}},
      {"200 behind it", {-200, 0, 0}, false, false, {}, {}},
      {"200 behind it, casting", {-200, 0, 0}, true, true, shadow, shadow},
      {"outside the frustum, casting", {500, 700, 0}, true, true, shadow, shadow},
      {"just outside the side, within the margin", {500, 550, 0}, false, true, toon, {}},
      {"beside the camera, depth within the margin", {50, 700, 0}, false, true, toon, {}},
      {"beyond every band", {5000, 0, 0}, false, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.objects.clear();
    // True does not mean that something was drawn: at 5000 the call returns true and pushes
    // nothing. It is false only for the actor 200 behind the camera with shadows off.
    EXPECT_EQ(Submitter(c.shadows).PushSkinnedMeshLod(c.position, controller_), c.result);
    EXPECT_EQ(sink_.PassesOf(band0), c.band0);
    EXPECT_EQ(sink_.PassesOf(band1), c.band1);
  }
}

TEST_F(SubmissionTest, BillboardsGoToThePassOfTheirKind) {
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  // Kinds 0 to 4 each have their own pass. The 7 and the -1 check that values on either side of
  // that range fall back to the general pass.
  const std::pair<std::int32_t, std::int32_t> kinds[] = {{0, pass::kBillboardGeneral},  {1, pass::kBillboardAlpha},
                                                         {2, pass::kBillboardAdd},      {3, pass::kBillboardSub},
                                                         {4, pass::kBillboardModulate}, {7, pass::kBillboardGeneral},
                                                         {-1, pass::kBillboardGeneral}};
  for (const auto& [kind, expected] : kinds) {
    sink_.items.clear();
    Submitter().PushBillboard(world, nullptr, kind, 0x80FF0000);
    ASSERT_EQ(sink_.items.size(), 1u);
    EXPECT_EQ(sink_.items[0].first, expected) << kind;
    EXPECT_EQ(sink_.items[0].second, 0x80FF0000u);
  }
}

}  // namespace

// Runtime mesh classes: LOD masks, bounding spheres, light-map names, per-triangle collision
// attributes.
#include <cmath>

#include "model/mesh/skin_controller.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

// Only the low five bits of the level reach the shift, and only the low byte of the result is
// kept. 39 and -25 both reduce to 7 and give 128, and -128 reduces to 0 and gives 1. Levels 8 and
// 31 set a bit above the byte, so they give 0.
TEST(LodMask, ShiftCountIsTakenModulo32) {
  struct Case {
    int level;
    int mask;
  } cases[] = {{0, 1}, {2, 4}, {7, 128}, {8, 0}, {31, 0}, {32, 1}, {39, 128}, {-1, 0}, {-25, 128}, {-128, 1}};
  for (const Case& c : cases) EXPECT_EQ(LodMaskOfLevel(static_cast<char>(c.level)), c.mask) << c.level;
}

using RuntimeTest = MeshTest;

// Builds a version 17 quad whose sphere, level and local matrix are the arguments. The value block
// is replaced as a whole because the level is stored there, so files using it must also be written
// as version 17.
ts::FixtureNode DrawnAt(float x, float radius, char lodLevel = 0, const ts::Matrix16& local = ts::IdentityMatrix()) {
  ts::FixtureNode quad = ts::QuadMesh(17, "m", {0, 0, 0}, 1);
  quad.geometry->sphereCenter = {x, 0, 0};
  quad.geometry->sphereRadius = radius;
  quad.values = ts::MeshValues(17, lodLevel);
  quad.local = local;
  return quad;
}

// The expected spheres grow from radius 0 at the origin. A sphere of radius s at distance d that
// is not already inside gives the new radius (r + d + s) / 2, and the centre moves towards it by
// the growth. For d = 10 and s = 5 both become 7.5. For two unit spheres on the origin the radius
// goes 0.5, then (0.5 + 0 + 1) / 2 = 0.75. The level masks compare as signed bytes starting from
// 0, so level 7 can't win.
TEST_F(RuntimeTest, BoundingSphereAndLodMaskMaximum) {
  struct Case {
    const char* what;
    std::vector<ts::FixtureNode> children;
    float centerX, radius;
    int lodMaskMax;
  };
  // This mesh carries a sphere far from the origin, so the zeros expected in the first case show
  // that a mesh with draw flag 0 adds neither a sphere nor a level mask.
  ts::FixtureNode collision = CollisionMesh(17, 1);
  collision.geometry->sphereCenter = {50, 0, 0};
  collision.geometry->sphereRadius = 9;
  ts::FixtureNode nested = PlainNode("group");
  // The offset sits on the parent and the child's sphere stays at 0, so the result matches the
  // case at distance 10 only if matrices are combined down the tree.
  nested.local = ts::TranslationMatrix(10, 0, 0);
  nested.children = {DrawnAt(0, 5)};
  const Case cases[] = {
      {"no drawn mesh", {PlainNode("n"), collision}, 0, 0, 0},
      {"one sphere at distance 10, radius 5", {DrawnAt(10, 5)}, 7.5f, 7.5f, 1},
      {"centred on the origin: the zero vector moves nothing", {DrawnAt(0, 5)}, 0, 2.5f, 1},
      {"a parent transform moves the sphere", {nested}, 7.5f, 7.5f, 1},
      {"scale grows the radius", {DrawnAt(0, 5, 0, ts::ScaleMatrix(2))}, 0, 5, 1},
      {"a sphere inside changes nothing", {DrawnAt(10, 5, 2), DrawnAt(8, 1, 0)}, 7.5f, 7.5f, 4},
      {"level 7 counts as -128", {DrawnAt(0, 1, 7)}, 0, 0.5f, 0},
      {"level 2 beats level 7", {DrawnAt(0, 1, 7), DrawnAt(0, 1, 2)}, 0, 0.75f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::FixtureNode root = EmptyRoot();
    root.children = c.children;
    auto mesh = Load(17, root);
    ASSERT_NE(mesh, nullptr);
    EXPECT_NEAR(mesh->sphereCenter.x, c.centerX, 1e-5);
    EXPECT_NEAR(mesh->sphereCenter.y, 0, 1e-5);
    EXPECT_NEAR(mesh->sphereCenter.z, 0, 1e-5);
    EXPECT_NEAR(mesh->sphereRadius, c.radius, 1e-5);
    EXPECT_EQ(mesh->lodMaskMax, c.lodMaskMax);
  }
}

// A positive slot puts a dot and at least two digits before the first "LightingMap", and a given
// folder replaces the whole path before the file name. Slots of 0 or below add no suffix, and a
// name without the marker keeps even its folder.
TEST(LightMapNames, SuffixBeforeTheFirstLightingMapAndFolder) {
  struct Case {
    const char* name;
    const char* folder;
    int slot;
    const char* want;
  } cases[] = {
      {"stageLightingMap", nullptr, 3, "stage.03LightingMap"},
      {"stageLightingMap", nullptr, 0, "stageLightingMap"},
      {"tex/stageLightingMap", "lm", 1, "lm/stage.01LightingMap"},
      {"stageLightingMap", "lm", 1, "lm/stage.01LightingMap"},
      {"a/b/xLightingMapLightingMap", "lm", 12, "lm/x.12LightingMapLightingMap"},
      {"diffuse", "lm", 1, "diffuse"},
      {"", "lm", 1, ""},
      {"stageLightingMap", nullptr, 123456, "stage.123456LightingMap"},
      {"stageLightingMap", nullptr, -2, "stageLightingMap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMaterialEx material;
    material.savedNames[kTextureDiffuse] = c.name;
    material.savedNames[kTextureAmbient] = "plain";
    // A stale result from an earlier call must be overwritten, including for names that get no
    // suffix.
    material.textureNames[kTextureDiffuse] = "left over";
    material.SetLightMapNames(c.folder, c.slot);
    EXPECT_EQ(material.textureNames[kTextureDiffuse], c.want);
    EXPECT_EQ(material.textureNames[kTextureAmbient], "plain");
    // The saved name stays unsuffixed, so another call with a different slot starts from the plain
    // name and doesn't stack suffixes.
    EXPECT_EQ(material.savedNames[kTextureDiffuse], c.name);
  }
}

TEST_F(RuntimeTest, TriangleAttributesComeFromTheFirstMaterialOfEachRange) {
  ts::FixtureMaterial stone;
  stone.values = ts::MaterialValues(0x1FF, 3);  // only the low byte counts
  ts::FixtureMaterial grass;
  grass.values = ts::MaterialValues(7, 0);
  const MaterialHandle stoneHandle =
      LoadMaterial(WriteBytes("stone.mat", ts::MaterialFileBytes(17, stone)).c_str(), false);
  const MaterialHandle grassHandle =
      LoadMaterial(WriteBytes("grass.mat", ts::MaterialFileBytes(17, grass)).c_str(), false);
  ASSERT_TRUE(stoneHandle);
  ASSERT_TRUE(grassHandle);

  ts::FixtureNode mesh = CollisionMesh(17, 5, {"stone", "grass", "none"});
  // The start counts indices, not triangles, so start 3 is triangle 1 and start 12 is triangle 4.
  auto range = [](std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t> materials) {
    ts::FixtureAttribute a;
    a.startIndex = start;
    a.triangleCount = count;
    a.materialIndices = std::move(materials);
    return a;
  };
  // Later ranges overwrite earlier ones. The first two leave FF 7 7 7 7, then the last three put 0
  // on triangles 4, 2 and 3, since a range without a usable material still writes its triangles.
  mesh.geometry->attributes = {
      range(0, 2, {0, 1}),  // triangles 0-1: stone
      range(3, 9, {1}),     // triangles 1-9, cut at the end: grass over stone
      range(12, 1, {2}),    // triangle 4: a handle of 0
      range(6, 1, {}),      // no material index
      range(9, 1, {7}),     // an index past the handles: nothing
  };
  ts::FixtureNode root = EmptyRoot();
  root.children = {mesh};
  auto loaded = Load(17, root);
  ASSERT_NE(loaded, nullptr);
  auto* data = dynamic_cast<CMeshEx*>(loaded->firstChild);
  ASSERT_NE(data, nullptr);
  // Material indices of the ranges select from this array, so its order must follow the mesh's
  // material list.
  const MaterialHandle handles[3] = {stoneHandle, grassHandle, MaterialHandle{}};
  data->CreateTriangleAttributes(handles, 3);
  EXPECT_NE(data->GetCollisionMesh(), nullptr);
  EXPECT_EQ(data->GetTriangleAttributes(), (std::vector<std::uint8_t>{0xFF, 7, 0, 0, 0}));
  // Built once: later calls keep the first result.
  data->CreateTriangleAttributes(nullptr, 0);
  EXPECT_EQ(data->GetTriangleAttributes().size(), 5u);

  EXPECT_EQ(ReleaseMaterial(stoneHandle), 0);
  EXPECT_EQ(ReleaseMaterial(grassHandle), 0);
}

}  // namespace

namespace {

// Two animated nodes, "hip" below "root", with level bytes.
class FakeTake : public ISkinBoneSource {
 public:
  // Hands out addresses of the members, so the take has to outlive the bone update that reads
  // them. Null marks a name without a node.
  D3DXMATRIX* FindAnimatedMatrix(const std::string& name) override {
    if (name == "hip") return &hip;
    if (name == "root") return &root;
    return nullptr;
  }
  // Raising "hip" also raises its parent, while a call with another name reaches the root alone.
  // Taking the maximum keeps a level from dropping.
  void RaiseLevel(const std::string& name, std::int8_t level) override {
    // hip's parent chain is hip -> root.
    if (name == "hip") hipLevel = std::max(hipLevel, level);
    rootLevel = std::max(rootLevel, level);
  }
  D3DXMATRIX hip = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1);
  D3DXMATRIX root = D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1);
  // The root starts above the level 2 that the test passes, so a plain assignment would show up as
  // a lowered value.
  std::int8_t hipLevel = 0, rootLevel = 3;
};

TEST(SkinController, BoneMatricesAreOffsetTimesBoundNodeOrTheOffsetAlone) {
  CSkin skin;
  // The unknown name sits in the middle to show that a failed lookup neither stops the binding nor
  // shifts the bones after it.
  skin.boneNames = {"hip", "missing", "root"};
  const D3DXMATRIX offset(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1);  // translate y by 1
  skin.boneMatrices.assign(3, offset);
  skin.boneCount = 3;
  CSkinController controller;
  controller.Bind(&skin);
  ASSERT_EQ(controller.boneCount, 3u);
  FakeTake take;
  // The capture has to start before binding, because the line for the missing bone is printed
  // during the lookup.
  testing::internal::CaptureStdout();
  controller.BindBonesWithLevel(take, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Filed missing\n");
  EXPECT_EQ(take.hipLevel, 2);
  EXPECT_EQ(take.rootLevel, 3);  // never lowered
  controller.UpdateBoneMatrices();
  // Row vectors: the offset applies first, then the node's matrix.
  EXPECT_EQ(controller.resultMatrices[0], offset * take.hip);
  EXPECT_EQ(controller.resultMatrices[0](3, 0), 5.0f);
  EXPECT_EQ(controller.resultMatrices[1], offset);
  // The order shows here: the offset's y of 1 is then scaled by the root's 2. The reverse product
  // would leave 1.
  EXPECT_EQ(controller.resultMatrices[2](3, 1), 2.0f);
  // Binding again clears every bone.
  controller.Bind(&skin);
  // The results are recomputed without a new node lookup, so bone 0 falls back to its offset and
  // loses the hip's x of 5.
  controller.UpdateBoneMatrices();
  EXPECT_EQ(controller.resultMatrices[0], offset);
}

}  // namespace

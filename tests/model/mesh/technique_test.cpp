// Technique selection of mesh-instance nodes from names, draw flag, skins, layers and the textures
// the materials got, and the texture streaming of nodes against the texture manager.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/graphics/texture_manager.h"
#include "model/mesh/material.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_runtime.h"
#include "model/mesh/technique_select.h"
#include "model/render/pass_index.h"
#include "platform/win32.h"
#include "support/image_files.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

// MakeNode turns each flag into an element count of 4 or 0 on a CLayer and creates no vertex data,
// so the technique cases rest on these counts alone.
struct LayerSpec {
  bool normals, texCoords, colours;
};
constexpr LayerSpec kLit{true, true, false};     // normals and texture coordinates
constexpr LayerSpec kUv{false, true, false};     // texture coordinates only
constexpr LayerSpec kColour{true, true, true};   // with vertex colours
constexpr LayerSpec kBare{false, false, false};  // no streams

// One attribute's first material: the texture slots it names ("A", "D", "E", "S", "B"), its
// specular factor as the file stores it, or no material at all.
struct MaterialSpec {
  // Order within the string does not matter, since MakeNode searches it for each letter: "DS" and
  // "SD" fill the same two slots.
  std::string slots;
  // The case table expects a stored 1.0 to count as no reflection and 1.5 to count as reflective,
  // so the default of 0 leaves a material plain.
  float fileSpecular = 0;
  // The last two kinds differ in where the gap is: kNoFile keeps the attribute's index but leaves
  // the handle empty, while kNoIndex leaves the attribute's index list empty.
  enum Kind { kLoaded, kNoFile, kNoIndex } kind = kLoaded;
};
const MaterialSpec kNoFile{"", 0, MaterialSpec::kNoFile};    // a material file that does not exist
const MaterialSpec kNoIndex{"", 0, MaterialSpec::kNoIndex};  // an attribute naming no material

// A geometry node made in memory over a mesh of its own, with loaded materials.
class TechniqueTest : public MeshTest {
 protected:
  // The base class goes first, then the one-pixel image that every slot filled by MakeNode names
  // as "t". The folder ends in a slash because texture names are appended to it directly.
  void SetUp() override {
    MeshTest::SetUp();
    dir_.Write("tex/t.bmp", test_support::BmpFile(1, 1, 24, {std::string("\1\2\3", 3)}));
    folder_ = (dir_ / "tex") + "/";
  }
  // The streaming threads stop before the nodes and their materials go away, so no load is running
  // while textures are given back. Nodes hold raw pointers to the meshes and therefore go before
  // them.
  void TearDown() override {
    g_TextureManager.StopThreads();
    nodes_.clear();
    meshes_.clear();
    MeshTest::TearDown();
  }

  // Builds one attribute, one material name and one handle per spec, keeping the three lists
  // parallel. The first name is name0 itself and later ones get a suffix: "stone", "stone_1",
  // "stone_2". The fixture owns both mesh and node; the returned reference survives further calls,
  // because a growing vector moves the pointers and not the nodes.
  CMeshControllerNodeEx& MakeNode(const std::string& nodeName, const std::string& name0, std::uint8_t drawFlag,
                                  bool skinned, std::uint8_t lodMask, const std::vector<LayerSpec>& layers,
                                  const std::vector<MaterialSpec>& materials) {
    auto mesh = std::make_unique<CMeshEx>();
    mesh->name = nodeName;
    mesh->drawFlag = drawFlag;
    mesh->lodMask = lodMask;
    for (const LayerSpec& spec : layers) {
      auto layer = std::make_unique<CLayer>();
      layer->normalCount = spec.normals ? 4 : 0;
      layer->texCoordCount = spec.texCoords ? 4 : 0;
      layer->colourCount = spec.colours ? 4 : 0;
      mesh->layers.push_back(std::move(layer));
    }
    auto node = std::make_unique<CMeshControllerNodeEx>();
    for (std::size_t i = 0; i < materials.size(); ++i) {
      const MaterialSpec& spec = materials[i];
      const std::string name = i == 0 ? name0 : name0 + "_" + std::to_string(i);
      auto attribute = std::make_unique<CAttribute>();
      // The index is the position of both the name and the handle pushed below. Specs without a
      // loaded material still push an empty handle, otherwise the indices of later attributes
      // would shift.
      if (spec.kind != MaterialSpec::kNoIndex) attribute->materialIndices = {static_cast<std::uint32_t>(i)};
      mesh->attributes.push_back(std::move(attribute));
      mesh->materialNames.push_back(name);
      MaterialHandle handle{};
      if (spec.kind == MaterialSpec::kLoaded) {
        ts::FixtureMaterial file;
        file.values = ts::MaterialValues();
        // A letter's position is its texture slot: "DS" matches positions 1 and 3, so names[1] and
        // names[3] become "t" and the other three stay empty.
        const char* letters = "ADESB";
        for (int slot = 0; slot < 5; ++slot)
          if (spec.slots.find(letters[slot]) != std::string::npos) file.names[slot] = "t";
        file.specularFactor = spec.fileSpecular;
        // The running number gives each material a file of its own, so a second MakeNode in the
        // same test does not overwrite the files of the first.
        const std::string path =
            WriteBytes("mat/" + std::to_string(serial_++) + ".mat", ts::MaterialFileBytes(17, file));
        handle = LoadMaterial(path.c_str(), false);
        EXPECT_TRUE(handle);
      }
      node->materialHandles.push_back(handle);
    }
    // The count and the array have to agree. The single controller stays default-constructed, with
    // no bones bound to it.
    if (skinned) {
      node->skinCount = 1;
      node->skinControllers = std::make_unique<CSkinController[]>(1);
    }
    // The raw pointer is taken before the mesh is moved into meshes_, after which the local would
    // be null.
    node->meshNode = mesh.get();
    node->drawFlag = drawFlag;
    meshes_.push_back(std::move(mesh));
    nodes_.push_back(std::move(node));
    return *nodes_.back();
  }

  std::string folder_;
  // Counts across all MakeNode calls of one test; each test gets a new fixture and starts again at
  // 0.
  int serial_ = 0;
  // Filled in step with nodes_, so meshes_.back() is the mesh of the node made last.
  std::vector<std::unique_ptr<CMeshEx>> meshes_;
  // Declared after the meshes: nodes go first, each giving its materials back.
  std::vector<std::unique_ptr<CMeshControllerNodeEx>> nodes_;
};

// Each row builds a node, loads its textures synchronously and compares the chosen technique and
// flags. Many rows change one property of a neighbour, which pins down a single condition or the
// priority between two: a node named "glass_alpha" whose material is named "add" must still come
// out as kAlpha.
TEST_F(TechniqueTest, TheCaseTable) {
  using namespace pass;
  struct Case {
    const char* what;
    std::string nodeName, name0;
    std::uint8_t drawFlag;
    bool skinned;
    std::uint8_t lodMask;
    std::vector<LayerSpec> layers;
    std::vector<MaterialSpec> materials;
    std::int32_t technique;
    std::uint32_t flags;
  };
  // The flags are bits that combine: the static luminous row expects L alone, and giving its
  // material a specular texture as well turns the expectation into O | L.
  const std::uint32_t O = kTechniqueOutline, L = kTechniqueLuminous;
  // Layer order matters in the light-map rows: {kLit, kUv} with "DE" and factor 1.5 gives the
  // reflecting technique, a first layer without normals drops it to kLightMap, and a bare second
  // layer drops it to kGeneral. In the skinned rows the factor counts up to the first material
  // with a specular texture: {"D", 2.0}, {"DS"} reflects, {"DS"}, {"D", 2.0} does not. With LOD
  // mask 2, "face" loses the outline and "cloth" keeps it.
  const Case cases[] = {
      // Static meshes.
      {"plain", "box", "stone", 1, false, 1, {kLit}, {{"D"}, {"D"}}, kGeneral, 0},
      {"no layers", "box", "stone", 1, false, 1, {}, {{"D"}}, kGeneral, 0},
      {"alpha node", "glass_alpha", "glass", 1, false, 1, {kLit}, {{"D"}}, kAlpha, 0},
      {"alpha with a light map", "glass_alpha", "glass", 1, false, 1, {kLit, kUv}, {{"DE"}}, kAlphaLightMap, 0},
      {"alpha, one light map missing", "glass_alpha", "glass", 1, false, 1, {kLit, kUv}, {{"DE"}, {"D"}}, kAlpha, 0},
      {"alpha before add", "glass_alpha", "add", 1, false, 1, {kLit}, {{"D"}}, kAlpha, 0},
      {"add material", "box", "lava_add", 1, false, 1, {kLit}, {{"D"}}, kAdd, 0},
      {"volume fog", "volumefog01", "fog", 1, false, 1, {kLit}, {{"D"}}, kVolumeFog, 0},
      {"luminous goes on", "lamp", "luminous", 1, false, 1, {kLit}, {{"D"}}, kGeneral, L},
      {"toon", "box", "stone", 1, false, 1, {kLit}, {{"DS"}, {"DS"}}, kToonWithShadow, O},
      {"luminous toon", "box", "luminous", 1, false, 1, {kLit}, {{"DS"}}, kToonWithShadow, O | L},
      {"toon needs normals", "box", "stone", 1, false, 1, {kUv}, {{"DS"}}, kGeneral, 0},
      {"toon needs every material", "box", "stone", 1, false, 1, {kLit}, {{"DS"}, {"D"}}, kGeneral, 0},
      {"light map with reflection",
       "ground",
       "grass",
       1,
       false,
       1,
       {kLit, kUv},
       {{"DE", 1.5f}},
       kLightMapWithReflect,
       0},
      {"reflection needs normals", "ground", "grass", 1, false, 1, {kUv, kUv}, {{"DE", 1.5f}}, kLightMap, 0},
      {"reflection needs a positive factor", "ground", "grass", 1, false, 1, {kLit, kUv}, {{"DE", 1.0f}}, kLightMap, 0},
      {"multi light map", "ground", "grass", 1, false, 1, {kColour, kUv}, {{"DEB"}}, kMultiLightMap, 0},
      {"light map needs the second uv", "ground", "grass", 1, false, 1, {kLit, kBare}, {{"DE"}}, kGeneral, 0},
      {"multi", "ground", "grass", 1, false, 1, {kColour}, {{"DB"}}, kMulti, 0},
      {"multi needs every bump", "ground", "grass", 1, false, 1, {kColour}, {{"DB"}, {"D"}}, kGeneral, 0},
      {"no diffuse texture", "box", "stone", 1, false, 1, {kLit}, {{"D"}, {"E"}}, kWire, 0},
      {"material did not load", "box", "stone", 1, false, 1, {kLit}, {{"D"}, kNoFile}, kWire, 0},
      {"attribute names no material", "box", "stone", 1, false, 1, {kLit}, {kNoIndex, {"D"}}, kWire, 0},
      {"not drawn, complete", "hit", "stone", 0, false, 1, {kLit}, {{""}}, kWire2, 0},
      {"not drawn, incomplete", "hit", "stone", 0, false, 1, {kLit}, {{"D"}, kNoFile}, kWire, 0},
      {"no attributes", "box", "stone", 1, false, 1, {kLit}, {}, kNone, 0},
      // Skinned meshes.
      {"short name, LOD 1", "body", "face", 1, true, 1, {kLit}, {{"DS"}}, kSkinToonOutlined, O},
      {"short name, LOD 2", "body", "face", 1, true, 2, {kLit}, {{"DS"}}, kSkinToon, 0},
      {"short name, LOD 2, reflective", "body", "face", 1, true, 2, {kLit}, {{"DS", 1.5f}}, kSkinToonWithReflection, 0},
      {"long name", "body", "cloth", 1, true, 2, {kLit}, {{"DS"}}, kSkinToonOutlined, O},
      {"long name without line", "body", "cloth_noline", 1, true, 1, {kLit}, {{"DS"}}, kSkinToonOutlined, 0},
      {"long name, reflective",
       "body",
       "cloth_noline",
       1,
       true,
       1,
       {kLit},
       {{"DS", 1.5f}},
       kSkinToonWithReflectionOutlined,
       0},
      {"factor of an earlier attribute counts",
       "body",
       "face",
       1,
       true,
       2,
       {kLit},
       {{"D", 2.0f}, {"DS"}},
       kSkinToonWithReflection,
       0},
      {"attributes after the specular one do not",
       "body",
       "face",
       1,
       true,
       2,
       {kLit},
       {{"DS"}, {"D", 2.0f}},
       kSkinToon,
       0},
      {"no specular texture", "body", "cloth", 1, true, 1, {kLit}, {{"D"}}, kSkinWire, 0},
      {"luminous", "body", "luminous_eye", 1, true, 1, {kLit}, {{"DS"}}, kSkinGeneral, L},
      {"add", "body", "add_fx", 1, true, 1, {kLit}, {{"DS"}}, kSkinAdd, 0},
      {"no layers", "body", "cloth", 1, true, 1, {}, {{"DS"}}, kNone, 0},
      {"no normals", "body", "cloth", 1, true, 1, {kUv}, {{"DS"}}, kSkinWire, 0},
      {"material did not load", "body", "cloth", 1, true, 1, {kLit}, {{"DS"}, kNoFile}, kSkinWire, 0},
      {"not drawn", "body", "cloth", 0, true, 1, {kLit}, {{"DS"}}, kWire2, 0},
  };
  for (const Case& c : cases) {
    // The prefix is needed because "no layers" and "material did not load" name rows in both
    // groups.
    SCOPED_TRACE(std::string(c.skinned ? "skinned: " : "static: ") + c.what);
    CMeshControllerNodeEx& node =
        MakeNode(c.nodeName, c.name0, c.drawFlag, c.skinned, c.lodMask, c.layers, c.materials);
    // Stale bits would survive a selection that merely adds flags, and the rows expecting 0 would
    // then fail.
    node.techniqueFlags = 0xFF;  // chosen afresh
    node.LoadTextures(folder_.c_str());
    EXPECT_EQ(node.techniqueIndex, c.technique);
    EXPECT_EQ(node.techniqueFlags, c.flags);
    // Holds for the wire and kNone rows too: after a synchronous load a missing material affects
    // the technique, not the loaded state.
    EXPECT_TRUE(node.texturesKept && node.texturesReady && node.texturesRequested);
  }
}

// Separates two kinds of gap: an empty handle list gives kNone, while a handle list that an
// attribute's index overshoots gives kWire.
TEST_F(TechniqueTest, ANodeWithoutMaterialHandlesGetsNoTechnique) {
  CMeshControllerNodeEx& node = MakeNode("box", "stone", 1, false, 1, {kLit}, {{"D"}});
  // A stale value, so that kNone below has to be written by the selection and cannot be left over.
  node.techniqueIndex = 5;
  // Saved before the list is cleared: the node can no longer give this material back, so the test
  // releases it by hand.
  const MaterialHandle handle = node.materialHandles[0];
  node.materialHandles.clear();
  SelectTechnique(node);
  EXPECT_EQ(node.techniqueIndex, pass::kNone);
  ReleaseMaterial(handle);
  // Material indices beyond the node's handles name no material.
  CMeshControllerNodeEx& other = MakeNode("box", "stone", 1, false, 1, {kLit}, {{"D"}});
  // Index 7 against a single handle: the selection has to check the range before it looks up the
  // handle.
  meshes_.back()->attributes[0]->materialIndices = {7};
  other.LoadTextures(folder_.c_str());
  EXPECT_EQ(other.techniqueIndex, pass::kWire);
}

// Polls for up to about 20 seconds.
bool WaitUntil(const std::function<bool()>& done) {
  // The condition is tested before each sleep, so one that already holds returns at once. Sleep(1)
  // may take longer than a millisecond, which stretches the limit.
  for (int i = 0; i < 20000 && !done(); ++i) Sleep(1);
  // Asks once more, so a condition met during the last sleep still counts. The callback must
  // therefore tolerate being called again after it has returned true.
  return done();
}

// Follows one node through a full cycle: request, repeated request, load, deferred release and a
// second load. The threads start only after the first checks, so the queued requests stay put and
// can be counted without a race.
TEST_F(TechniqueTest, StreamedTexturesAreRequestedOnceAndTheNodeIsReadyWhenAllHaveLoaded) {
  dir_.Write("tex/u.bmp", test_support::BmpFile(1, 1, 24, {std::string("\4\5\6", 3)}));
  CMeshControllerNodeEx& node = MakeNode("box", "stone", 1, false, 1, {kLit}, {{"DS"}, {"D"}});
  // The second material names another texture; the first shares "t" between two slots.
  GetMaterial(node.materialHandles[1])->textureNames[kTextureDiffuse] = "u";
  // RequestTextures takes no folder, unlike LoadTextures, so the names must hold the whole path.
  // Empty names stay empty; prefixed with the folder, an unused slot would look like a texture to
  // load.
  for (MaterialHandle handle : node.materialHandles) {
    CMaterial* material = GetMaterial(handle);
    for (std::string& name : material->textureNames)
      if (!name.empty()) name = folder_ + name;
  }
  ASSERT_EQ(g_TextureManager.GetRequestCount(), 0u);
  // Three slots are filled, "t" twice and "u" once, which makes two requests.
  node.RequestTextures();
  EXPECT_TRUE(node.texturesRequested);
  EXPECT_FALSE(node.texturesReady);
  EXPECT_EQ(node.techniqueIndex, pass::kNone);
  EXPECT_EQ(g_TextureManager.GetRequestCount(), 2u);  // "t" once, "u" once
  node.RequestTextures();
  EXPECT_EQ(g_TextureManager.GetRequestCount(), 2u);
  EXPECT_FALSE(node.texturesReady);

  g_TextureManager.StartThreads();
  ASSERT_TRUE(WaitUntil([] { return g_TextureManager.GetRequestCount() == 0; }));
  // Readiness is picked up by a further call once the queue has drained. The second material has
  // no specular texture, so the result is kGeneral and not the toon technique.
  node.RequestTextures();
  EXPECT_TRUE(node.texturesReady);
  EXPECT_FALSE(node.texturesKept);
  EXPECT_EQ(node.techniqueIndex, pass::kGeneral);

  // A deferred release gives every handle back; the node asks again afresh.
  const TextureHandle t = GetMaterial(node.materialHandles[0])->textures[kTextureDiffuse];
  // Shows the handle is live before the release, which gives the null result further down its
  // meaning. The copy is needed because the release zeroes the material's slots.
  ASSERT_NE(g_TextureManager.Get(t), nullptr);
  node.ReleaseTexturesDeferred();
  EXPECT_FALSE(node.texturesReady);
  EXPECT_FALSE(node.texturesRequested);
  for (MaterialHandle handle : node.materialHandles)
    for (TextureHandle texture : GetMaterial(handle)->textures) EXPECT_EQ(texture, 0u);
  // The handle stops resolving right after the deferred release, before the test waits for the
  // release queue to empty.
  EXPECT_EQ(g_TextureManager.Get(t), nullptr);
  ASSERT_TRUE(WaitUntil([] { return g_TextureManager.GetReleaseQueueLength() == 0; }));
  node.RequestTextures();
  EXPECT_TRUE(node.texturesRequested);
  // Here the poll itself repeats the request, as a frame loop would, until the node reports ready.
  ASSERT_TRUE(WaitUntil([&] {
    node.RequestTextures();
    return node.texturesReady != 0;
  }));
  EXPECT_EQ(node.techniqueIndex, pass::kGeneral);
}

// An empty request queue means that loading was attempted, not that it succeeded: the failed
// texture leaves the queue too, yet the node must not become ready.
TEST_F(TechniqueTest, ATextureThatFailsToLoadKeepsTheNodeWaiting) {
  // Starts with the bitmap signature but holds no image. The texture name set below omits the
  // extension, as "t" does for t.bmp.
  dir_.Write("tex/bad.bmp", "BM not an image");
  CMeshControllerNodeEx& node = MakeNode("box", "stone", 1, false, 1, {kLit}, {{"D"}});
  GetMaterial(node.materialHandles[0])->textureNames[kTextureDiffuse] = folder_ + "bad";
  g_TextureManager.StartThreads();
  node.RequestTextures();
  const TextureHandle bad = GetMaterial(node.materialHandles[0])->textures[kTextureDiffuse];
  ASSERT_NE(bad, 0u);
  ASSERT_TRUE(WaitUntil([] { return g_TextureManager.GetRequestCount() == 0; }));
  // Repeated requests must not turn the failure into readiness.
  for (int frame = 0; frame < 3; ++frame) node.RequestTextures();
  EXPECT_FALSE(node.texturesReady);
  EXPECT_NE(g_TextureManager.Get(bad)->state, CTextureManager::kReady);
}

TEST_F(TechniqueTest, KeptNodesAndNodesWithoutGeometryAreNotStreamed) {
  CMeshControllerNodeEx& kept = MakeNode("box", "stone", 1, false, 1, {kLit}, {{"D"}});
  kept.LoadTextures(folder_.c_str());
  const TextureHandle texture = GetMaterial(kept.materialHandles[0])->textures[kTextureDiffuse];
  ASSERT_NE(texture, 0u);
  // On a streamed node this call zeroes the slots and clears the flags; after LoadTextures has
  // marked the node as kept, it must change nothing.
  kept.ReleaseTexturesDeferred();
  EXPECT_TRUE(kept.texturesKept && kept.texturesReady && kept.texturesRequested);
  EXPECT_EQ(GetMaterial(kept.materialHandles[0])->textures[kTextureDiffuse], texture);
  EXPECT_EQ(kept.techniqueIndex, pass::kGeneral);

  // A plain node has nothing to stream but is marked loaded by the synchronous load.
  CMeshNode plainMesh;
  CMeshControllerNodeEx plain;
  plain.meshNode = &plainMesh;
  // The mesh is a bare CMeshNode, not a CMeshEx, so the request is expected to leave even
  // texturesRequested unset.
  plain.RequestTextures();
  EXPECT_FALSE(plain.texturesRequested);
  plain.LoadTextures(folder_.c_str());
  EXPECT_TRUE(plain.texturesKept && plain.texturesReady && plain.texturesRequested);
  EXPECT_EQ(plain.techniqueIndex, pass::kNone);
  // Detaches the node from the local mesh, which it does not own, before both go out of scope.
  plain.meshNode = nullptr;
}

}  // namespace

// Meshes drawn through pass records into the colour target: a textured static quad lit by the
// frame's light, and a skinned figure whose bone palette comes from a take.
#include "device/graphics/texture_manager.h"
#include "model/anim/take_controller.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "support/anim_fixtures.h"
#include "support/image_files.h"
#include "tests/model/mesh/mesh_fixture.h"
#include "tests/model/render/render_fixture.h"

namespace {

constexpr D3DCOLOR kClear = 0xFF102030;
// The texture's colour, (200, 120, 40).
const std::string kTexel("\x28\x78\xC8", 3);

class PassDrawTest : public MeshTest {
 protected:
  void SetUp() override {
    MeshTest::SetUp();
    ASSERT_TRUE(g_RenderManager.Initialize());
    dir_.Write("tex.bmp", test_support::BmpFile(2, 2, 24, {kTexel + kTexel, kTexel + kTexel}));
    ts::FixtureMaterial material;
    material.values = ts::MaterialValues(0, 0);
    material.names[kTextureDiffuse] = "tex";
    for (int i = 4; i < 8; ++i) material.colours[i] = 1.0f;  // diffuse white
    WriteBytes("m.mat", ts::MaterialFileBytes(17, material));
    // Light from above and ahead: a normal along z sees 0.8 of it.
    FrameParameters& frame = g_RenderManager.frame;
    frame.lightDirection = D3DXVECTOR4(0, 0.6f, 0.8f, 0);
    D3DXMatrixIdentity(&frame.viewProjection);
  }
  void TearDown() override {
    g_RenderManager.Finalize();
    MeshTest::TearDown();
  }

  // Loads the mesh with its material and texture from the test folder and places it.
  CMeshControllerNodeEx* Place(CMeshController& instance, const std::string& file) {
    const std::string folder = dir_.path().string() + "/";
    EXPECT_TRUE(instance.Create(file.c_str(), folder.c_str(), nullptr, true));
    if (!instance.Root()) return nullptr;
    instance.LoadMaterials(folder.c_str());
    instance.LoadTextures(folder.c_str());
    D3DXMatrixIdentity(&instance.placement);
    instance.Root()->UpdateMatrix(instance.placement);
    return dynamic_cast<CMeshControllerNodeEx*>(instance.FindNode("quad"));
  }

  // Clears the colour target, draws the record's bucket (or its billboards) into it and reads it back.
  std::vector<std::uint32_t> DrawIntoColourTarget(EffectPass& record, bool billboards = false) {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    // The skinned passes read the skinned shadow map: cleared to far, nothing is in shadow.
    g_Renderer.SetRenderTarget(g_RenderManager.skinShadowMap);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    g_Renderer.SetRenderTarget(g_RenderManager.colorTarget);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
    if (billboards)
      record.DrawSortedBucket();
    else
      record.DrawBucket();
    device->EndScene();
    std::vector<std::uint32_t> pixels = ReadTarget();
    g_Renderer.SetRenderTarget(TextureHandle{});
    record.ClearCounts();
    return pixels;
  }
};

std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
  return pixels[static_cast<std::size_t>(y) * kGameWidth + x];
}

TEST_F(PassDrawTest, ATexturedStaticMeshIsItsTextureTimesTheLight) {
  ts::FixtureNode root = EmptyRoot("prop");
  root.children = {ts::QuadMesh(17, "m", {0, 0, 0.5f}, 0.5f)};
  const std::string file = WriteBytes("quad.msh", ts::MeshFileBytes(17, root));
  CMeshController prop;
  CMeshControllerNodeEx* node = Place(prop, file);
  ASSERT_NE(node, nullptr);
  ASSERT_FALSE(node->materialHandles.empty());

  EffectPass& general = *g_RenderManager.Pass(0);
  general.PushObject(node);
  ASSERT_EQ(general.count, 1);
  const std::vector<std::uint32_t> pixels = DrawIntoColourTarget(general);
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kGameWidth) * kGameHeight);
  // The quad covers the middle half of the target; lighting = ambient 0.25 + 0.75 x 0.8.
  const std::uint32_t centre = At(pixels, 640, 360);
  const float light = 0.25f + 0.75f * 0.8f;
  EXPECT_NEAR(Channel(centre, 16), 200 * light, 2) << std::hex << centre;
  EXPECT_NEAR(Channel(centre, 8), 120 * light, 2) << std::hex << centre;
  EXPECT_NEAR(Channel(centre, 0), 40 * light, 2) << std::hex << centre;
  EXPECT_EQ(At(pixels, 4, 4), kClear);
  EXPECT_EQ(At(pixels, 1275, 715), kClear);
  EXPECT_EQ(At(pixels, 640, 100), kClear);  // above the quad
}

// A billboard is its sprite's texture times its colour, placed by its world matrix; one behind the
// camera is not drawn at all.
TEST_F(PassDrawTest, BillboardsDrawTheirSpritesWhereTheirMatricesPutThem) {
  const TextureHandle texture = g_TextureManager.Load((dir_ / "tex.bmp").c_str());
  ASSERT_NE(texture, 0u);
  CSpriteEx sprite;
  sprite.InitQuad(texture, 0, 0, 2, 2);
  D3DXMATRIX scale, place, world, behind;
  D3DXMatrixScaling(&scale, 0.25f, 0.25f, 1);
  D3DXMatrixTranslation(&place, -0.25f, -0.25f, 0.5f);
  D3DXMatrixMultiply(&world, &scale, &place);
  D3DXMatrixTranslation(&place, 0.5f, 0.5f, -0.5f);
  D3DXMatrixMultiply(&behind, &scale, &place);
  EffectPass& billboards = *g_RenderManager.Pass(33);
  billboards.PushSortedItem(world, &sprite, 0xFFFFFFFF);
  billboards.PushSortedItem(behind, &sprite, 0xFFFFFFFF);
  ASSERT_EQ(billboards.itemCount, 1);
  const std::vector<std::uint32_t> pixels = DrawIntoColourTarget(billboards, true);
  const std::uint32_t centre = At(pixels, 640, 360);
  EXPECT_NEAR(Channel(centre, 16), 200, 2) << std::hex << centre;
  EXPECT_NEAR(Channel(centre, 8), 120, 2) << std::hex << centre;
  EXPECT_NEAR(Channel(centre, 0), 40, 2) << std::hex << centre;
  EXPECT_EQ(At(pixels, 640, 100), kClear);
  EXPECT_EQ(At(pixels, 960, 180), kClear);  // where the one behind the camera would be
  g_TextureManager.Release(texture);
}

// The quad has one layer: a pass that also reads the second layer's texture coordinates and the
// vertex colours is fed constants for what the mesh lacks, and still covers the quad's pixels.
TEST_F(PassDrawTest, StreamsTheMeshLacksAreFedConstants) {
  ts::FixtureNode root = EmptyRoot("prop");
  root.children = {ts::QuadMesh(17, "m", {0, 0, 0.5f}, 0.5f)};
  CMeshController prop;
  CMeshControllerNodeEx* node = Place(prop, WriteBytes("quad.msh", ts::MeshFileBytes(17, root)));
  ASSERT_NE(node, nullptr);
  EffectPass& multiLightMap = *g_RenderManager.Pass(11);
  ASSERT_EQ(multiLightMap.streamCount, 5);
  multiLightMap.PushObject(node);
  const std::vector<std::uint32_t> pixels = DrawIntoColourTarget(multiLightMap);
  EXPECT_NE(At(pixels, 640, 360), kClear);
  EXPECT_EQ(At(pixels, 4, 4), kClear);
}

// Two quads in one geometry node: the left one on bone "fixed", the right one on bone "arm".
ts::FixtureNode TwoQuads() {
  ts::FixtureNode left = ts::QuadMesh(17, "m", {-0.5f, 0.5f, 0.5f}, 0.3f);
  ts::FixtureNode right = ts::QuadMesh(17, "m", {0.5f, 0.5f, 0.5f}, 0.3f);
  ts::FixtureGeometry& g = *left.geometry;
  const ts::FixtureGeometry& r = *right.geometry;
  g.positions.insert(g.positions.end(), r.positions.begin(), r.positions.end());
  for (std::uint32_t i : r.indices) g.indices.push_back(i + 4);
  g.adjacency = {{-1, 1, -1}, {0, -1, -1}, {-1, 3, -1}, {2, -1, -1}};
  g.attributes[0].vertexCount = 8;
  g.attributes[0].triangleCount = 4;
  ts::FixtureLayer& layer = g.layers[0];
  layer.normals.assign(8, {0, 0, 1});
  layer.texCoords.insert(layer.texCoords.end(), layer.texCoords.begin(), layer.texCoords.end());
  layer.colours.assign(8, 0xFFFFFFFFu);
  g.boundsMin = {-0.8f, 0.2f, 0.5f};
  g.boundsMax = {0.8f, 0.8f, 0.5f};
  ts::FixtureSkin skin;
  ts::FixtureWeight onFixed, onArm;
  onArm.bones[0] = 1;
  for (int i = 0; i < 4; ++i) skin.weights.push_back(onFixed);
  for (int i = 0; i < 4; ++i) skin.weights.push_back(onArm);
  skin.bones = {{"fixed", ts::IdentityMatrix()}, {"arm", ts::IdentityMatrix()}};
  g.skins.push_back(skin);
  ts::FixtureNode root = EmptyRoot("figure");
  root.children = {left};
  return root;
}

std::array<KeyListFixture, 3> Pose(float y) {
  return {Vec3Keys({0}, {{0, y, 0}}), QuatKeys({0}, {{0, 0, 0, 1}}), Vec3Keys({0}, {{1, 1, 1}})};
}

TEST_F(PassDrawTest, ASkinnedMeshFollowsTheBonePaletteOfItsTake) {
  const std::string file = WriteBytes("figure.msh", ts::MeshFileBytes(17, TwoQuads()));
  TakeFileFixture take;
  take.takeNames = {{"rest", 0}, {"drop", 1}};
  take.lengths = {16, 16};
  take.root = {"fixed", 1, {Pose(0), Pose(0)}, {{"arm", 1, {Pose(0), Pose(-1)}, {}}}};
  const auto bytes = WriteTakeFileFixture(take);
  auto* loaded = new CTake();
  BoundedReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(loaded->Read(reader));
  CTakeController animation;
  ASSERT_TRUE(animation.AppendTake(TakeHandle{}, loaded, true));
  animation.Build();

  CMeshController figure;
  CMeshControllerNodeEx* node = Place(figure, file);
  ASSERT_NE(node, nullptr);
  figure.Root()->BindBones(animation);
  ASSERT_GT(node->skinCount, 0);

  EffectPass& skinned = *g_RenderManager.Pass(21);  // effect 1 "General"
  ASSERT_NE(skinned.declaration, nullptr);
  std::vector<std::vector<std::uint32_t>> frames;
  for (std::int32_t pose : {animation.FindTake("rest"), animation.FindTake("drop")}) {
    animation.SetGroupTake(0, animation.DefaultGroup(), pose, 0);
    animation.Update(0);
    figure.Root()->UpdateMatrix(figure.placement);
    skinned.PushObject(node);
    frames.push_back(DrawIntoColourTarget(skinned));
  }
  // The left quad covers x 128-512, y 72-288; the right one x 768-1152 at rest over the same rows
  // and, once its bone dropped by 1, rows 432-648.
  const auto& rest = frames[0];
  const auto& drop = frames[1];
  const float light = 0.25f + 0.75f * 0.8f;
  for (const auto* pixels : {&rest, &drop}) {
    const std::uint32_t left = At(*pixels, 320, 180);
    EXPECT_NEAR(Channel(left, 16), 200 * light, 2) << std::hex << left;
    EXPECT_NEAR(Channel(left, 0), 40 * light, 2) << std::hex << left;
  }
  EXPECT_NE(At(rest, 960, 180), kClear);
  EXPECT_EQ(At(rest, 960, 540), kClear);
  EXPECT_EQ(At(drop, 960, 180), kClear);
  EXPECT_EQ(At(drop, 960, 540), At(rest, 960, 180));

  // The outline shadow map hands what it drew to its chained shadow-map record, which draws it again.
  EffectPass& outlineShadow = *g_RenderManager.Pass(28);
  outlineShadow.PushObject(node);
  DrawIntoColourTarget(outlineShadow);
  ASSERT_NE(outlineShadow.next, nullptr);
  EXPECT_EQ(outlineShadow.next->count, 1);
  EXPECT_EQ(outlineShadow.next->bucket[0], node);
}

// A screen pass reads the frame's colour input through its annotation: the luminance pass reduces
// a uniformly coloured target into the luminance target, which the measurement then reads.
TEST_F(PassDrawTest, TheLuminancePassFeedsTheMeasurement) {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    g_Renderer.SetRenderTarget(g_RenderManager.colorTarget);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF40C080, 1.0f, 0);
    g_Renderer.SetRenderTarget(g_RenderManager.luminanceTarget);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    CSprite quad;
    quad.InitTopLeft(g_RenderManager.colorTarget, 0, 0, 256, 256);
    g_RenderManager.Pass(42)->DrawScreenPass(&quad, 0);
    device->EndScene();
    g_Renderer.SetRenderTarget(TextureHandle{});
  }
  g_RenderManager.MeasureLuminance();
  // 0.299 x 0x40 + 0.587 x 0xC0 + 0.114 x 0x80 = 146.4 of 255.
  EXPECT_NEAR(g_RenderManager.lighting.measuredLuminance, 146.4f / 255.0f, 1.5f / 255.0f);
}

// The blur's quads go through the pass's own vertex program, which maps their pixel positions onto
// a width x height target: a uniform input stays uniform over the whole target, edges included.
TEST_F(PassDrawTest, ATransformedScreenPassCoversItsTargetThroughItsVertexProgram) {
  RenderManager& rm = g_RenderManager;
  ID3DXEffect* screen = rm.effects[kEffectScreen].effect;
  ASSERT_NE(screen, nullptr);
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  g_Renderer.SetRenderTarget(rm.bloomA[0]);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808040, 1.0f, 0);
  g_Renderer.SetRenderTarget(rm.bloomB[0]);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  screen->SetFloat("width", 256);
  screen->SetFloat("height", 256);
  const D3DXVECTOR4 offset(16.0f / 256, 0, 0, 0);
  screen->SetVector("gaussOffsetX", &offset);
  const float weights[8] = {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.0625f};
  screen->SetFloatArray("gaussWeight", weights, 8);
  IDirect3DBaseTexture9* input = rm.frame.input0;
  rm.frame.input0 = g_TextureManager.Get(rm.bloomA[0])->texture;
  CSprite quad;
  quad.InitTopLeft(rm.bloomA[0], 0, 0, 256, 256);
  rm.Pass(46)->DrawScreenPassTransformed(&quad);
  device->EndScene();
  rm.frame.input0 = input;
  UINT width = 0;
  const std::vector<std::uint32_t> pixels = ReadTarget(&width);
  g_Renderer.SetRenderTarget(TextureHandle{});
  ASSERT_EQ(width, 256u);
  for (const auto& [x, y] : {std::pair{128, 128}, std::pair{0, 0}, std::pair{255, 255}, std::pair{0, 255}}) {
    const std::uint32_t p = pixels[static_cast<std::size_t>(y) * 256 + x];
    EXPECT_NEAR(Channel(p, 16), 0x80, 2) << x << "," << y << " " << std::hex << p;
    EXPECT_NEAR(Channel(p, 8), 0x80, 2) << x << "," << y << " " << std::hex << p;
    EXPECT_NEAR(Channel(p, 0), 0x40, 2) << x << "," << y << " " << std::hex << p;
  }
}

}  // namespace

namespace {

// The whole frame into the back buffer, which it leaves as render target 0.
std::vector<std::uint32_t> RenderWholeFrame() {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  g_RenderManager.RenderFrame(TextureHandle{}, 0);
  device->EndScene();
  return ReadTarget();
}

TEST_F(PassDrawTest, AFrameWithALitMeshShowsItInTheBackBuffer) {
  ts::FixtureNode root = EmptyRoot("prop");
  root.children = {ts::QuadMesh(17, "m", {0, 0, 0.5f}, 0.5f)};
  const std::string file = WriteBytes("quad.msh", ts::MeshFileBytes(17, root));
  CMeshController prop;
  CMeshControllerNodeEx* node = Place(prop, file);
  ASSERT_NE(node, nullptr);

  // No fade over the picture (a screen colour of alpha 1 would cover it).
  g_RenderManager.lighting.screenColour[3] = 0.0f;
  g_RenderManager.ClearPasses();
  const std::vector<std::uint32_t> empty = RenderWholeFrame();
  g_RenderManager.ClearPasses();
  g_RenderManager.Pass(0)->PushObject(node);
  const std::vector<std::uint32_t> lit = RenderWholeFrame();
  ASSERT_EQ(lit.size(), static_cast<std::size_t>(kGameWidth) * kGameHeight);
  ASSERT_EQ(empty.size(), lit.size());
  // The quad covers the middle of the screen: the frame changes there and not in the corner.
  auto sum = [](std::uint32_t p) { return Channel(p, 16) + Channel(p, 8) + Channel(p, 0); };
  EXPECT_GT(std::abs(sum(At(lit, 640, 360)) - sum(At(empty, 640, 360))), 30)
      << std::hex << At(lit, 640, 360) << " " << At(empty, 640, 360);
  EXPECT_LE(std::abs(sum(At(lit, 8, 8)) - sum(At(empty, 8, 8))), 30);
}

}  // namespace

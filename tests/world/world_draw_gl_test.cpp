// The World and its actors drawn through the render manager on the headless device: the actors'
// adapters fill the pass records the pushes name, and a World frame shows its terrain and its sky
// where an empty World shows the frame's background.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/draw2d/debug_text.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "model/render/pass_index.h"
#include "support/image_files.h"
#include "support/mesh_writer.h"
#include "support/temp_dir.h"
#include "support/world_fixtures.h"
#include "tests/model/render/render_fixture.h"
#include "world/scriptapi/script_api.h"
#include "world/world/render_manager_adapters.h"
#include "world/world/world.h"

namespace {

namespace ts = test_support;

class WorldDrawTest : public RenderManagerTest {
 protected:
  void SetUp() override {
    RenderManagerTest::SetUp();
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    folder_ = dir_.path().string() + "/";
    GetRenderSwitches() = {0, 0};
    // A green ground quad at z 0 and a blue sky quad high above, turned to face down.
    dir_.Write("ground.bmp",
               ts::BmpFile(2, 2, 24,
                           {std::string("\x3C\xA0\x28\x3C\xA0\x28", 6), std::string("\x3C\xA0\x28\x3C\xA0\x28", 6)}));
    dir_.Write("sky.bmp",
               ts::BmpFile(2, 2, 24,
                           {std::string("\xDC\x64\x3C\xDC\x64\x3C", 6), std::string("\xDC\x64\x3C\xDC\x64\x3C", 6)}));
    for (const char* name : {"ground", "sky"}) {
      ts::FixtureMaterial m;
      m.values = ts::MaterialValues(0, 0);
      m.names[kTextureDiffuse] = folder_ + name;
      for (int i = 0; i < 8; ++i) m.colours[i] = 1.0f;  // ambient and diffuse white
      Write(std::string(name) + ".mat", ts::MaterialFileBytes(17, m));
    }
    ts::FixtureNode field = Root("field");
    field.children = {ts::QuadMesh(17, folder_ + "ground", {0, 0, 0}, 1000)};
    Write("field.msh", ts::MeshFileBytes(17, field));
    ts::FixtureNode dome = Root("dome");
    ts::FixtureNode top = ts::QuadMesh(17, folder_ + "sky", {0, 0, 0}, 50000);
    top.local = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 5000, 1};
    dome.children = {top};
    Write("dome.msh", ts::MeshFileBytes(17, dome));
    // The dome's texture is drawn at the time of day's texture alpha, lit by its ambient colour.
    dir_.Write("light.csv", "TextureAlpha,1\r\nAmbientR,1\r\nAmbientG,1\r\nAmbientB,1\r\n");
    dir_.Write("time.csv", ts::TimeTableCsv({{"0:00", folder_ + "light.csv", "", "", ""}}));
  }
  void TearDown() override {
    if (world_) world_->Shutdown();
    world_.reset();
    SetWorldRenderer(nullptr);
    SetTimeOfDayLighting(nullptr);
    GetRenderSwitches() = {1, 1};
    ResetMeshSystem();
    CloseScriptVM();
    RenderManagerTest::TearDown();
  }

  static ts::FixtureNode Root(const char* name) {
    ts::FixtureNode root;
    root.classId = 0;
    root.name = name;
    root.values = ts::RootValues(0, 1000000);
    return root;
  }
  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    dir_.Write(name, std::string(bytes.begin(), bytes.end()));
  }
  // Looking along +y from 1500 units before the ground's middle, 300 units above it.
  void PlaceCamera(D3DXMATRIX* viewProjection, D3DXVECTOR3* eye, D3DXVECTOR3* dir) {
    *eye = D3DXVECTOR3(0, -1500, 300);
    *dir = D3DXVECTOR3(0, 1, 0);
    const D3DXVECTOR3 at = *eye + *dir, up(0, 0, 1);
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtRH(&view, eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, D3DX_PI / 3, 16.0f / 9.0f, 10.0f, 200000.0f);
    D3DXMatrixMultiply(viewProjection, &view, &projection);
    projection_ = projection;
  }
  // One World frame of a World over the property's meshes, read back from the back buffer.
  std::vector<std::uint32_t> DrawWorld(const std::string& terrain, const std::string& sky, bool anaglyph = false) {
    SetWorldRenderer(&RenderManagerWorldRenderer());
    SetTimeOfDayLighting(&RenderManagerTimeOfDay());
    WorldProperty p;
    p.scriptName = dir_.Write("w.nut", "function Init() { world.SetState(0); }");
    p.terrainRootName = folder_;
    p.terrainName = terrain;
    p.skyName = sky;
    p.timeTableName = folder_ + "time.csv";
    world_ = std::make_unique<World>();
    world_->Init(p);
    world_->Start();
    world_->Update();
    world_->alpha = 0;  // a World starts faded out
    world_->enableAnaglyph = anaglyph;
    // The sky's scattering is seen through the time of day's exposure.
    g_RenderManager.lighting.from.exposure = g_RenderManager.lighting.to.exposure = 2;
    Camera& c = world_->camera;
    D3DXMATRIX viewProjection;
    PlaceCamera(&viewProjection, &c.eyeSnapshot, &c.dirSnapshot);
    c.atSnapshot = c.eyeSnapshot + c.dirSnapshot * 1500.0f;
    c.up = D3DXVECTOR3(0, 0, 1);
    c.projection = projection_;
    c.nearPlane = 10;
    c.farPlane = 200000;
    EXPECT_TRUE(world_->Draw());
    g_Renderer.SetRenderTarget(TextureHandle{});
    std::vector<std::uint32_t> pixels = ReadTarget();
    world_->Shutdown();
    world_.reset();
    return pixels;
  }

  TempDir dir_;
  std::string folder_;
  D3DXMATRIX projection_;
  std::unique_ptr<World> world_;
};

std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
  return pixels[static_cast<std::size_t>(y) * kGameWidth + x];
}

int PassCount(int index) { return g_RenderManager.Pass(index)->count; }

TEST_F(WorldDrawTest, TheActorsAdaptersFillThePassesTheirPushesName) {
  CMeshControllerEx mesh;
  ASSERT_TRUE(mesh.CreateWithMaterials((folder_ + "field.msh").c_str(), folder_.c_str(), nullptr, nullptr, true));
  mesh.LoadTextures(nullptr);
  mesh.Root()->UpdateMatrix(mesh.placement);
  auto* quad = static_cast<CMeshControllerNodeEx*>(mesh.FindNode("quad"));
  ASSERT_NE(quad, nullptr);
  const int t = quad->techniqueIndex;
  ASSERT_GE(t, 0) << "the quad's textures are loaded and its technique chosen";
  D3DXMATRIX viewProjection;
  D3DXVECTOR3 eye, dir;
  PlaceCamera(&viewProjection, &eye, &dir);
  RenderManager& rm = g_RenderManager;
  rm.SetCamera(viewProjection, eye, dir, 10, 200000);

  struct Case {
    const char* what;
    bool shadow;
    void (*push)(CMeshControllerEx&);
    int technique, pass20, pass29;  // the counts it leaves in those records
  };
  const Case cases[] = {
      {"an object's tree", false, [](CMeshControllerEx& m) { RenderManagerObjectRenderer().PushMeshTree(m.Root()); }, 1,
       0, 0},
      {"a held item's second push", false,
       [](CMeshControllerEx& m) { RenderManagerObjectRenderer().PushMeshTreeToPass(m.Root(), 20); }, 0, 1, 0},
      {"a character near with mask 1", false,
       [](CMeshControllerEx& m) { RenderManagerCharacterRenderer().PushSkinnedMesh(1, true, &m); }, 1, 0, 0},
      // 255 is the mask of a character outside the view: as a signed byte it draws nothing.
      {"a character with mask 255", false,
       [](CMeshControllerEx& m) { RenderManagerCharacterRenderer().PushSkinnedMesh(255, true, &m); }, 0, 0, 0},
      {"a near character's shadow", true,
       [](CMeshControllerEx& m) { RenderManagerCharacterRenderer().PushSkinnedMesh(255, true, &m); }, 0, 0, 1},
      {"a far character casts none", true,
       [](CMeshControllerEx& m) { RenderManagerCharacterRenderer().PushSkinnedMesh(255, false, &m); }, 0, 0, 0},
      {"a movie actor without a pelvis", false,
       [](CMeshControllerEx& m) {
         RenderManagerMovieRenderer().PushSkinnedTree(&m);
         RenderManagerMovieRenderer().PushTreeToPass(&m, 29);
       },
       1, 0, 1},
      {"a movie actor in front of the camera", false,
       [](CMeshControllerEx& m) { RenderManagerMovieRenderer().PushSkinnedMeshLod(D3DXVECTOR3(0, 0, 0), &m); }, 1, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GetRenderSwitches() = {static_cast<std::uint8_t>(c.shadow ? 1 : 0), 0};
    rm.ClearPasses();
    c.push(mesh);
    EXPECT_EQ(PassCount(t), c.technique);
    EXPECT_EQ(PassCount(pass::kShadowMap2), c.pass20);
    EXPECT_EQ(PassCount(pass::kSkinNormal), c.pass29);
  }
  rm.ClearPasses();
  mesh.Release();
}

TEST_F(WorldDrawTest, ActObjectBillboardsReachThePassOfTheirBlendKind) {
  D3DXMATRIX viewProjection;
  D3DXVECTOR3 eye, dir;
  PlaceCamera(&viewProjection, &eye, &dir);
  RenderManager& rm = g_RenderManager;
  rm.SetCamera(viewProjection, eye, dir, 10, 200000);
  CSpriteEx sprite;
  D3DXMATRIX ahead;
  D3DXMatrixTranslation(&ahead, 0, 0, 300);
  const struct {
    std::int32_t kind;
    int pass;
  } cases[] = {{0, pass::kBillboardGeneral}, {1, pass::kBillboardAlpha},    {2, pass::kBillboardAdd},
               {3, pass::kBillboardSub},     {4, pass::kBillboardModulate}, {9, pass::kBillboardGeneral}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    rm.ClearPasses();
    RenderManagerObjectRenderer().PushBillboard(ahead, &sprite, c.kind, 0xFFFFFFFF);
    EXPECT_EQ(rm.Pass(c.pass)->itemCount, 1);
  }
  rm.ClearPasses();
}

TEST_F(WorldDrawTest, AWorldFrameShowsItsTerrainBelowAndItsSkyAbove) {
  const std::vector<std::uint32_t> empty = DrawWorld("", "");
  const std::vector<std::uint32_t> drawn = DrawWorld(folder_ + "field.msh", folder_ + "dome.msh");
  ASSERT_EQ(empty.size(), static_cast<std::size_t>(kGameWidth) * kGameHeight);
  ASSERT_EQ(drawn.size(), empty.size());
  // The ground covers the lower part of the picture, the sky the upper part.
  for (const int y : {560, 700}) {
    const std::uint32_t ground = At(drawn, 640, y);
    EXPECT_NE(ground, At(empty, 640, y)) << "ground row " << y << ": " << std::hex << ground;
    EXPECT_GT(Channel(ground, 8), Channel(ground, 0)) << "green above blue: " << std::hex << ground;
  }
  for (const int y : {20, 120}) {
    const std::uint32_t sky = At(drawn, 640, y);
    EXPECT_NE(sky, At(empty, 640, y)) << "sky row " << y << ": " << std::hex << sky;
  }
}

// The frame copies its sky under the scene as a backdrop; the depth states the 2D drawing before the
// frame left (an Act drawing with depth on) must not let that copy hide the terrain and the sky.
TEST_F(WorldDrawTest, AFrameDrawnAfterDrawingWithDepthOnStillShowsItsScene) {
  const std::string field = folder_ + "field.msh", dome = folder_ + "dome.msh";
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    g_Renderer.SetDepthState(false, false);
  }
  const std::vector<std::uint32_t> plain = DrawWorld(field, dome);
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    g_Renderer.SetDepthState(true, true);
  }
  const std::vector<std::uint32_t> after = DrawWorld(field, dome);
  ASSERT_EQ(after.size(), plain.size());
  for (const int y : {20, 120, 560, 700}) {
    const std::uint32_t a = At(after, 640, y), p = At(plain, 640, y);
    for (const int shift : {0, 8, 16})
      EXPECT_NEAR(Channel(a, shift), Channel(p, shift), 8) << "row " << y << ": " << std::hex << a << " vs " << p;
  }
}

// The two eyes composed: the ground's green comes through where the empty World's frame has none.
TEST_F(WorldDrawTest, AnAnaglyphWorldFrameShowsItsTerrain) {
  const std::vector<std::uint32_t> empty = DrawWorld("", "", true);
  const std::vector<std::uint32_t> drawn = DrawWorld(folder_ + "field.msh", folder_ + "dome.msh", true);
  ASSERT_EQ(empty.size(), static_cast<std::size_t>(kGameWidth) * kGameHeight);
  ASSERT_EQ(drawn.size(), empty.size());
  for (const int y : {560, 700}) {
    const std::uint32_t ground = At(drawn, 640, y);
    EXPECT_GT(Channel(ground, 8), Channel(At(empty, 640, y), 8)) << "row " << y << ": " << std::hex << ground;
  }
}

}  // namespace

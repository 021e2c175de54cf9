// The navigation debug view: clipping in clip space, the segments it takes from a generated graph
// and a path, and frames drawn headless by a World over a generated navigation mesh, with and
// without the setting, read back pixel by pixel.
#include "world/navigation/navigation_debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "platform/hooks/d3d9.h"
#include "support/mesh_writer.h"
#include "support/navigation_mesh_writer.h"
#include "support/temp_dir.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"
#include "world/world/world_renderer.h"

namespace {

namespace ts = test_support;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

TEST(NavigationDebugClip, SegmentsAreCutToTheViewVolume) {
  struct Case {
    const char* what;
    D3DXVECTOR4 a, b;
    bool kept;
    D3DXVECTOR4 ka, kb;
  };
  const Case cases[] = {
      {"inside", {0, 0, 1, 2}, {1, 1, 1, 2}, true, {0, 0, 1, 2}, {1, 1, 1, 2}},
      {"behind the eye", {0, 0, -1, -1}, {0, 0, -2, -1}, false, {}, {}},
      // From in front of the near plane to behind it: the part behind is dropped at z 0.
      {"through the near plane", {0, 0, 1, 2}, {0, 0, -1, 0}, true, {0, 0, 1, 2}, {0, 0, 0, 1}},
      {"off the right side", {3, 0, 1, 1}, {4, 0, 1, 1}, false, {}, {}},
      {"into the left side", {0, 0, 1, 1}, {-3, 0, 1, 1}, true, {0, 0, 1, 1}, {-1, 0, 1, 1}},
      {"across the top and bottom", {0, -3, 1, 1}, {0, 3, 1, 1}, true, {0, -1, 1, 1}, {0, 1, 1, 1}},
      {"past a corner", {2, 0.5f, 1, 1}, {0.5f, 2, 1, 1}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D3DXVECTOR4 a = c.a, b = c.b;
    ASSERT_EQ(ClipSegment(a, b), c.kept);
    if (!c.kept) continue;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(a[i], c.ka[i], 1e-5f) << "a " << i;
      EXPECT_NEAR(b[i], c.kb[i], 1e-5f) << "b " << i;
    }
  }
}

// BeginScene under the device lock, a black picture for the frame, EndScene: the World's frame
// without the render manager, so only the debug view puts anything else on the screen.
class BlackFrame : public IWorldRenderer {
 public:
  void ClearPasses() override {}
  void SetCamera(const D3DXMATRIX&, const D3DXVECTOR3&, const D3DXVECTOR3&, float, float) override {}
  void SetFade(float, float, float, float) override {}
  void SetLuminanceRatio(float) override {}
  void ClearLights() override {}
  void AddLight(const LightData&) override {}
  void PushMeshTree(CMeshControllerNodeEx*) override {}
  void PushMeshTreeToPass(CMeshControllerNodeEx*, int) override {}
  bool BeginFrame() override {
    g_GraphicsDevice.DeviceLock().Enter();
    if (SUCCEEDED(g_GraphicsDevice.GetDevice()->BeginScene())) return true;
    g_GraphicsDevice.DeviceLock().Leave();
    return false;
  }
  void MeasureLuminance() override {}
  void RenderFrame(float) override {
    g_GraphicsDevice.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    ++frames;
  }
  void RenderEye(int) override {}
  void ComposeAnaglyph(float) override {}
  void EndFrame() override {
    g_GraphicsDevice.GetDevice()->EndScene();
    g_GraphicsDevice.DeviceLock().Leave();
  }
  int frames = 0;
};

class NavigationDebugTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, kWidth, kHeight));
    ASSERT_TRUE(g_Renderer.Init());
  }
  static void TearDownTestSuite() {
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
  void SetUp() override {
    GetPackageTable().Clear();
    SetConvertedData(false);
    RegisterScriptApi();
    GameSubsystems s;
    s.worlds = &GetWorldFactory();
    SetGameSubsystems(s);
    SetWorldRenderer(&frame_);
    SetTimeOfDayLighting(&lighting_);
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    // A 4 x 4 grid of 100-unit cells at the origin, as the terrain's only navigation mesh.
    ts::NavigationMeshSpec grid = ts::NavigationGrid(4, 4, 100, {0, 0, 0});
    grid.name = "ground";
    ts::FixtureNode root;
    root.classId = 0;
    root.name = "terrain";
    root.values = ts::RootValues(0, 0);
    root.children = {ts::NavigationMeshNode(grid)};
    const auto bytes = ts::MeshFileBytes(17, root);
    const std::string file = dir_.Write("terrain.msh", std::string(bytes.begin(), bytes.end()));
    const std::string folder = dir_.path().string() + "/";
    ASSERT_TRUE(terrain_.CreateWithMaterials(file.c_str(), folder.c_str(), folder.c_str(), nullptr, false));
  }
  void TearDown() override {
    world_.reset();
    unsetenv("ORV_NAV_DEBUG");
    SetWorldRenderer(nullptr);
    SetTimeOfDayLighting(nullptr);
    SetGameSubsystems();
    CloseScriptVM();
    ResetMeshSystem();
  }

  // A playing World over the grid whose camera looks at `at` from `eye`, updated once so that the
  // camera's frustum and snapshots are taken.
  World& MakeWorld(D3DXVECTOR3 eye, D3DXVECTOR3 at) {
    world_ = std::make_unique<World>();
    world_->SetTerrainMesh(&terrain_);
    world_->Init(WorldProperty());
    world_->Start();
    world_->SetState(0);
    Camera& camera = world_->camera;
    camera.mode = 3;  // the scripts' camera: eye and look-at point stay as set
    camera.vEye = eye;
    camera.vAt = at;
    D3DXVECTOR3 dir = at - eye;
    D3DXVec3Normalize(&camera.vDir, &dir);
    world_->Update();  // count 1: an odd frame takes the camera's snapshots
    return *world_;
  }

  // Draws one World frame and reads the back buffer.
  std::vector<std::uint32_t> DrawFrame() {
    // The states the 3D frame leaves for the 2D drawing after it (the black frame sets none).
    g_Renderer.SetAlphaState(false, true);
    g_Renderer.SetDepthState(false, false);
    EXPECT_TRUE(world_->Draw());
    std::vector<std::uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h));
    EXPECT_EQ(w, UINT(kWidth));
    EXPECT_EQ(h, UINT(kHeight));
    return pixels;
  }
  static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
    return pixels[std::size_t(y) * kWidth + std::size_t(x)] | 0xFF000000u;
  }
  // The pixel where a world point lands with the camera's last view-projection.
  D3DXVECTOR2 Screen(const D3DXVECTOR3& p) const {
    D3DXVECTOR3 ndc;
    D3DXVec3TransformCoord(&ndc, &p, &world_->camera.viewProjection);
    return {(ndc.x + 1.0f) * 0.5f * kWidth, (1.0f - ndc.y) * 0.5f * kHeight};
  }
  // Whether a pixel of that colour lies within one pixel of the point.
  static bool Near(const std::vector<std::uint32_t>& pixels, D3DXVECTOR2 p, std::uint32_t color) {
    const int cx = static_cast<int>(p.x), cy = static_cast<int>(p.y);
    for (int y = cy - 1; y <= cy + 1; ++y)
      for (int x = cx - 1; x <= cx + 1; ++x)
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight && At(pixels, x, y) == color) return true;
    return false;
  }
  static int Count(const std::vector<std::uint32_t>& pixels, std::uint32_t color) {
    int n = 0;
    for (std::uint32_t p : pixels) n += (p | 0xFF000000u) == color;
    return n;
  }

  TempDir dir_;
  BlackFrame frame_;
  CTimeOfDayRecord lighting_;
  CMeshControllerEx terrain_;  // outlives every World built over it
  std::unique_ptr<World> world_;
};

TEST_F(NavigationDebugTest, TheGraphTakesEachEdgeOnceAndBannedTrianglesLast) {
  setenv("ORV_NAV_DEBUG", "1", 1);
  World& w = MakeWorld({200, -350, 500}, {200, 150, 0});
  ASSERT_NE(w.navigation.debugView, nullptr);
  // 25 corners: 40 sides of cells and 16 diagonals.
  EXPECT_EQ(w.navigation.debugView->GraphSegments(), 56u);
  EXPECT_EQ(w.navigation.debugView->PathSegments(), 0u);
  SetNavigationBan(D3DXVECTOR3(350, 120, 0), w.navigation, true);
  EXPECT_EQ(w.navigation.debugView->GraphSegments(), 56u) << "a ban recolours, it adds nothing";
  DrawFrame();  // the draw side makes the camera's view-projection
  NavigationDebugLines lines;
  w.navigation.debugView->Project(w.camera.viewProjection, kWidth, kHeight, 0, lines);
  ASSERT_GE(lines.Segments(), 3);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(lines.colors[lines.colors.size() - 2 * std::size_t(i)], kNavigationDebugBanned) << "drawn last";
  EXPECT_EQ(lines.colors[lines.colors.size() - 8], kNavigationDebugEdge);
}

TEST_F(NavigationDebugTest, AFrameShowsTheEdgesBansAndPathWhereTheyProject) {
  setenv("ORV_NAV_DEBUG", "1", 1);
  // The eye stands above the line x = 200 and looks along it: the edge x = 200 is the picture's
  // middle column, and the look-at point, on it, the picture's centre.
  World& w = MakeWorld({200, -350, 500}, {200, 150, 0});
  SetNavigationBan(D3DXVECTOR3(350, 120, 0), w.navigation, true);  // cell (3, 1), lower triangle
  GroundLocation from, to;
  ASSERT_TRUE(FindGroundTriangle(from, w.navigation, D3DXVECTOR3(30, 20, 0)));
  ASSERT_TRUE(FindGroundTriangle(to, w.navigation, D3DXVECTOR3(70, 380, 0)));
  NavigationPath path;
  ASSERT_TRUE(SearchNavigationPath(to, w.navigation, path, from, 10000));
  w.navigation.debugView->SetPath(path, D3DXVECTOR3(30, 20, 0));

  const std::vector<std::uint32_t> pixels = DrawFrame();
  // The middle column is the boundary between pixels 639 and 640: the line lies on one of them.
  EXPECT_TRUE(Near(pixels, {kWidth / 2, kHeight / 2}, kNavigationDebugEdge)) << "the look-at point on the edge x = 200";
  const D3DXVECTOR2 near = Screen({200, 10, 0}), far = Screen({200, 390, 0});
  ASSERT_GT(near.y, far.y);
  int column = 0;
  for (int y = static_cast<int>(far.y) + 2; y < static_cast<int>(near.y) - 2; ++y)
    column +=
        At(pixels, kWidth / 2 - 1, y) == kNavigationDebugEdge || At(pixels, kWidth / 2, y) == kNavigationDebugEdge;
  EXPECT_GT(column, (near.y - far.y) * 0.8f) << "the edge x = 200 runs down the middle column";
  EXPECT_TRUE(Near(pixels, Screen({350, 100, 0}), kNavigationDebugBanned)) << "the banned triangle's lower side";
  EXPECT_TRUE(Near(pixels, Screen({350, 150, 0}), kNavigationDebugBanned)) << "its diagonal";
  EXPECT_TRUE(Near(pixels, Screen({350, 250, 0}), kNavigationDebugEdge)) << "the cell above it";
  EXPECT_TRUE(Near(pixels, Screen({0, 350, 0}), kNavigationDebugCorridor)) << "the corridor's outer side";
  EXPECT_TRUE(Near(pixels, Screen({70, 380, 0}), kNavigationDebugRoute)) << "the route's end";
  EXPECT_EQ(g_Renderer.alphaTestEnable, 1) << "the states after the frame are put back for the 2D drawing";
  // Nothing but the four colours and black.
  const int drawn = Count(pixels, kNavigationDebugEdge) + Count(pixels, kNavigationDebugBanned) +
                    Count(pixels, kNavigationDebugCorridor) + Count(pixels, kNavigationDebugRoute);
  EXPECT_EQ(drawn + Count(pixels, 0xFF000000), kWidth * kHeight);
}

TEST_F(NavigationDebugTest, LinesBehindTheEyeAreCutAtTheNearPlane) {
  setenv("ORV_NAV_DEBUG", "1", 1);
  // The eye stands low over cell (1, 1) looking along +y: part of the graph lies behind it, and the
  // cell's diagonal runs from behind the near plane (20 units ahead) to in front of it. Nothing from
  // behind may fold over into the picture's top half, and the diagonal's front part is drawn.
  World& w = MakeWorld({150, 120, 10}, {150, 400, 10});
  const std::vector<std::uint32_t> pixels = DrawFrame();
  int top = 0, bottom = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (At(pixels, x, y) != 0xFF000000u) (y < kHeight / 2 ? top : bottom) += 1;
  EXPECT_GT(bottom, 0) << "the graph below the eye's height";
  EXPECT_EQ(top, 0) << "the ground lies below the horizon";
  EXPECT_TRUE(Near(pixels, Screen({180, 180, 0}), kNavigationDebugEdge)) << "the diagonal in front of the near plane";
  EXPECT_NE(w.navigation.debugView, nullptr);
}

TEST_F(NavigationDebugTest, WithoutTheSettingThereIsNoViewAndNoLines) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
    SCOPED_TRACE(value ? value : "unset");
    if (value)
      setenv("ORV_NAV_DEBUG", value, 1);
    else
      unsetenv("ORV_NAV_DEBUG");
    World& w = MakeWorld({200, -350, 500}, {200, 150, 0});
    EXPECT_EQ(w.navigation.debugView, nullptr);
    const std::vector<std::uint32_t> pixels = DrawFrame();
    EXPECT_EQ(Count(pixels, 0xFF000000), kWidth * kHeight);
  }
  EXPECT_EQ(frame_.frames, 3);
}

}  // namespace

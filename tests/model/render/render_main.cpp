// One headless device for the whole program, of the game's size, so that the render manager's
// full-size targets pair with the back buffer's depth-stencil as they do in the game.
#include <gtest/gtest.h>

#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "platform/hooks/d3d9.h"
#include "tests/model/render/render_fixture.h"

namespace {

class GameSizeDevice : public ::testing::Environment {
 public:
  void SetUp() override {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, kGameWidth, kGameHeight));
    ASSERT_TRUE(g_Renderer.Init());
  }
  void TearDown() override {
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GameSizeDevice);
  return RUN_ALL_TESTS();
}

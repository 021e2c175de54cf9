// The game scene asks the program's graphics seam whether the Direct3D device is usable: the answer
// follows the device's last cooperative-level result, which the message loop stores.
#include "app/game_wiring.h"

#include <gtest/gtest.h>

#include "device/graphics/graphics_device.h"
#include "platform/hooks/d3d9.h"

namespace {

TEST(ProgramSubsystems, DeviceUsableFollowsTheLastCooperativeLevel) {
  OrvD3D9ResetHooks();
  ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, 32, 16));
  IGraphicsSystem& services = *ProgramSubsystems().graphics;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  EXPECT_TRUE(services.DeviceUsable());
  OrvD3D9SetDeviceLost(device, true);
  g_GraphicsDevice.TestCooperativeLevel();
  EXPECT_FALSE(services.DeviceUsable()) << "lost";
  OrvD3D9SetDeviceLost(device, false);
  g_GraphicsDevice.TestCooperativeLevel();
  EXPECT_FALSE(services.DeviceUsable()) << "waiting for its reset";
  ASSERT_TRUE(g_GraphicsDevice.Reset());
  g_GraphicsDevice.TestCooperativeLevel();
  EXPECT_TRUE(services.DeviceUsable()) << "reset";
  g_GraphicsDevice.Release();
}

}  // namespace

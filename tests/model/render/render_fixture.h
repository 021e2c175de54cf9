// Shared pieces of the render tests: the game-size device of render_main.cpp, a render manager
// started and ended around each test, and reading back what a target holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "model/render/render_manager.h"
#include "platform/hooks/d3d9.h"

constexpr int kGameWidth = 1280;
constexpr int kGameHeight = 720;

class RenderManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g_RenderManager.Initialize()); }
  void TearDown() override { g_RenderManager.Finalize(); }
};

// What render target 0 holds, as 0xAARRGGBB rows from the top.
inline std::vector<std::uint32_t> ReadTarget(UINT* width = nullptr) {
  std::vector<std::uint32_t> pixels;
  UINT w = 0, h = 0;
  EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h));
  if (width) *width = w;
  return pixels;
}

inline int Channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

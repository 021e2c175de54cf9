// One device for a whole test program: the engine's globals (device, renderer, texture manager)
// are process-wide, as in the game. Helpers read back pixels and record state calls.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "platform/hooks/d3d9.h"

constexpr int kScreenWidth = 64;
constexpr int kScreenHeight = 48;

class GraphicsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, kScreenWidth, kScreenHeight));
    ASSERT_TRUE(g_Renderer.Init());
  }
  void TearDown() override {
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

inline std::vector<std::uint32_t> ReadScreen() {
  std::vector<std::uint32_t> pixels;
  UINT w = 0, h = 0;
  EXPECT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h));
  return pixels;
}

inline std::uint32_t Pixel(const std::vector<std::uint32_t>& pixels, int x, int y, int width = kScreenWidth) {
  return pixels[static_cast<size_t>(y) * width + x];
}

inline void ClearScreen(D3DCOLOR color = 0xFF000000) {
  g_GraphicsDevice.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0);
}

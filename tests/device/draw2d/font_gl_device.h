// The headless device of the gl tests, made once for the whole test program along the program's
// start-up path: the device, the renderer, then the debug font (which builds the character sheet
// through the texture manager); the render manager's part of it, texture threads and pass switches,
// is done here.
#pragma once

#include <gtest/gtest.h>

#include "device/draw2d/debug_text.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"

namespace fonttest {

class HeadlessDevice : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, 320, 160));
    ASSERT_TRUE(g_Renderer.Init());
    InitDebugFont();
    // What the render manager's start does for the 2D drawing, which these tests run without.
    g_TextureManager.StartThreads();
    GetRenderSwitches() = {1, 1};
  }
  void TearDown() override {
    ReleaseDebugFontTexture();
    g_TextureManager.StopThreads();
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

// Reads a texture's level 0 (A8R8G8B8) into width x height pixels.
inline std::vector<std::uint32_t> ReadTexture(TextureHandle handle, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(handle);
  D3DLOCKED_RECT locked{};
  if (!texture || FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
    ADD_FAILURE() << "texture " << handle << " cannot be read";
    return pixels;
  }
  for (int y = 0; y < height; ++y)
    std::memcpy(&pixels[static_cast<std::size_t>(y) * width], static_cast<char*>(locked.pBits) + y * locked.Pitch,
                static_cast<std::size_t>(width) * 4);
  texture->UnlockRect(0);
  return pixels;
}

}  // namespace fonttest

// The program's game services take down at the game scene's end what they started at its start.
#include "app/game_services.h"

#include <gtest/gtest.h>

#include "device/graphics/texture_manager.h"
#include "framework/io/file_reader.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

namespace {

TEST(ProgramGameServices, RenderManagerEndStopsTheTextureThreads) {
  SetConvertedData(false);
  TempDir dir;
  const std::string image = dir.Write("t.bmp", "not an image");
  IGameServices& services = GetProgramGameServices();
  services.InitDebugFont();  // starts the texture threads
  // The game scene's end, in its order.
  services.FinalizeRenderManager();
  services.ReleaseDebugFontTexture();
  // No loader runs any more: a request stays queued.
  const std::uint32_t handle = g_TextureManager.RequestLoad(image.c_str());
  ASSERT_NE(0u, handle);
  Sleep(100);
  EXPECT_EQ(1u, g_TextureManager.GetRequestCount());
}

}  // namespace

// The program's wiring: its seams take down at the game scene's end what they started at its start,
// and its voice table is attached by the start, not before.
#include "app/game_wiring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/graphics/texture_manager.h"
#include "device/sound/voice_manager.h"
#include "framework/io/file_reader.h"
#include "platform/win32.h"
#include "support/temp_dir.h"
#include "tools/soundgen/sound_writers.h"

namespace {

TEST(ProgramSubsystems, RenderManagerEndStopsTheTextureThreads) {
  SetConvertedData(false);
  TempDir dir;
  const std::string image = dir.Write("t.bmp", "not an image");
  const GameSubsystems& subsystems = ProgramSubsystems();
  SetGameSubsystems(subsystems);
  subsystems.debugFont->Init();  // starts the render manager and with it the texture threads
  // The game scene's end, in its order.
  subsystems.renderManager->Finalize();
  subsystems.debugFont->ReleaseTexture();
  SetGameSubsystems();
  // No loader runs any more: a request stays queued.
  const TextureHandle handle = g_TextureManager.RequestLoad(image.c_str());
  ASSERT_NE(0u, handle);
  Sleep(100);
  EXPECT_EQ(1u, g_TextureManager.GetRequestCount());
}

TEST(ProgramSubsystems, VoicesLoadOnceTheStartAttachedTheVoiceNameTable) {
  SetConvertedData(false);
  TempDir dir;
  const std::string voice =
      dir.Write("hi.wav", soundgen::RiffWave({1, 1, 44100, 16}, soundgen::Bytes(std::vector<std::int16_t>(441, 3000))));
  EXPECT_EQ(0u, CVoiceManager::LoadVoice(voice.c_str())) << "no name table before the start";
  ProgramSubsystems().voiceTable->Attach();
  const std::uint32_t handle = CVoiceManager::LoadVoice(voice.c_str());
  EXPECT_NE(0u, handle);
  EXPECT_EQ(handle, CVoiceManager::LoadVoice(voice.c_str())) << "shared by name";
  CVoiceManager::ReleaseVoice(handle);
  CVoiceManager::ReleaseVoice(handle);
}

}  // namespace

/*
 * Defines the shared settings record and font face string, and resets a record to its defaults.
 */
#include "framework/app/game_settings.h"

#include <cstring>

GameSettings g_GameSettings{};
std::string DefaultFontFace;

void SetDefaultGameSettings(GameSettings& settings) {
  std::memset(&settings, 0, sizeof(settings));
  settings.volume1 = 100;
  settings.volume2 = 100;
  settings.volume3 = 100;
  settings.reverseCameraH = 0;
  settings.reverseCameraV = 0;
  settings.mouseSpeed = 50;
  settings.startFullscreen = 0;
  // Copies at most 31 bytes, so the terminator left by memset survives.
  std::strncpy(settings.fontFace, "ＭＳ ゴシック", sizeof(settings.fontFace) - 1);
}

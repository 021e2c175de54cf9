// The game's settings record, filled with its compiled-in defaults when the game starts and
// changed by three script globals on the game thread. Read by the camera (game thread), the
// sound start-up and, for the font face, the text layouts; no lock guards it.
#pragma once

#include <cstdint>
#include <string>

struct GameSettings {
  std::int32_t volume1;  // percent; the master volume of the sound start-up
  std::int32_t volume2;
  std::int32_t volume3;
  std::int32_t reverseCameraH;  // 0 or 1
  std::int32_t reverseCameraV;  // 0 or 1
  std::int32_t mouseSpeed;
  std::int32_t startFullscreen;  // 0 or 1
  char fontFace[32];             // zero-terminated, system code page
};

extern GameSettings g_GameSettings;
// A copy of the settings' font face; the text layouts take it as their face.
extern std::string DefaultFontFace;

// Clears the record and sets the defaults: volumes 100, mouse speed 50, no reversal, windowed,
// the gothic system face.
void SetDefaultGameSettings(GameSettings& settings);

// The sound system and the voice tables as the game scene's start and end drive them. One
// process-wide instance of each; main thread only.
#pragma once

#include "framework/app/game_subsystems.h"

// Init: the master volume from the game settings, then InitSound; Term: TermSound.
ISoundSystem& GetSoundSystem();
// Attach: AttachVoiceNameTable.
IVoiceTable& GetVoiceTable();

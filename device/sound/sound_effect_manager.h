// Sound effects: the loaded effect waves by handle, 32 plain and 32 positional channels used in
// turn, the effect volume factors, the effect table read from "data/se/se.csv", and the script's
// PlaySE and PlaySE3D. Everything here runs on the game thread (and at start-up and shutdown);
// only the wave handle table has a lock, its own.
#pragma once

#include <cstdint>
#include <map>

#include "device/sound/ds_buffer.h"
#include "device/sound/sound_world.h"
#include "device/sound/wave_buffer.h"
#include "framework/core/handle_manager.h"
#include "framework/core/handles.h"

inline constexpr int kSoundChannels = 32;
inline constexpr std::uint32_t kChannelBytes = 0x40000;

struct SoundEffectManager {
  CHandleManager<CWaveBuffer*> waves;  // each item owns its wave
  CDSBuffer channels2D[kSoundChannels];
  CDS3DBuffer channels3D[kSoundChannels];
  int next2D = 0, next3D = 0;
  float volumeSE = 1.0f, volumeSE2D = 1.0f, volumeSE3D = 1.0f;
};
extern SoundEffectManager g_SoundEffects;

struct SeEntry {
  SoundHandle wave;       // 0 when the file did not load
  float maxDistance = 0;  // world units; also the audible range of PlaySE3D
  float minDistance = 0;
  float volume = 0;
};
using SeTable = std::map<int, SeEntry>;
extern SeTable g_SeTable;

// (Re)creates the 64 channels silent, rewinds the turn and sets the three factors to 1; always true.
bool CreateSoundChannels();
void ReleaseSoundChannels();
// A new handle for the loaded wave, in the channels' format (converted on load); 0 on failure.
SoundHandle LoadWave(const char* name);
bool UnloadWave(SoundHandle handle);
void SetSeVolume(float v);
void SetSe2DVolume();
void SetSe3DVolume();
void PlaySound2D(SoundHandle wave, float volume);
void PlaySound3D(SoundHandle wave, const SoundVector* position, float minDistance, float maxDistance, float volume);

// Reads the effect table (one row per effect: id, file under "data/se/", minimum and maximum
// distance in metres, volume in percent); the first row of an id wins. False when it cannot open.
bool ReadSeTable(const char* name);
// Unloads every entry's wave and empties the table.
void ClearSeTable();

// Script functions.
void PlaySE(int id);
void PlaySE3D(int id, float x, float y, float z);

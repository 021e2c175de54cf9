// SoundSettings: the global volume factors (master from the game settings, the script's music
// volume, and the factors of "data/system/volume.csv"), the script's current music and ambient
// tracks, InitSound/TermSound, and the script functions for music and volumes. All of it runs on
// the game thread (start-up and shutdown on the thread that runs the game scene's start and end).
#pragma once

#include <cstdint>

#include "framework/core/handles.h"

struct SoundSettings {
  float master = 1.0f;  // game settings master percentage x 0.01
  float bgmVolume = 1.0f;
  float bgm = 1.0f, se = 1.0f, se2D = 1.0f, se3D = 1.0f;
  float voice = 1.0f, voice2D = 1.0f, voice3D = 1.0f, movie = 1.0f;
  float env = 0.0f;  // stays 0 unless the volume file sets it: ambient tracks are silent without it
  MusicHandle bgmTrack;
  MusicHandle envTrack;
};
extern SoundSettings g_SoundSettings;

// The sound start-up the game scene runs after the device exists, and its end.
void InitSound();
void TermSound();
// Reads "data/system/volume.csv"-style rows into the nine factors; false when it cannot open.
bool ReadVolumeSettings(const char* name);

// Script functions.
float GetVolumeBgm();
void SetVolumeBgm(float v);
float GetVolumeSE();
void SetVolumeSE(float v);
void PlayBgm(const char* file);
void PlayBgmOnce(const char* file);
void FadeBgm(int ms, int unused);
void StopBgm();
void PlayEnvSound(const char* file);
void FadeEnvSound(int ms, int unused);
void StopEnvSound();

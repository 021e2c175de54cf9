// Voices: spoken lines loaded once and shared by lower-cased name in one handle table, and the
// player CVoiceManager that keeps one current line and lets an equal or higher priority interrupt
// it. The tables are guarded by the handle table's lock (game and event-voice threads); a player is
// used by one thread (a character's by the game thread, EventVoicePlayer by the event-voice thread,
// except StopShared and position updates, which only make thread-safe buffer calls).
#pragma once

#include <cstdint>

#include "device/sound/ds_buffer.h"
#include "framework/core/handle_manager.h"
#include "framework/core/resource_name_table.h"

inline constexpr std::uint32_t kVoiceBufferBytes = 0x200000;

class CVoiceManager {
 public:
  struct VoiceInfo {
    std::int8_t kind = 0;      // 0 no sound (unsupported extension), 1 wave, 2 Ogg
    std::uint32_t length = 0;  // PCM bytes of the voice
    void* data = nullptr;      // kind 1: owned CWaveBuffer; kind 2: owned COggStream
  };

  CVoiceManager() = default;
  CVoiceManager(const CVoiceManager&) = delete;
  CVoiceManager& operator=(const CVoiceManager&) = delete;

  bool Create();
  // The stereo buffer, made once, for the one player that speaks stereo lines in 2D.
  void CreateStereoBuffer();
  // Releases the three buffers (3D interface first).
  void ReleaseBuffers();

  static std::uint32_t LoadVoice(const char* name);
  // Drops one reference; false for 0, a stale handle, or a handle released past zero.
  static bool ReleaseVoice(std::uint32_t handle);
  static std::uint32_t AcquireVoiceName(const char* name, bool* isNew);
  static std::int32_t ReleaseVoiceName(std::uint32_t handle);
  static void ClearVoiceNames();
  // Points the name table at the voice handle table (the game's start, before any voice loads;
  // calling it again changes nothing).
  static void AttachVoiceNameTable();
  static CHandleManager<VoiceInfo>& Voices();

  void SetMasterVolume(float v);
  void SetVolume2D(float v);
  void SetVolume3D(float v);
  void Play2D(std::uint32_t voice, int priority);
  void Play(std::uint32_t voice, bool in3D, int priority);
  void StopShared();

  CDSBuffer mono;
  CDSBuffer stereo;
  CDS3DBuffer positional;
  std::uint32_t current = 0;
  bool currentIn3D = false;
  int currentPriority = 0;
  int priorityBase = 0;
  float masterVolume = 1.0f;
  float volume2D = 1.0f;
  float volume3D = 1.0f;
  bool stereoEnabled = false;

 private:
  // True when the current voice still sounds and outranks the new priority.
  bool Refuses(int priority);
};

// The player of the event voices.
extern CVoiceManager EventVoicePlayer;

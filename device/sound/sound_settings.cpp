/*
 * Starts and ends the sound subsystems in order, holds the volume factors and carries out the
 * script's music and volume calls. Music calls work on handles: a track is created, its play
 * request is queued, and the handle is kept in g_SoundSettings so that later calls can stop, fade
 * or adjust it. Direct access to a track takes the BGM lock, and the track may be gone by then, so
 * each lookup is checked.
 */
#include "device/sound/sound_settings.h"

#include "device/sound/bgm_buffer.h"
#include "device/sound/csv_key_table.h"
#include "device/sound/event_voice.h"
#include "device/sound/sound_device.h"
#include "device/sound/sound_effect_manager.h"
#include "device/sound/sound_world.h"
#include "device/sound/voice_manager.h"
#include "framework/io/csv_reader.h"
#include "platform/win32.h"

SoundSettings g_SoundSettings;

bool ReadVolumeSettings(const char* name) {
  CsvReader csv;
  if (!csv.Open(name)) return false;
  SoundSettings& s = g_SoundSettings;
  // The table ties each key to the address of its factor; a key that the file lacks leaves its
  // factor as it was.
  CsvKeyTable table;
  CsvKeyTable::BindFloat("BGM", table, &s.bgm);
  CsvKeyTable::BindFloat("SE", table, &s.se);
  CsvKeyTable::BindFloat("SE_2D", table, &s.se2D);
  CsvKeyTable::BindFloat("SE_3D", table, &s.se3D);
  CsvKeyTable::BindFloat("VOICE", table, &s.voice);
  CsvKeyTable::BindFloat("VOICE_2D", table, &s.voice2D);
  CsvKeyTable::BindFloat("VOICE_3D", table, &s.voice3D);
  CsvKeyTable::BindFloat("MOVIE", table, &s.movie);
  CsvKeyTable::BindFloat("ENV", table, &s.env);
  CsvKeyTable::ReadRows(table, csv);
  return true;
}

// The factors go to 1 before the volume file is read, so missing keys mean full volume. The
// volumes are applied last because creating the channels and the voice player resets their own
// factors to 1. With a master of 80 percent and an SE factor of 0.5, the effects get 0.4.
void InitSound() {
  SoundSettings& s = g_SoundSettings;
  s.master = static_cast<float>(GetSoundMasterPercent()) * 0.01f;
  s.bgmVolume = s.bgm = s.se = s.se2D = s.se3D = s.voice = s.voice2D = s.voice3D = s.movie = 1.0f;
  CreateSoundChannels();
  StartBgmThreads();
  EventVoicePlayer.Create();
  EventVoicePlayer.CreateStereoBuffer();
  // One world unit is 0.01 metre, so the voice distances below are 2 and 40 metres.
  if (g_SoundDevice.listener) g_SoundDevice.listener->SetDistanceFactor(0.01f, DS3D_DEFERRED);
  if (EventVoicePlayer.positional.buffer3D) {
    EventVoicePlayer.positional.buffer3D->SetMinDistance(200.0f, DS3D_DEFERRED);
    EventVoicePlayer.positional.buffer3D->SetMaxDistance(4000.0f, DS3D_DEFERRED);
  }
  StartEventVoiceThread();
  ReadSeTable("data/se/se.csv");
  ReadVolumeSettings("data/system/volume.csv");
  SetBgmMasterVolume(s.bgm * s.master);
  SetSeVolume(s.se * s.master);
  SetSe2DVolume();
  SetSe3DVolume();
  EventVoicePlayer.SetMasterVolume(s.voice * s.master);
}

void TermSound() {
  SoundSettings& s = g_SoundSettings;
  // The voice thread ends before the voice buffers are released, and the music threads end last,
  // after both tracks were asked to stop.
  StopEventVoiceThread();
  ClearSeTable();
  EventVoicePlayer.ReleaseBuffers();
  ReleaseSoundChannels();
  if (s.bgmTrack) RequestStopBgm(s.bgmTrack);
  if (s.envTrack) RequestStopBgm(s.envTrack);
  s.bgmTrack = s.envTrack = MusicHandle{};
  StopBgmThreads();
}

float GetVolumeBgm() { return g_SoundSettings.bgmVolume; }

void SetVolumeBgm(float v) {
  SoundSettings& s = g_SoundSettings;
  s.bgmVolume = v;
  if (!s.bgmTrack) return;
  QV::ScopedLock guard(BgmLock());
  if (BgmBuffer* track = GetBgmTrack(s.bgmTrack)) {
    track->volume = v;
    track->ApplyVolume();
  }
}

float GetVolumeSE() { return g_SoundSettings.se; }

// The script reads back exactly what it set; clamping applies only to the product with the master:
// 1.5 at a master of 0.5 plays at 0.75.
void SetVolumeSE(float v) {
  g_SoundSettings.se = v;
  SetSeVolume(v * g_SoundSettings.master);
}

namespace {

// Stops the sound at once under the BGM lock, then requests the track's release with the lock
// dropped, and clears the caller's handle.
void StopTrack(MusicHandle& track) {
  if (!track) return;
  {
    QV::ScopedLock guard(BgmLock());
    if (BgmBuffer* t = GetBgmTrack(track)) t->Stop();
  }
  RequestStopBgm(track);
  track = MusicHandle{};
}

void StartMusic(const char* file, bool loop, float volume) {
  SoundSettings& s = g_SoundSettings;
  StopTrack(s.bgmTrack);
  const MusicHandle handle = CreateBgmTrack();
  RequestPlayBgm(file, handle, loop, volume);
  ResumeBgm(handle);
  s.bgmTrack = handle;
}

void FadeTrack(MusicHandle& track, int ms) {
  if (!track) return;
  if (ms <= 0) {
    // A fade of no length ends at once: the track is stopped and freed rather than left looping
    // silently with nothing to finish it.
    StopTrack(track);
    return;
  }
  {
    QV::ScopedLock guard(BgmLock());
    if (BgmBuffer* t = GetBgmTrack(track)) t->Fade(ms, 0.0f, true);
  }
  // The handle is dropped while the fade still runs, so new music can start over it and later stop
  // or volume calls no longer reach it.
  track = MusicHandle{};
}

}  // namespace

void PlayBgm(const char* file) { StartMusic(file, true, g_SoundSettings.bgmVolume); }

void PlayBgmOnce(const char* file) {
  // This one file plays at a fixed 0.7, whatever the case of its name; the script's music volume
  // stays unchanged.
  const bool opening = file && _stricmp(file, "data/bgm/op9s.ogg") == 0;
  StartMusic(file, false, opening ? 0.7f : g_SoundSettings.bgmVolume);
}

void FadeBgm(int ms, int) { FadeTrack(g_SoundSettings.bgmTrack, ms); }
void StopBgm() { StopTrack(g_SoundSettings.bgmTrack); }

void PlayEnvSound(const char* file) {
  SoundSettings& s = g_SoundSettings;
  if (s.envTrack) RequestStopBgm(s.envTrack);
  const MusicHandle handle = CreateBgmTrack();
  RequestPlayBgm(file, handle, true, s.env);
  ResumeBgm(handle);
  s.envTrack = handle;
}

void FadeEnvSound(int ms, int) { FadeTrack(g_SoundSettings.envTrack, ms); }
void StopEnvSound() { StopTrack(g_SoundSettings.envTrack); }

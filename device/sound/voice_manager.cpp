/*
 * Loads voices by name with a use count and plays them through three shared buffers: mono, stereo
 * and positional. LoadVoice and ReleaseVoice keep the name table and the handle table in step
 * under the handle table's lock. Play asks Refuses whether the current voice outranks the new one,
 * then fills a buffer under that same lock and records the voice as current. The buffers have to
 * be created by Create before anything plays.
 */
#include "device/sound/voice_manager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "device/sound/ogg_stream.h"
#include "device/sound/sound_device.h"
#include "device/sound/wave_buffer.h"

CVoiceManager EventVoicePlayer;

namespace {

// The name table is pointed at the handle table by the game's start (AttachVoiceNameTable); until
// then no voice can be acquired, so LoadVoice gives 0.
struct VoiceTables {
  CHandleManager<CVoiceManager::VoiceInfo> voices;
  ResourceNameTable names;
  // The names refer to the handle table, so they are cleared while it still exists; members are
  // destroyed in reverse order, voices last.
  ~VoiceTables() { names.Clear(); }
};

VoiceTables& Tables() {
  static VoiceTables tables;
  return tables;
}

// Compares the last four characters with two spellings, so ".Ogg" matches neither ".ogg" nor
// ".OGG". The length check keeps the pointer from going before the start of a short name.
bool EndsWith(const char* name, const char* a, const char* b) {
  const std::size_t n = std::strlen(name);
  if (n < 4) return false;
  return std::strcmp(name + n - 4, a) == 0 || std::strcmp(name + n - 4, b) == 0;
}

// The data pointer is untyped and kind alone picks the destructor, so the two must always be set
// together.
void FreeVoiceData(CVoiceManager::VoiceInfo& info) {
  if (info.kind == 1) delete static_cast<CWaveBuffer*>(info.data);
  if (info.kind == 2) delete static_cast<COggStream*>(info.data);
  info = {};
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

CHandleManager<CVoiceManager::VoiceInfo>& CVoiceManager::Voices() { return Tables().voices; }

// The name table returns an item only for a name it has just added; for a known name the handle
// still comes back, with isNew false.
std::uint32_t CVoiceManager::AcquireVoiceName(const char* name, bool* isNew) {
  std::uint32_t handle = 0;
  void* item = Tables().names.Acquire(name, &handle);
  if (isNew) *isNew = item != nullptr;
  return handle;
}

std::int32_t CVoiceManager::ReleaseVoiceName(std::uint32_t handle) { return Tables().names.Release(handle); }

void CVoiceManager::ClearVoiceNames() { Tables().names.Clear(); }

void CVoiceManager::AttachVoiceNameTable() {
  VoiceTables& tables = Tables();
  tables.names.SetHandleTable(&tables.voices);
}

// Loading a name again returns the same handle and raises its use count, so each successful load
// needs its own ReleaseVoice.
std::uint32_t CVoiceManager::LoadVoice(const char* name) {
  if (!name) return 0;
  auto& voices = Voices();
  // The whole load runs under the table's lock, so that a second thread asking for the same name
  // never sees a half-loaded voice.
  QV::ScopedLock guard(voices.GetLock());
  bool isNew = false;
  const std::uint32_t handle = AcquireVoiceName(name, &isNew);
  if (!isNew) return handle;
  VoiceInfo* info = voices.Get(handle);
  if (!info) return 0;
  *info = {};
  bool ok = true;
  if (EndsWith(name, ".ogg", ".OGG")) {
    auto* stream = new COggStream;
    // Kind and data are recorded before the file is opened, so that the failure path below can
    // free the stream through FreeVoiceData.
    info->kind = 2;
    info->data = stream;
    ok = stream->OpenMemory(name, false);
    if (ok) info->length = stream->TotalBytes();
  } else if (EndsWith(name, ".wav", ".WAV")) {
    auto* wave = new CWaveBuffer;
    info->kind = 1;
    info->data = wave;
    ok = LoadWaveFile(*wave, name);
    if (ok) info->length = wave->size;
  }
  if (!ok) {
    FreeVoiceData(*info);
    ReleaseVoiceName(handle);
    voices.Release(handle);
    return 0;
  }
  return handle;
}

bool CVoiceManager::ReleaseVoice(std::uint32_t handle) {
  if (handle == 0) return false;
  auto& voices = Voices();
  QV::ScopedLock guard(voices.GetLock());
  const std::int32_t left = ReleaseVoiceName(handle);
  if (left > 0) return true;
  if (left < 0) return false;  // released more often than loaded: reported, nothing freed
  VoiceInfo* info = voices.Get(handle);
  if (!info) return false;
  FreeVoiceData(*info);
  voices.Release(handle);
  return true;
}

bool CVoiceManager::Create() {
  const WAVEFORMATEX monoFormat = Pcm44k16(1);
  mono.CreateAndFill(kVoiceBufferBytes, &monoFormat, nullptr);
  // DirectSound plays only mono buffers in 3D, hence the same mono format here.
  positional.CreateAndFill(kVoiceBufferBytes, &monoFormat, nullptr);
  masterVolume = volume2D = volume3D = 1.0f;
  // This clears the flag that CreateStereoBuffer sets, so CreateStereoBuffer has to be called
  // after Create.
  stereoEnabled = false;
  current = 0;
  currentPriority = 0;
  priorityBase = 0;
  return true;
}

void CVoiceManager::CreateStereoBuffer() {
  if (stereoEnabled) return;
  const WAVEFORMATEX stereoFormat = Pcm44k16(2);
  stereo.CreateAndFill(kVoiceBufferBytes, &stereoFormat, nullptr);
  stereoEnabled = true;
}

void CVoiceManager::ReleaseBuffers() {
  mono.ReleaseBuffer();
  positional.ReleaseBuffer();
  stereo.ReleaseBuffer();
  stereoEnabled = false;
}

void CVoiceManager::SetMasterVolume(float v) {
  masterVolume = Clamp01(v);
  const int a = VolumeToAttenuation(masterVolume * volume2D);
  mono.SetVolume(a);
  stereo.SetVolume(a);
  positional.SetVolume(a);
}

void CVoiceManager::SetVolume2D(float v) {
  volume2D = Clamp01(v);
  const int a = VolumeToAttenuation(masterVolume * volume2D);
  mono.SetVolume(a);
  stereo.SetVolume(a);
}

void CVoiceManager::SetVolume3D(float v) {
  volume3D = Clamp01(v);
  positional.SetVolume(VolumeToAttenuation(masterVolume * volume3D));
}

// Tells whether the current voice keeps its place. With a base of 0 and a current priority of 5, a
// request of 5 goes through and one of 4 is refused while the voice sounds; with a base of 2, a
// request of 6 counts as 4.
bool CVoiceManager::Refuses(int priority) {
  if (priority - priorityBase >= currentPriority || current == 0) return false;
  std::uint64_t length = 0;
  WAVEFORMATEX source{};
  {
    auto& voices = Voices();
    QV::ScopedLock guard(voices.GetLock());
    const VoiceInfo* info = voices.Get(current);
    if (!info) return false;  // a voice that is gone counts as finished
    // Length and format are copied under the lock, because another thread may free the voice once
    // it is dropped.
    length = info->length;
    if (info->kind == 1) source = static_cast<CWaveBuffer*>(info->data)->format;
    if (info->kind == 2) source = static_cast<COggStream*>(info->data)->Format();
  }
  const bool isStereo = source.nChannels == 2;
  CDSBuffer& playing = currentIn3D ? positional : (isStereo && stereoEnabled ? stereo : mono);
  // The length in the bytes of the buffer that holds the voice, which may have been converted.
  if (source.nBlockAlign && source.nSamplesPerSec && !SameFormat(source, playing.format))
    length = length / source.nBlockAlign * playing.format.nSamplesPerSec / source.nSamplesPerSec *
             playing.format.nBlockAlign;
  // A one-shot that has stopped has played its data, whatever its cursor reads; and the buffer
  // holds at most its own size of a longer voice.
  if (!playing.IsPlaying()) return false;
  const std::uint64_t held = playing.size ? std::min<std::uint64_t>(length, playing.size) : length;
  // The buffer plays on to its own end after a short voice, so the cursor passing the voice's
  // length marks the voice as finished.
  return playing.GetPlayCursor() < held;
}

void CVoiceManager::Play2D(std::uint32_t voice, int priority) {
  if (voice == 0 || Refuses(priority)) return;
  positional.Stop();
  {
    auto& voices = Voices();
    // The lock covers the whole fill, because ReleaseVoice deletes the voice's data under the same
    // lock.
    QV::ScopedLock guard(voices.GetLock());
    VoiceInfo* info = voices.Get(voice);
    if (!info) return;
    if (info->kind == 1) {
      const auto& wave = *static_cast<CWaveBuffer*>(info->data);
      if (wave.format.nChannels == 2) {
        // A stereo voice is played only when CreateStereoBuffer has run.
        if (stereoEnabled) {
          stereo.FillWave(wave);
          stereo.Play(0);
        }
      } else {
        mono.FillWave(wave);
        mono.Play(0);
      }
    } else if (info->kind == 2) {
      auto& stream = *static_cast<COggStream*>(info->data);
      if (stream.Format().nChannels == 2) {
        if (stereoEnabled) {
          stereo.FillOgg(stream);
          stereo.Play(0);
        }
      } else {
        mono.FillOgg(stream);
        mono.Play(0);
      }
    }
  }
  // An unknown handle returned above, so current names only voices that were found.
  current = voice;
  currentPriority = priority;
  currentIn3D = false;
}

void CVoiceManager::Play(std::uint32_t voice, bool in3D, int priority) {
  if (!in3D) {
    Play2D(voice, priority);
    return;
  }
  if (voice == 0 || Refuses(priority)) return;
  // The 2D buffers are silenced first, so that a 3D voice replaces whatever they were playing.
  mono.Stop();
  stereo.Stop();
  {
    auto& voices = Voices();
    QV::ScopedLock guard(voices.GetLock());
    VoiceInfo* info = voices.Get(voice);
    if (!info) return;
    // The 3D buffer is mono: the fill mixes a stereo voice down rather than playing it interleaved.
    if (info->kind == 1) positional.FillWave(*static_cast<CWaveBuffer*>(info->data));
    if (info->kind == 2) positional.FillOgg(*static_cast<COggStream*>(info->data));
    positional.Play(0);
  }
  current = voice;
  currentPriority = priority;
  // Refuses uses this flag to choose the buffer whose cursor it reads.
  currentIn3D = true;
}

// The current voice and its priority stay recorded, but Refuses finds its buffer stopped and lets
// a voice of lower priority through.
void CVoiceManager::StopShared() {
  mono.Stop();
  stereo.Stop();
  positional.Stop();
}

/*
 * Loads effect waves, keeps the effect table and plays effects through two rings of sound buffers
 * that are created once and refilled for each sound. A script call goes from the table entry to
 * PlaySound2D or PlaySound3D, which copies the wave into the next channel and starts it there. The
 * level of a sound is the product of the overall effect factor, the 2D or 3D factor and the
 * effect's own volume. CreateSoundChannels resets those factors, so volumes must be set after it.
 */
#include "device/sound/sound_effect_manager.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "device/sound/sound_device.h"
#include "device/sound/sound_settings.h"
#include "framework/io/csv_reader.h"
#include "platform/win32.h"

SoundEffectManager g_SoundEffects;
SeTable g_SeTable;

namespace {
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Brings the 2D channels to the group level at once; PlaySound2D sets its channel again with the
// effect's own volume multiplied in.
void Apply2D() {
  const int a = VolumeToAttenuation(g_SoundEffects.volumeSE * g_SoundEffects.volumeSE2D);
  for (auto& ch : g_SoundEffects.channels2D) ch.SetVolume(a);
}
void Apply3D() {
  const int a = VolumeToAttenuation(g_SoundEffects.volumeSE * g_SoundEffects.volumeSE3D);
  for (auto& ch : g_SoundEffects.channels3D) ch.SetVolume(a);
}
void Log(const std::string& line) { OutputDebugStringA((line + "\n").c_str()); }
}  // namespace

bool CreateSoundChannels() {
  SoundEffectManager& m = g_SoundEffects;
  const WAVEFORMATEX mono = Pcm44k16(1);
  // One silent block serves all the channels. At 88200 bytes per second for mono 44.1 kHz 16-bit,
  // its 262144 bytes last about 2.97 seconds.
  const std::vector<std::uint8_t> silence(kChannelBytes, 0);
  for (int i = 0; i < kSoundChannels; ++i) {
    m.channels2D[i].CreateAndFill(kChannelBytes, &mono, silence.data());
    m.channels3D[i].CreateAndFill(kChannelBytes, &mono, silence.data());
  }
  m.next2D = m.next3D = 0;
  m.volumeSE = m.volumeSE2D = m.volumeSE3D = 1.0f;
  return true;
}

void ReleaseSoundChannels() {
  for (auto& ch : g_SoundEffects.channels2D) ch.ReleaseBuffer();
  for (auto& ch : g_SoundEffects.channels3D) ch.ReleaseBuffer();
}

// The handle slot is taken before the file is read, so a failed load has to delete the wave, clear
// the slot and release the handle again. An empty wave skips the conversion and keeps its own
// format.
SoundHandle LoadWave(const char* name) {
  SoundEffectManager& m = g_SoundEffects;
  std::uint32_t handle = 0;
  CWaveBuffer** item = m.waves.Create(&handle);
  if (!item) return SoundHandle{};
  auto* wave = new CWaveBuffer;
  *item = wave;
  bool ok = LoadWaveFile(*wave, name);
  const WAVEFORMATEX mono = Pcm44k16(1);
  if (ok && wave->size != 0 && !SameFormat(wave->format, mono)) {
    // The channels play mono 44.1 kHz 16-bit only: other layouts are converted once, here.
    std::vector<std::uint8_t> converted;
    if (ConvertPcm(wave->format, wave->data.get(), wave->size, mono, converted)) {
      Log(std::string("sound: effect ") + name + " converted to mono 44100 Hz 16-bit");
      // The old samples can go only now, because the conversion above read from them; size and
      // format must change with them.
      wave->data.reset(new std::uint8_t[converted.size()]);
      std::copy(converted.begin(), converted.end(), wave->data.get());
      wave->size = static_cast<std::uint32_t>(converted.size());
      wave->format = mono;
    } else {
      Log(std::string("sound: effect ") + name + " is not PCM the channels can play; refused");
      ok = false;
    }
  }
  if (!ok) {
    delete wave;
    *item = nullptr;
    m.waves.Release(handle);
    return SoundHandle{};
  }
  return SoundHandle{handle};
}

bool UnloadWave(SoundHandle handle) {
  if (!handle) return false;
  SoundEffectManager& m = g_SoundEffects;
  CWaveBuffer** item = m.waves.Get(handle.Value());
  if (!item) return false;
  // The table holds plain pointers, so the wave is deleted here before its slot is given back.
  delete *item;
  *item = nullptr;
  m.waves.Release(handle.Value());
  return true;
}

void SetSeVolume(float v) {
  g_SoundEffects.volumeSE = Clamp01(v);
  Apply2D();
  Apply3D();
}

void SetSe2DVolume() {
  g_SoundEffects.volumeSE2D = Clamp01(g_SoundSettings.se2D);
  Apply2D();
}

void SetSe3DVolume() {
  g_SoundEffects.volumeSE3D = Clamp01(g_SoundSettings.se3D);
  Apply3D();
}

// An unknown handle returns before the turn advances. A channel without a buffer plays nothing but
// still uses up its turn.
void PlaySound2D(SoundHandle wave, float volume) {
  SoundEffectManager& m = g_SoundEffects;
  CWaveBuffer** item = wave ? m.waves.Get(wave.Value()) : nullptr;
  if (!item || !*item) return;
  const int a = VolumeToAttenuation(m.volumeSE * m.volumeSE2D * volume);
  CDSBuffer& ch = m.channels2D[m.next2D];
  if (ch.buffer) {
    ch.FillWave(**item);
    ch.SetVolume(a);
    ch.Play(0);
  }
  // After channel 31 the turn returns to 0, so a 33rd sound overwrites the channel of the first,
  // even if that is still playing.
  m.next2D = (m.next2D + 1) % kSoundChannels;
}

void PlaySound3D(SoundHandle wave, const SoundVector* position, float minDistance, float maxDistance, float volume) {
  SoundEffectManager& m = g_SoundEffects;
  CWaveBuffer** item = wave ? m.waves.Get(wave.Value()) : nullptr;
  if (!item || !*item) return;
  const int a = VolumeToAttenuation(m.volumeSE * m.volumeSE3D * volume);
  CDS3DBuffer& ch = m.channels3D[m.next3D];
  if (ch.buffer && ch.buffer3D) {
    ch.FillWave(**item);
    ch.SetVolume(a);
    // Deferred settings take effect at the listener's next CommitDeferredSettings, so position and
    // distances change together.
    ch.buffer3D->SetPosition(position->x, position->y, position->z, DS3D_DEFERRED);
    ch.buffer3D->SetMinDistance(minDistance, DS3D_DEFERRED);
    ch.buffer3D->SetMaxDistance(maxDistance, DS3D_DEFERRED);
    ch.Play(0);
  }
  m.next3D = (m.next3D + 1) % kSoundChannels;
}

bool ReadSeTable(const char* name) {
  CsvReader csv;
  if (!csv.Open(name)) return false;
  if (csv.RowCount() == 0) return true;
  do {
    const int id = csv.ReadInt();
    std::string file;
    csv.ReadString(file);
    // In a do-while loop, continue goes on to NextRow. The check stands before LoadWave so that a
    // repeated id loads no wave that nothing would own.
    if (g_SeTable.count(id)) continue;
    SeEntry entry;
    entry.wave = LoadWave(("data/se/" + file).c_str());
    // Metres become world units and percent becomes a factor: 20 gives 2000 units, 80 gives 0.8.
    // The reads must follow the column order.
    entry.minDistance = csv.ReadFloat() * 100.0f;
    entry.maxDistance = csv.ReadFloat() * 100.0f;
    entry.volume = csv.ReadFloat() * 0.01f;
    g_SeTable.emplace(id, entry);
  } while (csv.NextRow());
  return true;
}

void ClearSeTable() {
  for (auto& [id, entry] : g_SeTable) UnloadWave(entry.wave);
  g_SeTable.clear();
}

void PlaySE(int id) {
  const auto it = g_SeTable.find(id);
  if (it == g_SeTable.end()) return;
  PlaySound2D(it->second.wave, it->second.volume);
}

void PlaySE3D(int id, float x, float y, float z) {
  const auto it = g_SeTable.find(id);
  if (it == g_SeTable.end()) return;
  // Without a World there is no listener to measure the range from: nothing plays.
  ISoundWorld* world = GetSoundWorld();
  SoundVector eye;
  if (!world || !world->GetCameraEye(eye)) return;
  const float dx = eye.x - x, dy = eye.y - y, dz = eye.z - z;
  const SeEntry& e = it->second;
  // Comparing squares avoids a square root, and the limit itself is still audible: an offset of
  // (1000, 2000, 2000) against a maximum of 3000 gives 9000000 on both sides and plays.
  if (dx * dx + dy * dy + dz * dz > e.maxDistance * e.maxDistance) return;
  const SoundVector position{x, y, z};
  PlaySound3D(e.wave, &position, e.minDistance, e.maxDistance, e.volume);
}

// The mixer: sums every playing buffer into 44.1 kHz stereo, drives the cursors by the frames it
// mixes, and hands the result to SDL audio (pulled by SDL's callback, or queued as the platform
// clock advances) or to a test that renders it into memory.
#include "platform/dsound/mixer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "platform/hooks/user.h"

namespace orv_dsound {

Mixer& GetMixer() {
  // Never destroyed: SDL's audio thread and late releases at exit may still reach it.
  static Mixer* mixer = new Mixer;
  return *mixer;
}

bool Mixer::Fail(OrvDSoundCall call) {
  Failure& f = failures[static_cast<int>(call)];
  if (f.count <= 0) return false;
  if (f.skip > 0) {
    --f.skip;
    return false;
  }
  --f.count;
  return true;
}

void Mixer::Render(std::int16_t* dst, std::uint32_t frames) {
  constexpr std::uint32_t kChunk = 4096;
  while (frames > 0) {
    const std::uint32_t n = std::min(frames, kChunk);
    acc.assign(static_cast<std::size_t>(n) * 2, 0.0f);
    for (SoundBuffer* b : buffers) b->MixInto(acc.data(), n, listener);
    if (dst) {
      for (std::uint32_t i = 0; i < n * 2; ++i) {
        const float v = std::nearbyint(acc[i] * 32768.0f);
        dst[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
      }
      dst += static_cast<std::size_t>(n) * 2;
    }
    framesMixed += n;
    frames -= n;
  }
}

void Mixer::CatchUp() {
  if (!clockRunning) return;
  const std::uint32_t now = OrvPlatformTimeMs();
  const std::uint32_t elapsed = now - clockBaseMs;
  const std::uint64_t target = clockBaseFrames + static_cast<std::uint64_t>(elapsed) * kOrvMixRate / 1000u;
  if (target <= framesMixed) return;
  std::uint64_t due = target - framesMixed;
  // After a long stall (a debugger, a suspended machine) the missed span is skipped, not replayed
  // to a listening device; a file keeps the whole time-line.
  constexpr std::uint64_t kMaxCatchUp = kOrvMixRate * 2;
  if (due > kMaxCatchUp && !file) {
    Render(nullptr, static_cast<std::uint32_t>(due - kMaxCatchUp));
    due = kMaxCatchUp;
  }
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(due, kMaxCatchUp)) * 2);
  while (due > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(due, kMaxCatchUp));
    Render(out.data(), n);
    if (file) std::fwrite(out.data(), sizeof(std::int16_t), static_cast<std::size_t>(n) * 2, file);
    if (device) SDL_QueueAudio(device, out.data(), static_cast<Uint32>(n * 2 * sizeof(std::int16_t)));
    due -= n;
  }
  if (elapsed > 60000) {
    // Rebase now and then so that the 32-bit millisecond difference never wraps.
    clockBaseMs = now;
    clockBaseFrames = target;
  }
}

namespace {

void SDLCALL AudioCallback(void*, Uint8* stream, int len) {
  Mixer& m = GetMixer();
  std::lock_guard<std::mutex> guard(m.lock);
  m.Render(reinterpret_cast<std::int16_t*>(stream), static_cast<std::uint32_t>(len) / 4u);
}

}  // namespace

void OpenOutput() {
  Mixer& m = GetMixer();
  std::unique_lock<std::mutex> guard(m.lock);
  if (m.openDevices++ > 0 || m.manualClock) return;
  guard.unlock();

  // SDL picks the driver (SDL_AUDIODRIVER); without a usable device the mix still runs on the clock.
  std::uint32_t device = 0;
  std::FILE* file = nullptr;
  const bool pull = !OrvVirtualClockEnabled();
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (!pull && driver && std::strcmp(driver, "disk") == 0) {
    // The disk driver paces itself by wall time and pads with silence whenever the virtual clock is
    // slower: on the virtual clock its file is written here instead, exactly the mix, gapless.
    const char* name = std::getenv("SDL_DISKAUDIOFILE");
    file = std::fopen(name && *name ? name : "sdlaudio.raw", "wb");
    if (!file) std::fprintf(stderr, "sound: cannot write the audio file; mixing on the clock\n");
  } else if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(kOrvMixRate);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = pull ? AudioCallback : nullptr;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
      std::fprintf(stderr, "sound: no audio output (%s); mixing on the clock\n", SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  } else {
    std::fprintf(stderr, "sound: SDL audio unavailable (%s); mixing on the clock\n", SDL_GetError());
  }

  guard.lock();
  m.device = device;
  m.file = file;
  m.pullFromDevice = pull && device != 0;
  m.clockRunning = !m.pullFromDevice;
  m.clockBaseMs = OrvPlatformTimeMs();
  m.clockBaseFrames = m.framesMixed;
  guard.unlock();
  if (device) SDL_PauseAudioDevice(device, 0);
}

void CloseOutput() {
  Mixer& m = GetMixer();
  std::unique_lock<std::mutex> guard(m.lock);
  if (m.openDevices == 0 || --m.openDevices > 0) return;
  m.CatchUp();
  const std::uint32_t device = m.device;
  m.device = 0;
  if (m.file) {
    std::fclose(m.file);
    m.file = nullptr;
  }
  m.pullFromDevice = false;
  m.clockRunning = false;
  guard.unlock();
  // Closing waits for the callback, which takes the lock: it must not be held here.
  if (device) {
    // Let queued audio reach the output (the disk driver's file) before the device goes.
    for (int i = 0; i < 200 && SDL_GetQueuedAudioSize(device) > 0; ++i) SDL_Delay(5);
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

}  // namespace orv_dsound

using orv_dsound::GetMixer;

void OrvDSoundInjectFailure(OrvDSoundCall call, int skip, int count) {
  auto& m = GetMixer();
  std::lock_guard<std::mutex> guard(m.lock);
  m.failures[static_cast<int>(call)] = {skip, count};
}

void OrvDSoundClearFailures() {
  auto& m = GetMixer();
  std::lock_guard<std::mutex> guard(m.lock);
  for (auto& f : m.failures) f = {};
}

void OrvDSoundSetManualClock(bool manual) {
  auto& m = GetMixer();
  std::lock_guard<std::mutex> guard(m.lock);
  m.manualClock = manual;
}

bool OrvDSoundManualClock() {
  auto& m = GetMixer();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.manualClock;
}

void OrvDSoundRender(std::int16_t* out, std::uint32_t frames) {
  auto& m = GetMixer();
  std::lock_guard<std::mutex> guard(m.lock);
  m.Render(out, frames);
}

bool OrvDSoundRenderWav(const char* path, std::uint32_t frames) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * 2);
  OrvDSoundRender(pcm.data(), frames);
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const std::uint32_t dataBytes = frames * 4u;
  auto u32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(WAVE_FORMAT_PCM);
  u16(2);
  u32(kOrvMixRate);
  u32(kOrvMixRate * 4);
  u16(4);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(dataBytes);
  const bool ok = std::fwrite(pcm.data(), 1, dataBytes, f) == dataBytes;
  return std::fclose(f) == 0 && ok;
}

std::uint64_t OrvDSoundFramesMixed() {
  auto& m = GetMixer();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.framesMixed;
}

int OrvDSoundLiveBuffers() {
  auto& m = GetMixer();
  std::lock_guard<std::mutex> guard(m.lock);
  return static_cast<int>(m.buffers.size());
}

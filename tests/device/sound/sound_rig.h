// The common bench of the sound tests: a temporary working folder for fixture files, the mixer on
// its manual clock with the virtual platform clock beside it, and the sound device made as the
// application makes it. Render() mixes a span and moves the platform clock by the same time, so
// fades and delayed starts see the time the mix has reached. Voices load as after the game's start
// (the voice name table attached). One rig per test, on its thread.
#pragma once

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "device/sound/bgm_buffer.h"
#include "device/sound/sound_device.h"
#include "device/sound/voice_manager.h"
#include "framework/io/file_reader.h"
#include "platform/hooks/dsound.h"
#include "platform/hooks/user.h"
#include "support/temp_dir.h"

class SoundRig {
 public:
  explicit SoundRig(bool createDevice = true) {
    OrvDSoundSetManualClock(true);
    OrvDSoundClearFailures();
    OrvSetVirtualClockEnabled(true);
    SetConvertedData(false);
    CVoiceManager::AttachVoiceNameTable();
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) oldDir_ = cwd;
    if (::chdir(dir_.path().c_str()) != 0) {
      ADD_FAILURE() << "chdir";
    }
    if (createDevice) {
      EXPECT_TRUE(CreateDirectSound(nullptr, 1));
    }
  }
  ~SoundRig() {
    ReleaseDirectSound();
    OrvDSoundClearFailures();
    if (!oldDir_.empty() && ::chdir(oldDir_.c_str()) != 0) {
      ADD_FAILURE() << "chdir back";
    }
  }
  SoundRig(const SoundRig&) = delete;
  SoundRig& operator=(const SoundRig&) = delete;

  const TempDir& dir() const { return dir_; }
  // Writes a fixture file relative to the working folder.
  void Write(const std::string& name, const std::string& bytes) const { dir_.Write(name, bytes); }

  // Mixes the next ms of output (interleaved stereo) and moves the platform clock with it.
  static std::vector<std::int16_t> Render(std::uint32_t ms) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(ms) * 441 / 10 * 2);
    OrvDSoundRender(out.data(), static_cast<std::uint32_t>(out.size() / 2));
    OrvAdvanceVirtualClock(ms);
    return out;
  }
  static std::vector<std::int16_t> RenderFrames(std::uint32_t frames) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2);
    OrvDSoundRender(out.data(), frames);
    return out;
  }

 private:
  TempDir dir_;
  std::string oldDir_;
};

// Peak of one channel (0 left, 1 right) of interleaved stereo between two frames.
inline int Peak(const std::vector<std::int16_t>& pcm, int channel, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  int peak = 0;
  for (std::size_t i = from; i < std::min(to, pcm.size() / 2); ++i)
    peak = std::max(peak, std::abs(static_cast<int>(pcm[i * 2 + channel])));
  return peak;
}

inline double Rms(const std::vector<std::int16_t>& pcm, int channel, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < std::min(to, pcm.size() / 2); ++i, ++n)
    sum += double(pcm[i * 2 + channel]) * pcm[i * 2 + channel];
  return n ? std::sqrt(sum / n) : 0.0;
}

// Wall-clock milliseconds (the platform clock is virtual in these tests).
inline std::uint64_t RealMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// With the music threads running: mixes ms, then has the stream thread make a whole pass over
// what was mixed before going on, so that the ring is fed as it would be in real time.
inline std::vector<std::int16_t> StepWithStream(std::uint32_t ms) {
  auto out = SoundRig::Render(ms);
  const std::uint32_t target = BgmStreamPassCount() + 2;
  const std::uint64_t until = RealMs() + 2000;
  while (BgmStreamPassCount() < target && RealMs() < until) {
    WakeBgmStreamThread();
    Sleep(0);
  }
  return out;
}

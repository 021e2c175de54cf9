// The mixer's real output paths through SDL's disk driver, which writes what it receives into a
// file: pulled by the audio callback in real time (unpaced, so the test runs fast), and queued as
// the virtual clock advances.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dsound.h"
#include "platform/hooks/dsound.h"
#include "platform/hooks/user.h"
#include "platform/win32_kernel.h"

namespace {

// Plays 0.1 s of a constant level through a device opened on the disk driver and returns the
// samples the driver wrote. advance runs while the one-shot plays.
template <class Advance>
std::vector<std::int16_t> PlayThroughDisk(bool paced, Advance advance) {
  const std::string file = ::testing::TempDir() + "/mix-" + std::to_string(::getpid()) + ".raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  if (!paced) setenv("SDL_DISKAUDIODELAY", "0", 1);
  OrvDSoundSetManualClock(false);

  IDirectSound8* ds = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  if (!ds) return {};
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 8820, 0, &f, GUID_NULL};
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  void *part1, *part2;
  DWORD n1, n2;
  EXPECT_EQ(b->Lock(0, 0, &part1, &n1, &part2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::vector<std::int16_t> dc(4410, 1234);
  std::memcpy(part1, dc.data(), n1);
  b->Unlock(part1, n1, part2, n2);
  b->Play(0, 0, 0);
  advance(b);
  DWORD status = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u) << "the one-shot played out through the device";
  b->Release();
  ds->Release();
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// The 0.1 s at 1234 on both sides appear once, whole, with silence around them.
void ExpectTheLevelOnce(const std::vector<std::int16_t>& pcm) {
  std::size_t first = 0;
  while (first < pcm.size() && pcm[first] == 0) ++first;
  ASSERT_LE(first + 4410 * 2, pcm.size());
  for (std::size_t i = 0; i < 4410 * 2; ++i) ASSERT_EQ(pcm[first + i], 1234) << i;
  for (std::size_t i = first + 4410 * 2; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << i;
}

TEST(SdlOutput, TheCallbackPullsTheMixInRealTime) {
  ExpectTheLevelOnce(PlayThroughDisk(false, [](IDirectSoundBuffer* b) {
    DWORD status = DSBSTATUS_PLAYING;
    for (int i = 0; i < 2000 && (status & DSBSTATUS_PLAYING); ++i) {
      b->GetStatus(&status);
      Sleep(1);
    }
  }));
}

TEST(SdlOutput, OnTheVirtualClockTheMixIsQueuedAsTheClockAdvances) {
  OrvSetVirtualClockEnabled(true);
  ExpectTheLevelOnce(PlayThroughDisk(true, [](IDirectSoundBuffer* b) {
    DWORD status;
    for (int i = 0; i < 10; ++i) {
      OrvAdvanceVirtualClock(20);
      b->GetStatus(&status);
    }
  }));
  OrvSetVirtualClockEnabled(false);
}

}  // namespace

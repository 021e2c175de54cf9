// Music tracks driven pass by pass on the manual mixer clock (no threads): the ring is fed ahead of
// the cursor, a one-shot plays to its last sample, loops have no gap, fades reach their target over
// their time, and delayed and held starts behave as the requests ask.
#include <gtest/gtest.h>

#include "device/sound/bgm_buffer.h"
#include "sound_rig.h"
#include "tools/soundgen/sound_writers.h"

namespace {

class BgmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One second of a stereo tone whose two sides differ.
    std::vector<std::int16_t> pcm = soundgen::Sine(441, 1.0, 44100, 2, 0.5);
    for (std::size_t i = 1; i < pcm.size(); i += 2) pcm[i] = static_cast<std::int16_t>(pcm[i] / 2);
    rig_.Write("music.ogg", soundgen::EncodeOgg(pcm, 2, 44100));
    COggStream ref;
    ASSERT_TRUE(ref.OpenMemory("music.ogg", false));
    frames_ = ref.TotalBytes() / 4;
    ASSERT_EQ(frames_, 44100u);
    reference_.resize(frames_ * 2);
    ref.Decode(reinterpret_cast<std::uint8_t*>(reference_.data()), frames_ * 4);
  }
  void TearDown() override {
    for (MusicHandle h : handles_) BgmTracks().Release(h.Value());
  }
  BgmBuffer* Track(bool loop, float volume = 1.0f, float master = 1.0f) {
    const MusicHandle h = CreateBgmTrack();
    handles_.push_back(h);
    BgmBuffer* t = GetBgmTrack(h);
    t->Setup("music.ogg", loop, master, volume, true);
    return t;
  }
  // One stream pass after `ms` of mixing; the mix is appended to out.
  bool Pass(BgmBuffer* t, std::vector<std::int16_t>& out, std::uint32_t ms = 16) {
    const auto part = SoundRig::Render(ms);
    out.insert(out.end(), part.begin(), part.end());
    QV::ScopedLock guard(BgmLock());
    return t->Refill();
  }

  SoundRig rig_;
  std::uint32_t frames_ = 0;
  std::vector<std::int16_t> reference_;
  std::vector<MusicHandle> handles_;
};

TEST_F(BgmTest, APlayOnceTrackPlaysToItsLastSampleThenFinishes) {
  BgmBuffer* t = Track(false);
  t->state = 0;
  ASSERT_TRUE(t->Start());
  std::vector<std::int16_t> out;
  int passes = 0;
  while (!Pass(t, out) && passes < 200) ++passes;
  ASSERT_LT(passes, 200);
  const std::size_t heard = out.size() / 2;
  ASSERT_GE(heard, frames_);
  EXPECT_LT(heard, frames_ + 2 * 706u) << "finished within a pass of the end";
  for (std::size_t i = 0; i < frames_ * 2; ++i) ASSERT_EQ(out[i], reference_[i]) << i;
  EXPECT_EQ(Peak(out, 0, frames_), 0);
  EXPECT_FALSE(t->ring.IsPlaying());
}

TEST_F(BgmTest, ALoopingTrackRunsFromItsEndIntoItsStartWithoutAGap) {
  BgmBuffer* t = Track(true);
  t->state = 0;
  ASSERT_TRUE(t->Start());
  std::vector<std::int16_t> out;
  for (int i = 0; i < 220; ++i) ASSERT_FALSE(Pass(t, out));  // 3.5 s through the 1 MB ring's wrap
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], reference_[i % reference_.size()]) << i;
  // The ring stays one to two blocks ahead of the cursor.
  DWORD play = 0, write = 0;
  t->ring.buffer->GetCurrentPosition(&play, &write);
  const std::uint32_t ahead = (t->nextWrite - write) & kBgmRingMask;
  EXPECT_GT(ahead, 0u);
  EXPECT_LE(ahead, 2 * kBgmBlockBytes);
}

TEST_F(BgmTest, AFadeWithStopReachesSilenceOverItsTimeAndFinishes) {
  BgmBuffer* t = Track(true);
  t->state = 0;
  ASSERT_TRUE(t->Start());
  std::vector<std::int16_t> out;
  for (int i = 0; i < 30; ++i) Pass(t, out);
  const double full = Rms(out, 0, out.size() / 2 - 4410);
  {
    QV::ScopedLock guard(BgmLock());
    t->Fade(1000, 0.0f, true);
  }
  std::vector<std::int16_t> fade;
  bool finished = false;
  int passes = 0;
  for (; passes < 100 && !finished; ++passes) finished = Pass(t, fade);
  ASSERT_TRUE(finished);
  EXPECT_NEAR(passes * 16, 1000, 20);
  // Halfway the volume factor is 0.5, which is -10 dB.
  const std::size_t half = 22050;
  EXPECT_NEAR(Rms(fade, 0, half - 441, half + 441) / full, std::pow(10.0, VolumeToAttenuation(0.5f) / 2000.0), 0.03);
  // Each tenth of a second is quieter than the one before.
  for (std::size_t from = 4410; from + 4410 <= fade.size() / 2; from += 4410)
    EXPECT_LT(Rms(fade, 0, from, from + 4410), Rms(fade, 0, from - 4410, from)) << from;
  const auto after = SoundRig::Render(100);
  EXPECT_EQ(Peak(after, 0), 0);
  EXPECT_EQ(Peak(after, 1), 0);
}

TEST_F(BgmTest, AFadeAskedBeforeTheStartRunsFromTheStart) {
  BgmBuffer* t = Track(true);
  t->Fade(1000, 0.0f, false);
  SoundRig::Render(500);  // the loader is slow: half a second passes
  t->state = 0;
  ASSERT_TRUE(t->Start());
  std::vector<std::int16_t> out;
  for (int i = 0; i < 31; ++i) Pass(t, out);
  EXPECT_NEAR(t->volume, 0.5f, 0.02f);
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(Pass(t, out));  // without stop it stays, at 0
  EXPECT_EQ(t->volume, 0.0f);
  EXPECT_EQ(t->fadeLength, 0);
}

TEST_F(BgmTest, ADelayedStartPlaysOnTheNextPassUnlessAFadeWithStopCameFirst) {
  for (const bool fadeFirst : {false, true}) {
    BgmBuffer* t = Track(true);
    t->state = 0;
    t->startTime = timeGetTime();  // resumed in the same millisecond the loader starts it
    ASSERT_TRUE(t->Start());
    EXPECT_FALSE(t->ring.IsPlaying());
    if (fadeFirst) t->Fade(1000, 0.0f, true);
    std::vector<std::int16_t> out;
    {
      QV::ScopedLock guard(BgmLock());
      EXPECT_EQ(t->Refill(), fadeFirst) << "the deadline has not passed yet";
    }
    if (fadeFirst) continue;
    EXPECT_FALSE(Pass(t, out));
    EXPECT_TRUE(t->ring.IsPlaying());
    EXPECT_EQ(t->startTime, 0u);
    t->ring.Stop();
  }
}

TEST_F(BgmTest, AHeldTrackWaitsPreparedAndResumePlaysItFromTheRingsStart) {
  const MusicHandle h = CreateBgmTrack();
  handles_.push_back(h);
  BgmBuffer* t = GetBgmTrack(h);
  t->Setup("music.ogg", true, 1.0f, 1.0f, true);
  ASSERT_TRUE(t->Start());  // state 3: held
  std::vector<std::int16_t> out;
  for (int i = 0; i < 5; ++i) Pass(t, out);
  EXPECT_EQ(Peak(out, 0), 0);
  ResumeBgm(h);
  out.clear();
  for (int i = 0; i < 10; ++i) Pass(t, out);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], reference_[i]) << i;
}

TEST_F(BgmTest, TrackLevelIsMasterTimesVolume) {
  BgmBuffer* t = Track(true, 0.5f, 0.5f);
  t->state = 0;
  ASSERT_TRUE(t->Start());
  int attenuation = 0;
  t->ring.buffer->GetVolume(reinterpret_cast<LONG*>(&attenuation));
  EXPECT_EQ(attenuation, VolumeToAttenuation(0.25f));
  t->Fade(0, 1.0f, true);  // no length: at once, and nothing else changes
  t->ring.buffer->GetVolume(reinterpret_cast<LONG*>(&attenuation));
  EXPECT_EQ(attenuation, VolumeToAttenuation(0.5f));
  EXPECT_FALSE(t->stopAtFadeEnd);
}

TEST_F(BgmTest, ALatePassWritesAfterTheCursorInsteadOfWaitingForTheRingToComeRound) {
  BgmBuffer* t = Track(true);
  t->state = 0;
  ASSERT_TRUE(t->Start());
  std::vector<std::int16_t> out;
  for (int i = 0; i < 10; ++i) Pass(t, out);
  SoundRig::Render(600);  // the stream thread stalls for more than two blocks
  DWORD play = 0, write = 0;
  {
    QV::ScopedLock guard(BgmLock());
    t->ring.buffer->GetCurrentPosition(&play, &write);
    t->Refill();
  }
  EXPECT_EQ(t->lastBlock, ((write & ~(kBgmBlockBytes - 1)) + kBgmBlockBytes) & kBgmRingMask);
  EXPECT_FALSE(Pass(t, out));
}

TEST_F(BgmTest, AQueuedTrackKeepsTheMasterFactorItWasRequestedWith) {
  SetBgmMasterVolume(0.5f);
  const MusicHandle h = CreateBgmTrack();
  RequestPlayBgm("music.ogg", h, true, 1.0f);  // no loader runs: the track waits in the start list
  EXPECT_EQ(BgmStartList(), std::list<MusicHandle>{h});
  SetBgmMasterVolume(0.0f);
  EXPECT_EQ(GetBgmTrack(h)->master, 0.5f);
  StopBgmThreads();  // frees every listed track
  EXPECT_EQ(GetBgmTrack(h), nullptr);
  EXPECT_TRUE(BgmStartList().empty());
  SetBgmMasterVolume(1.0f);
}

TEST(BgmStart, AFileThatCannotBeOpenedFailsTheStart) {
  SoundRig rig;
  const MusicHandle h = CreateBgmTrack();
  BgmBuffer* t = GetBgmTrack(h);
  t->Setup("none.ogg", true, 1, 1, true);
  EXPECT_FALSE(t->Start());
  EXPECT_FALSE(t->started);
  BgmTracks().Release(h.Value());
}

}  // namespace

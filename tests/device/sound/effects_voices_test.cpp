// Sound effects (table, levels, round robin, 3D range, attenuation and pan) and voices (sharing by
// name, kinds, the priority rules, stereo and 3D buffers), checked in the rendered mix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "device/sound/sound_effect_manager.h"
#include "device/sound/sound_settings.h"
#include "device/sound/voice_manager.h"
#include "fake_world.h"
#include "sound_rig.h"
#include "support/msgbox_log.h"
#include "tools/soundgen/sound_writers.h"

namespace {

using soundgen::PcmFormat;

// Plays sounds of constant sample value through the real effect and voice code and reads the gain
// straight off the mixed samples. Since the input is flat, an output value is the level times the
// gain, and simultaneous sounds add up, so a sum tells which of them are sounding. The effect
// tests go through a CSV table and the global channels, while the voice tests load handles and
// play them on one player. Mixed output is interleaved stereo, so frame n is at index n * 2 on the
// left and n * 2 + 1 on the right. Rendering advances the mix, so the order of plays and renders
// is part of each test.
std::string Dc(std::int16_t level, std::size_t frames, int channels = 1, std::uint32_t rate = 44100) {
  return soundgen::RiffWave(PcmFormat{1, static_cast<std::uint16_t>(channels), rate, 16},
                            soundgen::Bytes(std::vector<std::int16_t>(frames * channels, level)));
}

class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_SoundSettings = SoundSettings{};
    CreateSoundChannels();
  }
  void TearDown() override {
    ClearSeTable();
    ReleaseSoundChannels();
  }
  // The assertion is fatal only inside this helper: if the table fails to load, the helper returns
  // and the calling test still goes on.
  void Table(const std::string& csv) {
    rig_.Write("data/se/se.csv", csv);
    ASSERT_TRUE(ReadSeTable("data/se/se.csv"));
  }
  // Built before SetUp and destroyed after TearDown, so the sound device exists for as long as the
  // channels do.
  SoundRig rig_;
};

TEST_F(EffectsTest, TheTableKeepsTheFirstRowOfAnIdAndScalesItsColumns) {
  rig_.Write("data/se/door.wav", Dc(1000, 100));
  rig_.Write("data/se/other.wav", Dc(1000, 100));
  // Distances are scaled by 100 and the volume is a percentage, so 1, 20, 80 become 100, 2000 and
  // 0.8. Had the second row for 7 won, the values would be 500, 500 and 0.05.
  Table("7,door.wav,1,20,80\n7,other.wav,5,5,5\n9,missing.wav,1,2,50\n");
  const SeEntry& door = g_SeTable.at(7);
  EXPECT_NE(door.wave, 0u);
  EXPECT_FLOAT_EQ(door.minDistance, 100.0f);
  EXPECT_FLOAT_EQ(door.maxDistance, 2000.0f);
  EXPECT_FLOAT_EQ(door.volume, 0.8f);
  EXPECT_EQ(g_SeTable.at(9).wave, 0u);
  // door took one slot and the failed load of missing.wav another; other.wav was never loaded.
  EXPECT_EQ(g_SoundEffects.waves.Size(), 2u);
  EXPECT_FALSE(ReadSeTable("data/se/none.csv"));
}

TEST_F(EffectsTest, AnEffectPlaysAtTheProductOfItsFactorsAndStopsAtItsEnd) {
  // 4410 frames are 100 ms at 44,100 Hz, so the 200 ms render below covers the effect and as much
  // silence after it.
  rig_.Write("data/se/dc.wav", Dc(16000, 4410));
  Table("7,dc.wav,1,20,80\n");
  PlaySE(7);
  auto out = SoundRig::Render(200);
  // 0.8 with the group factors at 1 is -321 hundredths of a decibel.
  const double gain = std::pow(10.0, -321 / 2000.0);
  // The gain is about 0.691, which brings 16000 down to about 11,057.
  EXPECT_NEAR(out[100 * 2], 16000 * gain, 2.0);
  EXPECT_NEAR(out[100 * 2 + 1], 16000 * gain, 2.0);
  EXPECT_EQ(Peak(out, 0, 4410), 0);  // silent after the effect's last sample

  // A volume of 0 maps to the floor of -10000, or -100 dB; even at that gain 16000 would shrink to
  // 0.16, less than one sample step.
  SetVolumeSE(0.0f);
  PlaySE(7);
  EXPECT_EQ(Peak(SoundRig::Render(150), 0), 0);
  SetVolumeSE(0.5f);
  PlaySE(7);
  // The factors are multiplied before the conversion to decibels: 0.5 from the group times 0.8
  // from the table gives 0.4. Index 20 is the left sample of frame 10.
  EXPECT_NEAR(SoundRig::Render(50)[20], 16000 * std::pow(10.0, VolumeToAttenuation(0.4f) / 2000.0), 2.0);
  PlaySE(12345);  // an id missing from the table does nothing
}

TEST_F(EffectsTest, TheThirtyThirdEffectInARowCutsTheOldest) {
  rig_.Write("data/se/loud.wav", Dc(10000, 44100));
  rig_.Write("data/se/soft.wav", Dc(100, 44100));
  Table("1,loud.wav,1,20,100\n2,soft.wav,1,20,100\n");
  // The loud effects take channels 0 to 7. Of the soft ones, the first 24 take channels 8 to 31
  // and the last 8 wrap round to 0 to 7, cutting off the loud ones.
  for (int i = 0; i < 8; ++i) PlaySE(1);
  for (int i = 0; i < 32; ++i) PlaySE(2);
  const auto out = SoundRig::Render(20);
  // 32 times 100 is 3200; a single surviving loud effect would add 10000.
  EXPECT_EQ(out[100], 3200);  // only the 32 soft ones sound
  EXPECT_EQ(g_SoundEffects.next2D, 40 % 32);
}

TEST_F(EffectsTest, PlaySE3DPlaysWithinTheMaximumDistanceOfTheCameraOnly) {
  rig_.Write("data/se/dc.wav", Dc(16000, 44100));
  Table("7,dc.wav,1,20,100\n");
  PlaySE3D(7, 0, 0, 0);
  EXPECT_EQ(g_SoundEffects.next3D, 0) << "without a World nothing plays";
  FakeWorld world;
  // With the camera at x = 100 and a maximum distance of 20 * 100 = 2000, the limits are 2100 and
  // -1900. An effect exactly on the limit still plays.
  world.Set(true, {100, 0, 0});
  const struct {
    float x;
    bool plays;
  } cases[] = {{2100, true}, {2101, false}, {-1900, true}, {-1901, false}};
  for (const auto& c : cases) {
    // The round-robin index serves as the probe: it moves on when an effect takes a channel and
    // stays put when the effect is out of range, so nothing has to be rendered.
    const int before = g_SoundEffects.next3D;
    PlaySE3D(7, c.x, 0, 0);
    EXPECT_EQ(g_SoundEffects.next3D != before, c.plays) << c.x;
  }
}

TEST_F(EffectsTest, ThreeDChannelsTakeTheirPlaceAtTheListenersCommit) {
  rig_.Write("data/se/dc.wav", Dc(16000, 44100));
  Table("7,dc.wav,1,20,100\n");
  FakeWorld world;
  world.Set(true, {0, 0, 0});
  IDirectSound3DListener8* listener = g_SoundDevice.listener;
  listener->SetPosition(0, 0, 0, DS3D_DEFERRED);
  // Facing +z with +y up puts +x on the listener's right, which the pan check below relies on.
  listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_DEFERRED);
  listener->CommitDeferredSettings();
  // The new position is deferred like the listener's settings, so the channel sounds from its
  // former place until the next commit.
  PlaySE3D(7, 0, 0, 400);
  auto before = SoundRig::Render(10);
  EXPECT_NEAR(before[200], 16000, 2) << "not moved before the commit";
  listener->CommitDeferredSettings();
  auto after = SoundRig::Render(10);
  EXPECT_NEAR(after[200], 16000 * 100.0 / 400.0, 2);  // min distance 100 over distance 400
  // A source straight ahead is equally loud on both sides, 4000 each.
  EXPECT_NEAR(after[201], 16000 * 100.0 / 400.0, 2);

  // The first effect lasts a second and only 20 ms have been mixed; left running, it would add its
  // own 4000 to both sides.
  g_SoundEffects.channels3D[0].Stop();
  PlaySE3D(7, 400, 0, 0);  // to the listener's right
  listener->CommitDeferredSettings();
  const auto right = SoundRig::Render(10);
  EXPECT_LT(right[200], right[201]);
  // The side facing the source keeps the full distance gain of 100 / 400; only the far side is
  // reduced further by the pan.
  EXPECT_NEAR(right[201], 16000 * 0.25, 2);
}

TEST_F(EffectsTest, OtherFormatsAreConvertedOnLoadAndNonPcmIsRefusedWithALogLine) {
  const std::string log = rig_.dir() / "engine.log";
  // The log lines are written while the table loads, so the variable is set before Table() and
  // removed straight after it.
  setenv("ORV_LOG", log.c_str(), 1);
  rig_.Write("data/se/st22.wav", Dc(8000, 2205, 2, 22050));
  std::string adpcm = Dc(8000, 100);
  // Offset 20 lies behind the 12-byte RIFF header and the 8-byte chunk header, where the low byte
  // of the format tag is stored.
  adpcm[20] = 2;  // format tag 2
  rig_.Write("data/se/adpcm.wav", adpcm);
  Table("1,st22.wav,1,20,100\n2,adpcm.wav,1,20,100\n");
  unsetenv("ORV_LOG");
  EXPECT_EQ(g_SeTable.at(2).wave, 0u);
  const std::string text = ReadFileBytes(log);
  EXPECT_NE(text.find("st22.wav converted"), std::string::npos) << text;
  EXPECT_NE(text.find("adpcm.wav is not PCM"), std::string::npos) << text;
  PlaySE(1);
  const auto out = SoundRig::Render(150);
  EXPECT_EQ(out[2000 * 2], 8000);
  // The check starts at frame 4412, leaving two frames of slack for the end of the resampled data.
  EXPECT_EQ(Peak(out, 0, 4412), 0) << "0.1 s at 22,050 Hz lasts 4,410 frames at 44,100 Hz";
}

// ---- voices ---------------------------------------------------------------------------------------

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(player_.Create());
    rig_.Write("v/long5.wav", Dc(1000, 44100));  // 1 s
    rig_.Write("v/b.wav", Dc(2000, 4410));
    rig_.Write("v/c.wav", Dc(3000, 4410));
    rig_.Write("v/stereo.wav", Dc(4000, 4410, 2));
  }
  void TearDown() override {
    // Each successful load is released once, duplicates included, because loading the same name
    // again adds a reference to the shared voice.
    for (std::uint32_t h : loaded_) CVoiceManager::ReleaseVoice(h);
    player_.ReleaseBuffers();
  }
  std::uint32_t Load(const char* name) {
    const std::uint32_t h = CVoiceManager::LoadVoice(name);
    // A failed load returns 0, which ReleaseVoice refuses, so it is not recorded.
    if (h) loaded_.push_back(h);
    return h;
  }
  // Mixes 5 ms (220 frames) and reads the left sample of frame 50. Calling it moves playback on by
  // those 5 ms.
  int Level() { return SoundRig::Render(5)[100]; }

  SoundRig rig_;
  CVoiceManager player_;
  std::vector<std::uint32_t> loaded_;
};

TEST_F(VoiceTest, VoicesAreSharedByNameWhateverTheCaseAndFreedByTheLastRelease) {
  const std::string ogg = soundgen::EncodeOgg(soundgen::Sine(300, 0.5, 44100, 1, 0.5), 1, 44100);
  rig_.Write("Voice/A.ogg", ogg);
  const std::uint32_t a = CVoiceManager::LoadVoice("Voice/A.ogg");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(CVoiceManager::Voices().Get(a)->kind, 2);
  // The length is that of the decoded data in bytes: half a second is 22050 mono frames of 2
  // bytes.
  EXPECT_EQ(CVoiceManager::Voices().Get(a)->length, 22050u * 2);
  // The second load returns the same handle and raises its count to 2, so the voice survives the
  // first release below and goes with the second.
  EXPECT_EQ(CVoiceManager::LoadVoice("voice/a.OGG"), a);
  EXPECT_TRUE(CVoiceManager::ReleaseVoice(a));
  EXPECT_NE(CVoiceManager::Voices().Get(a), nullptr);
  EXPECT_TRUE(CVoiceManager::ReleaseVoice(a));
  EXPECT_EQ(CVoiceManager::Voices().Get(a), nullptr);
  EXPECT_FALSE(CVoiceManager::ReleaseVoice(0));
  EXPECT_EQ(CVoiceManager::LoadVoice(nullptr), 0u);
  EXPECT_EQ(CVoiceManager::LoadVoice("v/missing.wav"), 0u);
  EXPECT_EQ(CVoiceManager::LoadVoice("v/missing.wav"), 0u) << "a failed load leaves no name behind";
}

TEST_F(VoiceTest, AnUnsupportedExtensionIsAVoiceOfNoSoundThatStillBecomesCurrent) {
  // No such file was written: the extension alone decides, and the handle is still valid.
  const std::uint32_t mp3 = Load("a.mp3");
  ASSERT_NE(mp3, 0u);
  EXPECT_EQ(CVoiceManager::Voices().Get(mp3)->kind, 0);
  player_.Play(Load("v/c.wav"), true, 0);
  EXPECT_TRUE(player_.positional.IsPlaying());
  // Both lines have priority 0, so this one interrupts: it stops the 3D buffer although it has
  // nothing to play itself.
  player_.Play2D(mp3, 0);
  EXPECT_FALSE(player_.positional.IsPlaying());
  EXPECT_EQ(player_.current, mp3);
  EXPECT_EQ(Level(), 0);
}

TEST_F(VoiceTest, ALowerPriorityWaitsUntilTheCurrentLinesDataHavePlayed) {
  const std::uint32_t five = Load("v/long5.wav"), b = Load("v/b.wav"), c = Load("v/c.wav");
  // The rows are one sequence, not independent cases: each starts from the line the previous rows
  // left playing. An accepted line replaces the current one in the same buffer, so the level is
  // 3000 after the third row, not 1000 + 3000.
  const struct {
    std::uint32_t voice;
    int priority;
    int renderMs;  // before the play
    int level;     // heard after it
  } steps[] = {
      {five, 5, 0, 1000},  {b, 3, 10, 1000},  // refused
      {c, 5, 10, 3000},                       // equal priority interrupts
      {five, 7, 10, 1000},                    // higher interrupts
      {b, 3, 10, 1000},                       // refused again
      {b, 3, 1100, 2000},                     // after the 1 s line has played, it plays
  };
  for (const auto& s : steps) {
    if (s.renderMs) SoundRig::Render(s.renderMs);
    player_.Play2D(s.voice, s.priority);
    EXPECT_EQ(Level(), s.level) << s.priority << " after " << s.renderMs;
  }
}

TEST_F(VoiceTest, AStereoLineNeedsTheStereoBufferIn2DAndIsMixedDownIn3D) {
  const std::uint32_t stereo = Load("v/stereo.wav");
  player_.Play2D(stereo, 0);
  EXPECT_EQ(Level(), 0) << "a character's player has no stereo buffer";
  EXPECT_EQ(player_.current, stereo);
  player_.Play(stereo, true, 0);
  // The 4410 stereo frames hold 8820 samples. Read as mono they would fill this whole 200 ms
  // render, so silence from frame 4410 on proves the mix-down.
  const auto out = SoundRig::Render(200);
  EXPECT_EQ(out[100], 4000);
  EXPECT_EQ(Peak(out, 0, 4410), 0) << "mono data of the same length, not interleaved at half speed";
}

TEST_F(VoiceTest, OnThePlayerWithAStereoBufferMonoAndStereoLinesSoundTogetherUntilA3DLine) {
  player_.CreateStereoBuffer();
  player_.Play2D(Load("v/stereo.wav"), 0);
  player_.Play2D(Load("v/b.wav"), 0);
  // The mono and stereo buffers are separate, so the second line adds to the first instead of
  // replacing it.
  EXPECT_EQ(Level(), 4000 + 2000);
  player_.Play(Load("v/c.wav"), true, 0);
  // 3000 alone means that the 3D line stopped both 2D buffers.
  EXPECT_EQ(Level(), 3000);
  player_.Play2D(Load("v/b.wav"), 0);
  EXPECT_EQ(Level(), 2000) << "a 2D line stops the 3D buffer";
}

TEST_F(VoiceTest, VolumesMultiplyTheMasterWithTheirOwnFactor) {
  player_.SetMasterVolume(0.5f);
  player_.SetVolume2D(0.5f);
  player_.Play2D(Load("v/b.wav"), 0);
  // 0.5 * 0.5 = 0.25 is -2000 hundredths of a decibel, a gain of 0.1, so 2000 is heard as 200.
  EXPECT_NEAR(Level(), 2000 * std::pow(10.0, VolumeToAttenuation(0.25f) / 2000.0), 1);
  // With the clamp the product is 0.5 * 1, heard at about 949. Unclamped, 0.5 * 2 would give the
  // full 3000.
  player_.SetVolume3D(2.0f);  // clamped to 1
  player_.Play(Load("v/c.wav"), true, 0);
  EXPECT_NEAR(Level(), 3000 * std::pow(10.0, VolumeToAttenuation(0.5f) / 2000.0), 1);
}

TEST(VoiceNames, ReleasingPastZeroShowsTheReferenceCountBox) {
  SoundRig rig;
  rig.Write("x.wav", Dc(1, 10));
  test_support::MsgBoxLog log;
  const std::uint32_t h = CVoiceManager::LoadVoice("x.wav");
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(CVoiceManager::ReleaseVoice(h));
  // Cleared here so that the count below covers the second release alone.
  log.Clear();
  EXPECT_FALSE(CVoiceManager::ReleaseVoice(h));  // the box, and a failure: nothing was released
  const auto boxes = log.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "ReferenceCount-Error");
  EXPECT_EQ(boxes[0].text, "ObjectAlreadyRelease");
  EXPECT_EQ(CVoiceManager::Voices().Get(h), nullptr);
}

}  // namespace

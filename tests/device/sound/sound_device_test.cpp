// The sound device's start-up with its error boxes, the buffer wrappers and the attenuation rule.
#include <gtest/gtest.h>

#include <cstring>

#include "device/sound/ds_buffer.h"
#include "device/sound/sound_device.h"
#include "device/sound/wave_buffer.h"
#include "platform/hooks/dsound.h"
#include "sound_rig.h"
#include "support/msgbox_log.h"

namespace {

using test_support::MsgBoxLog;

// Checks the volume conversion, the start-up of the device and the buffer wrappers against an
// emulated DirectSound. Failures are injected before the call under test, and the error boxes it
// raises are captured in a log, so a test can compare both the messages and what is left in the
// global device. A rig clears pending failures when it is built and destroyed, and releases the
// device at its end, so cases do not affect one another. The buffer tests then render a few frames
// and inspect the samples at the boundaries.
TEST(VolumeToAttenuation, FollowsTheHundredthsOfADecibelRule) {
  // Halving the volume costs 1000 hundredths, or 10 dB, and fractions are dropped: 0.8 works out
  // at about -321.9 and gives -321. At 0.002 and below the result jumps to the floor of -10000,
  // which negative values and NAN also get; above 1 it stays 0.
  const struct {
    float volume;
    int attenuation;
  } cases[] = {{1.0f, 0},      {0.9f, -152},    {0.8f, -321},   {0.7f, -514},     {0.5f, -1000},
               {0.25f, -2000}, {0.1f, -3322},   {0.01f, -6644}, {0.0021f, -8895}, {0.002f, -10000},
               {0.0f, -10000}, {-1.0f, -10000}, {1.5f, 0},      {NAN, -10000}};
  for (const auto& c : cases) EXPECT_EQ(VolumeToAttenuation(c.volume), c.attenuation) << c.volume;
}

TEST(CreateDirectSound, WithoutThreeDMakesNoListenerAndWithItDoes) {
  // The rig makes no device here, because creating it is what is being tested.
  SoundRig rig(false);
  ASSERT_TRUE(CreateDirectSound(nullptr, 0));
  EXPECT_NE(g_SoundDevice.directSound, nullptr);
  EXPECT_NE(g_SoundDevice.primaryBuffer, nullptr);
  EXPECT_EQ(g_SoundDevice.listener, nullptr);
  ReleaseDirectSound();
  ASSERT_TRUE(CreateDirectSound(nullptr, 1));
  EXPECT_NE(g_SoundDevice.listener, nullptr);
}

TEST(CreateDirectSound, EachFailingStepShowsItsBoxAndKeepsWhatWasMade) {
  // The later the failing step, the more remains: nothing, then the device alone, then the device
  // with its primary buffer. ReleaseDirectSound has to cope with each of these partial states.
  const struct {
    OrvDSoundCall call;
    int count;
    const char* text;
    bool deviceKept;
    bool primaryKept;
  } cases[] = {
      {OrvDSoundCall::CreateDevice, 1, "DirectSoundオブジェクトの作成に失敗", false, false},
      {OrvDSoundCall::Initialize, 1, "DirectSoundオブジェクトの初期化に失敗", true, false},
      {OrvDSoundCall::CreatePrimary, 1, "プライマリサウンドバッファの生成に失敗", true, false},
      {OrvDSoundCall::QueryListener, 1, "リスナの生成に失敗", true, true},
  };
  MsgBoxLog log;
  for (const auto& c : cases) {
    SoundRig rig(false);
    log.Clear();
    OrvDSoundInjectFailure(c.call, 0, c.count);
    EXPECT_FALSE(CreateDirectSound(nullptr, 1)) << c.text;
    const auto boxes = log.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    EXPECT_EQ(boxes[0].caption, "DSound-Error");
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(g_SoundDevice.directSound != nullptr, c.deviceKept) << c.text;
    EXPECT_EQ(g_SoundDevice.primaryBuffer != nullptr, c.primaryKept) << c.text;
    ReleaseDirectSound();
    ReleaseDirectSound();  // a second release finds nothing to free
    EXPECT_EQ(g_SoundDevice.directSound, nullptr);
    EXPECT_EQ(g_SoundDevice.primaryBuffer, nullptr);
  }
}

TEST(CreateDirectSound, FallsBackToTheNormalCooperativeLevelAndFailsOnlyWhenBothAreRefused) {
  MsgBoxLog log;
  {
    SoundRig rig(false);
    log.Clear();
    // Only the priority level is refused, so the normal level is taken and no box appears.
    OrvDSoundInjectFailure(OrvDSoundCall::CooperativePriority);
    EXPECT_TRUE(CreateDirectSound(nullptr, 1));
    EXPECT_TRUE(log.Boxes().empty());
  }
  SoundRig rig(false);
  OrvDSoundInjectFailure(OrvDSoundCall::CooperativePriority);
  OrvDSoundInjectFailure(OrvDSoundCall::CooperativeNormal);
  EXPECT_FALSE(CreateDirectSound(nullptr, 1));
  // Two refusals give a single box: the first one only leads to the fallback.
  ASSERT_EQ(log.Boxes().size(), 1u);
  EXPECT_EQ(log.Boxes()[0].text, "協調レベルの設定に失敗");
}

TEST(CDSBuffer, AFailedCreationShowsTwoBoxesAndLeavesANullBufferThatEveryCallSkips) {
  SoundRig rig;
  MsgBoxLog log;
  log.Clear();
  // The one injected failure causes both boxes: without the temporary buffer there is nothing to
  // obtain the second interface from.
  OrvDSoundInjectFailure(OrvDSoundCall::CreateBuffer);
  const WAVEFORMATEX mono = Pcm44k16(1);
  CDSBuffer b;
  EXPECT_FALSE(b.CreateAndFill(1024, &mono, nullptr));
  const auto boxes = log.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "テンポラリバッファの生成に失敗");
  EXPECT_EQ(boxes[1].text, "DirectSoundBuffer8の取得に失敗");
  EXPECT_EQ(b.buffer, nullptr);
  EXPECT_EQ(b.Play(0), 0);
  // With no buffer the cursor is reported as 0xFFFFFFFF, which cannot be mistaken for position 0.
  EXPECT_EQ(b.GetPlayCursor(), 0xFFFFFFFFu);
  b.Clear();
  b.FillWave(CWaveBuffer{});

  log.Clear();
  OrvDSoundInjectFailure(OrvDSoundCall::Query3DBuffer);
  CDS3DBuffer b3;
  EXPECT_FALSE(b3.CreateAndFill(1024, &mono, nullptr));
  ASSERT_EQ(log.Boxes().size(), 1u);
  EXPECT_EQ(log.Boxes()[0].text, "DirectSound3DBuffer8の取得に失敗");
  // Only the 3D query was made to fail, yet the ordinary buffer pointer is null as well, so no
  // half-made 3D buffer is left.
  EXPECT_EQ(b3.buffer, nullptr);

  log.Clear();
  OrvDSoundInjectFailure(OrvDSoundCall::Lock);
  // Passing data makes the creation lock the buffer to copy it in, which is the step that fails
  // here; the two cases above pass no data.
  const std::vector<std::uint8_t> data(1024, 1);
  CDSBuffer locked;
  EXPECT_FALSE(locked.CreateAndFill(1024, &mono, data.data()));
  ASSERT_EQ(log.Boxes().size(), 1u);
  EXPECT_EQ(log.Boxes()[0].text, "バッファのロックに失敗");
  EXPECT_NE(locked.buffer, nullptr);  // the buffer stays created
}

CWaveBuffer MonoWave(std::vector<std::int16_t> samples) {
  CWaveBuffer w;
  w.format = Pcm44k16(1);
  // The size is in bytes, two per 16-bit sample.
  w.size = static_cast<std::uint32_t>(samples.size() * 2);
  w.data.reset(new std::uint8_t[w.size]);
  std::memcpy(w.data.get(), samples.data(), w.size);
  return w;
}

TEST(CDSBuffer, FillWaveCutsALongWaveAndEndsAShortOneInSilence) {
  SoundRig rig;
  const WAVEFORMATEX mono = Pcm44k16(1);
  CDSBuffer b;
  ASSERT_TRUE(b.CreateAndFill(200, &mono, nullptr));  // 100 frames
  // First a long wave of 1000s fills the whole buffer; then a short one must not leave its tail.
  b.FillWave(MonoWave(std::vector<std::int16_t>(300, 1000)));
  b.Play(0);
  // 120 frames are 20 more than the buffer holds, so the samples past its end are checked too.
  auto out = SoundRig::RenderFrames(120);
  EXPECT_EQ(out[99 * 2], 1000);
  EXPECT_EQ(out[100 * 2], 0);  // only the buffer's length played
  b.FillWave(MonoWave(std::vector<std::int16_t>(10, 2000)));
  b.Play(0);
  out = SoundRig::RenderFrames(120);
  EXPECT_EQ(out[9 * 2], 2000);
  // The buffer keeps its 100 frames, so frames 10 to 99 must have been overwritten with silence.
  EXPECT_EQ(Peak(out, 0, 10), 0);  // no stale 1000s after the short wave
}

TEST(CDSBuffer, FillWaveConvertsAnotherFormatToTheBuffers) {
  SoundRig rig;
  const WAVEFORMATEX mono = Pcm44k16(1);
  CDSBuffer b;
  ASSERT_TRUE(b.CreateAndFill(400, &mono, nullptr));
  // Stereo 22,050 Hz: left 8000, right 4000 -> mono mean 6000 at twice the frame count.
  CWaveBuffer w;
  // In order: PCM, 2 channels, 22,050 Hz, bytes per second, 4 bytes per frame, 16 bits, no extra
  // data.
  w.format = {WAVE_FORMAT_PCM, 2, 22050, 22050 * 4, 4, 16, 0};
  std::vector<std::int16_t> lr;
  // 50 stereo frames become 100 mono frames at twice the rate. That is 200 of the buffer's 400
  // bytes, so silence is expected from frame 100 on.
  for (int i = 0; i < 50; ++i) lr.insert(lr.end(), {8000, 4000});
  w.size = static_cast<std::uint32_t>(lr.size() * 2);
  w.data.reset(new std::uint8_t[w.size]);
  std::memcpy(w.data.get(), lr.data(), w.size);
  b.FillWave(w);
  b.Play(0);
  const auto out = SoundRig::RenderFrames(200);
  EXPECT_EQ(out[0], 6000);
  EXPECT_EQ(out[99 * 2], 6000);
  EXPECT_EQ(out[100 * 2], 0);
}

}  // namespace

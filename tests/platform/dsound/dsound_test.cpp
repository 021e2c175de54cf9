// The mixer stand-in on the manual clock: buffer memory, cursors, one-shot and looping play,
// volume, resampling, the 3D model with deferred settings, and injected failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/dsound.h"
#include "platform/hooks/dsound.h"

namespace {

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
  const WORD align = static_cast<WORD>(channels * bits / 8);
  return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

class DSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OrvDSoundSetManualClock(true);
    OrvDSoundClearFailures();
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
    ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    // Buffers go before the device, and the live count below then catches any reference a test or
    // Make failed to give back.
    for (auto* b : made_) b->Release();
    if (ds_) ds_->Release();
    OrvDSoundClearFailures();
    EXPECT_EQ(OrvDSoundLiveBuffers(), 0);
  }

  // Gives back nullptr when creation is refused, which the failure tests rely on. Otherwise made_
  // owns the buffer and releases it in TearDown, so callers must not.
  IDirectSoundBuffer8* Make(const WAVEFORMATEX& format, DWORD bytes, DWORD flags = DSBCAPS_CTRLVOLUME) {
    WAVEFORMATEX f = format;
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), flags, bytes, 0, &f, GUID_NULL};
    IDirectSoundBuffer* tmp = nullptr;
    if (ds_->CreateSoundBuffer(&desc, &tmp, nullptr) != DS_OK) return nullptr;
    void* b8 = nullptr;
    EXPECT_EQ(tmp->QueryInterface(IID_IDirectSoundBuffer8, &b8), S_OK);
    // QueryInterface added its own reference, so dropping the first one leaves a single reference
    // for the fixture.
    tmp->Release();
    made_.push_back(static_cast<IDirectSoundBuffer8*>(b8));
    return made_.back();
  }

  // Replaces the whole contents, so n must be the buffer's full size; a different size trips the
  // check before anything is copied.
  static void Fill(IDirectSoundBuffer8* b, const void* bytes, DWORD n) {
    void *part1, *part2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(0, 0, &part1, &n1, &part2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(n1, n);
    std::memcpy(part1, bytes, n);
    ASSERT_EQ(b->Unlock(part1, n1, part2, n2), DS_OK);
  }

  // Output is 16-bit stereo with left and right interleaved, so frame i sits at index 2i for the
  // left ear and 2i + 1 for the right.
  static std::vector<std::int16_t> Render(std::uint32_t frames) {
    std::vector<std::int16_t> out(frames * 2);
    OrvDSoundRender(out.data(), frames);
    return out;
  }

  IDirectSound8* ds_ = nullptr;
  std::vector<IDirectSoundBuffer8*> made_;
};

// A rising ramp makes a skipped or repeated frame visible as a wrong value. With the default step
// it runs from -15000 to 14900 and starts again after 300 samples; a step of 37 over 300 samples
// does not repeat.
std::vector<std::int16_t> Ramp(int n, int step = 100) {
  std::vector<std::int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((i * step) % 30000 - 15000);
  return v;
}

TEST_F(DSoundTest, LockWrapsIntoTwoPartsAndUnlockCommits) {
  auto* b = Make(Pcm(2, 44100, 16), 64);
  void *part1, *part2;
  DWORD n1, n2;
  // Sixteen bytes from offset 56 of a 64-byte buffer reach the end after 8, and the other 8
  // continue from offset 0. Hence 0x11 fills bytes 56 to 63, 0x22 fills bytes 0 to 7, and byte 8
  // stays zero.
  ASSERT_EQ(b->Lock(56, 16, &part1, &n1, &part2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 8u);
  EXPECT_EQ(n2, 8u);
  std::memset(part1, 0x11, n1);
  std::memset(part2, 0x22, n2);
  // A second lock while one is outstanding is refused.
  void *q1, *q2;
  DWORD m1, m2;
  EXPECT_EQ(b->Lock(0, 4, &q1, &m1, &q2, &m2, 0), DSERR_INVALIDCALL);
  ASSERT_EQ(b->Unlock(part1, n1, part2, n2), DS_OK);

  ASSERT_EQ(b->Lock(0, 0, &part1, &n1, &part2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(n1, 64u);
  // A range that does not wrap has no second part.
  EXPECT_EQ(part2, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(part1);
  EXPECT_EQ(bytes[0], 0x22);
  EXPECT_EQ(bytes[7], 0x22);
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(bytes[56], 0x11);
  EXPECT_EQ(bytes[63], 0x11);
  // The lock must be closed here, or the calls below could be refused for being nested and not for
  // their range.
  b->Unlock(part1, n1, part2, n2);

  // Out of range requests.
  EXPECT_EQ(b->Lock(64, 4, &part1, &n1, &part2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 65, &part1, &n1, &part2, &n2, 0), DSERR_INVALIDPARAM);
}

TEST_F(DSoundTest, OneShotPlaysItsSamplesExactlyThenStopsWithTheCursorBackAtTheStart) {
  const auto ramp = Ramp(1000);
  auto* b = Make(Pcm(1, 44100, 16), 2000);
  Fill(b, ramp.data(), 2000);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  DWORD status = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);

  auto out = Render(600);
  DWORD play, write;
  b->GetCurrentPosition(&play, &write);
  // 600 frames of 2 bytes each put the play cursor at 1200.
  EXPECT_EQ(play, 1200u);
  // 10 ms at 44,100 Hz is 441 frames or 882 bytes, so the write cursor is (1200 + 882) % 2000 =
  // 82.
  EXPECT_EQ(write, (play + 882u) % 2000u);  // 10 ms ahead while playing, wrapping at the end
  out.resize(0);
  auto rest = Render(600);
  // 600 of the 1000 samples are gone, so this render holds the last 400 and then 200 silent
  // frames. The mono source must reach both ears unchanged.
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(rest[i * 2], ramp[600 + i]) << i;
    ASSERT_EQ(rest[i * 2 + 1], ramp[600 + i]) << i;
  }
  for (int i = 400; i < 600; ++i) ASSERT_EQ(rest[i * 2], 0) << "silence after the end, frame " << i;
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);  // a stopped buffer's write cursor is its play cursor
}

TEST_F(DSoundTest, LoopingWrapsWithoutAGapAndStopKeepsThePosition) {
  const auto ramp = Ramp(300, 37);
  auto* b = Make(Pcm(1, 44100, 16), 600);
  Fill(b, ramp.data(), 600);
  b->Play(0, 0, DSBPLAY_LOOPING);
  const auto out = Render(1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i * 2], ramp[i % 300]) << i;
  DWORD status;
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  b->Stop();
  DWORD play;
  b->GetCurrentPosition(&play, nullptr);
  // 1000 frames are three loops of 300 and 100 more, so the cursor stands at 200 bytes.
  EXPECT_EQ(play, (1000u % 300u) * 2u);
  ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
  // Valid positions end before the size, so 600 in a 600-byte buffer is already outside.
  EXPECT_EQ(b->SetCurrentPosition(600), DSERR_INVALIDPARAM);
}

TEST_F(DSoundTest, VolumeIsHundredthsOfADecibel) {
  std::vector<std::int16_t> dc(100, 16000);
  struct Case {
    LONG volume;
    // The gain is 10 to the power of volume / 2000: -600 gives about 0.501 and -2000 gives 0.1.
    // The lowest setting, -10000, is expected as silence.
    double gain;
  } cases[] = {{0, 1.0}, {-600, std::pow(10.0, -0.3)}, {-2000, 0.1}, {-10000, 0.0}};
  for (const auto& c : cases) {
    auto* b = Make(Pcm(1, 44100, 16), 200);
    Fill(b, dc.data(), 200);
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    b->Play(0, 0, 0);
    const auto out = Render(50);
    EXPECT_NEAR(out[20], 16000 * c.gain, 1.0) << c.volume;
    b->Stop();
  }
  auto* b = made_.back();
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  // Without the volume flag at creation, even a volume within range is refused.
  auto* noVolume = Make(Pcm(1, 44100, 16), 200, 0);
  EXPECT_EQ(noVolume->SetVolume(-100), DSERR_CONTROLUNAVAIL);
}

TEST_F(DSoundTest, OtherRatesAndFormatsAreResampledToTheOutput) {
  // 22,050 Hz stereo 16-bit: each source frame covers two output frames.
  std::vector<std::int16_t> src = {1000, -1000, 3000, -3000, 5000, -5000, 7000, -7000};
  auto* b = Make(Pcm(2, 22050, 16), 16);
  Fill(b, src.data(), 16);
  b->Play(0, 0, 0);
  const auto out = Render(10);
  // Odd output frames fall halfway between two source frames, so 1000 and 3000 give 2000. After
  // the last source frame the interpolation runs towards silence, which gives 3500 and then 0.
  const std::int16_t expectLeft[] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 3500, 0, 0};
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(out[i * 2], expectLeft[i], 1) << i;
    EXPECT_NEAR(out[i * 2 + 1], -expectLeft[i], 1) << i;
  }
  // 8-bit unsigned mono: 0x80 is silence, 0xC0 half scale.
  std::uint8_t u8[4] = {0x80, 0xC0, 0x40, 0x80};
  auto* c = Make(Pcm(1, 44100, 8), 4);
  Fill(c, u8, 4);
  c->Play(0, 0, 0);
  const auto out8 = Render(4);
  EXPECT_EQ(out8[0], 0);
  // 0xC0 is 64 above the middle value 0x80, and 64 * 256 = 16384; 0x40 is as far below it.
  EXPECT_EQ(out8[2], 16384);
  EXPECT_EQ(out8[4], -16384);
}

TEST_F(DSoundTest, UnsupportedDescriptionsAreRefused) {
  IDirectSoundBuffer* out = nullptr;
  WAVEFORMATEX stereo = Pcm(2, 44100, 16);
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRL3D, 1024, 0, &stereo, GUID_NULL};
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &out, nullptr), DSERR_INVALIDPARAM);  // 3D needs mono
  WAVEFORMATEX odd = Pcm(1, 44100, 16);
  // One 16-bit channel needs a block of 2 bytes, so 3 contradicts the rest of the format.
  odd.nBlockAlign = 3;
  desc = {sizeof(DSBUFFERDESC), 0, 1024, 0, &odd, GUID_NULL};
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &out, nullptr), DSERR_BADFORMAT);
  WAVEFORMATEX adpcm = Pcm(1, 44100, 16);
  adpcm.wFormatTag = 2;
  // Only the format pointer changes; this format's block size is consistent, so the tag alone
  // causes the refusal.
  desc.lpwfxFormat = &adpcm;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &out, nullptr), DSERR_BADFORMAT);
  WAVEFORMATEX ok = Pcm(1, 44100, 16);
  // The format is valid here and the size of zero is what gets refused.
  desc = {sizeof(DSBUFFERDESC), 0, 0, 0, &ok, GUID_NULL};
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &out, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(out, nullptr);
}

class Sound3DTest : public DSoundTest {
 protected:
  void SetUp() override {
    DSoundTest::SetUp();
    // The listener is reached through the primary buffer, which is described with no size and no
    // format.
    DSBUFFERDESC desc{
        sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0, 0, nullptr, GUID_NULL};
    ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &primary_, nullptr), DS_OK);
    void* l = nullptr;
    ASSERT_EQ(primary_->QueryInterface(IID_IDirectSound3DListener, &l), S_OK);
    listener_ = static_cast<IDirectSound3DListener8*>(l);
    listener_->SetPosition(0, 0, 0, DS3D_IMMEDIATE);
    // The listener faces +z with +y up, and in DirectSound's left-handed axes that puts +x on the
    // right.
    listener_->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE);
    // A constant signal makes each output sample the gain times 20000, whatever the play position.
    dc_.assign(4000, 20000);
    buffer_ = Make(Pcm(1, 44100, 16), 8000,
                   DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_MUTE3DATMAXDISTANCE | DSBCAPS_LOCDEFER);
    Fill(buffer_, dc_.data(), 8000);
    void* b3 = nullptr;
    ASSERT_EQ(buffer_->QueryInterface(IID_IDirectSound3DBuffer, &b3), S_OK);
    b3d_ = static_cast<IDirectSound3DBuffer8*>(b3);
    // Looping keeps the tone going however many times a test calls Level.
    buffer_->Play(0, 0, DSBPLAY_LOOPING);
  }
  // The 3D interfaces are released first, because the base class expects no live buffer once its
  // own list is released.
  void TearDown() override {
    b3d_->Release();
    listener_->Release();
    primary_->Release();
    DSoundTest::TearDown();
  }
  // Left and right level of the next few frames.
  std::pair<double, double> Level() {
    // Indices 8 and 9 are the left and right samples of frame 4, a little way into the block.
    const auto out = Render(8);
    return {out[8] / 20000.0, out[9] / 20000.0};
  }

  IDirectSoundBuffer* primary_ = nullptr;
  IDirectSound3DListener8* listener_ = nullptr;
  IDirectSoundBuffer8* buffer_ = nullptr;
  IDirectSound3DBuffer8* b3d_ = nullptr;
  std::vector<std::int16_t> dc_;
};

// After the commit the source is 400 away with a minimum distance of 100, so the level is 100 /
// 400 = 0.25 in both ears.
TEST_F(Sound3DTest, DeferredSettingsWaitForTheCommit) {
  b3d_->SetMinDistance(100, DS3D_DEFERRED);
  b3d_->SetMaxDistance(1000, DS3D_DEFERRED);
  b3d_->SetPosition(0, 0, 400, DS3D_DEFERRED);
  auto before = Level();
  EXPECT_NEAR(before.first, 1.0, 0.002);  // still at the listener: full level
  float minDistance = 0;
  b3d_->GetMinDistance(&minDistance);
  // The getter reports the value in force, not the pending one.
  EXPECT_EQ(minDistance, 1.0f);
  listener_->CommitDeferredSettings();
  auto after = Level();
  EXPECT_NEAR(after.first, 0.25, 0.002);
  EXPECT_NEAR(after.second, 0.25, 0.002);
}

TEST_F(Sound3DTest, DistanceRollOffMuteAndPan) {
  b3d_->SetMinDistance(100, DS3D_IMMEDIATE);
  b3d_->SetMaxDistance(1000, DS3D_IMMEDIATE);
  struct Case {
    float x, z;
    // Past the minimum distance the level is 100 / distance, so 300 away gives a third. A source
    // fully to one side halves the far ear, here to a sixth.
    double left, right;
  } cases[] = {
      {0, 50, 1.0, 1.0},                  // inside the minimum distance: full level
      {0, 200, 0.5, 0.5},                 // min / distance
      {0, 1000, 0.1, 0.1},                // exactly at the maximum: still audible
      {0, 1001, 0.0, 0.0},                // past it: muted
      {300, 0, 1.0 / 3 * 0.5, 1.0 / 3},   // to the right: the left ear is lower
      {-300, 0, 1.0 / 3, 1.0 / 3 * 0.5},  // to the left
  };
  for (const auto& c : cases) {
    b3d_->SetPosition(c.x, 0, c.z, DS3D_IMMEDIATE);
    const auto level = Level();
    EXPECT_NEAR(level.first, c.left, 0.002) << c.x << "," << c.z;
    EXPECT_NEAR(level.second, c.right, 0.002) << c.x << "," << c.z;
  }
  // Turning the listener round swaps the ears.
  b3d_->SetPosition(300, 0, 0, DS3D_IMMEDIATE);
  // Facing -z turns +x to the left, so the source that was on the right is now louder in the left
  // ear.
  listener_->SetOrientation(0, 0, -1, 0, 1, 0, DS3D_DEFERRED);
  listener_->CommitDeferredSettings();
  const auto turned = Level();
  EXPECT_GT(turned.first, turned.second);
}

TEST_F(Sound3DTest, ListenerDistanceFactorIsKeptUntilCommitted) {
  listener_->SetDistanceFactor(0.01f, DS3D_DEFERRED);
  float f = 0;
  listener_->GetDistanceFactor(&f);
  EXPECT_EQ(f, 1.0f);
  listener_->CommitDeferredSettings();
  listener_->GetDistanceFactor(&f);
  EXPECT_FLOAT_EQ(f, 0.01f);
}

TEST_F(DSoundTest, InjectedFailuresHitTheNamedCallsOnly) {
  // The two numbers let one call through and then fail one: the first buffer is made, the second
  // refused and the third made again.
  OrvDSoundInjectFailure(OrvDSoundCall::CreateBuffer, 1, 1);
  EXPECT_NE(Make(Pcm(1, 44100, 16), 64), nullptr);
  EXPECT_EQ(Make(Pcm(1, 44100, 16), 64), nullptr);
  auto* b = Make(Pcm(1, 44100, 16), 64);
  ASSERT_NE(b, nullptr);
  // Without numbers the failure hits the next call once, so the same lock succeeds when repeated.
  OrvDSoundInjectFailure(OrvDSoundCall::Lock);
  void *part1, *part2;
  DWORD n1, n2;
  EXPECT_EQ(b->Lock(0, 0, &part1, &n1, &part2, &n2, DSBLOCK_ENTIREBUFFER), DSERR_GENERIC);
  EXPECT_EQ(b->Lock(0, 0, &part1, &n1, &part2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  b->Unlock(part1, n1, part2, n2);

  OrvDSoundInjectFailure(OrvDSoundCall::CreateDevice);
  IDirectSound8* other = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &other, nullptr), DSERR_GENERIC);
  EXPECT_EQ(other, nullptr);
  void* obj = nullptr;
  EXPECT_EQ(CoCreateInstance(IID_IDirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, &obj),
            REGDB_E_CLASSNOTREG);
}

TEST_F(DSoundTest, RenderWritesAWaveFileOfTheMix) {
  std::vector<std::int16_t> dc(100, 1234);
  auto* b = Make(Pcm(1, 44100, 16), 200);
  Fill(b, dc.data(), 200);
  b->Play(0, 0, 0);
  const std::string path = ::testing::TempDir() + "/mix.wav";
  // 441 frames are 10 ms, longer than the 100-frame buffer, so the file holds both sound and the
  // silence after it.
  ASSERT_TRUE(OrvDSoundRenderWav(path.c_str(), 441));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // One byte more than the 44-byte header and 1764 bytes of samples, so a file that is too long
  // shows up in the count read.
  std::vector<unsigned char> bytes(44 + 441 * 4 + 1);
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  EXPECT_EQ(n, 44u + 441u * 4u);
  EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  std::int16_t first, late;
  std::memcpy(&first, &bytes[44], 2);
  // Each frame takes 4 bytes, so this is the left sample of frame 200, well past the end of the
  // sound.
  std::memcpy(&late, &bytes[44 + 200 * 4], 2);
  EXPECT_EQ(first, 1234);
  EXPECT_EQ(late, 0);
}

}  // namespace

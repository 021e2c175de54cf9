// The sound start-up with its threads running: volume factors from the settings file, the script's
// music functions through the stream and loader threads, and the event voices through their
// thread and the World's answers. The mix is rendered on the test thread while the threads run.
#include <gtest/gtest.h>

#include "device/sound/bgm_buffer.h"
#include "device/sound/event_voice.h"
#include "device/sound/sound_effect_manager.h"
#include "device/sound/sound_settings.h"
#include "device/sound/voice_manager.h"
#include "fake_world.h"
#include "sound_rig.h"
#include "tools/soundgen/sound_writers.h"

namespace {

// Mixes 10 ms at a time, with a stream pass after each, until pred holds; false when it still does
// not after 20 s of real time.
template <class Pred>
bool PumpUntil(Pred pred, std::vector<std::int16_t>* out = nullptr) {
  const std::uint64_t until = RealMs() + 20000;
  while (!pred()) {
    if (RealMs() > until) return false;
    const auto part = StepWithStream(10);
    if (out) out->insert(out->end(), part.begin(), part.end());
  }
  return true;
}

float TrackVolume(MusicHandle handle) {
  QV::ScopedLock guard(BgmLock());
  const BgmBuffer* t = GetBgmTrack(handle);
  return t ? t->volume : -1.0f;
}
bool TrackStarted(MusicHandle handle) {
  QV::ScopedLock guard(BgmLock());
  const BgmBuffer* t = GetBgmTrack(handle);
  return t && t->started;
}
bool Resolves(MusicHandle handle) { return GetBgmTrack(handle) != nullptr; }

class SoundStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tone = soundgen::EncodeOgg(soundgen::Sine(441, 0.5, 44100, 2, 0.5), 2, 44100);
    for (const char* name : {"data/bgm/a.ogg", "data/bgm/b.ogg", "data/bgm/op9s.ogg", "data/env/wind.ogg"})
      rig_.Write(name, tone);
    rig_.Write("data/voice/hi.wav",
               soundgen::RiffWave({1, 1, 44100, 16}, soundgen::Bytes(std::vector<std::int16_t>(44100, 3000))));
    rig_.Write("data/event/ev.csv",
               "hi,data/voice/hi.wav,やあ,guide,1,2\nnear,data/voice/hi.wav,近い,near,0,0\n"
               "far,data/voice/hi.wav,遠い,far,0,0\nnobody,data/voice/hi.wav,誰,ghost,0,0\n");
  }
  void Start(const std::string& volumeCsv, int masterPercent = 100) {
    if (!volumeCsv.empty()) rig_.Write("data/system/volume.csv", volumeCsv);
    SetSoundMasterPercent(masterPercent);
    g_SoundSettings = SoundSettings{};
    InitSound();
    started_ = true;
  }
  void TearDown() override {
    if (started_) TermSound();
    ReleaseEventVoice();
    SetSoundMasterPercent(100);
    EXPECT_TRUE(BgmPlayingList().empty());
    EXPECT_TRUE(BgmStartList().empty());
    EXPECT_TRUE(BgmStopList().empty());
  }
  SoundRig rig_;
  bool started_ = false;
};

TEST_F(SoundStartTest, TheSettingsFileScalesTheGroupsAndLeavesTheOthersAtOne) {
  Start("BGM,0.5\nSE,0.25\nUNKNOWN,9\n", 80);
  EXPECT_FLOAT_EQ(GetBgmMasterVolume(), 0.4f);
  EXPECT_FLOAT_EQ(g_SoundEffects.volumeSE, 0.2f);
  EXPECT_FLOAT_EQ(g_SoundSettings.voice, 1.0f);
  EXPECT_FLOAT_EQ(EventVoicePlayer.masterVolume, 0.8f);
  EXPECT_FLOAT_EQ(g_SoundSettings.env, 0.0f);
  EXPECT_FLOAT_EQ(GetVolumeSE(), 0.25f);
  // Without an ENV row the ambient track starts silent.
  PlayEnvSound("data/env/wind.ogg");
  const MusicHandle env = g_SoundSettings.envTrack;
  ASSERT_TRUE(PumpUntil([&] { return TrackStarted(env); }));
  EXPECT_EQ(TrackVolume(env), 0.0f);
  StopEnvSound();
  EXPECT_EQ(g_SoundSettings.envTrack, 0u);
}

TEST_F(SoundStartTest, MusicPlaysAndAFadedTrackFreesItselfWhileTheNextOnePlays) {
  Start("ENV,0.5\n");
  PlayBgm("data/bgm/a.ogg");
  const MusicHandle first = g_SoundSettings.bgmTrack;
  std::vector<std::int16_t> out;
  ASSERT_TRUE(PumpUntil([&] { return Peak(out, 0) > 10000; }, &out)) << "the music is heard";
  FadeBgm(1000, 0);
  EXPECT_EQ(g_SoundSettings.bgmTrack, 0u);
  StopBgm();  // nothing current: does nothing
  PlayBgm("data/bgm/b.ogg");
  const MusicHandle second = g_SoundSettings.bgmTrack;
  ASSERT_TRUE(PumpUntil([&] { return !Resolves(first); }));
  EXPECT_TRUE(Resolves(second));
  EXPECT_TRUE(TrackStarted(second));
  SetVolumeBgm(0.3f);
  EXPECT_FLOAT_EQ(TrackVolume(second), 0.3f);
  EXPECT_FLOAT_EQ(GetVolumeBgm(), 0.3f);
  SetBgmMasterVolume(0.0f);
  SoundRig::Render(50);
  EXPECT_EQ(Peak(SoundRig::Render(50), 0), 0) << "master 0 silences the playing tracks";
}

TEST_F(SoundStartTest, APlayOnceTrackEndsAndIsFreedAndTheOpeningThemeKeepsItsVolume) {
  Start("");
  SetVolumeBgm(0.2f);
  PlayBgmOnce("DATA/BGM/OP9S.OGG");
  const MusicHandle h = g_SoundSettings.bgmTrack;
  EXPECT_FLOAT_EQ(TrackVolume(h), 0.7f);
  ASSERT_TRUE(PumpUntil([&] { return !Resolves(h); }));
  PlayBgmOnce("data/bgm/a.ogg");
  EXPECT_FLOAT_EQ(TrackVolume(g_SoundSettings.bgmTrack), 0.2f);
}

TEST_F(SoundStartTest, RequestsStartInOrderAndAStopBeforeTheStartNeverListsTheTrackAsPlaying) {
  Start("");
  const MusicHandle a = CreateBgmTrack(), b = CreateBgmTrack(), c = CreateBgmTrack();
  RequestPlayBgm("data/bgm/a.ogg", a, true, 1.0f);
  RequestPlayBgm("data/bgm/b.ogg", b, true, 1.0f);
  RequestPlayBgm("data/bgm/a.ogg", c, true, 1.0f);
  RequestStopBgm(c);
  ASSERT_TRUE(PumpUntil([&] { return BgmPlayingList().size() == 2 && !Resolves(c); }));
  EXPECT_EQ(BgmPlayingList(), (std::list<MusicHandle>{a, b}));
  const MusicHandle d = CreateBgmTrack();
  RequestPlayBgm("data/bgm/none.ogg", d, true, 1.0f);
  ASSERT_TRUE(PumpUntil([&] { return !Resolves(d); })) << "a file that cannot open is freed";
  RequestStopBgm(a);
  RequestStopBgm(b);
  ASSERT_TRUE(PumpUntil([&] { return !Resolves(a) && !Resolves(b); }));
}

TEST_F(SoundStartTest, TheEventVoiceTableHandsOutRecordsThatOutliveItsRelease) {
  Start("");
  EXPECT_FALSE(CreateEventVoice("data/event/missing.csv"));
  ASSERT_TRUE(CreateEventVoice("data/event/ev.csv"));
  // The file's last line break leaves one more row, of an empty key.
  EXPECT_EQ(EventVoiceRowCount(), 5);
  EXPECT_EQ(GetEventVoiceProperty(-1), nullptr);
  EXPECT_EQ(GetEventVoiceProperty(5), nullptr);
  auto first = GetEventVoiceProperty(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "guide");
  EXPECT_EQ(first->file, "data/voice/hi.wav");
  EXPECT_EQ(first->begin, 1);
  EXPECT_EQ(first->end, 2);
  first->text = "changed";
  EXPECT_EQ(GetEventText("hi"), std::optional<std::string>("changed"));
  EXPECT_EQ(GetEventText("none"), std::nullopt);
  // A second file adds to the first; a key read again is overwritten and listed again.
  ASSERT_TRUE(CreateEventVoice("data/event/ev.csv"));
  EXPECT_EQ(EventVoiceRowCount(), 10);
  EXPECT_EQ(GetEventVoiceProperty(5), first);
  EXPECT_EQ(first->text, "やあ");
  ReleaseEventVoice();
  EXPECT_EQ(EventVoiceRowCount(), 0);
  EXPECT_EQ(first->name, "guide") << "still readable after the table let it go";
}

TEST_F(SoundStartTest, EventVoicesPlayIn3DWithinRangeOfTheCameraAndElseIn2D) {
  Start("");
  ASSERT_TRUE(CreateEventVoice("data/event/ev.csv"));
  FakeWorld world;
  world.Set(true, {0, 0, 0}, {{"near", {2999, 0, 0}}, {"far", {3001, 0, 0}}, {"guide", {0, 0, 100}}});
  const struct {
    const char* key;
    bool in3D;
    bool world;
    bool mono, positional;
  } cases[] = {
      {"near", true, true, false, true},    // 2999 units: in 3D
      {"far", true, true, false, false},    // 3001 units: nothing plays
      {"nobody", true, true, true, false},  // no such character: in 2D
      {"hi", false, true, true, false},     // asked in 2D
      {"hi", true, false, true, false},     // no World: in 2D
  };
  for (const auto& c : cases) {
    EventVoicePlayer.StopShared();
    world.Set(c.world, {0, 0, 0}, {{"near", {2999, 0, 0}}, {"far", {3001, 0, 0}}, {"guide", {0, 0, 100}}});
    const std::uint32_t served = EventVoiceRequestsServed();
    if (c.in3D) {
      PlayEventVoice3D(c.key);
    } else {
      PlayEventVoice(c.key);
    }
    ASSERT_TRUE(PumpUntil([&] { return EventVoiceRequestsServed() > served; })) << c.key;
    EXPECT_EQ(EventVoicePlayer.mono.IsPlaying(), c.mono) << c.key;
    EXPECT_EQ(EventVoicePlayer.positional.IsPlaying(), c.positional) << c.key;
  }
  // The voice's handle went back right after the play: nothing is left in the table.
  EXPECT_EQ(CVoiceManager::LoadVoice("data/voice/hi.wav"), CVoiceManager::LoadVoice("data/voice/hi.wav"));
  const std::uint32_t h = CVoiceManager::LoadVoice("data/voice/hi.wav");
  for (int i = 0; i < 3; ++i) CVoiceManager::ReleaseVoice(h);
  PlayEventVoice("missing key");
  UpdateEventVoicePosition("near");
}

TEST_F(SoundStartTest, ARequestWrittenAgainBeforeTheThreadTakesItReplacesTheEarlierOne) {
  Start("");
  for (const auto& [name, level] : {std::pair{"a", 1000}, {"b", 2000}, {"c", 3000}})
    rig_.Write(std::string("data/voice/") + name + ".wav",
               soundgen::RiffWave({1, 1, 44100, 16}, soundgen::Bytes(std::vector<std::int16_t>(44100, level))));
  rig_.Write("data/event/abc.csv", "a,data/voice/a.wav,,x,0,0\nb,data/voice/b.wav,,x,0,0\nc,data/voice/c.wav,,x,0,0\n");
  ASSERT_TRUE(CreateEventVoice("data/event/abc.csv"));
  const std::uint32_t served = EventVoiceRequestsServed();
  {
    // The thread takes the first request (given time to wake) and then waits for the voice table
    // the test holds; the two requests after it meet one slot.
    QV::ScopedLock hold(CVoiceManager::Voices().GetLock());
    PlayEventVoice("a");
    Sleep(100);
    PlayEventVoice("b");
    PlayEventVoice("c");
  }
  std::vector<std::int16_t> out;
  ASSERT_TRUE(PumpUntil([&] { return !out.empty() && out[out.size() - 2] == 3000; }, &out)) << "c is spoken";
  for (int i = 0; i < 20; ++i) StepWithStream(10);
  EXPECT_LE(EventVoiceRequestsServed(), served + 2) << "b was never taken";
  EXPECT_EQ(SoundRig::Render(10)[100], 3000);
}

}  // namespace

// The whole chain the demo runs: the generated sound files and the demo's tables packed into a
// package, read back through the package table with converted data on, started by InitSound and
// heard in the mix: the looping music sample-exact across its loop point, an effect, an event voice.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device/sound/bgm_buffer.h"
#include "device/sound/event_voice.h"
#include "device/sound/sound_effect_manager.h"
#include "device/sound/sound_settings.h"
#include "device/sound/voice_manager.h"
#include "framework/io/package_table.h"
#include "platform/text.h"
#include "sound_rig.h"
#include "support/package_writer.h"
#include "tools/soundgen/demo_sounds.h"

namespace {

std::string DemoText(const char* relative) {
  std::ifstream in(std::string(ORV_DEMO_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DemoChain, PackagedMusicEffectsAndVoicesReachTheMix) {
  SoundRig rig;
  std::vector<FixtureEntry> entries;
  std::string loop;
  for (const auto& [name, bytes] : soundgen::DemoSoundFiles()) {
    entries.emplace_back(name, bytes);
    if (name == "data/bgm/demo_loop.ogg") loop = bytes;
  }
  ASSERT_FALSE(loop.empty());
  entries.emplace_back("reference/demo_loop.ogg", loop);  // the same stream without loop points
  for (const char* csv : {"data/se/se", "data/event/demo_voice", "data/system/volume"}) {
    const std::string text = DemoText((std::string("00/") + csv + ".csv").c_str());
    ASSERT_FALSE(text.empty()) << csv;
    entries.emplace_back(std::string(csv) + ".cv1", ScrambleCv1(OrvUtf8ToCp932(text)));
  }
  rig.Write("orvastelle02.dat", BuildPackage(entries));
  ASSERT_TRUE(GetPackageTable().LoadPackage("orvastelle02.dat"));
  SetConvertedData(true);

  COggStream reference;
  ASSERT_TRUE(reference.OpenMemory("reference/demo_loop.ogg", false));
  const std::uint32_t frames = reference.TotalBytes() / 4;
  ASSERT_EQ(frames, 5u * 44100u);
  std::vector<std::int16_t> ref(frames * 2);
  reference.Decode(reinterpret_cast<std::uint8_t*>(ref.data()), frames * 4);

  g_SoundSettings = SoundSettings{};
  InitSound();
  for (int id : {1, 2, 3}) EXPECT_NE(g_SeTable[id].wave, 0u) << id;

  PlayBgm("data/bgm/demo_loop.ogg");
  // The loader thread opens the track in its own time, while the mix goes on in silence: mix until
  // the music is heard (at most 20 s of real time), then seven seconds more.
  std::vector<std::int16_t> out;
  std::size_t first = 0;
  const auto silentUpTo = [&] {
    while (first < out.size() / 2 && out[first * 2] == 0 && out[first * 2 + 1] == 0) ++first;
    return first;
  };
  for (const std::uint64_t until = RealMs() + 20000; silentUpTo() == out.size() / 2 && RealMs() < until;) {
    const auto part = StepWithStream(10);
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_LT(first, out.size() / 2) << "the music starts";
  while (out.size() / 2 < first + 44100u * 7) {
    const auto part = StepWithStream(10);
    out.insert(out.end(), part.begin(), part.end());
  }
  // One pass of the intro and loop, then the loop's four seconds again and again, sample for sample.
  const std::size_t heard = out.size() / 2 - first;
  ASSERT_GT(heard, 44100u * 6);
  for (std::size_t k = 0; k < heard - 44100; ++k) {
    const std::size_t source = k < frames ? k : 44100 + (k - frames) % (4 * 44100);
    ASSERT_EQ(out[(first + k) * 2], ref[source * 2]) << "frame " << k;
    ASSERT_EQ(out[(first + k) * 2 + 1], ref[source * 2 + 1]) << "frame " << k;
  }

  StopBgm();
  PlaySE(1);
  EXPECT_GT(Peak(SoundRig::Render(100), 0), 1000) << "the beep is heard";

  ASSERT_TRUE(CreateEventVoice("data/event/demo_voice.csv"));
  EXPECT_EQ(GetEventText("hello"), std::optional<std::string>("こんにちは、旅の人。"));  // CP932 both sides
  const std::uint32_t served = EventVoiceRequestsServed();
  PlayEventVoice("hello");
  for (const std::uint64_t until = RealMs() + 20000; EventVoiceRequestsServed() == served && RealMs() < until;) {
    SoundRig::Render(10);
    Sleep(1);
  }
  EXPECT_GT(Peak(SoundRig::Render(300), 0), 1000) << "the voice is heard";

  ReleaseEventVoice();
  TermSound();
  GetPackageTable().Clear();
  SetConvertedData(false);
}

}  // namespace

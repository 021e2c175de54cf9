// Wave readers (".cv3" and RIFF, with damaged files), the Ogg decoder's loop rules against
// decoded references, and the loop-point scanner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "device/sound/ogg_stream.h"
#include "device/sound/wave_buffer.h"
#include "sound_rig.h"
#include "support/le_bytes.h"
#include "tools/soundgen/sound_writers.h"

namespace {

using soundgen::PcmFormat;

std::string Pcm(std::initializer_list<std::int16_t> samples) {
  return soundgen::Bytes(std::vector<std::int16_t>(samples));
}
std::string Chunk(const char* tag, const std::string& body) {
  LeBytes b;
  b.Raw(tag, 4).U32(static_cast<std::uint32_t>(body.size())).Raw(body.data(), body.size());
  return std::string(b.Bytes().begin(), b.Bytes().end());
}
std::string Riff(const std::string& chunks) { return Chunk("RIFF", "WAVE" + chunks); }

TEST(RiffWave, ReadsTheChunksInTheirFixedOrderAndRefusesAnyOther) {
  SoundRig rig(false);
  const PcmFormat mono{1, 1, 22050, 16};
  const std::string fmt16 = Chunk("fmt ", soundgen::FormatRecord(mono).substr(0, 16));
  const std::string data = Chunk("data", Pcm({1, 2, 3, 4}));
  // A 40-byte format body (an extensible header) must not overrun the record.
  const std::string fmt40 = Chunk("fmt ", soundgen::FormatRecord(mono) + std::string(22, '\x7f'));
  // An odd-length body is followed by its pad byte.
  const std::string fmt17 = Chunk("fmt ", soundgen::FormatRecord(mono).substr(0, 17)) + std::string(1, '\0');
  const struct {
    const char* what;
    std::string bytes;
    bool loads;
    std::uint32_t size;
  } cases[] = {
      {"plain", Riff(fmt16 + data), true, 8},
      {"long format body", Riff(fmt40 + data), true, 8},
      {"odd format body with pad", Riff(fmt17 + data), true, 8},
      {"fact chunk between", Riff(fmt16 + Chunk("fact", "\4\0\0\0") + data), false, 0},
      {"LIST before fmt", Riff(Chunk("LIST", "INFO") + fmt16 + data), false, 0},
      {"empty data", Riff(fmt16 + Chunk("data", "")), false, 0},
      {"format too short", Riff(Chunk("fmt ", std::string(8, '\1')) + data), false, 0},
      {"not RIFF", "RIFX" + Riff(fmt16 + data).substr(4), false, 0},
      {"header cut", Riff(fmt16 + data).substr(0, 30), false, 0},
  };
  for (const auto& c : cases) {
    rig.Write("w.wav", c.bytes);
    CWaveBuffer wave;
    EXPECT_EQ(LoadRiffWave(wave, "w.wav"), c.loads) << c.what;
    EXPECT_EQ(wave.size, c.size) << c.what;
    if (c.loads) {
      EXPECT_EQ(wave.format.nSamplesPerSec, 22050u) << c.what;
      EXPECT_EQ(wave.format.cbSize, 0) << c.what;
      EXPECT_EQ(std::memcmp(wave.data.get(), Pcm({1, 2, 3, 4}).data(), 8), 0) << c.what;
    }
  }
}

TEST(RiffWave, ATruncatedOrLyingDataChunkKeepsOnlyTheBytesThatExist) {
  SoundRig rig(false);
  const PcmFormat mono{1, 1, 44100, 16};
  LeBytes lying;
  lying.Raw("RIFF", 4).U32(0).Raw("WAVEfmt ", 8).U32(16);
  const std::string f = soundgen::FormatRecord(mono).substr(0, 16);
  lying.Raw(f.data(), 16).Raw("data", 4).U32(0xFFFFFFF0u);  // claims nearly 4 GB
  lying.U16(0x1111).U16(0x2222).U8(0x33);
  rig.Write("lie.wav", std::string(lying.Bytes().begin(), lying.Bytes().end()));
  CWaveBuffer wave;
  ASSERT_TRUE(LoadRiffWave(wave, "lie.wav"));
  EXPECT_EQ(wave.size, 5u);
  EXPECT_EQ(wave.data[4], 0x33);
}

TEST(ConvertedWave, SizeZeroLoadsNothingAndSucceedsAndTheSwitchPicksTheReader) {
  SoundRig rig(false);
  const PcmFormat mono{1, 1, 44100, 16};
  rig.Write("data/a.cv3", soundgen::ConvertedWave(mono, ""));
  rig.Write("data/b.cv3", soundgen::ConvertedWave(mono, Pcm({7, 8})));
  rig.Write("data/b.wav", soundgen::RiffWave(mono, Pcm({9})));
  CWaveBuffer wave;
  EXPECT_TRUE(LoadConvertedWave(wave, "data/a.cv3"));
  EXPECT_EQ(wave.size, 0u);
  EXPECT_EQ(wave.data, nullptr);

  SetConvertedData(true);
  EXPECT_TRUE(LoadWaveFile(wave, "data/b.wav"));  // reads data/b.cv3
  EXPECT_EQ(wave.size, 4u);
  EXPECT_FALSE(LoadWaveFile(wave, ".wav"));  // four characters or fewer
  SetConvertedData(false);
  EXPECT_TRUE(LoadWaveFile(wave, "data/b.wav"));
  EXPECT_EQ(wave.size, 2u);
}

// ---- Ogg ------------------------------------------------------------------------------------------

std::vector<std::int16_t> DecodeAll(COggStream& s, std::uint32_t bytes, std::uint32_t* returned = nullptr) {
  std::vector<std::int16_t> out(bytes / 2);
  const std::uint32_t n = s.Decode(reinterpret_cast<std::uint8_t*>(out.data()), bytes);
  if (returned) *returned = n;
  return out;
}

class OggTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2 s of a 441 Hz mono tone: 88,200 samples.
    ogg_ = soundgen::EncodeOgg(soundgen::Sine(441, 2.0, 44100, 1, 0.5), 1, 44100);
    ASSERT_FALSE(ogg_.empty());
    rig_.Write("ref.ogg", ogg_);
    COggStream ref;
    ASSERT_TRUE(ref.OpenMemory("ref.ogg", false));
    total_ = ref.TotalBytes() / 2;
    ASSERT_EQ(total_, 88200u);
    reference_ = DecodeAll(ref, total_ * 2);
  }
  SoundRig rig_{false};
  std::string ogg_;
  std::uint32_t total_ = 0;
  std::vector<std::int16_t> reference_;
};

TEST_F(OggTest, DeliversSixteenBitPcmInTheStreamsLayout) {
  COggStream s;
  ASSERT_TRUE(s.OpenMemory("ref.ogg", true));
  const WAVEFORMATEX& f = s.Format();
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 1);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.nBlockAlign, 2);
  EXPECT_EQ(f.nAvgBytesPerSec, 88200u);
  EXPECT_EQ(s.loopEnd, -1.0);
  s.Close();
  EXPECT_FALSE(s.IsOpen());
}

TEST_F(OggTest, PlayOnceDeliversItsPcmThenZerosAndFallsShortOnlyOnTheLastCall) {
  COggStream s;
  ASSERT_TRUE(s.OpenMemory("ref.ogg", false));
  std::vector<std::int16_t> got;
  std::uint32_t n = 0;
  int calls = 0;
  do {
    auto part = DecodeAll(s, 32768, &n);
    got.insert(got.end(), part.begin(), part.begin() + n / 2);
    if (n < 32768) {
      EXPECT_TRUE(std::all_of(part.begin() + n / 2, part.end(), [](auto v) { return v == 0; }));
    }
    ++calls;
  } while (n == 32768 && calls < 100);
  EXPECT_EQ(got, reference_);
  EXPECT_EQ(DecodeAll(s, 1000, &n), std::vector<std::int16_t>(500, 0));
  EXPECT_EQ(n, 0u);
}

TEST_F(OggTest, AWholeStreamLoopWrapsFromTheLastSampleToTheFirstWithoutAGap) {
  COggStream s;
  ASSERT_TRUE(s.OpenMemory("ref.ogg", true));
  const auto out = DecodeAll(s, total_ * 2 * 3 + 1000);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], reference_[i % total_]) << i;
}

TEST_F(OggTest, LoopPointsRepeatTheirSpanSampleExactly) {
  // A rising chirp under a slow ramp never repeats, so each output sample names the one place of
  // the file it came from. The loop runs from sample 20000 to 50001, in the middle of the file and
  // off any period: the output plays 0..50001 once, then the span for ever, with no sample from past
  // the loop end at any seam, whatever the size of the calls.
  std::vector<std::int16_t> chirp(88200);
  for (std::size_t i = 0; i < chirp.size(); ++i) {
    const double t = static_cast<double>(i) / 44100;
    const double level = 0.2 + 0.3 * t;
    chirp[i] = static_cast<std::int16_t>(std::lround(32767 * level * std::sin(2 * M_PI * (150 * t + 400 * t * t))));
  }
  rig_.Write("chirp.ogg", soundgen::EncodeOgg(chirp, 1, 44100));
  COggStream ref;
  ASSERT_TRUE(ref.OpenMemory("chirp.ogg", false));
  const auto reference = DecodeAll(ref, 88200 * 2);
  rig_.Write("loop.ogg", soundgen::EncodeOgg(chirp, 1, 44100));
  rig_.Write("loop.sfl", soundgen::LoopPointFile(20000, 30001));
  const std::size_t start = 20000, end = 50001, length = end - start;
  for (std::uint32_t call : {32768u, 4000u, 1234u}) {
    SCOPED_TRACE(call);
    COggStream s;
    ASSERT_TRUE(s.OpenMemory("loop.ogg", false));  // the loop file makes even a play-once stream loop
    EXPECT_DOUBLE_EQ(s.loopStart, 20000.0 / 44100);
    EXPECT_DOUBLE_EQ(s.loopEnd, 50001.0 / 44100);
    std::vector<std::int16_t> out;
    while (out.size() < end + length * 4) {
      const auto part = DecodeAll(s, call);
      out.insert(out.end(), part.begin(), part.end());
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::size_t from = i < end ? i : start + (i - end) % length;
      ASSERT_EQ(out[i], reference[from]) << "output sample " << i << " should be file sample " << from;
    }
  }
}

TEST_F(OggTest, ALoopRegionEndingAtTheFileEndReturnsToTheLoopStart) {
  rig_.Write("tail.ogg", ogg_);
  rig_.Write("tail.sfl", soundgen::LoopPointFile(44100, 44100));  // 1.0 s to 2.0 s, the end
  COggStream s;
  ASSERT_TRUE(s.OpenMemory("tail.ogg", true));
  const auto out = DecodeAll(s, total_ * 2 * 2);
  for (std::size_t i = total_; i < out.size(); ++i) ASSERT_EQ(out[i], reference_[44100 + (i - total_) % 44100]) << i;
}

TEST_F(OggTest, LoopFilesWithoutBothValuesChangeNothing) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cue at 0", soundgen::LoopPointFile(0, 44100)},
      {"length 0", soundgen::LoopPointFile(1000, 0)},
      {"empty", ""},
      {"cut before the length", soundgen::LoopPointFile(1000, 44100).substr(0, 60)},
  };
  for (const auto& c : cases) {
    rig_.Write("c.ogg", ogg_);
    rig_.Write("c.sfl", c.bytes);
    COggStream s;
    ASSERT_TRUE(s.OpenMemory("c.ogg", true)) << c.what;
    EXPECT_EQ(s.loopEnd, -1.0) << c.what;
    EXPECT_EQ(s.loopStart, 0.0) << c.what;
  }
}

TEST(LoopPoints, ScanTakesTheLastMatchAndIgnoresValuesPastTheEnd) {
  LeBytes b;
  b.Raw("cue ", 4).U32(0).U32(0).U32(0).U32(100);  // start 100
  b.Raw("adtl", 4).U32(0).U32(0).U32(0).U32(50);   // count 50
  b.Raw("cue ", 4).U32(0).U32(0).U32(0).U32(300);  // a later cue replaces it
  b.Raw("adtl", 4).U32(0).U32(0).U16(0);           // value would lie past the end
  std::uint32_t start = 0, count = 0;
  EXPECT_TRUE(ParseLoopPoints(b.Data(), static_cast<std::uint32_t>(b.Size()), &start, &count));
  EXPECT_EQ(start, 300u);
  EXPECT_EQ(count, 50u);
  EXPECT_FALSE(ParseLoopPoints(b.Data(), 2, &start, &count));
}

TEST(OggStream, DamagedDataFailsToOpenOrEndsWithoutSpinning) {
  SoundRig rig(false);
  rig.Write("junk.ogg", std::string(5000, 'x'));
  rig.Write("empty.ogg", "");
  COggStream s;
  EXPECT_FALSE(s.OpenMemory("junk.ogg", true));
  EXPECT_FALSE(s.OpenMemory("empty.ogg", true));
  EXPECT_FALSE(s.OpenMemory("missing.ogg", true));
  EXPECT_FALSE(s.IsOpen());
  // Three channels are more than the buffers take: refused rather than played as noise.
  rig.Write("three.ogg", soundgen::EncodeOgg(soundgen::Sine(300, 0.5, 44100, 3, 0.5), 3, 44100));
  EXPECT_FALSE(s.OpenMemory("three.ogg", true));
  EXPECT_FALSE(s.IsOpen());

  // A stream cut in the middle decodes what it has, and loops over it; one whose audio pages are
  // all gone yields nothing, looping or not, and returns at once.
  const std::string ogg = soundgen::EncodeOgg(soundgen::Sine(300, 4.0, 44100, 2, 0.5), 2, 44100);
  const std::string shortOgg = soundgen::EncodeOgg(soundgen::Sine(300, 1.0, 44100, 2, 0.5), 2, 44100);
  rig.Write("cut.ogg", ogg.substr(0, ogg.size() * 3 / 4));
  rig.Write("hollow.ogg", shortOgg.substr(0, shortOgg.size() * 3 / 4));
  std::vector<std::uint8_t> out(44100 * 4 * 8);
  ASSERT_TRUE(s.OpenMemory("cut.ogg", true));
  EXPECT_EQ(s.Decode(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
  ASSERT_TRUE(s.OpenMemory("hollow.ogg", true));
  out.assign(out.size(), 0x55);
  EXPECT_EQ(s.Decode(out.data(), static_cast<std::uint32_t>(out.size())), 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto v) { return v == 0; }));
  // Garbage in the middle of the audio pages ends or skips, never loops on the error.
  std::string damaged = ogg;
  for (std::size_t i = damaged.size() * 2 / 3; i < damaged.size() * 2 / 3 + 3000; ++i)
    damaged[i] = static_cast<char>(i * 7);
  rig.Write("bad.ogg", damaged);
  ASSERT_TRUE(s.OpenMemory("bad.ogg", false));
  EXPECT_LE(s.Decode(out.data(), static_cast<std::uint32_t>(out.size())), 4u * 44100 * 4);
}

}  // namespace

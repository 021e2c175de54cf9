// Opening music on a machine short of memory: a file larger than any music file is refused before
// anything is allocated for it, and an allocation that fails fails the open instead of throwing out
// of the music loader's thread.
#include <gtest/gtest.h>

#include <filesystem>

#include "device/sound/ogg_stream.h"
#include "framework/io/file_reader.h"
#include "support/alloc_limit.h"
#include "support/temp_dir.h"
#include "tools/soundgen/sound_writers.h"

namespace {

TEST(OggStream, LargeFilesAndFailedAllocationsFailTheOpen) {
  TempDir dir;
  SetConvertedData(false);
  const std::string name = dir.Write("big.ogg", "");
  const struct {
    const char* what;
    std::uintmax_t bytes;
  } cases[] = {
      {"larger than any music file", 300u << 20},
      {"more than the machine can give", 100u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::resize_file(name, c.bytes);  // sparse: no disk space used
    COggStream s;
    alloc_limit::Reset(64u << 20);
    bool opened = true;
    EXPECT_NO_THROW(opened = s.OpenMemory(name.c_str(), true));
    const std::size_t largest = alloc_limit::Largest();
    alloc_limit::Reset();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(s.IsOpen());
    if (c.bytes > (256u << 20)) {
      EXPECT_LT(largest, std::size_t{1} << 20) << "nothing the size of the file is asked for";
    }
  }
  // Within the limit a real stream still opens.
  dir.Write("tone.ogg", soundgen::EncodeOgg(soundgen::Sine(441, 0.5, 44100, 1, 0.5), 1, 44100));
  COggStream s;
  alloc_limit::Reset(64u << 20);
  EXPECT_TRUE(s.OpenMemory((dir / "tone.ogg").c_str(), false));
  alloc_limit::Reset();
}

}  // namespace

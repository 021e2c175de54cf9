// Whole-file reads of model data on a machine short of memory: a file larger than any model file is
// refused before anything is allocated for it, and an allocation that fails fails the read instead
// of throwing out of the loader.
#include <gtest/gtest.h>

#include <filesystem>

#include "model/anim/model_file.h"
#include "support/alloc_limit.h"
#include "support/temp_dir.h"

namespace {

TEST(ModelFile, LargeFilesAndFailedAllocationsFailTheRead) {
  TempDir dir;
  const std::string name = dir.Write("big.mot", "");
  const struct {
    const char* what;
    std::uintmax_t bytes;
  } cases[] = {
      {"larger than any model file", 300u << 20},
      {"more than the machine can give", 100u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::resize_file(name, c.bytes);  // sparse: no disk space used
    std::vector<std::uint8_t> out{1, 2, 3};
    alloc_limit::Reset(64u << 20);
    bool read = true;
    EXPECT_NO_THROW(read = ReadModelFile(name.c_str(), out));
    const std::size_t largest = alloc_limit::Largest();
    alloc_limit::Reset();
    EXPECT_FALSE(read);
    EXPECT_TRUE(out.empty());
    if (c.bytes > (256u << 20)) {
      EXPECT_LT(largest, std::size_t{1} << 20) << "nothing the size of the file is asked for";
    }
  }
  // Within the limit the same reader still reads the whole file.
  std::filesystem::resize_file(name, 1000);
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(ReadModelFile(name.c_str(), out));
  EXPECT_EQ(out.size(), 1000u);
}

}  // namespace

// Message boxes under test go to the log named by ORV_MSGBOX_LOG, one escaped line each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32_kernel.h"
#include "platform/win32_msgbox.h"
#include "support/temp_dir.h"

namespace {

// Points ORV_MSGBOX_LOG at a file in a fresh folder for the length of a test, then restores the
// earlier value or unsets the variable. The tests call MessageBoxA, which returns the default
// button's answer, and compare the log byte for byte: caption, tab, text, newline. The debug
// output test does the same by hand with ORV_LOG.
class MsgBoxLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("ORV_MSGBOX_LOG")) saved_ = old;
    setenv("ORV_MSGBOX_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty())
      unsetenv("ORV_MSGBOX_LOG");
    else
      setenv("ORV_MSGBOX_LOG", saved_.c_str(), 1);
  }
  TempDir dir_;
  // Must stay declared after dir_, because members are initialised in declaration order and this
  // path is built from it.
  std::string log_ = dir_ / "boxes.log";
  std::string saved_;
};

TEST_F(MsgBoxLog, LinesAreUtf8WithEscapes) {
  EXPECT_EQ(MessageBoxA(nullptr, "初期化失敗", "Error", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "a\\b\nc\td", "Cap\tion", MB_OK | MB_ICONERROR), IDOK);
  // A null caption is logged as "Error" and a null text as nothing, which gives the last expected
  // line.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
  const char8_t* expected = u8"Error\t初期化失敗\nCap\\tion\ta\\\\b\\nc\\td\nError\t\n";
  EXPECT_EQ(ReadFileBytes(log_), reinterpret_cast<const char*>(expected));
}

TEST_F(MsgBoxLog, AnswersWithTheDefaultButton) {
  EXPECT_EQ(MessageBoxA(nullptr, "q", "c", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "q", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "q", "c", MB_OKCANCEL), IDOK);
}

TEST(DebugOutput, GoesToTheLogFile) {
  TempDir dir;
  const std::string log = dir / "orv.log";
  setenv("ORV_LOG", log.c_str(), 1);
  OutputDebugStringA("first line\n");
  OutputDebugStringA("日本\n");
  unsetenv("ORV_LOG");
  EXPECT_EQ(ReadFileBytes(log), "first line\n" + std::string(reinterpret_cast<const char*>(u8"日本\n")));
}

}  // namespace

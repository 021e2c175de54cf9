// The built program run as a subprocess from a folder of its own: the start-up failure table, a
// second start beside a running one, and a clean end on the window's close.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/io/package_format.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace {

// The box log is UTF-8, while narrow literals here are CP932.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// A package whose first word is the given identifying word: the word is the entry count and the
// low half of the directory length, so fillers make up the count and padding the length.
std::string IdentifiedPackage(std::uint32_t word, std::vector<FixtureEntry> entries) {
  const std::uint32_t count = word & 0xFFFF;
  while (entries.size() < count) entries.emplace_back("pad", "");
  std::uint32_t records = 0;
  for (const auto& e : entries) records += 9 + static_cast<std::uint32_t>(e.name.size());
  std::uint32_t target = (records & ~0xFFFFu) | (word >> 16);
  if (target < records) target += 0x10000;
  FixturePackageOptions options;
  options.directoryPadding = target - records;
  std::string bytes = BuildPackage(entries, options);
  EXPECT_EQ(FirstWord(bytes), word);
  return bytes;
}

struct Outcome {
  int exitCode = -1;
  std::string boxes;
  double seconds = 0;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = dir / "orvastelle";
    std::filesystem::copy_file(ORV_PROGRAM, program);
    // The boot script leaves a file: its presence shows that start-up got past the package checks.
    dir.Write("orvastelle00.dat",
              IdentifiedPackage(package_format::kPackageSetWord00,
                                {{"data/script/boot.cv4",
                                  "print(\"boot\\n\");\nSaveCSV(\"booted.csv\", { booted = [1] }, null);\n"}}));
    dir.Write("orvastelle01.dat", IdentifiedPackage(package_format::kPackageSetWord01, {{"data/se/se.csv", "a,b\n"}}));
    dir.Write("orvastelle02.dat", BuildPackage({{"data/extra.txt", "x"}}));
  }

  // Starts the program from another folder (it must make its own folder current).
  pid_t Start(std::map<std::string, std::string> env) {
    env.emplace("SDL_VIDEODRIVER", "offscreen");
    env.emplace("SDL_AUDIODRIVER", "dummy");
    env.emplace("ORV_MSGBOX_LOG", dir / "boxes.log");
    env.emplace("XDG_RUNTIME_DIR", dir.path().string());  // the instance lock of this test only
    env.emplace("ORV_QUIT_AFTER_MS", "1500");
    std::vector<std::string> flat;
    for (const auto& [k, v] : env) flat.push_back(k + "=" + v);
    if (const char* p = std::getenv("PATH")) flat.push_back(std::string("PATH=") + p);
    if (const char* p = std::getenv("ASAN_OPTIONS")) flat.push_back(std::string("ASAN_OPTIONS=") + p);
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> envp;
      for (auto& s : flat) envp.push_back(s.data());
      envp.push_back(nullptr);
      if (chdir("/") != 0) _exit(126);
      char* argv[] = {program.data(), nullptr};
      execve(program.c_str(), argv, envp.data());
      _exit(127);
    }
    return pid;
  }
  Outcome Wait(pid_t pid, std::chrono::steady_clock::time_point started) {
    Outcome r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.boxes = ReadFileBytes(dir / "boxes.log");
    return r;
  }
  Outcome RunProgram(std::map<std::string, std::string> env = {}) {
    auto t0 = std::chrono::steady_clock::now();
    return Wait(Start(std::move(env)), t0);
  }

  TempDir dir;
  std::string program;
};

TEST_F(ProgramTest, RunsUntilTheWindowIsClosedAndEndsCleanly) {
  Outcome r = RunProgram();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.boxes, "");
  EXPECT_GE(r.seconds, 1.4);  // it ran its loop until the close came
}

TEST_F(ProgramTest, OnTheVirtualClockTheCloseComesAfterVirtualTime) {
  // Each update writes its count. A minute of game time is 3750 frames of 16 ms, however long they
  // take on the wall clock: a close that came on the wall clock would end the run after many more
  // frames (or, on a slow machine, fewer).
  const char* boot = R"(
    ::frames <- 0;
    SetGlobalUpdateFunction(function() {
      ::frames += 1;
      SaveCSV("frames.csv", { frames = [::frames] }, null);
    });
  )";
  dir.Write("orvastelle00.dat", IdentifiedPackage(package_format::kPackageSetWord00, {{"data/script/boot.cv4", boot}}));
  Outcome r = RunProgram({{"ORV_VIRTUAL_CLOCK", "1"}, {"ORV_QUIT_AFTER_MS", "60000"}});
  EXPECT_EQ(r.exitCode, 0);
  const std::string text = ReadFileBytes(dir / "frames.csv");
  ASSERT_EQ(text.rfind("frames,", 0), 0u) << text;
  const int frames = std::atoi(text.c_str() + 7);
  EXPECT_GE(frames, 3600);
  EXPECT_LE(frames, 3900);
}

TEST_F(ProgramTest, PackageSetFailuresEndSilently) {
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;  // empty: the file is removed
    bool runs;
  };
  const Case cases[] = {
      {"package 00 missing", "orvastelle00.dat", "", false},
      {"package 01 missing", "orvastelle01.dat", "", false},
      {"package 00 foreign", "orvastelle00.dat", BuildPackage({{"a", "b"}}), false},
      {"package 01 foreign", "orvastelle01.dat", BuildPackage({{"a", "b"}}), false},
      {"package 00 shorter than a word", "orvastelle00.dat", "\x00\x10", false},
      {"package 02 missing", "orvastelle02.dat", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "boxes.log");
    std::string saved = ReadFileBytes(dir / c.file);
    if (c.bytes.empty())
      std::filesystem::remove(dir / c.file);
    else
      dir.Write(c.file, c.bytes);
    // A run that gets past start-up presents frames (the close comes a second of virtual time later,
    // however loaded the machine): the first one is captured. One that ends silently shows none.
    std::filesystem::remove_all(dir / "frames");
    std::filesystem::create_directory(dir / "frames");
    std::filesystem::remove(dir / "booted.csv");
    Outcome r = RunProgram({{"ORV_VIRTUAL_CLOCK", "1"},
                            {"ORV_QUIT_AFTER_MS", "1000"},
                            {"ORV_CAPTURE_DIR", dir / "frames"},
                            {"ORV_CAPTURE_FRAMES", "1"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.boxes, "");
    EXPECT_EQ(!std::filesystem::is_empty(dir / "frames"), c.runs);
    EXPECT_EQ(std::filesystem::exists(dir / "booted.csv"), c.runs);
    dir.Write(c.file, saved);
  }
}

TEST_F(ProgramTest, StartFromACdRomShowsItsBoxAndEnds) {
  Outcome r = RunProgram({{"ORV_DRIVE_TYPE", "cdrom"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.boxes, U8(u8"HDDから起動して下さい\t本ソフトウェアの起動にはインストール作業が必要です。\\n"
                        u8"詳しくは製品に付属のドキュメントをお読みください。\n"));
}

TEST_F(ProgramTest, RecordedInputReplaysIntoTheScriptsInputFields) {
  // The boot script records what the global "input" shows in each update, saves it and quits.
  const char* boot = R"(
    ::rows <- [];
    SetGlobalUpdateFunction(function() {
      ::rows.append({ x = input.x, ax = input.ax, space = input.space, k1 = input.k1, k6 = input.k6 });
      if (::rows.len() == 7) {
        SaveCSV("trace.csv", ::rows, ["x", "ax", "space", "k1", "k6"]);
        ExitGame();
      }
    });
  )";
  dir.Write("orvastelle00.dat", IdentifiedPackage(package_format::kPackageSetWord00, {{"data/script/boot.cv4", boot}}));
  dir.Write("walk.replay",
            "2 key down 0x20\n"  // D: right
            "4 key down 57\n"    // Space
            "5 key up 32\n"
            "5 mouse down 0\n"
            "7 mouse up 0\n");
  Outcome r = RunProgram({{"ORV_INPUT_REPLAY", dir / "walk.replay"}, {"ORV_QUIT_AFTER_MS", "20000"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.boxes, "");
  // Updates start on the application's second pass, so replay pass n is update n - 1.
  EXPECT_EQ(ReadFileBytes(dir / "trace.csv"),
            "\"key\",\"x\",\"ax\",\"space\",\"k1\",\"k6\"\r\n"
            "0,1,1.000000,0,0,0\r\n"
            "1,2,1.000000,0,0,0\r\n"
            "2,3,1.000000,1,0,1\r\n"
            "3,0,0.000000,2,1,2\r\n"
            "4,0,0.000000,3,2,3\r\n"
            "5,0,0.000000,4,0,4\r\n"
            "6,0,0.000000,5,0,5\r\n");
}

TEST_F(ProgramTest, ASecondStartIsRefusedWhileTheFirstGoesOn) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t first = Start({{"ORV_QUIT_AFTER_MS", "8000"}});
  // The first instance takes the lock before it does anything else, so once its boot script has
  // run it holds it; the second then has seconds to start before the first closes.
  for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "booted.csv"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(dir / "booted.csv")) << "the first instance did not start";
  Outcome second = RunProgram();
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.boxes, U8(u8"Error\tゲーム本体、もしくは設定ツールが起動中です\n"));
  Outcome r = Wait(first, t0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GE(r.seconds, 7.9);  // undisturbed: it ran until its own close
  // With the first gone the name is free again.
  std::filesystem::remove(dir / "boxes.log");
  EXPECT_EQ(RunProgram({{"ORV_QUIT_AFTER_MS", "100"}}).exitCode, 0);
}

}  // namespace

// Runs the packed demo headless, as a player's machine without a display would, and checks what
// its boot script wrote and which boxes it showed.
#include <gtest/gtest.h>

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <time.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

#include "framework/core/compression.h"
#include "framework/io/package_format.h"
#include "tools/pkgtool/package_builder.h"
#include "support/msgbox_log.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// <chrono> does not compile under the CP932 execution charset: a monotonic clock in seconds.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the program in dir with the given extra environment; returns its exit status (-1: signal).
int RunProgram(const fs::path& dir, const std::vector<std::string>& env) {
  std::vector<std::string> strings;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ORV_", 4) != 0 && std::strncmp(*e, "SDL_", 4) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0 &&
        std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
      strings.emplace_back(*e);
  // The single-instance lock lives in TMPDIR: each run gets its own, so that runs of the program
  // elsewhere on the machine (other tests, a developer's game) do not turn this one away.
  strings.push_back("TMPDIR=" + dir.string());
  for (const auto& e : env) strings.push_back(e);
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string program = (dir / "orvastelle").string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -2;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A reader of the table file's slot list, independent of the engine's: slot key -> printed value.
struct SlotText {
  const unsigned char* p;
  size_t left;
  bool U32(std::uint32_t& v) {
    if (left < 4) return false;
    v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    p += 4;
    left -= 4;
    return true;
  }
  bool Str(std::string& s) {
    std::uint32_t n;
    if (!U32(n) || n > left) return false;
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return true;
  }
  // "{key=value,...}" with keys sorted, so that the text does not depend on the VM's slot order.
  bool List(std::string& out) {
    std::map<std::string, std::string> slots;
    for (;;) {
      std::uint32_t tag, vtag;
      std::string key, value;
      if (!U32(tag)) return false;
      if (tag == 0x05000002) {
        std::uint32_t k;
        if (!U32(k)) return false;
        key = std::to_string(k);
      } else if (tag == 0x08000010) {
        if (!Str(key)) return false;
      } else {
        break;
      }
      if (!U32(vtag)) return false;
      if (vtag == 0x01000008) {
        if (left < 1) return false;
        value = *p ? "true" : "false";
        ++p;
        --left;
      } else if (vtag == 0x05000002 || vtag == 0x05000004) {
        std::uint32_t v;
        if (!U32(v)) return false;
        float f;
        std::memcpy(&f, &v, 4);
        value = vtag == 0x05000002 ? std::to_string(static_cast<std::int32_t>(v)) : std::to_string(f);
      } else if (vtag == 0x08000010) {
        if (!Str(value)) return false;
        value = "'" + value + "'";
      } else if (vtag == 0x08000040) {
        std::uint32_t n;
        if (!U32(n)) return false;
        value = "[" + std::to_string(n) + "]";
        if (n) {
          std::string inner;
          if (!List(inner)) return false;
          value += inner;
        }
      } else if (vtag == 0x0A000020) {
        if (!List(value)) return false;
      }
      slots[key] = value;
    }
    out = "{";
    for (const auto& [k, v] : slots) out += k + "=" + v + ",";
    out += "}";
    return true;
  }
};

TEST(DemoRun, HeadlessBootWritesItsFilesAndEndsByItself) {
  const fs::path source = ORV_DEMO_HEADLESS_DIR;
  const fs::path dir = fs::temp_directory_path() / ("demo-run-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"orvastelle", "orvastelle00.dat", "orvastelle01.dat", "orvastelle02.dat"})
    fs::copy_file(source / name, dir / name);
  const fs::path log = dir / "boxes.log";
  // The player holds D (right) from the second pass to the 32nd: 30 updates move the marker 120 pixels.
  {
    std::ofstream replay(dir / "walk.replay");
    replay << "2 key down 0x20\n32 key up 0x20\n";
  }
  const double start = Now();
  // The quit timer is only a safety net: the boot script ends the game after its frame count.
  const int status = RunProgram(dir, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                      "ORV_MSGBOX_LOG=" + log.string(), "ORV_QUIT_AFTER_MS=60000",
                                      "ORV_INPUT_REPLAY=" + (dir / "walk.replay").string(),
                                      "ORV_CAPTURE_DIR=" + (dir / "frames").string(), "ORV_CAPTURE_FRAMES=60"});
  const double seconds = Now() - start;
  EXPECT_EQ(0, status);
  // 120 frames of 16 ms: the game ran paced, and ended through ExitGame, not through the quit timer.
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 30.0);

  const auto boxes = test_support::MsgBoxLog(log.string()).Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("SqReadCSV-FileNotFound", boxes[0].caption);
  EXPECT_EQ("data/system/absent.csv", boxes[0].text);

  EXPECT_EQ("marker,760,360\r\n", ReadFile(dir / "demo_marker.csv"));

  // The title Act's logo layer at (576, 200): its top-left quadrant red, its bottom-right yellow.
  {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "frames" / "frame-00060.png").c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    auto at = [&](int x, int y) {
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
      return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(600, 210), 0xFF0000u);
    EXPECT_EQ(at(690, 250), 0xFFFF00u);
  }
  EXPECT_EQ("\"key\",\"name\",\"hp\",\"speed\"\r\nslime,スライム,10,1.500000\r\ngolem,ゴーレム,80,0.500000\r\n",
            ReadFile(dir / "demo_monsters.csv"));

  const std::string table = ReadFile(dir / "demo_save.dat");
  ASSERT_GE(table.size(), 4u);
  const auto* b = reinterpret_cast<const unsigned char*>(table.data());
  const std::uint32_t n = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  ASSERT_EQ(table.size(), 4u + n);
  std::vector<unsigned char> slots(kUncompressCapacity);
  const std::uint32_t length = UncompressBuffer(table.data() + 4, n, slots.data());
  ASSERT_GT(length, 0u);
  SlotText reader{slots.data(), length};
  std::string text;
  ASSERT_TRUE(reader.List(text));
  EXPECT_EQ(
      "{flags=[2]{0=true,1=false,},level=3,"
      "monsters={golem={hp=80,name='ゴーレム',speed=0.500000,},slime={hp=10,name='スライム',speed=1.500000,},},"
      "ratio=0.500000,title='orvastelle demo',}",
      text);
  fs::remove_all(dir);
}

// The demo's music through SDL's disk driver: audible in every tenth of a second, across the
// track's loop point at 5 s, with no gap.
TEST(DemoRun, MusicIsAudibleAcrossItsLoopPoint) {
  const fs::path source = fs::path(ORV_DEMO_HEADLESS_DIR).parent_path() / "demo";
  const fs::path dir = fs::temp_directory_path() / ("demo-audio-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"orvastelle", "orvastelle00.dat", "orvastelle01.dat", "orvastelle02.dat"})
    fs::copy_file(source / name, dir / name);
  const fs::path audio = dir / "audio.raw";
  // The normal package set runs until closed: the quit timer closes it after 7 s.
  const int status = RunProgram(dir, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk",
                                      "SDL_DISKAUDIOFILE=" + audio.string(),
                                      "ORV_MSGBOX_LOG=" + (dir / "boxes.log").string(), "ORV_QUIT_AFTER_MS=7000"});
  EXPECT_EQ(0, status);
  const std::string pcm = ReadFile(audio);  // 44.1 kHz, 16-bit little-endian stereo
  constexpr size_t kFrameBytes = 4, kRate = 44100, kWindow = kRate / 10;
  const size_t frames = pcm.size() / kFrameBytes;
  ASSERT_GT(frames, 6 * kRate) << "too little audio was written";
  const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.data());
  for (size_t start = kRate / 5; start + kWindow <= frames - kRate / 5; start += kWindow) {
    double sum = 0;
    for (size_t i = start * 2; i < (start + kWindow) * 2; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / (kWindow * 2));
    EXPECT_GT(rms, 500.0) << "near-silence at " << static_cast<double>(start) / kRate << " s";
  }
  fs::remove_all(dir);
}

// A boot script that does not compile: its box names the file, and the game goes on until closed.
TEST(DemoRun, BrokenBootScriptShowsItsBoxAndTheGameGoesOn) {
  const fs::path dir = fs::temp_directory_path() / ("demo-broken-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(fs::path(ORV_DEMO_HEADLESS_DIR) / "orvastelle", dir / "orvastelle");
  const std::optional<std::uint32_t> words[] = {package_format::kPackageSetWord00, package_format::kPackageSetWord01,
                                                std::nullopt};
  for (int id = 0; id < 3; ++id) {
    PackageBuilder builder;
    if (words[id]) builder.SetIdentifyingWord(*words[id]);
    if (id == 0) {
      std::string name = "data/script/boot.nut", data = "local x = ;\n";
      ConvertForGame(name, data);
      builder.Add(name, data);
    }
    std::string error;
    ASSERT_TRUE(builder.Write(dir / ("orvastelle0" + std::to_string(id) + ".dat"), &error)) << error;
  }
  const fs::path log = dir / "boxes.log";
  const double start = Now();
  const int status = RunProgram(dir, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                      "ORV_MSGBOX_LOG=" + log.string(), "ORV_QUIT_AFTER_MS=1500"});
  EXPECT_EQ(0, status);
  EXPECT_GT(Now() - start, 1.4);  // it kept running until the window was closed
  const auto boxes = test_support::MsgBoxLog(log.string()).Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("RunScript Error", boxes[0].caption);
  EXPECT_EQ("data/script/boot.nut", boxes[0].text);
  fs::remove_all(dir);
}

}  // namespace

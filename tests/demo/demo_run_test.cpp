// Runs the packed demo headless, as a player's machine without a display would, and checks what
// its boot script wrote and which boxes it showed.
#include <gtest/gtest.h>

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <time.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include <vorbis/vorbisfile.h>

#include "framework/core/compression.h"
#include "framework/io/package_format.h"
#include "tools/pkgtool/package_builder.h"
#include "support/demo_movie.h"
#include "support/demo_world.h"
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

// Frames the headless run presents: one under each camera of the opening cut scene (it plays from
// the third pass: camera 1's first key after the fade-in, then camera 2's view), and one of play,
// the scene and its fade over.
constexpr int kFirstCameraFrame = 45, kSecondCameraFrame = 150, kPlayFrame = 300;

// A captured frame as 0xRRGGBB pixels; empty when it cannot be read.
struct Frame {
  std::vector<unsigned char> rgb;
  int width = 0;
  std::uint32_t At(int x, int y) const {
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  }
};

Frame ReadFrame(const fs::path& path) {
  Frame frame;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return frame;
  image.format = PNG_FORMAT_RGB;
  frame.rgb.resize(PNG_IMAGE_SIZE(image));
  if (image.width != 1280 || image.height != 720 ||
      !png_image_finish_read(&image, nullptr, frame.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    frame.rgb.clear();
    return frame;
  }
  frame.width = 1280;
  return frame;
}

fs::path FramePath(const fs::path& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%05d.png", frame);
  return dir / "frames" / name;
}

// A movie camera as the opening places it (its anchor is the origin: the stage has no node of the
// scene's point): the eye, the horizontal direction it looks along and its vertical field of view.
struct MovieCamera {
  std::array<float, 3> eye;
  float yaw;  // degrees: 0 looks along +x, 90 along +y
  float view;
};

// Where a world point falls on the 1280 x 720 screen (right-handed, z up, 16:9).
std::array<int, 2> Project(const MovieCamera& c, std::array<float, 3> p) {
  const float yaw = c.yaw * 3.14159265f / 180;
  const float dx = p[0] - c.eye[0], dy = p[1] - c.eye[1], dz = p[2] - c.eye[2];
  const float forward = dx * std::cos(yaw) + dy * std::sin(yaw);
  const float left = -dx * std::sin(yaw) + dy * std::cos(yaw);
  const float t = std::tan(c.view * 3.14159265f / 360);
  const float sx = -left / forward / (t * 16 / 9), sy = dz / forward / t;
  return {static_cast<int>(std::lround((sx + 1) * 640)), static_cast<int>(std::lround((1 - sy) * 360))};
}

// The wall's bricks around a screen point: red well above green and blue in most of a 15 x 15 patch
// (the mortar between them is not); sky and ground have none.
bool Brick(const Frame& frame, std::array<int, 2> at) {
  int bricks = 0;
  for (int y = at[1] - 7; y <= at[1] + 7; ++y)
    for (int x = at[0] - 7; x <= at[0] + 7; ++x) {
      const std::uint32_t c = frame.At(x, y);
      const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
      bricks += r > g + 40 && r > b + 40;
    }
  return bricks > 15 * 15 / 2;
}

TEST(DemoRun, HeadlessBootWritesItsFilesAndEndsByItself) {
  const fs::path source = ORV_DEMO_HEADLESS_DIR;
  const fs::path dir = fs::temp_directory_path() / ("demo-run-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"orvastelle", "orvastelle00.dat", "orvastelle01.dat", "orvastelle02.dat"})
    fs::copy_file(source / name, dir / name);
  const fs::path log = dir / "boxes.log";
  // The recorded player ./dev demo uses (the replay test's): after the opening cut scene it walks
  // the World's character to the crate and picks it up, fires sparks, carries the crate to the car,
  // drops it, boards the car and leaves it again.
  const fs::path replay = ORV_DEMO_REPLAY;
  // On the virtual clock in lock step (each pass drawn and presented before the next, as the
  // replay log asks for), so the cut scene's length is a count of passes and frame N is the N-th
  // pass's picture however slowly the machine draws.
  const std::string kCaptured =
      std::to_string(kFirstCameraFrame) + "," + std::to_string(kSecondCameraFrame) + "," + std::to_string(kPlayFrame);
  // The quit timer (game time here) is only a safety net: the boot script ends the game after its
  // frame count.
  const int status =
      RunProgram(dir, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ORV_VIRTUAL_CLOCK=1",
                       "ORV_REPLAY_LOG=" + (dir / "pass.log").string(), "ORV_MSGBOX_LOG=" + log.string(),
                       "ORV_QUIT_AFTER_MS=600000", "ORV_INPUT_REPLAY=" + replay.string(),
                       "ORV_CAPTURE_DIR=" + (dir / "frames").string(), "ORV_CAPTURE_FRAMES=" + kCaptured});
  // That it ended through ExitGame, not through the quit timer, shows in the file written just before.
  EXPECT_EQ(0, status);

  const auto boxes = test_support::MsgBoxLog(log.string()).Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("SqReadCSV-FileNotFound", boxes[0].caption);
  EXPECT_EQ("data/system/absent.csv", boxes[0].text);

  // What the boot script saved at its last frame: the World's state, the walker's place and what
  // the use key did.
  std::map<std::string, std::vector<int>> rows;
  {
    std::istringstream lines(ReadFile(dir / "demo_hero.csv"));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream cells(line);
      std::string key, cell;
      std::getline(cells, key, ',');
      while (std::getline(cells, cell, ',')) rows[key].push_back(std::stoi(cell));
    }
  }
  ASSERT_EQ(1u, rows["world"].size());
  EXPECT_EQ(0, rows["world"][0]) << "the World runs in its normal state, the cut scene over";
  ASSERT_EQ(6u, rows["hero"].size()) << "x, y, z, ground state, take, jumps";
  const float dx = static_cast<float>(rows["hero"][0]) - test_support::DemoWorldLayout::kStartX;
  const float dy = static_cast<float>(rows["hero"][1]) - test_support::DemoWorldLayout::kStartY;
  EXPECT_GT(std::sqrt(dx * dx + dy * dy), 300.0f) << "the replayed keys walked the character";
  EXPECT_EQ(1, rows["hero"][5]) << "it jumped once";
  ASSERT_EQ(6u, rows["use"].size()) << "pick-ups, drops, boardings, leavings, carrying, riding";
  EXPECT_EQ(1, rows["use"][0]) << "the walker picked the crate up";
  EXPECT_EQ(1, rows["use"][1]) << "and put it down";
  EXPECT_EQ(1, rows["use"][2]) << "it boarded the car";
  EXPECT_EQ(1, rows["use"][3]) << "and left it";
  EXPECT_EQ(0, rows["use"][4]);
  EXPECT_EQ(0, rows["use"][5]);

  // The opening's frames: a spot on the face of the walker's wall lies where each camera's view puts
  // it. Camera 1 looks straight at the wall from before it, camera 2 along it from the side: each
  // frame shows the bricks at its own camera's place of the spot and not at the other's.
  {
    using M = test_support::DemoMovieLayout;
    using L = test_support::DemoWorldLayout;
    const Frame first = ReadFrame(FramePath(dir, kFirstCameraFrame)),
                second = ReadFrame(FramePath(dir, kSecondCameraFrame));
    ASSERT_FALSE(first.rgb.empty()) << "no frame of camera 1 was kept";
    ASSERT_FALSE(second.rgb.empty()) << "no frame of camera 2 was kept";
    const MovieCamera one{M::kFirstEye, 0, M::kFirstView}, two{M::kSecondEye, 90, M::kSecondView};
    // Toward the wall's far end, at mid height: camera 2 sees that end at its right.
    for (const float y : {L::kWallHalfY - 150, L::kWallHalfY - 50}) {
      const std::array<float, 3> spot = {L::kWallX, y, L::kWallHeight / 2};
      const std::array<int, 2> atOne = Project(one, spot), atTwo = Project(two, spot);
      SCOPED_TRACE("spot y " + std::to_string(y) + ": camera 1 at " + std::to_string(atOne[0]) + "," +
                   std::to_string(atOne[1]) + ", camera 2 at " + std::to_string(atTwo[0]) + "," +
                   std::to_string(atTwo[1]));
      EXPECT_GT(std::abs(atOne[0] - atTwo[0]), 200) << "the two views put the spot far apart";
      EXPECT_TRUE(Brick(first, atOne)) << "camera 1's frame shows the wall at its spot";
      EXPECT_FALSE(Brick(first, atTwo)) << "and not where camera 2 sees it";
      EXPECT_TRUE(Brick(second, atTwo)) << "camera 2's frame shows the wall at its spot";
      EXPECT_FALSE(Brick(second, atOne)) << "and not where camera 1 sees it";
    }
  }

  // A frame of play. The title Act's logo layer at (576, 200): its top-left quadrant red, its
  // bottom-right yellow.
  {
    const Frame frame = ReadFrame(FramePath(dir, kPlayFrame));
    ASSERT_FALSE(frame.rgb.empty()) << "no frame of play was kept";
    auto at = [&](int x, int y) { return frame.At(x, y); };
    EXPECT_EQ(at(600, 210), 0xFF0000u);
    EXPECT_EQ(at(690, 250), 0xFFFF00u);
    // Its sepia copy at (576, 300), blitted through the Act's pixel shader: red and yellow toned.
    auto near = [&](std::uint32_t got, std::uint32_t want) {
      for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 2)
          return false;
      return true;
    };
    EXPECT_TRUE(near(at(600, 310), 0x645945u)) << std::hex << at(600, 310);
    EXPECT_TRUE(near(at(690, 350), 0xFFFFCDu)) << std::hex << at(690, 350);
    // The dialogue Act: its red words typed out on the band of map chips (x 204 to 288 on the line
    // at y 484), and the band's blue tiles along its bottom edge across the whole width.
    int red = 0, tiles = 0;
    for (int y = 484; y < 514; ++y)
      for (int x = 204; x < 288; ++x) {
        const std::uint32_t c = at(x, y);
        red += (c >> 16) > 0xE0 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x60;
      }
    for (int x = 0; x < 1280; ++x) {
      const std::uint32_t c = at(x, 590);
      tiles += (c & 0xFF) > (c >> 16) + 0x20 && (c & 0xFF) < 0x90;
    }
    EXPECT_GT(red, 100);
    EXPECT_EQ(tiles, 1280);
    // Under the Acts, the World's frame: hardly a pixel keeps the background the Acts draw on without
    // a World, and the sky above the horizon (rows 175-194, right of the overlay) is unlike the
    // ground below the band of map chips (rows 605-624).
    const std::uint32_t background = 0x101828u;
    int kept = 0;
    for (int y = 0; y < 720; y += 4)
      for (int x = 0; x < 1280; x += 4) kept += at(x, y) == background;
    EXPECT_LT(kept, 1280 / 4 * 720 / 4 / 20) << "the World's frame is drawn";
    double sky[3] = {}, ground[3] = {};
    for (int y = 0; y < 20; ++y)
      for (int x = 460; x < 1270; ++x)
        for (int c = 0; c < 3; ++c) {
          sky[c] += (at(x, 175 + y) >> (16 - 8 * c)) & 0xFF;
          ground[c] += (at(x, 605 + y) >> (16 - 8 * c)) & 0xFF;
        }
    double difference = 0;
    for (int c = 0; c < 3; ++c) difference = std::max(difference, std::abs(sky[c] - ground[c]) / (20.0 * 810.0));
    EXPECT_GT(difference, 30.0) << "sky and ground look alike";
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

// The demo's music decoded on its own, as it should sound: the file once, then its loop region
// (one second to the end) for ever. Interleaved stereo.
struct LoopedMusic {
  std::vector<std::int16_t> pcm;
  size_t loopStart = 0;  // frames
  std::int16_t At(size_t frame, int channel) const {
    const size_t frames = pcm.size() / 2;
    if (frame >= frames) frame = loopStart + (frame - frames) % (frames - loopStart);
    return pcm[frame * 2 + static_cast<size_t>(channel)];
  }
};

bool DecodeMusic(const fs::path& file, LoopedMusic& music) {
  OggVorbis_File vf;
  if (ov_fopen(file.c_str(), &vf) != 0) return false;
  const vorbis_info* info = ov_info(&vf, -1);
  const bool stereo = info && info->channels == 2 && info->rate == 44100;
  char buffer[8192];
  int section = 0;
  long n;
  while (stereo && (n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section)) > 0) {
    const size_t at = music.pcm.size();
    music.pcm.resize(at + static_cast<size_t>(n) / 2);
    std::memcpy(music.pcm.data() + at, buffer, static_cast<size_t>(n));
  }
  ov_clear(&vf);
  return stereo && !music.pcm.empty();
}

// The demo's music through SDL's disk driver, compared sample by sample with the music decoded on
// its own: where it starts in the output is found by cross-correlation, then every sample from
// after the start-up sounds to the end of the run, across the loop point at 5 s, must continue the
// music at one fixed level. A dropout, a repeated or skipped block, or a seam that plays audio from
// past the loop end shows as a run of wrong samples.
TEST(DemoRun, MusicContinuesSampleBySampleAcrossItsLoopPoint) {
  const fs::path source = fs::path(ORV_DEMO_HEADLESS_DIR).parent_path() / "demo";
  LoopedMusic music;
  ASSERT_TRUE(DecodeMusic(fs::path(ORV_DEMO_SOUND_DIR) / "data/bgm/demo_loop.ogg", music));
  constexpr size_t kRate = 44100;
  music.loopStart = kRate;
  ASSERT_EQ(music.pcm.size() / 2, 5 * kRate);

  const fs::path dir = fs::temp_directory_path() / ("demo-audio-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"orvastelle", "orvastelle00.dat", "orvastelle01.dat", "orvastelle02.dat"})
    fs::copy_file(source / name, dir / name);
  const fs::path audio = dir / "audio.raw";
  // The normal package set runs until closed: the quit timer closes it after 7 s.
  const int status =
      RunProgram(dir, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio.string(),
                       "ORV_MSGBOX_LOG=" + (dir / "boxes.log").string(), "ORV_QUIT_AFTER_MS=7000"});
  EXPECT_EQ(0, status);
  const std::string raw = ReadFile(audio);  // 44.1 kHz, 16-bit little-endian stereo
  fs::remove_all(dir);
  std::vector<std::int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  const size_t frames = out.size() / 2;
  ASSERT_GT(frames, 6 * kRate) << "too little audio was written";

  // The effect and the voice the boot script plays are over by 2.5 s of music; half a second of
  // music from there is looked for in the first two seconds of output, first on every eighth frame,
  // then around the best lag on every frame.
  const size_t probe = 5 * kRate / 2, probeLength = kRate / 2, maxLag = 2 * kRate;
  auto correlation = [&](size_t lag, size_t step) {
    double sum = 0;
    for (size_t k = probe; k < probe + probeLength; k += step)
      for (int c = 0; c < 2; ++c) sum += static_cast<double>(out[(k + lag) * 2 + c]) * music.At(k, c);
    return sum;
  };
  size_t lag = 0;
  double best = -1;
  for (size_t l = 0; l < maxLag; ++l) {
    const double v = correlation(l, 8);
    if (v > best) best = v, lag = l;
  }
  const size_t coarse = lag;
  best = -1;
  for (size_t l = coarse > 64 ? coarse - 64 : 0; l < coarse + 64; ++l) {
    const double v = correlation(l, 1);
    if (v > best) best = v, lag = l;
  }
  // The level the mixer plays the music at, from the probe.
  double om = 0, mm = 0;
  for (size_t k = probe; k < probe + probeLength; ++k)
    for (int c = 0; c < 2; ++c) {
      om += static_cast<double>(out[(k + lag) * 2 + c]) * music.At(k, c);
      mm += static_cast<double>(music.At(k, c)) * music.At(k, c);
    }
  const double gain = om / mm;
  ASSERT_GT(gain, 0.1) << "the music was not found in the output (lag " << lag << ")";

  const size_t first = 2 * kRate, last = frames - lag - kRate / 10;  // music frames checked
  ASSERT_GT(last, 5 * kRate + kRate / 2) << "the output does not reach past the loop point";
  size_t wrong = 0, firstWrong = 0;
  double worst = 0;
  for (size_t k = first; k < last; ++k)
    for (int c = 0; c < 2; ++c) {
      const double error = std::abs(out[(k + lag) * 2 + c] - gain * music.At(k, c));
      worst = std::max(worst, error);
      if (error > 48 && wrong++ == 0) firstWrong = k;
    }
  EXPECT_EQ(0u, wrong) << "first wrong sample at " << static_cast<double>(firstWrong) / kRate
                       << " s of music (output lag " << lag << " frames, gain " << gain << ", worst error " << worst
                       << ")";
  std::printf("music at output lag %zu frames, gain %.4f, worst error %.1f over %.2f s of music\n", lag, gain, worst,
              static_cast<double>(last - first) / kRate);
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

// The world runner drawing on its headless device: a boot script makes a World over a generated
// terrain and sky, and the frame captured at a given tick shows the ground below and the sky
// above where a World without them shows the frame's background.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "model/mesh/material.h"
#include "support/image_files.h"
#include "support/mesh_writer.h"
#include "support/temp_dir.h"
#include "support/world_fixtures.h"

namespace {

namespace ts = test_support;

constexpr int kWidth = 1280, kHeight = 720;

// The World looks along +y from 1500 units before the ground's middle, 300 units above it. Its
// exposure makes the sky's scattering visible.
constexpr const char* kWorldScript = R"nut(
function V(x, y, z) {
  local v = Vector3();
  v.x = x;
  v.y = y;
  v.z = z;
  return v;
}
step <- 0;
function Init() {
  world.SetState(0);
  world.alpha = 0;
  camera.SetMode(3);
  camera.vEye = V(0, -1500, 300);
  camera.vAt = V(0, 0, 300);
}
function Update() {
  ::step++;
  if (::step == 8) {
    TestExpect("the World ran", true);
    ExitGame();
  }
}
)nut";

// Light parameters: the dome's texture alpha and ambient light and the scattering's exposure (its key is written in
// the file's Shift-JIS, as this source compiles its texts).
constexpr const char* kLight = "TextureAlpha,1\r\n露出,2\r\nAmbientR,1\r\nAmbientG,1\r\nAmbientB,1\r\n";

ts::FixtureNode Root(const char* name) {
  ts::FixtureNode root;
  root.classId = 0;
  root.name = name;
  root.values = ts::RootValues(0, 1000000);
  return root;
}

void WriteBytes(TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  dir.Write(name, std::string(bytes.begin(), bytes.end()));
}

// A green ground quad at z 0 and a blue sky quad high above it, turned to face down; materials
// are named by their path from the fixture's folder.
void WriteStage(TempDir& dir) {
  const std::string green("\x3C\xA0\x28\x3C\xA0\x28", 6), blue("\xDC\x64\x3C\xDC\x64\x3C", 6);
  dir.Write("data/stage/ground.bmp", ts::BmpFile(2, 2, 24, {green, green}));
  dir.Write("data/stage/sky.bmp", ts::BmpFile(2, 2, 24, {blue, blue}));
  for (const char* name : {"ground", "sky"}) {
    ts::FixtureMaterial m;
    m.values = ts::MaterialValues(0, 0);
    m.names[kTextureDiffuse] = std::string("data/stage/") + name;
    for (int i = 0; i < 8; ++i) m.colours[i] = 1.0f;
    WriteBytes(dir, std::string("data/stage/") + name + ".mat", ts::MaterialFileBytes(17, m));
  }
  ts::FixtureNode field = Root("field");
  field.children = {ts::QuadMesh(17, "data/stage/ground", {0, 0, 0}, 1000)};
  WriteBytes(dir, "data/stage/field.msh", ts::MeshFileBytes(17, field));
  ts::FixtureNode dome = Root("dome");
  ts::FixtureNode top = ts::QuadMesh(17, "data/stage/sky", {0, 0, 0}, 50000);
  top.local = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 5000, 1};
  dome.children = {top};
  WriteBytes(dir, "data/stage/dome.msh", ts::MeshFileBytes(17, dome));
  dir.Write("data/world/light.csv", kLight);
  dir.Write("data/world/time.csv", ts::TimeTableCsv({{"0:00", "data/world/light.csv", "", "", ""}}));
}

// The PNG's pixels as 0xAARRGGBB rows from the top; empty when it cannot be read.
std::vector<std::uint32_t> ReadPng(const std::string& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in memory on a little-endian machine
  std::vector<std::uint32_t> pixels(PNG_IMAGE_SIZE(image) / 4);
  if (image.width != kWidth || image.height != kHeight ||
      !png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  return pixels;
}

// Runs the fixture drawing, captures the fifth frame and reads it.
std::vector<std::uint32_t> RunAndCapture(TempDir& dir, bool withMeshes) {
  dir.Write("data/script/world.nut", kWorldScript);
  std::string boot = R"nut(
local p = WorldProperty();
p.scriptName = "data/script/world.nut";
p.timeTableName = "data/world/time.csv";
p.terrainRootName = "data/stage/";
)nut";
  if (withMeshes) boot += "p.terrainName = \"data/stage/field.msh\";\np.skyName = \"data/stage/dome.msh\";\n";
  boot += "CreateWorld(p);\n";
  dir.Write("data/script/boot.nut", boot);
  const std::string frames = dir / (withMeshes ? "frames-drawn" : "frames-empty");
  const std::string out = dir / "out.txt";
  const std::string command = std::string("ORV_CAPTURE_FRAMES=5 ORV_CAPTURE_DIR='") + frames + "' '" + WORLD_RUNNER +
                              "' '" + dir.path().string() + "' 100 draw > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(out);
  return ReadPng(frames + "/frame-00005.png");
}

std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
  return pixels[static_cast<std::size_t>(y) * kWidth + x];
}
int Channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

TEST(WorldRunnerDraw, TheCapturedFrameShowsTheTerrainBelowAndTheSkyAbove) {
  TempDir dir;
  WriteStage(dir);
  const std::vector<std::uint32_t> empty = RunAndCapture(dir, false);
  const std::vector<std::uint32_t> drawn = RunAndCapture(dir, true);
  ASSERT_EQ(empty.size(), static_cast<std::size_t>(kWidth) * kHeight);
  ASSERT_EQ(drawn.size(), empty.size());
  for (const int y : {600, 700}) {
    const std::uint32_t ground = At(drawn, 640, y);
    EXPECT_NE(ground, At(empty, 640, y)) << "ground row " << y << ": " << std::hex << ground;
    EXPECT_GT(Channel(ground, 8), Channel(ground, 0)) << "green above blue: " << std::hex << ground;
  }
  for (const int y : {20, 100}) {
    const std::uint32_t sky = At(drawn, 640, y);
    EXPECT_NE(sky, At(empty, 640, y)) << "sky row " << y << ": " << std::hex << sky;
  }
}

}  // namespace

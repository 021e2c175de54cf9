// dump take on a two-bone figure: the palettes and the skinned vertex follow the take's keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/anim_fixtures.h"
#include "support/mesh_writer.h"
#include "support/temp_dir.h"
#include "tools/dump/dump_modes.h"

namespace ts = test_support;

namespace {

// Builds the position, rotation and scale key lists of one bone over the same times. Only the
// positions vary: the rotations are the identity quaternion and the scales 1, so a bone moves by
// translation alone. There must be one position per time.
std::array<KeyListFixture, 3> Keys(std::vector<std::uint32_t> times, std::vector<std::array<float, 3>> at) {
  std::vector<std::array<float, 4>> rotations(times.size(), {0, 0, 0, 1});
  std::vector<std::array<float, 3>> scales(times.size(), {1, 1, 1});
  return {Vec3Keys(times, at), QuatKeys(times, rotations), Vec3Keys(times, scales)};
}

// Returns the exit status on a line of its own, followed by the printed text, so one string serves
// both checks.
std::string RunDump(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers refer into the strings of args, which is a local copy and isn't resized
  // afterwards, so they stay valid through the call.
  for (auto& a : args) argv.push_back(a.data());
  FILE* out = std::tmpfile();
  // The arguments start directly with the options; no program name is put in front.
  const int status = DumpTakeTo(int(argv.size()), argv.data(), out);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  return std::to_string(status) + "\n" + text;
}

}  // namespace

TEST(DumpTake, PrintsPalettesAndTheSkinnedVertexAtEachTime) {
  TempDir dir;
  // Centre 0.5 and half size 0.3 put the quad's corners at 0.2 and 0.8 in x and y.
  ts::FixtureNode quad = ts::QuadMesh(17, "m", {0.5f, 0.5f, 0.5f}, 0.3f);
  ts::FixtureSkin skin;
  ts::FixtureWeight onArm;
  // Index 1 is "arm" in the skin's bone list below. All four vertices use this weight, so the quad
  // follows the arm and not the fixed bone.
  onArm.bones[0] = 1;
  skin.weights.assign(4, onArm);
  // With identity matrices for both bones, the vertex shift comes from the take's keys alone.
  skin.bones = {{"fixed", ts::IdentityMatrix()}, {"arm", ts::IdentityMatrix()}};
  quad.geometry->skins.push_back(skin);
  ts::FixtureNode root;
  root.classId = 0;
  root.name = "figure";
  root.values = ts::RootValues(0, 0);
  root.children = {quad};
  const auto meshBytes = ts::MeshFileBytes(17, root);
  const std::string mesh = dir.Write("figure.msh", std::string(meshBytes.begin(), meshBytes.end()));
  TakeFileFixture take;
  take.takeNames = {{"drop", 0}};
  take.lengths = {16};
  // The parent has one key at the origin and stays put, while its child drops by 1 in y between
  // times 0 and 16. Halfway, at time 8, the shift is -0.5, which takes vertex 0 from y 0.8 to 0.3.
  take.root = {"fixed", 1, {Keys({0}, {{0, 0, 0}})}, {{"arm", 1, {Keys({0, 16}, {{0, 0, 0}, {0, -1, 0}})}, {}}}};
  const auto takeBytes = WriteTakeFileFixture(take);
  const std::string takeFile = dir.Write("figure.tak", std::string(takeBytes.begin(), takeBytes.end()));
  const std::string schema = dir / "index";

  // The times cover the first key, the midpoint, the last key and a point beyond the take's length
  // of 16.
  const std::string text = RunDump({"--schema", schema, mesh, takeFile, "drop", "0,8,16,40"});
  // The first two characters are the status digit and its line break.
  EXPECT_EQ(text.substr(0, 2), "0\n") << text;
  EXPECT_NE(text.find("take \"drop\": global index 0 of 1, length 16"), std::string::npos) << text;
  // Vertex 0 of the quad is (0.2, 0.8, 0.5); the arm carries it down by the interpolated key.
  for (const char* line : {"time 0:", "vertex 0: 0.2000 0.8000 0.5000", "time 8:", "vertex 0: 0.2000 0.3000 0.5000",
                           "time 16:", "vertex 0: 0.2000 -0.2000 0.5000", "time 40:", "bone 1 \"arm\""})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The last key holds past the end.
  EXPECT_EQ(text.rfind("vertex 0: 0.2000 -0.2000 0.5000"), text.find("vertex 0", text.find("time 40:")));

  // A well-formed request that can't be met, for an unknown take or an absent take file, ends with
  // 1; times that don't parse end with 2.
  EXPECT_EQ(RunDump({"--schema", schema, mesh, takeFile, "walk", "0"}).substr(0, 2), "1\n") << "an unknown take";
  EXPECT_EQ(RunDump({"--schema", schema, mesh, takeFile, "drop", "x"}).substr(0, 2), "2\n") << "bad times";
  EXPECT_EQ(RunDump({"--schema", schema, mesh, (dir / "none.tak"), "drop", "0"}).substr(0, 2), "1\n");
}

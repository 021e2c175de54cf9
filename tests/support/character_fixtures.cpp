/*
 * Builds one small character twice over: as file bytes for its meshes and takes, and as a
 * definition that refers to those files by path. Small helpers nest nodes into a skeleton, wrap it
 * as a take file and turn key frames into motions. The two public builders share no state, so a
 * caller must give both the same folder. Take names must also agree between the take files and the
 * definition, apart from the one left unmatched on purpose.
 */
#include "tests/support/character_fixtures.h"

#include "support/mesh_writer.h"

namespace test_support {

namespace {

// The order matters: Bone adds one key set per length, and TakeFile numbers idle, loop and walk 0,
// 1 and 2 by position here.
constexpr std::uint32_t kLengths[] = {96, 160, 320};

// Holds the bone still in every take: the keys at 0 and at the take's length are equal, with no
// rotation and unit scale.
TakeNodeFixture Bone(const std::string& name, std::array<float, 3> at, std::vector<TakeNodeFixture> children = {}) {
  TakeNodeFixture n;
  n.name = name;
  n.hasKeys = 1;
  for (std::uint32_t length : kLengths)
    n.keys.push_back({Vec3Keys({0, length}, {at, at}), QuatKeys({0, length}, {{0, 0, 0, 1}, {0, 0, 0, 1}}),
                      Vec3Keys({0, length}, {{1, 1, 1}, {1, 1, 1}})});
  n.children = std::move(children);
  return n;
}

// The sign mirrors x down the whole chain. With -1 the offsets -20, -30 and -30 put the hand 80
// units to the negative side of the spine.
TakeNodeFixture Arm(const char* side, float sign) {
  const std::string s = side;
  return Bone("Bip01 " + s + " UpperArm", {sign * 20, 0, 40},
              {Bone("Bip01 " + s + " Forearm", {sign * 30, 0, 0}, {Bone("Bip01 " + s + " Hand", {sign * 30, 0, 0})})});
}

std::string Bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string TakeFile(TakeNodeFixture root) {
  TakeFileFixture take;
  take.takeNames = {{"idle", 0}, {"loop", 1}, {"walk", 2}};
  take.lengths.assign(std::begin(kLengths), std::end(kLengths));
  take.root = std::move(root);
  return Bytes(WriteTakeFileFixture(take));
}

std::string MeshFile(const std::string& name) {
  FixtureNode root;
  root.classId = 0;
  root.name = name;
  // The pairs 0-10, 10-20 and 20-30 are the three detail bands, in hundreds of units.
  root.values = RootValues(0, 10, 10, 20, 20, 30);
  root.children = {QuadMesh(17, name + "_skin", {0, 0, 0}, 10)};
  return Bytes(MeshFileBytes(17, root));
}

// Entries of flagsSet index the 15 flags without a check, so they must lie in 0 to 14. An end of 0
// is used for a take's last key frame.
KeyFrameFixture Key(std::uint32_t end, std::vector<std::int32_t> values, std::vector<int> flagsSet, std::string s) {
  KeyFrameFixture k;
  k.endFrame = end;
  k.flags.assign(15, 0);
  for (int f : flagsSet) k.flags[f] = 1;
  k.values = std::move(values);
  k.strings = {std::move(s), ""};
  return k;
}

// A hit sphere of radius 5 at the head bone's origin.
KeyFrameFixture WithHeadSphere(KeyFrameFixture k) {
  k.volumes.push_back({1, "Bip01 Head", {0, 0, 0, 5}});
  return k;
}

MotionTakeFixture Take(const std::string& name, bool loop, std::vector<KeyFrameFixture> keys) {
  MotionTakeFixture t;
  t.name = name;
  t.loop = loop ? 1 : 0;
  t.keyFrames = std::move(keys);
  return t;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CharacterAssetFiles(const std::string& folder) {
  TakeNodeFixture center =
      Bone("center", {0, 0, 100},
           {Bone("Bip01 Spine", {0, 0, 20}, {Bone("Bip01 Head", {0, 0, 50}), Arm("L", -1), Arm("R", 1)})});
  return {{folder + "/body.tak", TakeFile(center)},
          {folder + "/head.tak", TakeFile(Bone("head", {0, 0, 0}, {Bone("face", {0, 5, 0})}))},
          {folder + "/body.msh", MeshFile("body")},
          {folder + "/head.msh", MeshFile("head")}};
}

MotionDataFixture CharacterDefinition(const std::string& folder, const std::vector<std::string>& scripts,
                                      const std::string& baseName) {
  MotionDataFixture d;
  // The first number ties a part's take to its mesh below: 0 is the body, 1 the head.
  d.takeFiles = {{folder + "/body.tak", 0, 0, 0}, {folder + "/head.tak", 1, 0, 0}};
  d.meshFiles = {{folder + "/body.msh", 0, 0, 0}, {folder + "/head.msh", 1, 0, 0}};
  d.scriptFiles = scripts;
  d.baseFileName = baseName;
  std::vector<std::int32_t> thirteen;
  for (int i = 0; i < 13; ++i) thirteen.push_back(10 + i);
  MotionFixture stand;
  stand.name = "stand";
  stand.id = 0;
  stand.takes = {
      Take("idle", false, {Key(2, {1, 2, 3, 4, 5}, {0}, "k0"), Key(4, thirteen, {1, 10}, "k1"), Key(0, {7}, {}, "k2")}),
      Take("loop", true, {Key(4, {}, {}, "l0"), Key(8, {}, {}, "l1"), Key(0, {}, {}, "l2")}),
      Take("walk", true, {WithHeadSphere(Key(0, {}, {}, "w0"))}), Take("walk", true, {}),
      Take("nosuch", false, {Key(0, {}, {}, "n0")})};
  MotionFixture own3;
  own3.name = "own3";
  own3.id = 3;
  own3.takes = {Take("loop", true, {Key(0, {}, {}, "own3")})};
  d.motions = {stand, own3};
  return d;
}

// Id 3 is also in CharacterDefinition and 5 is not, so the pair covers an overlapping and a new
// motion. The string "base" tells these key frames from "own3".
MotionDataFixture CharacterBaseDefinition() {
  MotionDataFixture d;
  for (std::uint32_t id : {3u, 5u}) {
    MotionFixture m;
    m.name = "base" + std::to_string(id);
    m.id = id;
    m.takes = {Take("idle", false, {Key(0, {}, {}, "base")}), Take("walk", true, {Key(0, {}, {}, "base")})};
    d.motions.push_back(m);
  }
  return d;
}

}  // namespace test_support

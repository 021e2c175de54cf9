#include "tests/support/demo_movie.h"

#include <cmath>

#include "tests/support/anim_fixtures.h"
#include "tests/support/character_fixtures.h"

namespace test_support {

namespace {

using D = DemoMovieLayout;

std::string Bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

CurveFixture Curve(std::string name, std::uint32_t classId, std::vector<KeyListFixture> lists) {
  CurveFixture c;
  c.name = std::move(name);
  c.classId = classId;
  c.lists = std::move(lists);
  return c;
}

// The file stores y mirrored: the player turns it back.
std::array<float, 3> Stored(std::array<float, 3> eye) { return {eye[0], -eye[1], eye[2]}; }

// Camera 1 looks along +x at the actors and steps closer at 800 ms; camera 2 looks along +y from
// the side and above. The movie camera looks along its local x axis.
CamtFixture Cameras() {
  CamtFixture f;
  f.lengths = {D::kEndMs};
  f.takeNames = {{"opening", 0}};
  CameraFixture first;
  first.name = "front";
  first.properties = {{"NearPlane", "10"}, {"FarPlane", "20000"}, {"FocalLength", "600"}};
  first.curves = {
      Curve("Translate", kCurveVector3ClassId, {Vec3Keys({0, 800}, {Stored(D::kFirstEye), Stored(D::kFirstEyeLater)})}),
      Curve("Rotate", kCurveQuaternionClassId, {QuatKeys({0}, {{0, 0, 0, 1}})}),
      Curve("Scale", kCurveVector3ClassId, {Vec3Keys({0}, {{1, 1, 1}})}),
      Curve("FV", kCurveFloatClassId, {FloatKeys({0, 800}, {50, 40})}),
  };
  CameraFixture second;
  second.name = "side";
  const float h = std::sqrt(0.5f);
  second.properties = {{"NearPlane", "10"}, {"FarPlane", "20000"}, {"FocalLength", "600"}};
  second.curves = {
      Curve("Translate", kCurveVector3ClassId, {Vec3Keys({0}, {Stored(D::kSecondEye)})}),
      Curve("Rotate", kCurveQuaternionClassId, {QuatKeys({0}, {{0, 0, h, h}})}),
      Curve("FV", kCurveFloatClassId, {FloatKeys({0}, {60})}),
  };
  f.cameras = {first, second};
  f.switchLists = {IntKeys({0, D::kSwitchMs}, {1, 2})};
  return f;
}

// The lead walks from (-100, 0) to (100, 0) over the scene.
TakeFileFixture LeadTake() {
  TakeNodeFixture pelvis;
  pelvis.name = "Bip01 Pelvis";
  pelvis.hasKeys = 1;
  pelvis.keys.push_back({Vec3Keys({0}, {{0, 0, 90}}), QuatKeys({0}, {{0, 0, 0, 1}}), Vec3Keys({0}, {{1, 1, 1}})});
  TakeFileFixture take;
  take.takeNames = {{"opening", 0}};
  take.lengths = {D::kEndMs};
  take.root.name = "Bip01";
  take.root.hasKeys = 1;
  take.root.keys.push_back({Vec3Keys({0, D::kEndMs}, {{-100, 0, 0}, {100, 0, 0}}), QuatKeys({0}, {{0, 0, 0, 1}}),
                            Vec3Keys({0}, {{1, 1, 1}})});
  take.root.children = {pelvis};
  return take;
}

MovieFixture Movie() {
  MovieFixture m;
  m.cameraAnimationFile = "data/movie/opening.camt";
  m.pointName = D::kPoint;
  m.entries = {{"lead", {}, {"data/movie/lead.tak"}}, {"guard", {}, {"data/movie/guard.tak"}}};
  return m;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DemoMovieFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [name, bytes] : CharacterAssetFiles("assets")) {
    if (name == "assets/body.msh") {
      files.push_back({"data/character/model/lead.msh", bytes});
      files.push_back({"data/character/model/guard.msh", bytes});
    }
    if (name == "assets/body.tak") files.push_back({"data/movie/guard.tak", bytes});
  }
  files.push_back({"data/movie/lead.tak", Bytes(WriteTakeFileFixture(LeadTake()))});
  files.push_back({"data/movie/opening.camt", Bytes(WriteCamtFixture(Cameras()))});
  files.push_back({D::kMovie, Bytes(WriteMovieFixture(Movie()))});
  return files;
}

}  // namespace test_support

// The generated cut scene the movie tests share: two actors (one with "Bip01 Pelvis", one on the
// character skeleton without it), a camera animation of two cameras with a switch track that
// names no camera for a while, and a 500 ms end. WriteMovieFolder writes it below a folder with the
// models where the player looks for them.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "support/character_fixtures.h"
#include "support/temp_dir.h"

namespace movie_fixture {

inline std::string Bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

inline CurveFixture Curve(std::string name, std::uint32_t classId, std::vector<KeyListFixture> lists) {
  CurveFixture c;
  c.name = std::move(name);
  c.classId = classId;
  c.lists = std::move(lists);
  return c;
}

// Camera 1 moves from (100, 200, 300) to (400, 500, 600) at 300 ms; camera 2 stands at (-50, 10, 0)
// turned a quarter about z. The switch track: camera 1, none at 320 ms, camera 2 at 400 ms.
inline CamtFixture TwoCameras() {
  CamtFixture f;
  f.lengths = {500};
  f.takeNames = {{"cut", 0}};
  CameraFixture first;
  first.properties = {{"NearPlane", "10"}, {"FarPlane", "5000"}, {"FocalLength", "100"}};
  first.curves = {
      Curve("Translate", kCurveVector3ClassId, {Vec3Keys({0, 300}, {{100, 200, 300}, {400, 500, 600}})}),
      Curve("Rotate", kCurveQuaternionClassId, {QuatKeys({0}, {{0, 0, 0, 1}})}),
      Curve("Scale", kCurveVector3ClassId, {Vec3Keys({0}, {{1, 1, 1}})}),
      Curve("FV", kCurveFloatClassId, {FloatKeys({0, 300}, {45, 90})}),
  };
  CameraFixture second;
  const float h = std::sqrt(0.5f);
  second.properties = {{"NearPlane", "1"}, {"FarPlane", "900"}, {"FocalLength", "10"}};
  second.curves = {
      Curve("Translate", kCurveVector3ClassId, {Vec3Keys({0}, {{-50, 10, 0}})}),
      Curve("Rotate", kCurveQuaternionClassId, {QuatKeys({0}, {{0, 0, h, h}})}),
      Curve("FV", kCurveFloatClassId, {FloatKeys({0}, {60})}),
  };
  f.cameras = {first, second};
  f.switchLists = {IntKeys({0, 320, 400}, {1, 0, 2})};
  return f;
}

// A skeleton with the pelvis node, for the actor drawn by level of detail.
inline TakeFileFixture PelvisTake() {
  TakeNodeFixture pelvis;
  pelvis.name = "Bip01 Pelvis";
  pelvis.hasKeys = 1;
  pelvis.keys.push_back({Vec3Keys({0}, {{0, 0, 90}}), QuatKeys({0}, {{0, 0, 0, 1}}), Vec3Keys({0}, {{1, 1, 1}})});
  TakeFileFixture take;
  take.takeNames = {{"cut", 0}};
  take.lengths = {500};
  take.root.name = "Bip01";
  take.root.hasKeys = 1;
  take.root.keys.push_back({Vec3Keys({0}, {{0, 30, 0}}), QuatKeys({0}, {{0, 0, 0, 1}}), Vec3Keys({0}, {{1, 1, 1}})});
  take.root.children = {pelvis};
  return take;
}

inline MovieFixture TwoActors() {
  MovieFixture m;
  m.cameraAnimationFile = "movie/cut.camt";
  m.pointName = "stage";
  m.entries = {{"withpelvis", {}, {"movie/pelvis.tak"}}, {"plain", {}, {"movie/body.tak"}}};
  return m;
}

inline void WriteMovieFolder(const TempDir& dir) {
  for (const auto& [name, bytes] : test_support::CharacterAssetFiles("assets")) {
    if (name == "assets/body.msh") {
      dir.Write("data/character/model/withpelvis.msh", bytes);
      dir.Write("data/character/model/plain.msh", bytes);
    }
    if (name == "assets/body.tak") dir.Write("movie/body.tak", bytes);
  }
  dir.Write("movie/pelvis.tak", Bytes(WriteTakeFileFixture(PelvisTake())));
  dir.Write("movie/cut.camt", Bytes(WriteCamtFixture(TwoCameras())));
  dir.Write("movie/cut.mov", Bytes(WriteMovieFixture(TwoActors())));
}

}  // namespace movie_fixture

/*
 * Generates the demo's cut scene, spark Act and object list as pairs of path and bytes, writing
 * nothing to disk itself. The movie names its camera animation and takes by path, so those strings
 * must equal the ones DemoMovieFiles returns. Times, eyes and fields of view come from
 * DemoMovieLayout, which a test can compare with what is played. The object list refers to the
 * spark Act through the same constant that names the Act file.
 */
#include "tests/support/demo_movie.h"

#include <png.h>

#include <algorithm>
#include <cmath>

#include "tests/support/act_scene_fixture.h"
#include "tests/support/anim_fixtures.h"
#include "tests/support/character_fixtures.h"

namespace test_support {

namespace {

using D = DemoMovieLayout;

std::string Bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Each caller passes a single key list, matching the single take "opening".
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
      Curve("Translate", kCurveVector3ClassId,
            {Vec3Keys({0, D::kFirstLaterMs}, {Stored(D::kFirstEye), Stored(D::kFirstEyeLater)})}),
      Curve("Rotate", kCurveQuaternionClassId, {QuatKeys({0}, {{0, 0, 0, 1}})}),
      Curve("Scale", kCurveVector3ClassId, {Vec3Keys({0}, {{1, 1, 1}})}),
      Curve("FV", kCurveFloatClassId, {FloatKeys({0, D::kFirstLaterMs}, {D::kFirstView, D::kFirstViewLater})}),
  };
  CameraFixture second;
  second.name = "side";
  // With w stored last, (0, 0, h, h) is a 90 degree turn about z, which takes the x axis onto y.
  // Both parts are the square root of one half, so the quaternion has length 1.
  const float h = std::sqrt(0.5f);
  second.properties = {{"NearPlane", "10"}, {"FarPlane", "20000"}, {"FocalLength", "600"}};
  second.curves = {
      Curve("Translate", kCurveVector3ClassId, {Vec3Keys({0}, {Stored(D::kSecondEye)})}),
      Curve("Rotate", kCurveQuaternionClassId, {QuatKeys({0}, {{0, 0, h, h}})}),
      Curve("FV", kCurveFloatClassId, {FloatKeys({0}, {D::kSecondView})}),
  };
  f.cameras = {first, second};
  // The values count cameras from 1: from 0 ms on 1 means cameras[0], and from 1500 ms on 2 means
  // cameras[1].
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
  // The walk is keyed on the root, 200 units in 3000 ms. The pelvis below it has one constant key
  // at height 90 and is carried along.
  take.root.keys.push_back({Vec3Keys({0, D::kEndMs}, {{-100, 0, 0}, {100, 0, 0}}), QuatKeys({0}, {{0, 0, 0, 1}}),
                            Vec3Keys({0}, {{1, 1, 1}})});
  take.root.children = {pelvis};
  return take;
}

// The entry names are also the stems of the models written under "data/character/model", so rename
// both together.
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
  // Only the body's mesh and take are picked from the generated character. The folder "assets" is
  // a throwaway prefix that the comparisons below must repeat. Both actors get the same mesh
  // bytes, but the guard keeps the skeleton without "Bip01 Pelvis".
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

namespace {

std::string SparkPng() {
  constexpr int kSize = 32;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSize;
  image.height = kSize;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // Pixel centres are mapped to -1..1, so the glow is symmetric: column 0 gives -0.969 and
      // column 31 gives 0.969.
      const float dx = (x + 0.5f) / kSize * 2 - 1, dy = (y + 0.5f) / kSize * 2 - 1;
      // Falls from 1 at the centre to 0 at the inscribed circle. The corners lie beyond it and
      // would go negative without the clamp.
      const float glow = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
      const auto level = static_cast<std::uint8_t>(255 * glow);
      // Blue and alpha fade fully while red stays at 255 and green stops at 160, so the white
      // centre turns orange toward the rim.
      pixels.insert(pixels.end(), {255, static_cast<std::uint8_t>(160 + 95 * glow), level, level});
    }
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second fills a buffer of
  // that size. Either failure returns an empty string.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DemoSparkFiles() {
  using namespace act_fixture;
  ActFixture act;
  act.record = ActRecord().Set("stName", std::string("spark"));
  ResourceFixture image;
  image.record = ImageRecord(1, "spark", "data/act/spark");
  // These sizes must match the 32 pixels of SparkPng. The resource path has no extension, though
  // the file is written as ".png".
  image.record.Set("image_width", 32).Set("image_height", 32).Set("src_width", 32.0f).Set("src_height", 32.0f);
  act.resources.push_back(image);
  LayerFixture layer;
  layer.record = LayerRecord(1, -1, "spark", 1);
  KeyFixture key;
  key.record = KeyRecord(0, 1000000, 1);
  // Blend 2 adds the glow to the picture.
  key.layout = SpriteLayout(SpriteLayoutRecord().Set("blend", 2));
  layer.keys.push_back(key);
  act.layers.push_back(layer);
  return {{kDemoSparkAct, Bytes(WriteAct(act))}, {"data/act/spark.png", SparkPng()}};
}

std::vector<std::pair<std::string, std::string>> DemoObjectListFiles() {
  MotionDataFixture list;
  list.version = 16;
  list.meshFiles = {{kDemoSparkAct, 0, 0, 1}};
  MotionFixture spark;
  spark.name = "spark";
  spark.id = kDemoSparkTemplate;
  // Index into meshFiles, whose one entry is the spark Act.
  spark.meshIndex = 0;
  MotionTakeFixture take;
  take.name = "default";
  KeyFrameFixture key;
  key.volumes = {{1, "", {0, 0, 0, 8}}};
  take.keyFrames.push_back(key);
  spark.takes.push_back(take);
  list.motions = {spark};
  return {{kDemoObjectList, Bytes(WriteMotionDataFixture(list))}};
}

}  // namespace test_support

/*
 * Builds camera animation files in memory, parses them and checks the resulting set. CutScene
 * describes one valid file that exercises most features; other tests change one thing in it,
 * damage it, or describe smaller cameras of their own. While a camera is read, its curves are
 * created by class id, and those with a known name and a matching key type are then bound to the
 * translate, rotate, scale or field of view pointers. A refused file must leave the caller's set
 * untouched, although a single camera read directly keeps what it had already gathered.
 */
#include <gtest/gtest.h>

#include "framework/property/property_binder.h"
#include "model/anim/camera_animation.h"
#include "sweep.h"
#include "tests/support/anim_fixtures.h"

namespace {

// A serialisable class that is not a curve, to check what a camera does with such an object.
struct NotACurve : NamespaceProperty::ISerializable {
  bool Write(ByteWriter&) override { return true; }
  // Takes exactly one u32, the same size as the data of a curve with no lists, so such a fixture
  // can serve as this object's data.
  bool Read(BoundedReader& stream, std::uint32_t) override {
    std::uint32_t v = 0;
    return stream.ReadU32(v);
  }
};
constexpr char kNotACurveName[] = ".?AVNotACurve@@";
// Constructed during static initialisation, so the class can be created by its class id before a
// test runs.
NamespaceProperty::CBinder<NotACurve> gNotACurveBinder(kNotACurveName);

CurveFixture Curve(std::string name, std::uint32_t classId, std::vector<KeyListFixture> lists) {
  CurveFixture c;
  c.name = std::move(name);
  c.classId = classId;
  c.lists = std::move(lists);
  return c;
}

CamtFixture CutScene() {
  CamtFixture f;
  f.skipped = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
  f.lengths = {1600, 320, 48};
  // "cut" appears twice and the later entry wins, giving 5. That number lies past the three takes
  // and is still stored as it stands.
  f.takeNames = {{"cut", 0}, {"alt", 1}, {"cut", 5}};
  f.auxWord = 9;
  CameraFixture main;
  main.name = "Main";
  // "UpVector.y" is left out to show that a missing component keeps its default, "abc" is not a
  // number, and "Note" is a name that sets no field but stays in the property map.
  main.properties = {{"NearPlane", "2.5"}, {"FarPlane", "1e4"},    {"UpVector.x", "0"},
                     {"UpVector.z", "-1"}, {"FocalLength", "abc"}, {"Note", "kept as text"}};
  main.curves = {
      Curve("Translate", kCurveVector3ClassId, {Vec3Keys({0, 800}, {{1, 2, 3}, {4, 5, 6}})}),
      Curve("Rotate", kCurveQuaternionClassId, {QuatKeys({0}, {{0, 0, 0, 1}})}),
      Curve("Scale", kCurveVector3ClassId, {Vec3Keys({0}, {{1, 1, 1}})}),
      Curve("FV", kCurveFloatClassId, {FloatKeys({0, 400}, {45, 30}), FloatKeys({0}, {10})}),
  };
  CameraFixture bare;
  bare.name = "Bare";
  f.cameras = {main, bare};
  // The values are camera numbers counted from 1, with 0 for no camera: "Main" from time 0, "Bare"
  // from 800 and none from 1200.
  f.switchLists = {IntKeys({0, 800, 1200}, {1, 2, 0})};
  return f;
}

bool Parse(CameraAnimationSet& set, const std::vector<std::uint8_t>& b) {
  return ParseCameraAnimation(set, b.data(), b.size());
}

}  // namespace

TEST(CameraAnimation, ReadsTheWholeSet) {
  CameraAnimationSet set;
  ASSERT_TRUE(Parse(set, WriteCamtFixture(CutScene())));
  EXPECT_EQ(set.takeCount, 3u);
  EXPECT_EQ(set.takeLengths, (std::vector<std::uint32_t>{1600, 320, 48}));
  EXPECT_EQ(set.takeIndexByName, (std::map<std::string, std::uint32_t>{{"alt", 1}, {"cut", 5}}));
  EXPECT_EQ(set.auxWord, 9u);
  ASSERT_EQ(set.cameras.size(), 2u);

  const CameraAnimation& main = set.cameras[0];
  EXPECT_EQ(main.name, "Main");
  EXPECT_EQ(main.curves.size(), 4u);
  ASSERT_NE(main.translateKeys, nullptr);
  // Reading appends an end time after the stored 0 and 800. It is the largest u32, so no time can
  // lie beyond the last entry.
  EXPECT_EQ(main.translateKeys->times, (std::vector<std::uint32_t>{0, 800, 0xFFFFFFFF}));
  EXPECT_EQ(main.translateKeys->values[1].z, 6.0f);
  ASSERT_NE(main.rotateKeys, nullptr);
  EXPECT_EQ(main.rotateKeys->values[0].w, 1.0f);
  ASSERT_NE(main.scaleKeys, nullptr);
  ASSERT_NE(main.fovKeys, nullptr);
  EXPECT_EQ(main.fovKeys->values[0], 45.0f) << "the first list of a curve is bound";
  EXPECT_EQ(main.nearPlane, 2.5f);
  EXPECT_EQ(main.farPlane, 10000.0f);
  // The default here is 1, so this 0 proves that "UpVector.x" was applied.
  EXPECT_EQ(main.upVector[0], 0.0f);
  EXPECT_EQ(main.upVector[1], 0.0f);
  EXPECT_EQ(main.upVector[2], -1.0f);
  EXPECT_EQ(main.focalLength, 1.0f) << "a value that is not a number keeps the default";
  EXPECT_EQ(main.properties.at("Note"), "kept as text");

  // This camera has no curves or properties, so its null pointers and values are the defaults.
  const CameraAnimation& bare = set.cameras[1];
  EXPECT_EQ(bare.translateKeys, nullptr);
  EXPECT_EQ(bare.rotateKeys, nullptr);
  EXPECT_EQ(bare.scaleKeys, nullptr);
  EXPECT_EQ(bare.fovKeys, nullptr);
  EXPECT_EQ(bare.upVector[0], 1.0f);
  EXPECT_EQ(bare.upVector[1], 0.0f);
  EXPECT_EQ(bare.upVector[2], 0.0f);
  EXPECT_EQ(bare.focalLength, 1.0f);
  EXPECT_EQ(bare.nearPlane, 0.0f);
  EXPECT_EQ(bare.farPlane, 65535.0f);

  ASSERT_EQ(set.switchLists.size(), 1u);
  const auto& sw = set.switchLists[0];
  TCurveKeyCursor<std::int32_t> cursor{&sw};
  struct Step {
    std::uint32_t t;
    const CameraAnimation* camera;
  };
  // A key holds until the next one begins: 799 still gives the first camera and 800 gives the
  // second. Time 5000 stays on the last key, whose value 0 names no camera.
  const Step steps[] = {{0, &main}, {799, &main}, {800, &bare}, {1200, nullptr}, {5000, nullptr}};
  for (const auto& s : steps) EXPECT_EQ(CameraForSwitchValue(set, sw.values[cursor.MoveTo(s.t)]), s.camera) << s.t;
  EXPECT_EQ(CameraForSwitchValue(set, -1), nullptr);
  EXPECT_EQ(CameraForSwitchValue(set, 3), nullptr) << "a number past the cameras names none";
}

TEST(CameraAnimation, PropertyTextMustBeADecimalNumber) {
  struct Case {
    const char* text;
    bool ok;
    float value;
  };
  // The whole text has to be a number, so a space at either end, a trailing letter, a leading plus
  // or a hex prefix makes it fail. "1e999" is well formed but too large for a float.
  const Case cases[] = {
      {"2.5", true, 2.5f}, {"-0.5", true, -0.5f}, {".25", true, 0.25f}, {"3", true, 3.0f},  {"1e3", true, 1000.0f},
      {"", false, 0},      {" 2.5", false, 0},    {"2.5 ", false, 0},   {"2.5x", false, 0}, {"+1", false, 0},
      {"inf", false, 0},   {"nan", false, 0},     {"1e999", false, 0},  {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at 7, a value no case expects, to show that a refused text leaves the output alone.
    float v = 7;
    EXPECT_EQ(ParseDecimalFloat(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 7.0f) << c.text;
  }
}

TEST(CameraAnimation, CurvesAreBoundByNameAndType) {
  struct Case {
    const char* what;
    std::vector<CurveFixture> curves;
    bool fov, translate;
    float firstX;
  };
  const std::vector<Case> cases = {
      {"FV of vector type is not a field of view",
       {Curve("FV", kCurveVector3ClassId, {Vec3Keys({0}, {{1, 1, 1}})})},
       false,
       false,
       0},
      {"Translate of float type is not a position",
       {Curve("Translate", kCurveFloatClassId, {FloatKeys({0}, {1})})},
       false,
       false,
       0},
      {"a second curve of one name replaces the first",
       {Curve("Translate", kCurveVector3ClassId, {Vec3Keys({0}, {{1, 0, 0}})}),
        Curve("Translate", kCurveVector3ClassId, {Vec3Keys({0}, {{2, 0, 0}})})},
       false,
       true,
       2},
      {"a curve without lists binds nothing", {Curve("FV", kCurveFloatClassId, {})}, false, false, 0},
  };
  for (const auto& c : cases) {
    CamtFixture f;
    CameraFixture cam;
    cam.curves = c.curves;
    f.cameras = {cam};
    CameraAnimationSet set;
    // A curve of the wrong type or without lists is not an error: the file still parses and the
    // pointer simply stays null.
    ASSERT_TRUE(Parse(set, WriteCamtFixture(f))) << c.what;
    const auto& camera = set.cameras[0];
    EXPECT_EQ(camera.name, "Camera");
    EXPECT_EQ(camera.fovKeys != nullptr, c.fov) << c.what;
    EXPECT_EQ(camera.translateKeys != nullptr, c.translate) << c.what;
    // Cases that bind nothing have no key to compare.
    if (camera.translateKeys) {
      EXPECT_EQ(camera.translateKeys->values[0].x, c.firstX) << c.what;
    }
  }
}

TEST(CameraAnimation, RefusedAndDamagedFilesLeaveTheSetAsItWas) {
  struct Case {
    const char* what;
    CamtFixture f;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh CutScene and changes one thing, so a refusal can be traced to
  // that change.
  auto add = [&](const char* what, auto change) {
    CamtFixture f = CutScene();
    change(f);
    cases.push_back({what, f});
  };
  add("wrong magic", [](CamtFixture& f) { f.magic = 0x544D4144; });
  add("version 2", [](CamtFixture& f) { f.version = 2; });
  add("version 0", [](CamtFixture& f) { f.version = 0; });
  add("unknown class id", [](CamtFixture& f) { f.cameras[0].curves[1].classId = 0x12345678; });
  add("object that is not a curve", [](CamtFixture& f) {
    // This class id is registered, so creation succeeds and the refusal comes from the object's
    // type. Clearing the lists leaves one u32 of data, which NotACurve reads in full.
    f.cameras[0].curves[0].classId = NamespaceProperty::ClassIdOf(kNotACurveName);
    f.cameras[0].curves[0].lists.clear();  // its data: one u32
  });
  // The list has three keys but now claims two values.
  add("switch list with n != m", [](CamtFixture& f) { f.switchLists[0].storedValueCount = 2; });
  // A curve may have no lists at all, but a list that is present must hold at least one key.
  add("curve list without keys", [](CamtFixture& f) { f.cameras[0].curves[3].lists[1] = FloatKeys({}, {}); });
  for (auto& c : cases) {
    CameraAnimationSet set;
    // A mark that differs from the 9 in the file, so a set that was partly filled before the
    // failure would be noticed.
    set.auxWord = 1234;
    EXPECT_FALSE(Parse(set, WriteCamtFixture(c.f))) << c.what;
    EXPECT_EQ(set.auxWord, 1234u) << c.what;
    EXPECT_TRUE(set.cameras.empty()) << c.what;
  }
  CameraAnimationSet set;
  EXPECT_FALSE(LoadCameraAnimation(set, nullptr));
  EXPECT_FALSE(LoadCameraAnimation(set, "/nonexistent/cut.cam"));
}

TEST(CameraAnimation, ACameraKeepsTheCurvesReadBeforeANonCurveObject) {
  CameraFixture cam;
  cam.curves = {Curve("FV", kCurveFloatClassId, {FloatKeys({0}, {60})}),
                Curve("Odd", NamespaceProperty::ClassIdOf(kNotACurveName), {}),
                Curve("Scale", kCurveVector3ClassId, {Vec3Keys({0}, {{2, 2, 2}})})};
  // The camera's bytes are written without the file around them, so that Read can be called
  // directly. Parsing a whole file would hide the partial result, because a failed parse leaves
  // the set as it was.
  LeBytes b;
  b.Str(cam.name).U32(0).U32(3);
  for (const auto& c : cam.curves) {
    b.Str(c.name).U32(c.classId);
    WriteCurveDataFixture(b, c.lists);
  }
  CameraAnimation camera;
  BoundedReader r(b.Data(), b.Size());
  // Read reports failure but still keeps "FV" and "Scale". The odd object consumes its own u32, so
  // the curve after it starts at the right byte.
  EXPECT_FALSE(camera.Read(r, 1));
  EXPECT_EQ(r.Remaining(), 0u) << "reading goes on after the odd object";
  EXPECT_EQ(camera.curves.size(), 2u);
  ASSERT_NE(camera.fovKeys, nullptr);
  EXPECT_EQ(camera.fovKeys->values[0], 60.0f);
  EXPECT_NE(camera.scaleKeys, nullptr);
}

TEST(CameraAnimation, DamagedFilesFailCleanly) {
  SweepFixture(WriteCamtFixture(CutScene()), [](const std::vector<std::uint8_t>& b) {
    // A new set for each buffer keeps one damaged file from affecting the next.
    CameraAnimationSet set;
    return Parse(set, b);
  });
}

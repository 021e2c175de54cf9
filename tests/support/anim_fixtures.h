// Fixture writers for the animation and definition formats: key lists, take files, bounding
// volumes, motion data (versions 7 to 16), movie data and "CAMT" camera animations. Each
// writes the bytes field by field from the formats' layouts out of plain descriptions, so tests
// and the demo-data generator build files without the engine's own writers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/le_bytes.h"

// Class ids files store in front of a curve.
constexpr std::uint32_t kCurveVector3ClassId = 0xB55F09B5;
constexpr std::uint32_t kCurveQuaternionClassId = 0x98D5CABF;
constexpr std::uint32_t kCurveFloatClassId = 0x6A7DBAD8;

struct KeyListFixture {
  std::vector<std::uint32_t> times;
  std::vector<float> values;  // `components` numbers per key, flat
  unsigned components = 1;
  bool intValues = false;                         // values stored as i32 (camera switch lists)
  std::optional<std::uint32_t> storedValueCount;  // default: the key count, as writers store it
};
void WriteKeyListFixture(LeBytes& out, const KeyListFixture& keys);

// Volume after its container's kind word: name, then 4 floats (sphere) or 16 (box).
struct VolumeFixture {
  std::uint32_t kind = 1;
  std::string name;
  std::vector<float> floats = {0, 0, 0, 0};
};
void WriteVolumeFixture(LeBytes& out, const VolumeFixture& volume);  // with the kind word

// Take files.
struct TakeNodeFixture {
  std::string name;
  std::uint8_t hasKeys = 0;
  std::vector<std::array<KeyListFixture, 3>> keys;  // per take: translation, rotation, scale
  std::vector<TakeNodeFixture> children;
};
struct TakeFileFixture {
  std::vector<std::pair<std::string, std::uint32_t>> takeNames;  // written as given
  std::vector<std::uint32_t> lengths;                            // take count = lengths.size()
  TakeNodeFixture root;
};
std::vector<std::uint8_t> WriteTakeFileFixture(const TakeFileFixture& take);
void WriteTakeNodeFixture(LeBytes& out, const TakeNodeFixture& node);

// Motion data; fields a version does not store are left out.
struct EntryFixture {
  std::string fileName;
  std::uint32_t slot = 0, part = 0, kind = 0;
};
struct KeyFrameFixture {
  std::uint32_t word0 = 0, endFrame = 0;
  std::vector<VolumeFixture> volumes;
  std::vector<std::uint8_t> flags;
  std::vector<std::int32_t> values;
  std::vector<std::string> strings;
};
struct MotionTakeFixture {
  std::string name;
  std::uint8_t flagA = 0, flagB = 0, flagC = 0;
  std::string referenceNode;
  std::uint8_t loop = 0;
  std::uint32_t blendFrames = 0;
  std::uint8_t keepNodeOnEnter = 0, keepNodeOnLeave = 0;
  std::vector<KeyFrameFixture> keyFrames;
};
struct MotionFixture {
  std::string name;
  std::uint32_t id = 0;
  std::vector<MotionTakeFixture> takes;
  std::int32_t meshIndex = -1;
  std::uint32_t word84 = 0;
  std::array<float, 16> transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
struct MotionDataFixture {
  std::uint32_t version = 16;
  std::vector<EntryFixture> takeFiles;
  std::vector<std::string> scriptFiles;
  std::vector<EntryFixture> meshFiles;
  std::vector<VolumeFixture> hitVolumes, bodyVolumes;
  std::vector<MotionFixture> motions;
  std::string baseFileName;
};
std::vector<std::uint8_t> WriteMotionDataFixture(const MotionDataFixture& data);

// Movie data.
struct MovieEntryFixture {
  std::string modelName;
  std::vector<std::string> auxNames, takeFileNames;
};
struct MovieFixture {
  std::uint32_t version = 1;
  std::string cameraAnimationFile;
  std::uint32_t auxWord = 0;
  std::string auxName, pointName;
  std::vector<MovieEntryFixture> entries;
  std::vector<std::pair<std::string, std::string>> properties;
};
std::vector<std::uint8_t> WriteMovieFixture(const MovieFixture& movie);

// Camera animation.
struct CurveFixture {
  std::string name;
  std::uint32_t classId = kCurveVector3ClassId;
  std::vector<KeyListFixture> lists;
};
struct CameraFixture {
  std::string name = "Camera";
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<CurveFixture> curves;
};
struct CamtFixture {
  std::uint32_t magic = 0x544D4143;  // "CAMT"
  std::uint32_t version = 1;
  std::vector<std::uint8_t> skipped;
  std::vector<std::uint32_t> lengths;  // take count = lengths.size()
  std::vector<std::pair<std::string, std::uint32_t>> takeNames;
  std::uint32_t auxWord = 0;
  std::vector<CameraFixture> cameras;
  std::vector<KeyListFixture> switchLists;  // intValues
};
std::vector<std::uint8_t> WriteCamtFixture(const CamtFixture& camt);
// A curve's own data: u32 list count, then the lists.
void WriteCurveDataFixture(LeBytes& out, const std::vector<KeyListFixture>& lists);

// Key-list helpers for the common shapes.
KeyListFixture Vec3Keys(std::vector<std::uint32_t> times, std::vector<std::array<float, 3>> values);
KeyListFixture QuatKeys(std::vector<std::uint32_t> times, std::vector<std::array<float, 4>> values);
KeyListFixture FloatKeys(std::vector<std::uint32_t> times, std::vector<float> values);
KeyListFixture IntKeys(std::vector<std::uint32_t> times, std::vector<std::int32_t> values);

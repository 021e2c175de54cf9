// MotionData: an actor's model definition read from a motion-data file (versions 7 to 16):
// its script, take and mesh files, hit and body volumes, and motion records of takes with
// settings and key frames. The owner (a character or an object, item or vehicle manager)
// fills it once with LoadMotionData; it is not changed afterwards and may be read by any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/io/bounded_reader.h"
#include "model/anim/bounding.h"

struct PartFileEntry {
  std::string fileName;
  std::uint32_t slot = 0;  // which mesh of the actor: characters use 0 body, 1 head
  std::uint32_t part = 0;  // variant number the actor asks for
  std::uint32_t kind = 0;  // mesh files: 0 mesh, 1 Act document
};

struct TakeSetting {
  std::uint8_t flagA = 0;
  std::uint8_t flagB = 0;
  std::uint8_t flagC = 0;
  std::string referenceNode;  // node kept in place across a take change
  std::uint8_t loop = 0;
  std::uint32_t blendFrames = 0;
  std::uint8_t keepNodeOnEnter = 0;
  std::uint8_t keepNodeOnLeave = 0;  // wins over the next take's keepNodeOnEnter
};

struct KeyFrame {
  KeyFrame();
  // False for a version outside 1 to 16 or a short or inconsistent record.
  bool Read(BoundedReader& stream, std::uint32_t version);

  std::uint32_t word0 = 0;
  std::uint32_t endFrame = 0;  // take frame at which the actor moves on to the next key frame
  std::vector<std::unique_ptr<CBounding>> volumes;
  std::vector<bool> flags;  // at least 15 after reading
  std::vector<std::int32_t> values;
  std::vector<std::string> strings;  // one "" before version 12, at least two from it
};

using KeyFrameList = std::vector<std::unique_ptr<KeyFrame>>;

struct MotionRecord {
  MotionRecord();
  bool Read(BoundedReader& stream, std::uint32_t version);

  std::uint32_t id = 0;  // key by which actors find motions and the base file is merged
  std::string name;
  std::vector<std::string> takeNames;
  std::vector<TakeSetting> takeSettings;
  std::vector<std::unique_ptr<KeyFrameList>> keyFrameLists;  // one list per take
  std::int32_t meshIndex = -1;                               // index into meshFiles
  std::uint32_t word84 = 0;
  float transform[4][4];  // identity unless stored (version 16)
};

struct MotionData {
  // Reads the body of a file whose version word was already read; partly filled on failure.
  bool Read(BoundedReader& stream, std::uint32_t version);

  std::vector<std::unique_ptr<MotionRecord>> motions;
  std::vector<std::string> scriptFiles;
  std::vector<PartFileEntry> takeFiles;
  std::vector<PartFileEntry> meshFiles;
  std::vector<std::unique_ptr<CBounding>> hitVolumes;
  std::vector<std::unique_ptr<CBounding>> bodyVolumes;
  std::string baseFileName;  // supplies the motions this file lacks; empty before version 10
};

// False for a null name, a file that cannot be read, a version outside 7 to 16, or a damaged file;
// `data` then keeps what it held. On success `data` holds exactly the file's contents.
bool LoadMotionData(MotionData& data, const char* fileName);
// Parses a whole motion-data file held in memory, with the same rules.
bool ParseMotionData(MotionData& data, const void* bytes, std::size_t size);

// An actor's motions by id: every motion of its own file first (the first of an id wins), then
// each base motion whose id is not yet present. Pointers stay valid while both records live.
std::map<std::uint32_t, const MotionRecord*> BuildMotionTable(const MotionData& own, const MotionData* base);
// Loads the actor's own file (its failure fails the actor) and then its base file into `base`,
// whose failure is ignored and leaves `base` empty.
bool LoadMotionDataWithBase(MotionData& own, MotionData& base, const char* fileName);

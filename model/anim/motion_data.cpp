/*
 * Turns the bytes of a motion-data file into a MotionData and merges the motions of two such files
 * into one table by id. ParseMotionData reads the version word and hands it down with the stream
 * through nested readers, from the data to motions, takes and key frames, because the version
 * decides which fields are stored. Fields are found only by their position, so each reader must
 * take them in file order. The first failure ends the whole chain, and the caller's data is
 * replaced only after a complete read.
 */
#include "model/anim/motion_data.h"

#include <algorithm>
#include <utility>

#include "model/anim/model_file.h"

namespace {

// KeyFrame::Read pads shorter lists to these lengths, so flags 0 to 14 exist whatever count the
// file stores.
constexpr std::size_t kMinFlagsAfterRead = 15;
constexpr std::size_t kMinStringsAfterRead = 2;

// Wider than the range ParseMotionData accepts: version 5 passes here but is refused there.
bool VersionKnown(std::uint32_t version) { return version >= 1 && version <= 16; }

// Every list element takes at least this many bytes of the file, so counts can be checked
// against the bytes left before anything is allocated.
constexpr std::uint64_t kMinEntryBytes = 4;
constexpr std::uint64_t kMinVolumeBytes = 4 + 4 + 16;
constexpr std::uint64_t kMinMotionBytes = 4 + 4 + 4;
// Counts only what every version stores: the name length, flagA, flagC, the reference node's
// length, loop, blendFrames and the key frame count, 19 bytes in all. Adding flagB or the
// keep-node bytes would refuse valid older files.
constexpr std::uint64_t kMinTakeBytes = 4 + 1 + 1 + 4 + 1 + 4 + 4;
// Two words and the counts of volumes, flags and values; the string count is left out because it
// is absent before version 12.
constexpr std::uint64_t kMinKeyFrameBytes = 4 * 5;

bool ReadCount(BoundedReader& stream, std::uint32_t& count, std::uint64_t minElementBytes) {
  return stream.ReadU32(count) && stream.CheckCount(count, minElementBytes);
}

bool ReadEntry(BoundedReader& stream, std::uint32_t version, PartFileEntry& entry) {
  if (!stream.ReadString(entry.fileName)) return false;
  if (version >= 14 && !(stream.ReadU32(entry.slot) && stream.ReadU32(entry.part))) return false;
  if (version >= 15 && !stream.ReadU32(entry.kind)) return false;
  return true;
}

bool ReadEntries(BoundedReader& stream, std::uint32_t version, std::vector<PartFileEntry>& entries) {
  std::uint32_t count = 0;
  if (!ReadCount(stream, count, kMinEntryBytes)) return false;
  entries.assign(count, PartFileEntry());
  for (auto& e : entries)
    if (!ReadEntry(stream, version, e)) return false;
  return true;
}

bool ReadVolumes(BoundedReader& stream, std::uint32_t version, std::vector<std::unique_ptr<CBounding>>& volumes) {
  std::uint32_t count = 0;
  volumes.clear();
  if (!ReadCount(stream, count, kMinVolumeBytes)) return false;
  volumes.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto volume = ReadBoundingVolume(stream, version);
    // A volume that does not read fails the whole list, so no null pointer is ever stored in it.
    if (!volume) return false;
    volumes.push_back(std::move(volume));
  }
  return true;
}

bool ReadTake(BoundedReader& stream, std::uint32_t version, std::string& takeName, TakeSetting& s,
              KeyFrameList& keyFrames) {
  if (!stream.ReadString(takeName) || !stream.ReadU8(s.flagA)) return false;
  // Before version 8 flagB keeps the 0 it was created with, so it cannot trigger the keep-node
  // rule below.
  if (version >= 8 && !stream.ReadU8(s.flagB)) return false;
  if (!stream.ReadU8(s.flagC) || !stream.ReadString(s.referenceNode) || !stream.ReadU8(s.loop) ||
      !stream.ReadU32(s.blendFrames))
    return false;
  if (version >= 11) {
    if (!stream.ReadU8(s.keepNodeOnEnter) || !stream.ReadU8(s.keepNodeOnLeave)) return false;
  } else {
    // Older files had no keep-node bytes: a take with any flag 1 kept its node on leaving.
    s.keepNodeOnEnter = 0;
    // Only the exact value 1 counts: flagA = 2 with the other two at 0 gives 0.
    s.keepNodeOnLeave = (s.flagA == 1 || s.flagB == 1 || s.flagC == 1) ? 1 : 0;
  }
  std::uint32_t k = 0;
  if (!ReadCount(stream, k, kMinKeyFrameBytes)) return false;
  keyFrames.reserve(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    keyFrames.push_back(std::make_unique<KeyFrame>());
    if (!keyFrames.back()->Read(stream, version)) return false;
  }
  return true;
}

}  // namespace

KeyFrame::KeyFrame() : flags(kMinFlagsAfterRead, false), values(18, 0), strings(1) {}

bool KeyFrame::Read(BoundedReader& stream, std::uint32_t version) {
  if (!VersionKnown(version)) return false;
  if (!stream.ReadU32(word0) || !stream.ReadU32(endFrame)) return false;
  if (!ReadVolumes(stream, version, volumes)) return false;

  std::uint32_t count = 0;
  if (!ReadCount(stream, count, 1)) return false;
  flags.clear();
  flags.reserve(std::max<std::size_t>(count, kMinFlagsAfterRead));
  for (std::uint32_t i = 0; i < count; ++i) {
    // A vector<bool> has no plain byte array to read into, so flags come in one at a time; any
    // byte but 0 is true.
    std::uint8_t b = 0;
    if (!stream.ReadU8(b)) return false;
    flags.push_back(b != 0);
  }
  if (flags.size() < kMinFlagsAfterRead) flags.resize(kMinFlagsAfterRead, false);

  if (!ReadCount(stream, count, 4)) return false;
  // Unlike the flags, this list has no minimum length: a file storing 5 values leaves 5, not the
  // 18 zeros of a new key frame.
  values.assign(count, 0);
  if (!stream.Read(values.data(), std::size_t(count) * 4)) return false;

  // Older records end here, and a new key frame keeps the one empty string its constructor gave
  // it.
  if (version < 12) return true;
  if (!ReadCount(stream, count, 4)) return false;
  strings.assign(count, std::string());
  for (auto& s : strings)
    if (!stream.ReadString(s)) return false;
  if (strings.size() < kMinStringsAfterRead) strings.resize(kMinStringsAfterRead);
  return true;
}

MotionRecord::MotionRecord() {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) transform[r][c] = r == c ? 1.0f : 0.0f;
}

bool MotionRecord::Read(BoundedReader& stream, std::uint32_t version) {
  if (!VersionKnown(version)) return false;
  std::uint32_t n = 0;
  if (!stream.ReadString(name) || !stream.ReadU32(id) || !ReadCount(stream, n, kMinTakeBytes)) return false;
  // The three take lists run in parallel: index i means the same take in each.
  takeNames.assign(n, std::string());
  takeSettings.assign(n, TakeSetting());
  keyFrameLists.clear();
  keyFrameLists.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    keyFrameLists.push_back(std::make_unique<KeyFrameList>());
    if (!ReadTake(stream, version, takeNames[i], takeSettings[i], *keyFrameLists.back())) return false;
  }
  // A field newer than the file keeps its default: version 12 reads meshIndex but leaves word84 at
  // 0 and the transform at identity.
  if (version >= 9 && !stream.ReadI32(meshIndex)) return false;
  if (version >= 13 && !stream.ReadU32(word84)) return false;
  if (version >= 16 && !stream.Read(transform, sizeof transform)) return false;
  return true;
}

bool MotionData::Read(BoundedReader& stream, std::uint32_t version) {
  if (!VersionKnown(version)) return false;
  if (!ReadEntries(stream, version, takeFiles)) return false;

  std::uint32_t count = 0;
  if (!ReadCount(stream, count, 4)) return false;
  scriptFiles.assign(count, std::string());
  for (auto& s : scriptFiles)
    if (!stream.ReadString(s)) return false;

  if (!ReadEntries(stream, version, meshFiles)) return false;
  if (!ReadVolumes(stream, version, hitVolumes)) return false;
  if (!ReadVolumes(stream, version, bodyVolumes)) return false;

  motions.clear();
  if (!ReadCount(stream, count, kMinMotionBytes)) return false;
  motions.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    motions.push_back(std::make_unique<MotionRecord>());
    if (!motions.back()->Read(stream, version)) return false;
  }
  if (version >= 10 && !stream.ReadString(baseFileName)) return false;
  return stream.Ok();
}

bool ParseMotionData(MotionData& data, const void* bytes, std::size_t size) {
  BoundedReader stream(bytes, size);
  std::uint32_t version = 0;
  if (!stream.ReadU32(version) || version < 7 || version > 16) return false;
  MotionData scratch;
  if (!scratch.Read(stream, version)) return false;
  // This destroys the old motion records, so a table built from them must be built again.
  data = std::move(scratch);
  return true;
}

bool LoadMotionData(MotionData& data, const char* fileName) {
  std::vector<std::uint8_t> bytes;
  if (!fileName || !ReadModelFile(fileName, bytes)) return false;
  return ParseMotionData(data, bytes.data(), bytes.size());
}

std::map<std::uint32_t, const MotionRecord*> BuildMotionTable(const MotionData& own, const MotionData* base) {
  std::map<std::uint32_t, const MotionRecord*> table;
  // emplace leaves an existing id alone, so the order of the loops sets the priority: with own ids
  // 1 and 2 and base ids 2 and 3, motion 2 comes from the own file.
  for (const auto& m : own.motions) table.emplace(m->id, m.get());
  if (base)
    for (const auto& m : base->motions) table.emplace(m->id, m.get());
  return table;
}

bool LoadMotionDataWithBase(MotionData& own, MotionData& base, const char* fileName) {
  if (!LoadMotionData(own, fileName)) return false;
  // A failed load keeps the old contents, so the base is emptied explicitly, also for an own file
  // that names none. Only one level is followed: the base's own baseFileName is not loaded.
  base = MotionData();
  if (!own.baseFileName.empty() && !LoadMotionData(base, own.baseFileName.c_str())) base = MotionData();
  return true;
}

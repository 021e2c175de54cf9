/*
 * Parses a movie file from memory into a MovieData. LoadMovieData fetches the bytes,
 * ParseMovieData checks the version and reads into a scratch record, and only a complete read is
 * moved to the caller.
 */
#include "model/anim/movie_data.h"

#include <utility>

#include "model/anim/model_file.h"

bool ReadStringList(BoundedReader& stream, std::vector<std::string>& list) {
  list.clear();
  std::uint32_t count = 0;
  // Even an empty string takes its 4-byte length, so a count of 100 needs at least 400 bytes left;
  // this is checked before the list is sized.
  if (!stream.ReadU32(count) || !stream.CheckCount(count, 4)) return false;
  list.resize(count);
  for (auto& s : list)
    if (!stream.ReadString(s)) return false;
  return true;
}

bool MovieData::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != 1) return false;
  if (!stream.ReadString(cameraAnimationFile) || !stream.ReadU32(auxWord) || !stream.ReadString(auxName) ||
      !stream.ReadString(pointName))
    return false;
  entries.clear();
  std::uint32_t count = 0;
  // An entry is at least a name length and two list counts.
  if (!stream.ReadU32(count) || !stream.CheckCount(count, 12)) return false;
  entries.resize(count);
  for (auto& e : entries)
    if (!stream.ReadString(e.modelName) || !ReadStringList(stream, e.auxNames) ||
        !ReadStringList(stream, e.takeFileNames))
      return false;
  // The smallest property is two empty strings, hence two length words.
  if (!stream.ReadU32(count) || !stream.CheckCount(count, 8)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!stream.ReadString(key) || !stream.ReadString(value)) return false;
    // Assigning through the index lets a repeated key overwrite the earlier value, where emplace
    // would keep the first.
    properties[std::move(key)] = std::move(value);
  }
  return true;
}

bool ParseMovieData(MovieData& data, const void* bytes, std::size_t size) {
  BoundedReader stream(bytes, size);
  std::uint32_t version = 0;
  if (!stream.ReadU32(version) || version != 1) return false;
  MovieData scratch;
  if (!scratch.Read(stream, version)) return false;
  data = std::move(scratch);
  return true;
}

bool LoadMovieData(MovieData& data, const char* fileName) {
  std::vector<std::uint8_t> bytes;
  if (!fileName || !ReadModelFile(fileName, bytes)) return false;
  return ParseMovieData(data, bytes.data(), bytes.size());
}

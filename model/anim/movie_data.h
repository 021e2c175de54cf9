// MovieData: one cut scene's description read from a version-1 movie file: its actors (model
// and take files each), the camera-animation file, the map point it is placed at and string
// properties. The movie player fills it once per movie; it is not changed afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/io/bounded_reader.h"

struct MovieEntry {
  std::string modelName;  // mesh "data/character/model/" + modelName + ".msh"
  std::vector<std::string> auxNames;
  std::vector<std::string> takeFileNames;  // each loaded into a take controller of its own
};

struct MovieData {
  // Reads the body after the version word; false for a version other than 1 or a damaged
  // body, with the record partly filled.
  bool Read(BoundedReader& stream, std::uint32_t version);

  std::vector<MovieEntry> entries;
  std::uint32_t auxWord = 0;
  std::string cameraAnimationFile;
  std::string auxName;
  std::map<std::string, std::string> properties;  // a key given twice keeps the later value
  std::string pointName;
};

// u32 count, then that many strings; false when the list runs past the end.
bool ReadStringList(BoundedReader& stream, std::vector<std::string>& list);

// False for a null name, an unreadable file, a version other than 1 or a damaged file, with
// `data` kept as it was; on success `data` holds exactly the file's contents.
bool LoadMovieData(MovieData& data, const char* fileName);
bool ParseMovieData(MovieData& data, const void* bytes, std::size_t size);

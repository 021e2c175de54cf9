// Writing package archives and converted files: the pack tool's library, also used by tests that
// need real packages. A builder collects entries in memory and writes one file; one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class PackageBuilder {
 public:
  // name as loaders ask for it ('/' separators, CP932), data as the loader reads it; an entry of
  // the same name (ASCII case aside) is replaced.
  void Add(std::string name, std::string data);
  // Pads the directory (records with empty names, then zero bytes) so that the file's first word
  // equals word; fails when there are more entries than the word's count allows.
  void SetIdentifyingWord(std::uint32_t word) { word_ = word; }

  // The package bytes, or nullopt with error set (a name longer than 255 bytes, too many entries for
  // the identifying word or the u16 count, data beyond 4 GiB).
  std::optional<std::string> Build(std::string* error) const;
  bool Write(const std::filesystem::path& out, std::string* error) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name, data;
  };
  std::vector<Entry> entries_;
  std::optional<std::uint32_t> word_;
};

// Every regular file below dir, in name order, as {name relative to dir with '/', bytes}; names are
// converted from the file system's UTF-8 to CP932.
struct SourceFile {
  std::string name;
  std::filesystem::path path;
};
std::vector<SourceFile> CollectFiles(const std::filesystem::path& dir);

// How the demo's source files are stored for a game with converted data on: ".csv" tables become
// scrambled ".cv1" entries and ".nut" scripts ".cv4" entries (the script runner takes source text
// under that name), both turned from the sources' UTF-8 into the engine's CP932; other files keep
// their names and bytes.
void ConvertForGame(std::string& name, std::string& data);

bool ReadBytes(const std::filesystem::path& path, std::string& out);
bool WriteBytes(const std::filesystem::path& path, const std::string& bytes);

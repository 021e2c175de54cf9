// PackageTable: the registered package archives and their entries, keyed by the CRC-32 of the
// lower-cased name; a later package overrides an earlier one for the same name. CPackageFileReader
// reads one entry through its own handle. The global table is filled on the main thread before the
// other threads start and only read afterwards (lookups take no lock); a reader belongs to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"

struct PackageEntry {
  std::string name;  // as stored (its first spelling)
  std::uint32_t packageIndex = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::unique_ptr<PackageEntry> next;  // the next entry of the same key
};

class PackageTable {
 public:
  PackageTable() = default;
  ~PackageTable() { Clear(); }
  PackageTable(const PackageTable&) = delete;
  PackageTable& operator=(const PackageTable&) = delete;

  // Registers one package file. A file that is missing, short or damaged (a directory or an entry
  // reaching past the file, records past the directory) registers nothing and leaves the table as
  // it was. Reseeds and draws the shared random generator once the directory has been read.
  bool LoadPackage(const char* fileName);
  // Adds an entry, or gives the entry of the same name (any case) the new package, size and offset.
  void AddEntry(const char* name, std::uint32_t packageIndex, std::uint32_t size, std::uint32_t offset);
  // Whether an entry has the path's key (names are not compared).
  bool Exists(const char* path) const;
  // A new handle on the entry's package file placed at the entry's first byte, or null.
  HANDLE OpenEntry(const char* path, std::uint32_t* size, std::uint32_t* offset) const;
  void Clear();

  std::uint32_t GetPackageCount() const { return static_cast<std::uint32_t>(packageNames_.size()); }
  const std::vector<std::string>& GetPackageNames() const { return packageNames_; }
  // Every entry, chain by chain in key order.
  template <class F>
  void ForEachEntry(F&& visit) const {
    for (const auto& [key, first] : entries_)
      for (const PackageEntry* e = &first; e; e = e->next.get()) visit(*e);
  }

  // The key of a requested path: one leading "./" or ".\" dropped, '\' as '/', lower-cased, CRC-32
  // over the text and its terminating zero. normalized (260 bytes) receives the text. False for an
  // empty path or one longer than 259 characters.
  static bool RequestKey(const char* path, char* normalized, std::uint32_t* key);
  // The key of a stored name: lower-cased, CRC-32 with the terminating zero.
  static std::uint32_t NameKey(const char* name);

 private:
  const PackageEntry* Find(const char* path, std::string* normalized) const;

  std::vector<std::string> packageNames_;  // the package index is the position
  std::map<std::uint32_t, PackageEntry> entries_;
};

// The process-wide table that OpenFileReader serves from.
PackageTable& GetPackageTable();

class CPackageFileReader : public CFileReader {
 public:
  // Takes over the handle from PackageTable::OpenEntry.
  CPackageFileReader(HANDLE file, std::uint32_t size, std::uint32_t offset);

  // Reads up to n bytes of what is left of the entry: false when no byte moved.
  bool Read(void* buffer, std::uint32_t n) override;
  // The new position from the entry's start. Origin 2 moves to size + distance clamped to 0..size;
  // origins 0 and 1 are not clamped upwards (Read applies the bounds) but a move before the entry's
  // start fails, returning INVALID_SET_FILE_POINTER and leaving the position. Other origins: 0.
  std::uint32_t Seek(std::int32_t distance, std::uint32_t origin) override;
  std::uint32_t GetSize() override { return size_; }

 private:
  std::uint32_t size_;
  std::uint32_t offset_;
  std::uint32_t position_ = 0;
  std::uint8_t key_;
};

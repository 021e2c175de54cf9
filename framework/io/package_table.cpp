/*
 * Turns package files into a lookup table and serves their entries through separately opened
 * handles. LoadPackage reads and deciphers a directory, checks its records, and only then passes
 * them to AddEntry, which files them by hashed name. A request goes through RequestKey and Find to
 * OpenEntry, whose handle, size and offset let a CPackageFileReader read and unscramble the data.
 * Stored and requested names meet only through equal hashes, so NameKey and RequestKey must
 * lower-case and hash alike.
 */
#include "framework/io/package_table.h"

#include <cstring>

#include "framework/core/compression.h"
#include "framework/core/random.h"
#include "framework/io/package_format.h"

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads exactly n bytes or fails.
bool ReadExactly(HANDLE file, void* buffer, std::uint32_t n) {
  DWORD moved = 0;
  return ReadFile(file, buffer, n, &moved, nullptr) && moved == n;
}

// Turns the system's INVALID_HANDLE_VALUE into null, the one failure value that callers here and
// the readers test for.
HANDLE OpenPackageFile(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// One parsed directory record, held until the whole directory has passed. Size stands before
// offset, and the braced initialiser in LoadPackage relies on that order.
struct Record {
  std::string name;
  std::uint32_t size, offset;
};

}  // namespace

PackageTable& GetPackageTable() {
  static PackageTable table;
  return table;
}

// Folds case only. A stored name must already use '/' and have no leading "./" to get the key
// RequestKey computes for the same path.
std::uint32_t PackageTable::NameKey(const char* name) {
  std::string lower(name);
  CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
  return Crc32(static_cast<std::uint32_t>(lower.size() + 1), lower.c_str());
}

bool PackageTable::RequestKey(const char* path, char* normalized, std::uint32_t* key) {
  if (!path || !*path) return false;
  if (path[0] == '.' && (path[1] == '/' || path[1] == '\\')) path += 2;
  const std::size_t length = std::strlen(path);
  if (length == 0 || length > kMaxFileName) return false;
  // Runs to i == length so the terminating zero is copied too; the hash below covers it.
  // ".\Data\A.txt" ends up as "data/a.txt".
  for (std::size_t i = 0; i <= length; ++i) normalized[i] = path[i] == '\\' ? '/' : path[i];
  CharLowerBuffA(normalized, static_cast<DWORD>(length));
  *key = Crc32(static_cast<std::uint32_t>(length + 1), normalized);
  return true;
}

bool PackageTable::LoadPackage(const char* fileName) {
  if (!fileName) return false;
  HANDLE file = OpenPackageFile(fileName);
  if (!file) return false;
  DWORD sizeHigh = 0;
  const DWORD sizeLow = GetFileSize(file, &sizeHigh);
  // Offsets are 32-bit: only the first 4 GiB of a file can be addressed.
  const std::uint64_t fileSize = sizeHigh ? 0xFFFFFFFFull : sizeLow;

  std::uint8_t header[package_format::kHeaderSize];
  // A file shorter than the header fails here, which also keeps the subtraction from fileSize
  // below from wrapping.
  if (sizeLow == INVALID_FILE_SIZE || !ReadExactly(file, header, sizeof header)) {
    CloseHandle(file);
    return false;
  }
  const std::uint32_t count = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8;
  const std::uint32_t directoryLength = ReadU32(header + 2);
  // The directory must lie inside the file: a damaged length must not size the buffer.
  if (directoryLength > fileSize - package_format::kHeaderSize) {
    CloseHandle(file);
    return false;
  }
  std::vector<std::uint8_t> directory(directoryLength);
  const bool read = directoryLength == 0 || ReadExactly(file, directory.data(), directoryLength);
  CloseHandle(file);
  if (!read) return false;

  // Seeding must come directly before the cipher, which takes one draw per directory byte; a draw
  // in between would shift the stream and garble everything after it.
  RandomSeed(package_format::DirectorySeed(directoryLength));
  package_format::ApplyDirectoryCipher(directory.data(), directory.size(), [] { return RandomNext(); });

  // Records are gathered here first, so a bad one late in the directory can still return with the
  // table unchanged.
  std::vector<Record> records;
  records.reserve(count);
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // pos never passes directoryLength, so this subtraction cannot wrap. With 20 bytes and a first
    // name of 5, pos is 14 and the 6 left cannot hold a second record.
    if (directoryLength - pos < package_format::kRecordFixedSize) return false;
    const std::uint32_t offset = ReadU32(&directory[pos]);
    const std::uint32_t size = ReadU32(&directory[pos + 4]);
    const std::uint32_t nameLength = directory[pos + 8];
    pos += package_format::kRecordFixedSize;
    if (directoryLength - pos < nameLength) return false;
    // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and pass.
    if (static_cast<std::uint64_t>(offset) + size > fileSize) return false;
    if (nameLength > 0)  // empty names are padding
      records.push_back({std::string(reinterpret_cast<const char*>(&directory[pos]), nameLength), size, offset});
    pos += nameLength;
  }

  // Taken before the name is appended, so it equals the position the name gets.
  const auto packageIndex = static_cast<std::uint32_t>(packageNames_.size());
  packageNames_.emplace_back(fileName);
  for (const Record& r : records) AddEntry(r.name.c_str(), packageIndex, r.size, r.offset);
  return true;
}

void PackageTable::AddEntry(const char* name, std::uint32_t packageIndex, std::uint32_t size, std::uint32_t offset) {
  if (!name) return;
  const std::uint32_t key = NameKey(name);
  // On an empty slot this makes a blank entry, filled just below; otherwise it yields the head of
  // the chain for that key.
  auto [it, inserted] = entries_.try_emplace(key);
  PackageEntry* e = &it->second;
  if (inserted) {
    *e = PackageEntry{name, packageIndex, size, offset, nullptr};
    return;
  }
  // Walks names that share a CRC. A match is updated in place and keeps its first spelling;
  // without one, e stops at the last entry, where the new one is linked.
  for (;; e = e->next.get()) {
    if (_stricmp(e->name.c_str(), name) == 0) {
      e->packageIndex = packageIndex;
      e->size = size;
      e->offset = offset;
      return;
    }
    if (!e->next) break;
  }
  e->next = std::make_unique<PackageEntry>(PackageEntry{name, packageIndex, size, offset, nullptr});
}

const PackageEntry* PackageTable::Find(const char* path, std::string* normalizedOut) const {
  char normalized[kMaxFileName + 1];
  std::uint32_t key;
  if (!RequestKey(path, normalized, &key)) return nullptr;
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  if (normalizedOut) *normalizedOut = normalized;
  const PackageEntry* first = &it->second;
  if (!first->next) return first;  // one record: no names compared
  // Several names share this key, so the text decides, and a request matching none of them is not
  // found.
  for (const PackageEntry* e = first; e; e = e->next.get())
    if (_stricmp(e->name.c_str(), normalized) == 0) return e;
  return nullptr;
}

bool PackageTable::Exists(const char* path) const {
  char normalized[kMaxFileName + 1];
  std::uint32_t key;
  return RequestKey(path, normalized, &key) && entries_.count(key) != 0;
}

HANDLE PackageTable::OpenEntry(const char* path, std::uint32_t* size, std::uint32_t* offset) const {
  const PackageEntry* e = Find(path, nullptr);
  if (!e || e->packageIndex >= packageNames_.size()) return nullptr;
  // Each call opens its own handle, so readers of the same package do not move each other's file
  // position.
  HANDLE file = OpenPackageFile(packageNames_[e->packageIndex].c_str());
  if (!file) return nullptr;
  LONG high = 0;
  // INVALID_SET_FILE_POINTER can also be a valid low half when a high half is passed, so only
  // GetLastError tells failure. The zero high half makes offsets of 2 GiB and more count as
  // positive.
  if (SetFilePointer(file, static_cast<LONG>(e->offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS) {
    CloseHandle(file);
    return nullptr;
  }
  if (size) *size = e->size;
  if (offset) *offset = e->offset;
  return file;
}

void PackageTable::Clear() {
  packageNames_.clear();
  entries_.clear();
}

CPackageFileReader::CPackageFileReader(HANDLE file, std::uint32_t size, std::uint32_t offset)
    : size_(size), offset_(offset), key_(package_format::EntryKey(offset)) {
  file_ = file;
}

bool CPackageFileReader::Read(void* buffer, std::uint32_t n) {
  // Cleared first, so GetBytesRead gives 0 after a failed read.
  bytesRead_ = 0;
  if (!file_ || position_ >= size_) return false;
  // Keeps the read inside the entry, since other entries' data may follow: size 100, position 90
  // and n 32 read 10 bytes.
  if (n > size_ - position_) n = size_ - position_;
  DWORD moved = 0;
  if (!ReadFile(file_, buffer, n, &moved, nullptr) || moved == 0) return false;
  position_ += moved;
  bytesRead_ = moved;
  // The key is the same for the whole entry, so a read after any Seek needs no position here. Only
  // the bytes that arrived are changed.
  package_format::ApplyEntryKey(buffer, moved, key_);
  return true;
}

std::uint32_t CPackageFileReader::Seek(std::int32_t distance, std::uint32_t origin) {
  std::int64_t target;
  switch (origin) {
    case 0: target = distance; break;
    case 1: target = static_cast<std::int64_t>(position_) + distance; break;
    case 2:
      target = static_cast<std::int64_t>(size_) + distance;
      if (target < 0) target = 0;
      if (target > size_) target = size_;
      break;
    default: return 0;
  }
  if (target < 0 || target > 0xFFFFFFFFll) return INVALID_SET_FILE_POINTER;
  // Entry start plus target can pass 32 bits, so the sum is split into a low and a high half for
  // the system call.
  const std::uint64_t absolute = static_cast<std::uint64_t>(offset_) + static_cast<std::uint64_t>(target);
  LONG high = static_cast<LONG>(absolute >> 32);
  if (SetFilePointer(file_, static_cast<LONG>(static_cast<std::uint32_t>(absolute)), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS)
    return INVALID_SET_FILE_POINTER;
  // Updated only once the system move worked, so position_ and the handle stay in step.
  position_ = static_cast<std::uint32_t>(target);
  return position_;
}

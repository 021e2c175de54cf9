#include "model/anim/model_file.h"

#include <new>

#include "framework/io/file_reader.h"

namespace {
// Model data files are a few megabytes at most; refusing larger ones bounds the allocation.
constexpr std::uint32_t kMaxModelFileBytes = 256u << 20;
}  // namespace

bool ReadModelFile(const char* fileName, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!fileName) return false;
  CFileReader* reader = nullptr;
  if (!OpenFileReader(&reader, fileName)) return false;
  const std::uint32_t size = reader->GetSize();
  if (size == INVALID_FILE_SIZE || size > kMaxModelFileBytes) {
    ReleaseFileReader(&reader);
    return false;
  }
  // A machine short of memory fails the read, not the loader thread that asked for it.
  try {
    out.resize(size);
  } catch (const std::bad_alloc&) {
    ReleaseFileReader(&reader);
    out.clear();
    return false;
  }
  std::uint32_t got = 0;
  // A read may deliver fewer bytes than asked; one that delivers none ends a file that is shorter
  // than its size said.
  while (got < size) {
    if (!reader->Read(out.data() + got, size - got) || reader->GetBytesRead() == 0) break;
    got += reader->GetBytesRead();
  }
  ReleaseFileReader(&reader);
  if (got != size) {
    out.clear();
    return false;
  }
  return true;
}

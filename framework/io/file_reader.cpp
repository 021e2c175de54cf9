/*
 * Reads and writes files through Win32 handles and decides where a named file comes from. When the
 * package table holds a package, OpenFileReader looks only there; otherwise it opens the plain
 * file. ReadWholeFile builds on it to fill a zero-terminated buffer, and ReadWholeConvertedFile
 * descrambles that result. A reader obtained from OpenFileReader is given back through
 * ReleaseFileReader.
 */
#include "framework/io/file_reader.h"

#include <atomic>
#include <cstring>
#include <new>

#include "framework/io/package_format.h"
#include "framework/io/package_table.h"

namespace {

std::atomic<bool> convertedData{false};

bool NameFits(const char* name) { return name && std::strlen(name) <= kMaxFileName; }

}  // namespace

CFileReader::~CFileReader() { Close(); }

void CFileReader::Close() {
  if (file_) CloseHandle(file_);
  file_ = nullptr;
}

bool CFileReader::Open(const char* name) {
  // The earlier file is closed even if the new one cannot be opened, which leaves file_ null.
  Close();
  if (!NameFits(name)) return false;
  HANDLE h = CreateFileA(name, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA reports failure with this value, not null; stored in file_, it would pass the null
  // tests of the other methods.
  if (h == INVALID_HANDLE_VALUE) return false;
  file_ = h;
  return true;
}

bool CFileReader::Read(void* buffer, std::uint32_t n) {
  DWORD moved = 0;
  const BOOL ok = file_ ? ReadFile(file_, buffer, n, &moved, nullptr) : FALSE;
  // At the end of a file ReadFile succeeds with 0 bytes, so a true result does not mean that n
  // bytes arrived; callers check the count.
  bytesRead_ = moved;
  return ok != FALSE;
}

std::uint32_t CFileReader::Seek(std::int32_t distance, std::uint32_t origin) {
  if (!file_) return INVALID_SET_FILE_POINTER;
  return SetFilePointer(file_, distance, nullptr, origin);
}

std::uint32_t CFileReader::GetSize() { return file_ ? GetFileSize(file_, nullptr) : 0; }

CFileWriter::~CFileWriter() { Close(); }

void CFileWriter::Close() {
  if (file_) CloseHandle(file_);
  file_ = nullptr;
}

bool CFileWriter::Open(const char* name) {
  Close();
  if (!NameFits(name)) return false;
  // CREATE_ALWAYS empties an existing file, and share mode 0 keeps others from opening it until
  // Close.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  file_ = h;
  return true;
}

bool CFileWriter::Write(const void* buffer, std::uint32_t n) {
  DWORD moved = 0;
  const BOOL ok = file_ ? WriteFile(file_, buffer, n, &moved, nullptr) : FALSE;
  bytesMoved_ = moved;
  return ok != FALSE;
}

std::uint32_t CFileWriter::Seek(std::int32_t distance, std::uint32_t origin) {
  if (!file_) return INVALID_SET_FILE_POINTER;
  return SetFilePointer(file_, distance, nullptr, origin);
}

bool OpenFileReader(CFileReader** holder, const char* name) {
  // Deletes the reader held so far, so *holder must be null or a live reader on entry; it is null
  // after a failure.
  ReleaseFileReader(holder);
  if (!name) return false;
  const PackageTable& packages = GetPackageTable();
  if (packages.GetPackageCount() > 0) {
    std::uint32_t size = 0, offset = 0;
    HANDLE h = packages.OpenEntry(name, &size, &offset);
    if (!h) return false;
    *holder = new CPackageFileReader(h, size, offset);
    return true;
  }
  auto* reader = new CFileReader;
  if (!reader->Open(name)) {
    delete reader;
    return false;
  }
  *holder = reader;
  return true;
}

void ReleaseFileReader(CFileReader** holder) {
  delete *holder;
  *holder = nullptr;
}

bool ReadWholeFile(TextBuffer& buffer, const char* name) {
  CFileReader* reader = nullptr;
  if (!OpenFileReader(&reader, name)) return false;
  const std::uint32_t size = reader->GetSize();
  // A size of 0 or INVALID_FILE_SIZE still returns true but leaves the caller's buffer as it was,
  // so callers test its data themselves.
  if (size != 0 && size != INVALID_FILE_SIZE) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
    if (!block) {
      ReleaseFileReader(&reader);
      return false;
    }
    // Loop: a reader may deliver a large read in parts; stop when no byte moves.
    std::uint32_t done = 0;
    while (done < size && reader->Read(block.get() + done, size - done) && reader->GetBytesRead() > 0)
      done += reader->GetBytesRead();
    block[done] = '\0';
    buffer.data = std::move(block);
    // The length is what arrived, which may be less than the file's size.
    buffer.length = done;
  }
  ReleaseFileReader(&reader);
  return true;
}

bool ReadWholeConvertedFile(TextBuffer& buffer, const char* name) {
  TextBuffer read;
  if (!ReadWholeFile(read, name)) return false;
  if (read.data) {
    package_format::ApplyCv1Scramble(read.data.get(), read.length);
    buffer = std::move(read);
  }
  return true;
}

bool MakeConvertedName(const char* name, int digit, char* out) {
  if (!name || !out || digit < 1 || digit > 4) return false;
  const std::size_t length = std::strlen(name);
  if (length <= 4 || length > kMaxFileName) return false;
  // The last four characters are replaced whatever they are: "items.csv" with digit 1 becomes
  // "items.cv1". The length stays the same, so out needs room for it plus the terminator.
  std::memcpy(out, name, length - 4);
  out[length - 4] = '.';
  out[length - 3] = 'c';
  out[length - 2] = 'v';
  out[length - 1] = static_cast<char>('0' + digit);
  out[length] = '\0';
  return true;
}

void SetConvertedData(bool on) { convertedData.store(on); }
bool IsConvertedData() { return convertedData.load(); }

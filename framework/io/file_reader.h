// Readers and writers every loader uses: CFileReader on a plain file, CPackageFileReader (see
// package_table.h) on one package entry, chosen by OpenFileReader; CFileWriter for the few files the
// engine writes; the read-whole-file helpers and the converted-data naming rule.
// A reader or writer belongs to one thread at a time; OpenFileReader may run on any thread once the
// package table is complete. The converted-data switch is set once before other threads start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32_kernel.h"

// Names handed to the readers, and converted names, fit 260 bytes with their terminator.
constexpr std::size_t kMaxFileName = 259;

class CFileReader {
 public:
  CFileReader() = default;
  virtual ~CFileReader();
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;

  virtual bool OpenString(const std::string& name) { return Open(name.c_str()); }
  // Opens an existing file for reading, shared with other readers and writers.
  virtual bool Open(const char* name);
  // Reads up to n bytes: true when the system read worked, also when it moved fewer bytes or none.
  virtual bool Read(void* buffer, std::uint32_t n);
  // The bytes the last Read delivered.
  virtual std::uint32_t GetBytesRead() { return bytesRead_; }
  // Origins 0 begin, 1 current, 2 end; the new position, or INVALID_SET_FILE_POINTER.
  virtual std::uint32_t Seek(std::int32_t distance, std::uint32_t origin);
  virtual std::uint32_t GetSize();

  bool IsOpen() const { return file_ != nullptr; }

 protected:
  void Close();

  HANDLE file_ = nullptr;  // null when not open
  std::uint32_t bytesRead_ = 0;
};

class CFileWriter {
 public:
  CFileWriter() = default;
  virtual ~CFileWriter();
  CFileWriter(const CFileWriter&) = delete;
  CFileWriter& operator=(const CFileWriter&) = delete;

  virtual bool OpenString(const std::string& name) { return Open(name.c_str()); }
  // Creates the file or truncates it, for writing.
  virtual bool Open(const char* name);
  virtual bool Write(const void* buffer, std::uint32_t n);
  // The bytes the last Write moved.
  virtual std::uint32_t GetBytesRead() { return bytesMoved_; }
  virtual std::uint32_t Seek(std::int32_t distance, std::uint32_t origin);

  bool IsOpen() const { return file_ != nullptr; }
  void Close();

 private:
  HANDLE file_ = nullptr;
  std::uint32_t bytesMoved_ = 0;
};

// Deletes the holder's reader, then opens name: as a package entry once any package is registered
// (plain files are then never consulted), else as a plain file. On failure the holder is null.
bool OpenFileReader(CFileReader** holder, const char* name);
void ReleaseFileReader(CFileReader** holder);

// A whole file with one zero byte added after its bytes; length does not count that zero.
struct TextBuffer {
  std::unique_ptr<char[]> data;
  std::uint32_t length = 0;
  const char* c_str() const { return data ? data.get() : ""; }
};

// True when the file opened. A file of size 0 leaves the buffer as it was. When fewer bytes arrive
// than the size promised, length is the count that arrived (the zero follows them).
bool ReadWholeFile(TextBuffer& buffer, const char* name);
// The same, then undoes the ".cv1" scramble in place.
bool ReadWholeConvertedFile(TextBuffer& buffer, const char* name);

// name with its last four characters replaced by ".cv" and the digit (1 to 4), into out (260 bytes).
// False for names of four characters or fewer, names longer than 259, and other digits.
bool MakeConvertedName(const char* name, int digit, char* out);

// The process-wide converted-data switch (off until the start-up record sets it).
void SetConvertedData(bool on);
bool IsConvertedData();

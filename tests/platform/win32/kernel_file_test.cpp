// Plain files through the kernel stand-in: reads, writes, seeks, the path rule and bad handles.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32_kernel.h"
#include "support/temp_dir.h"

namespace {

// Drives the Win32 file, directory, drive and mutex calls against real files in a fresh TempDir
// and checks both the returned value and GetLastError. The two open helpers fix the access and
// share flags, so a test names just the path and, for writing, the creation mode. The last error
// has to be read straight after the call it belongs to, since a later call may replace it. Some
// tests also change the current directory or environment variables, which belong to the whole
// process, and set them back or unset them before they end.
HANDLE OpenForRead(const std::string& name) {
  return CreateFileA(name.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The default CREATE_ALWAYS empties a file that already exists; pass CREATE_NEW to have an
// existing file refused instead.
HANDLE OpenForWrite(const std::string& name, DWORD creation = CREATE_ALWAYS) {
  return CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(KernelFile, WriteReadSeekAndSize) {
  TempDir dir;
  const std::string name = dir / "a.bin";
  HANDLE w = OpenForWrite(name);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  DWORD moved = 0;
  ASSERT_TRUE(WriteFile(w, "0123456789", 10, &moved, nullptr));
  EXPECT_EQ(moved, 10u);
  ASSERT_TRUE(CloseHandle(w));

  HANDLE r = OpenForRead(name);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(r, nullptr), 10u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(r, buf, 4, &moved, nullptr));
  EXPECT_EQ(std::string(buf, moved), "0123");
  // Four bytes were read, so moving two on from the current position gives 4 + 2 = 6, and the next
  // read starts at the character '6'.
  EXPECT_EQ(SetFilePointer(r, 2, nullptr, FILE_CURRENT), 6u);
  // A read past the end succeeds with the bytes that were there, then with none.
  ASSERT_TRUE(ReadFile(r, buf, 16, &moved, nullptr));
  EXPECT_EQ(std::string(buf, moved), "6789");
  ASSERT_TRUE(ReadFile(r, buf, 16, &moved, nullptr));
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(SetFilePointer(r, 0, nullptr, FILE_END), 10u);
  EXPECT_EQ(SetFilePointer(r, -3, nullptr, FILE_END), 7u);
  // Before the start: fails and leaves the position alone.
  EXPECT_EQ(SetFilePointer(r, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(r, 0, nullptr, FILE_CURRENT), 7u);
  // The move method 7 is none of FILE_BEGIN, FILE_CURRENT and FILE_END, so the seek is refused
  // even with a distance of zero.
  EXPECT_EQ(SetFilePointer(r, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  CloseHandle(r);
}

TEST(KernelFile, CreateAlwaysTruncatesAndReportsExisting) {
  TempDir dir;
  const std::string name = dir.Write("t.txt", "old contents");
  HANDLE w = OpenForWrite(name);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  // The open succeeded, yet the last error is set: with CREATE_ALWAYS this is how a caller learns
  // that the file was there before.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(w);
  EXPECT_EQ(ReadFileBytes(name), "");
  EXPECT_EQ(OpenForWrite(dir / "x.txt", CREATE_NEW) != INVALID_HANDLE_VALUE, true);
  // The call above has just created x.txt, so the same CREATE_NEW request must now fail.
  EXPECT_EQ(OpenForWrite(dir / "x.txt", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST(KernelFile, PathRuleForPlainFiles) {
  TempDir dir;
  dir.Write("Data/Script/Boot.NUT", "boot");
  struct Case {
    const char* written;
    bool found;
  } cases[] = {
      {"Data/Script/Boot.NUT", true},  {"data/script/boot.nut", true}, {"DATA\\SCRIPT\\BOOT.NUT", true},
      {"data\\script/boot.nut", true}, {"data/script/boot.nu", false}, {"data/other/boot.nut", false},
  };
  for (const auto& c : cases) {
    HANDLE h = OpenForRead(dir / c.written);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.found) << c.written;
    if (h != INVALID_HANDLE_VALUE) {
      char buf[8];
      DWORD moved = 0;
      ReadFile(h, buf, sizeof buf, &moved, nullptr);
      // ReadFile adds no terminator, so the string is built from the byte count: four bytes out of
      // a buffer of eight.
      EXPECT_EQ(std::string(buf, moved), "boot");
      CloseHandle(h);
    } else {
      // The row with the missing folder "other" expects the same code as the row with the missing
      // file.
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.written;
    }
  }
  // Creating a file in a folder written in another case goes into the existing folder.
  HANDLE w = OpenForWrite(dir / "DATA\\save.txt");
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  CloseHandle(w);
  EXPECT_NE(GetFileAttributesA((dir / "Data/save.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(KernelFile, AttributesDeleteAndMove) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", "A");
  const std::string b = dir.Write("b.txt", "B");
  EXPECT_EQ(GetFileAttributesA(dir.path().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(a.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA((dir / "none").c_str()), INVALID_FILE_ATTRIBUTES);
  // A directory is not a file to open.
  EXPECT_EQ(OpenForRead(dir.path().string()), INVALID_HANDLE_VALUE);

  // Without MOVEFILE_REPLACE_EXISTING an existing target blocks the move, and b.txt must keep its
  // "B"; with the flag the same move replaces it.
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFileBytes(b), "B");
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFileBytes(b), "A");
  EXPECT_TRUE(DeleteFileA(b.c_str()));
  EXPECT_FALSE(DeleteFileA(b.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(KernelFile, ClosedAndForeignHandlesFail) {
  TempDir dir;
  HANDLE f = OpenForRead(dir.Write("f", "x"));
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(f));
  char buf[4];
  // The count starts at 7 so that the first refused read proves that zero is written even on
  // failure.
  DWORD moved = 7;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Covers a closed handle, null, the invalid value and a live handle of another kind, an event,
  // which file calls must refuse as well.
  for (HANDLE h : {f, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event}) {
    EXPECT_FALSE(ReadFile(h, buf, 4, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  }
  EXPECT_FALSE(CloseHandle(f));
  CloseHandle(event);
}

TEST(KernelFile, ModulePathAndDirectories) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::string(path).find("test_platform_win32_kernel"), std::string::npos);
  char tiny[4];
  // A path that does not fit is cut: the return value is the buffer size, 4, and the buffer holds
  // three characters and the terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, 4), 4u);
  EXPECT_EQ(tiny[3], '\0');

  TempDir dir;
  // The current directory is shared by the whole process, so it is saved here and put back at the
  // end; otherwise relative names in later tests would resolve inside this temporary folder.
  char before[4096];
  ASSERT_GT(GetCurrentDirectoryA(sizeof before, before), 0u);
  EXPECT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The folder was created as "sub", so this also shows that the directory change ignores case.
  // The relative name opened next must land in that same folder.
  ASSERT_TRUE(SetCurrentDirectoryA((dir / "SUB").c_str()));
  HANDLE w = OpenForWrite("here.txt");
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  CloseHandle(w);
  EXPECT_NE(GetFileAttributesA((dir / "sub/here.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(SetCurrentDirectoryA(before));
}

TEST(KernelFile, DriveTypeClassification) {
  struct Case {
    unsigned long magic;
    const char* type;
    UINT expected;
  } cases[] = {
      {0xEF53, "ext4", DRIVE_FIXED},        {0x9660, "iso9660", DRIVE_CDROM},
      {0x15013346, "udf", DRIVE_CDROM},     {0x65735546, "fuse.fuseiso", DRIVE_CDROM},
      {0x6969, "nfs", DRIVE_REMOTE},        {0x65735546, "fuse.sshfs", DRIVE_REMOTE},
      {0x01021994, "tmpfs", DRIVE_RAMDISK}, {0x65735546, "fuse.other", DRIVE_FIXED},
  };
  // The magic number alone does not settle the answer: 0x65735546 appears with three type names
  // and gives DRIVE_CDROM, DRIVE_REMOTE and DRIVE_FIXED.
  for (const auto& c : cases) EXPECT_EQ(OrvClassifyFileSystem(c.magic, c.type), c.expected) << c.type;

  // An ORV_DRIVE_TYPE inherited from the environment would override the result, so it is cleared
  // before the unforced queries.
  unsetenv("ORV_DRIVE_TYPE");
  EXPECT_NE(GetDriveTypeA("."), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("/no/such/root"), DRIVE_NO_ROOT_DIR);
  setenv("ORV_DRIVE_TYPE", "cdrom", 1);
  EXPECT_EQ(GetDriveTypeA("."), DRIVE_CDROM);
  unsetenv("ORV_DRIVE_TYPE");
}

TEST(KernelFile, NamedMutexIsHeldOncePerName) {
  TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  HANDLE first = CreateMutexA(nullptr, TRUE, "orv-test-instance");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // A name already held still gives a non-null handle. The last error is what tells the two cases
  // apart, and this handle has to be closed like the first.
  HANDLE second = CreateMutexA(nullptr, TRUE, "orv-test-instance");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE other = CreateMutexA(nullptr, TRUE, "orv-test-other");
  // The previous create left ERROR_ALREADY_EXISTS behind, so this shows that creating a free name
  // resets the last error.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(second);
  CloseHandle(first);
  // Once the holder has closed it, the name is free again.
  HANDLE again = CreateMutexA(nullptr, TRUE, "orv-test-instance");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
  CloseHandle(other);
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

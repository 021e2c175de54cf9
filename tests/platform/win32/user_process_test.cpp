// Process-level calls: drive classification, module path, current folder; the virtual clock.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/hooks/user.h"
#include "platform/win32.h"

namespace {

// Checks calls whose answers depend on the process or its environment: drive types, the module
// path, the current folder and the virtual clock. Drive types are tested first as a pure mapping
// from magic number and mount type, then through GetDriveTypeA with and without the ORV_DRIVE_TYPE
// override. The override, the current folder and the clock switch are process-wide, so the tests
// that change them undo that at the end.
TEST(DriveType, FileSystemClassification) {
  struct Case {
    unsigned long magic;
    const char* mountType;
    UINT expected;
  };
  const Case cases[] = {
      {0xEF53, "ext4", DRIVE_FIXED},          {ISOFS_SUPER_MAGIC, "iso9660", DRIVE_CDROM},
      {0x15013346, "udf", DRIVE_CDROM},       {0x65735546, "fuse.fuseiso", DRIVE_CDROM},
      {0x65735546, "fuse.sshfs", DRIVE_REMOTE}, {0x65735546, "fuse.ntfs-3g", DRIVE_FIXED},
      {NFS_SUPER_MAGIC, "nfs4", DRIVE_REMOTE}, {0xFF534D42, "cifs", DRIVE_REMOTE},
      {TMPFS_MAGIC, "tmpfs", DRIVE_RAMDISK},
  };
  for (const Case& c : cases) EXPECT_EQ(OrvClassifyFileSystem(c.magic, c.mountType), c.expected) << c.mountType;
}

TEST(DriveType, RootsAndOverride) {
  unsetenv("ORV_DRIVE_TYPE");
  EXPECT_EQ(GetDriveTypeA("/"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA("\\\\server\\share"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));  // a UNC root
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(GetDriveTypeA("/no/such/folder"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  setenv("ORV_DRIVE_TYPE", "cdrom", 1);
  EXPECT_EQ(GetDriveTypeA("/"), static_cast<UINT>(DRIVE_CDROM));
  unsetenv("ORV_DRIVE_TYPE");
}

TEST(ModulePath, FullAndCut) {
  char full[520];
  DWORD n = GetModuleFileNameA(nullptr, full, sizeof(full));
  ASSERT_GT(n, 0u);
  // The program name is 24 characters long, so finding it at size - 24 means the path ends with
  // it.
  EXPECT_EQ(std::string(full).find("test_platform_win32_user"), std::string(full).size() - 24);
  char small[8];
  // A path that is cut returns the buffer size, 8, and leaves seven characters and a terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), 8u);
  EXPECT_EQ(std::string(small), std::string(full, 7));
}

TEST(CurrentDirectory, SetAndGetWithEitherSeparator) {
  char before[1024];
  ASSERT_GT(GetCurrentDirectoryA(sizeof(before), before), 0u);
  // The leading backslash must be taken as the root, and the folder is reported back with forward
  // slashes.
  EXPECT_TRUE(SetCurrentDirectoryA("\\tmp"));
  char now[1024];
  GetCurrentDirectoryA(sizeof(now), now);
  EXPECT_STREQ(now, "/tmp");
  EXPECT_FALSE(SetCurrentDirectoryA("/no/such/folder"));
  EXPECT_TRUE(SetCurrentDirectoryA(before));
}

TEST(VirtualClock, MovesOnlyWhenToldAndNeverBackwardAcrossTheWrap) {
  OrvSetVirtualClockEnabled(true);
  OrvSetVirtualClock(0xFFFFFFF0u);
  EXPECT_EQ(OrvPlatformTimeMs(), 0xFFFFFFF0u);
  // From 0xFFFFFFF0 to 0x10 is 0x20 steps forward modulo 2^32, so it counts as ahead although the
  // number is smaller. By the same measure 0xFFFFFFF8 lies 0x18 behind 0x10.
  OrvAdvanceVirtualClockTo(0x10);  // ahead across the wrap
  EXPECT_EQ(OrvVirtualClockNow(), 0x10u);
  OrvAdvanceVirtualClockTo(0xFFFFFFF8u);  // behind: unchanged
  EXPECT_EQ(OrvVirtualClockNow(), 0x10u);
  OrvAdvanceVirtualClock(16);
  EXPECT_EQ(OrvVirtualClockNow(), 0x20u);
  OrvSetVirtualClockEnabled(false);
}

}  // namespace

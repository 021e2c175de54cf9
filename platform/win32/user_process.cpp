// Process-level calls of the start-up: module path, drive type, current folder, module handle.
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/hooks/user.h"
#include "platform/win32_user.h"

namespace {

// Magic numbers of file systems that linux/magic.h does not name.
constexpr unsigned long kUdfMagic = 0x15013346;
constexpr unsigned long kFuseMagic = 0x65735546;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;

// The mount table's type name of the file system holding path (the longest mount point that
// prefixes it), or "" when it cannot be read.
std::string MountTypeOf(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best, bestType;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, mountPoint;
    fields >> id >> parent >> devno >> root >> mountPoint;
    std::string f;
    while (fields >> f && f != "-") {
    }
    std::string type;
    fields >> type;
    bool prefix = path.compare(0, mountPoint.size(), mountPoint) == 0 &&
                  (mountPoint == "/" || path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
    if (prefix && mountPoint.size() >= best.size()) {
      best = mountPoint;
      bestType = type;
    }
  }
  return bestType;
}

}  // namespace

UINT OrvClassifyFileSystem(unsigned long fsType, const std::string& mountType) {
  switch (fsType) {
    case ISOFS_SUPER_MAGIC:
    case kUdfMagic:
      return DRIVE_CDROM;
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case kCifsMagic:
    case kSmb2Magic:
      return DRIVE_REMOTE;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return DRIVE_RAMDISK;
    case kFuseMagic:
      // A disc image mounted through FUSE only shows what it is in the mount table.
      if (mountType.find("iso") != std::string::npos || mountType.find("udf") != std::string::npos ||
          mountType.find("cdrom") != std::string::npos)
        return DRIVE_CDROM;
      if (mountType.find("sshfs") != std::string::npos) return DRIVE_REMOTE;
      return DRIVE_FIXED;
    default:
      return DRIVE_FIXED;
  }
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // Too small a buffer gets the cut path, terminated, and the full size as the result.
  size_t len = static_cast<size_t>(n);
  size_t copy = len < size ? len : size - 1;
  std::memcpy(buffer, path, copy);
  buffer[copy] = '\0';
  return static_cast<DWORD>(len < size ? len : size);
}

UINT GetDriveTypeA(LPCSTR rootPath) {
  if (const char* forced = std::getenv("ORV_DRIVE_TYPE")) {
    if (std::strcmp(forced, "cdrom") == 0) return DRIVE_CDROM;
    if (std::strcmp(forced, "fixed") == 0) return DRIVE_FIXED;
    if (std::strcmp(forced, "remote") == 0) return DRIVE_REMOTE;
    if (std::strcmp(forced, "removable") == 0) return DRIVE_REMOVABLE;
    if (std::strcmp(forced, "ramdisk") == 0) return DRIVE_RAMDISK;
  }
  if (!rootPath || !*rootPath) return DRIVE_NO_ROOT_DIR;
  std::string path(rootPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  // A drive-letter or network root names no file system on this platform.
  if (path[0] != '/') return DRIVE_NO_ROOT_DIR;
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return DRIVE_NO_ROOT_DIR;
  char resolved[4096];
  std::string real = realpath(path.c_str(), resolved) ? resolved : path;
  return OrvClassifyFileSystem(static_cast<unsigned long>(fs.f_type), MountTypeOf(real));
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) return FALSE;
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return chdir(p.c_str()) == 0 ? TRUE : FALSE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char path[4096];
  if (!getcwd(path, sizeof(path))) return 0;
  DWORD len = static_cast<DWORD>(std::strlen(path));
  if (!buffer || size <= len) return len + 1;
  std::memcpy(buffer, path, len + 1);
  return len;
}

HINSTANCE GetModuleHandleA(LPCSTR moduleName) {
  // Only the program itself is a module here.
  return moduleName ? nullptr : reinterpret_cast<HINSTANCE>(0x400000);
}

// Named mutexes as single-instance locks, and the drive-type query.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/kernel_object.h"

namespace {

// Gives a named mutex its effect between processes by holding an flock on a lock file, and sorts a
// path into a Win32 drive type by its file system. CreateMutexA turns the name into a path, tries
// the lock without waiting and wraps the descriptor in a registered object, whose destructor lets
// the lock go. GetDriveTypeA asks statfs for the magic number, turns to the mount table for FUSE,
// and hands both answers to OrvClassifyFileSystem. The two halves share no state.
struct MutexObject : HANDLE__ {
  explicit MutexObject(int descriptor) : HANDLE__(Kind::Mutex), fd(descriptor) {}
  ~MutexObject() override {
    if (fd >= 0) ::close(fd);  // closing the descriptor drops the lock
  }
  const int fd;
};

// The name must stay a single path component, so a/b becomes a_b. The fallback directory may be
// shared between users, which is why the user id goes into the file name there.
std::string LockFilePath(const char* name) {
  std::string safe;
  for (const char* p = name; *p; ++p) safe += (*p == '/' || *p == '\\') ? '_' : *p;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/orv-" + safe + ".lock";
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/orv-" + std::to_string(::getuid()) + "-" + safe + ".lock";
}

// The mount point and type of the mount that holds path (longest mount-point prefix).
std::string MountTypeOf(const char* path) {
  char resolved[4096];
  if (!::realpath(path, resolved)) return {};
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, best, bestType;
  while (std::getline(mounts, line)) {
    std::istringstream in(line);
    std::string id, parent, dev, root, point;
    in >> id >> parent >> dev >> root >> point;
    // The number of optional fields before the separator varies, so the type is read from behind
    // the dash and not by column.
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    std::string target = resolved;
    // A bare prefix test would put /mnt/cd2/x inside /mnt/cd; the character after the prefix must
    // be a slash, and here it is 2.
    bool inside =
        target == point || point == "/" ||
        (target.compare(0, point.size(), point) == 0 && target.size() > point.size() && target[point.size()] == '/');
    // On equal lengths the later line wins, which picks a mount laid over an earlier one at the
    // same point.
    if (inside && point.size() >= best.size()) {
      best = point;
      bestType = type;
    }
  }
  return bestType;
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return orv::kernel::Register(new MutexObject(-1));
  }
  const std::string path = LockFilePath(name);
  // An flock belongs to the open file description, so a second call with the same name is refused
  // even within this process. O_CLOEXEC keeps an executed child from inheriting the descriptor and
  // with it the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before close, which may overwrite errno.
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    if (!busy) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Another holder has the name: the caller gets a handle that holds nothing.
    HANDLE h = orv::kernel::Register(new MutexObject(-1));
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  SetLastError(ERROR_SUCCESS);
  return orv::kernel::Register(new MutexObject(fd));
}

UINT OrvClassifyFileSystem(unsigned long magic, const char* mountType) {
  const std::string type = mountType ? mountType : "";
  switch (magic) {
    case 0x9660:      // iso9660
    case 0x15013346:  // udf
      return DRIVE_CDROM;
    case 0x6969:      // nfs
    case 0x517B:      // smb
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
      return DRIVE_REMOTE;
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      return DRIVE_RAMDISK;
    default: break;
  }
  // Reached when the magic number does not decide: FUSE with fuse.sshfs gives DRIVE_REMOTE, an
  // unlisted type gives DRIVE_FIXED.
  if (type == "iso9660" || type == "udf" || type == "fuse.fuseiso") return DRIVE_CDROM;
  if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "fuse.sshfs") return DRIVE_REMOTE;
  return DRIVE_FIXED;
}

UINT GetDriveTypeA(LPCSTR root) {
  if (const char* forced = std::getenv("ORV_DRIVE_TYPE"); forced && std::strcmp(forced, "cdrom") == 0)
    return DRIVE_CDROM;
  const std::string path = root ? OrvResolvePath(root, true) : std::string(".");
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return DRIVE_NO_ROOT_DIR;
  const auto magic = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  // FUSE reports its own magic; the mount table tells what it serves.
  const std::string type = magic == 0x65735546ul ? MountTypeOf(path.c_str()) : std::string();
  return OrvClassifyFileSystem(magic, type.c_str());
}

// Plain files on POSIX descriptors, path resolution, directories and the module path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/kernel_object.h"

namespace {

// Calls on an open file turn the handle into a counted reference through Lookup and work on the
// descriptor this object owns. Calls that take a name pass it through OrvResolvePath first, and a
// failed system call becomes the thread's last error through ErrorFromErrno. The descriptor is
// closed with the object, when the last reference is released, so a CloseHandle on one thread does
// not pull it from under a read on another.
struct FileObject : HANDLE__ {
  explicit FileObject(int descriptor) : HANDLE__(Kind::File), fd(descriptor) {}
  ~FileObject() override { ::close(fd); }
  const int fd;
};

// Codes without a case of their own, such as EIO, become access denied.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBADF: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_ACCESS_DENIED;
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as an existing name.
  return ::lstat(path.c_str(), &st) == 0;
}

// Equal without regard to ASCII case, with the trail bytes of two-byte characters compared as
// they are (so that a trail byte that looks like a letter is not folded).
bool SameNameIgnoringCase(const char* a, const char* b) {
  // The folding works in place, so it is done on copies.
  std::string x(a), y(b);
  if (x.size() != y.size()) return false;
  CharLowerBuffA(x.data(), static_cast<DWORD>(x.size()));
  CharLowerBuffA(y.data(), static_cast<DWORD>(y.size()));
  return x == y;
}

}  // namespace

// Turns backslashes into slashes and, with mustExist set, finds existing names whatever their
// case. If only data/map.txt exists, "Data\Map.txt" first becomes "Data/Map.txt", then "Data"
// matches "data" and "Map.txt" matches "map.txt" inside it. A null name gives an empty path.
std::string OrvResolvePath(const char* name, bool mustExist) {
  std::string path = name ? name : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  // A path that exists as written wins over a match in another case, and it costs no directory
  // scan.
  if (!mustExist || path.empty() || Exists(path)) return path;

  // Walk the components: keep each one that exists as written, else take the one directory entry
  // that matches it without regard to case. Once a component has no match the rest is kept as written.
  std::string result = path[0] == '/' ? "/" : "";
  size_t pos = 0;
  bool matching = true;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(pos, end - pos);
    pos = end + 1;
    // Leading and doubled slashes give empty components. The root is already in result, and "a//b"
    // shrinks to "a/b".
    if (component.empty()) continue;
    std::string dir = result.empty() ? "." : result;
    std::string chosen = component;
    if (matching && component != "." && component != ".." && !Exists(result + component)) {
      bool found = false;
      if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
          if (SameNameIgnoringCase(entry->d_name, component.c_str())) {
            // If several entries differ only in case, the first one readdir returns is taken.
            chosen = entry->d_name;
            found = true;
            break;
          }
        }
        ::closedir(d);
      }
      matching = found;
    }
    result += chosen;
    // A slash is added only where the path had one, so a trailing slash survives and a file name
    // gains none.
    if (end < path.size()) result += '/';
  }
  return result;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = access & (GENERIC_READ | FILE_READ_DATA);
  const bool wantWrite = access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA);
  int flags = O_CLOEXEC;
  flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // POSIX leaves O_TRUNC on a read-only open undefined, so the combination is refused before
  // anything is opened.
  if ((flags & O_TRUNC) && !wantWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // New files are resolved this way too: the folders match in any case, while a last name without
  // a match keeps its spelling. CREATE_NEW therefore fails on a file that differs only in case.
  const std::string path = OrvResolvePath(name, true);
  // This has to be asked before open, which may create the file.
  const bool existed = Exists(path);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // A read-only open succeeds on a directory, so directories are turned away here, after the open.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The last error is set on success as well: it tells the caller whether CREATE_ALWAYS or
  // OPEN_ALWAYS met an existing file.
  SetLastError((existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                   : ERROR_SUCCESS);
  return orv::kernel::Register(new FileObject(fd));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  // Cleared first so that the early failures below report zero bytes.
  if (read) *read = 0;
  auto ref = orv::kernel::Lookup(file, HANDLE__::Kind::File);
  if (!ref) return FALSE;
  if (!buffer && toRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int fd = ref.as<FileObject>()->fd;
  auto* out = static_cast<char*>(buffer);
  DWORD done = 0;
  while (done < toRead) {
    // A read may return less than asked, for instance from a pipe, so the loop goes on until the
    // request is filled or the data ends.
    ssize_t n = ::read(fd, out + done, toRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno));
      // Bytes moved before the error are still reported.
      if (read) *read = done;
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with what was moved
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  auto ref = orv::kernel::Lookup(file, HANDLE__::Kind::File);
  if (!ref) return FALSE;
  if (!buffer && toWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int fd = ref.as<FileObject>()->fd;
  const auto* in = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < toWrite) {
    // A write may also take only part of the data; the next round continues after the bytes
    // already accepted.
    ssize_t n = ::write(fd, in + done, toWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno));
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  auto ref = orv::kernel::Lookup(file, HANDLE__::Kind::File);
  if (!ref) return INVALID_SET_FILE_POINTER;
  const int fd = ref.as<FileObject>()->fd;
  // With a high half, the two make one signed 64-bit distance: high 1 and low 0 is 4294967296,
  // high -1 and low -16 is -16. The low half goes through uint32_t so that its sign does not spill
  // into the high bits. Without a high half, distance alone is sign-extended.
  int64_t move = distanceHigh
                     ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                            static_cast<uint32_t>(distance))
                     : static_cast<int64_t>(distance);
  int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = ::lseek(fd, 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st;
      base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
  }
  // Only a failed lseek or fstat leaves base negative, so errno still belongs to that call.
  if (base < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  const int64_t target = base + move;
  // Tested before lseek, which would report only EINVAL, so that the caller gets the specific
  // error.
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(fd, target, SEEK_SET) < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  // A valid low half can equal INVALID_SET_FILE_POINTER, at position 0xFFFFFFFF for example. The
  // cleared last error lets the caller tell that from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto ref = orv::kernel::Lookup(file, HANDLE__::Kind::File);
  if (!ref) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(ref.as<FileObject>()->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  // As with SetFilePointer, a low half of 0xFFFFFFFF is a real size when the last error is clear.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(st.st_size);
}

BOOL FlushFileBuffers(HANDLE file) {
  auto ref = orv::kernel::Lookup(file, HANDLE__::Kind::File);
  if (!ref) return FALSE;
  if (::fsync(ref.as<FileObject>()->fd) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::stat(OrvResolvePath(name, true).c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // Only the owner's write bit is looked at, not whether this process may write the file.
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL DeleteFileA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // unlink refuses directories; on Linux that is EISDIR, reported as access denied.
  if (::unlink(OrvResolvePath(name, true).c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  if (!existing || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = OrvResolvePath(existing, true);
  const std::string to = OrvResolvePath(target, true);
  // RENAME_NOREPLACE has the kernel test and rename in one step, so no other process can create
  // the target in between.
  const unsigned renameFlags = (flags & MOVEFILE_REPLACE_EXISTING) ? 0u : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), renameFlags) != 0) {
    // ErrorFromErrno would turn EEXIST into ERROR_FILE_EXISTS, the code for a file open; moves and
    // new directories report ERROR_ALREADY_EXISTS.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::mkdir(OrvResolvePath(name, true).c_str(), 0777) != 0) {
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL SetCurrentDirectoryA(LPCSTR name) {
  if (!name || ::chdir(OrvResolvePath(name, true).c_str()) != 0) {
    // A null name never reaches chdir, so errno would be left over from some earlier call.
    SetLastError(name ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::vector<char> cwd(4096);
  if (!::getcwd(cwd.data(), cwd.size())) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  const size_t length = std::strlen(cwd.data());
  // The needed size counts the terminator but the length returned on success does not: "/tmp"
  // gives 5 when the buffer is too small and 4 when it fits.
  if (!buffer || size <= length) return static_cast<DWORD>(length + 1);  // the size it needs
  std::memcpy(buffer, cwd.data(), length + 1);
  return static_cast<DWORD>(length);
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::vector<char> path(4096);
  // readlink writes no terminator; its return value is the only length there is.
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) {
    SetLastError(ErrorFromErrno(errno));
    buffer[0] = 0;
    return 0;
  }
  const auto length = static_cast<size_t>(n);
  // An equal length is too long as well, since the terminator needs a byte. A 20-byte path with
  // size 10 yields 9 bytes and a zero, and returns 10.
  if (length >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.data(), length);
  buffer[length] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(length);
}

// FindFirstFileA, FindNextFileA and FindClose over plain files: the folder is resolved like every
// other path (case-insensitive lookup of missing components), its entries are read once, in name
// order, and matched against the last component of the pattern.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/kernel_object.h"

namespace {

// FindFirstFileA gathers the matching names into this object, fills in the first and registers the
// object under a handle. FindNextFileA then steps through the list until it runs out, and
// FindClose gives the handle up. The names are fixed at the start, but Fill reads attributes, size
// and times only when a name is handed out.
struct FindObject : HANDLE__ {
  FindObject() : HANDLE__(Kind::Find) {}
  // Guards next when threads share one handle.
  std::mutex lock;
  std::string folder;  // with its trailing '/', or empty for the current folder
  std::vector<std::string> names;
  size_t next = 0;
};

// Bytes outside A to Z stay as they are, whatever the locale.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' any run, '?' any one byte; letters compared without regard to ASCII case.
bool Matches(const char* pattern, const char* name) {
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name) {
    if (*pattern == '*') {
      // The star first matches nothing, and this place is remembered for a retry.
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || (*pattern && Fold(*pattern) == Fold(*name))) {
      ++pattern;
      ++name;
    } else if (starPattern) {
      // On a mismatch the latest star takes one more byte and matching resumes after it. With
      // "*ab" on "aab", b fails against the second a, the star takes the first a, and "ab" fits.
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The name is used up here, so only trailing stars may remain in the pattern.
  return *pattern == '\0';
}

void Fill(const std::string& folder, const std::string& name, WIN32_FIND_DATAA* data) {
  // The zeros also end cFileName, as strncpy copies at most MAX_PATH - 1 bytes. If stat fails, the
  // name is all that gets filled in.
  std::memset(data, 0, sizeof *data);
  struct stat st;
  if (::stat((folder + name).c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    else
      data->dwFileAttributes = (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_READONLY;
    const auto size = static_cast<unsigned long long>(st.st_size);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    // FILETIME counts 100 ns steps from 1601-01-01.
    const unsigned long long stamp = (static_cast<unsigned long long>(st.st_mtime) + 11644473600ull) * 10000000ull;
    // A modification time of 0, the start of 1970, gives the stamp 116444736000000000, split here
    // into two halves.
    data->ftLastWriteTime = {static_cast<DWORD>(stamp & 0xFFFFFFFFu), static_cast<DWORD>(stamp >> 32)};
    data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime;
  }
  std::strncpy(data->cFileName, name.c_str(), MAX_PATH - 1);
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !*pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = pattern;
  for (char& c : path)
    if (c == '\\') c = '/';
  const size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  if (leaf.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!folder.empty() && folder != "/") {
    // The slash comes off so that the last folder is looked up as a name, and goes back on for
    // joining. The root is left out because nothing would remain of it.
    folder = OrvResolvePath(folder.substr(0, folder.size() - 1).c_str(), true);
    folder += '/';
  }
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto* find = new FindObject;
  find->folder = folder;
  while (dirent* entry = ::readdir(dir))
    if (Matches(leaf.c_str(), entry->d_name)) find->names.emplace_back(entry->d_name);
  ::closedir(dir);
  if (find->names.empty()) {
    // No handle exists yet, so the object is deleted directly.
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // readdir promises no order. The comparison is by bytes, so "B" comes before "a".
  std::sort(find->names.begin(), find->names.end(), [](const std::string& a, const std::string& b) {
    // "." and ".." first, as a folder lists them.
    const bool dotA = a == "." || a == "..", dotB = b == "." || b == "..";
    if (dotA != dotB) return dotA;
    return a < b;
  });
  Fill(find->folder, find->names[0], data);
  // Entry 0 has just been handed out. This is set before Register makes the object reachable.
  find->next = 1;
  return orv::kernel::Register(find);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  orv::kernel::Ref ref = orv::kernel::Lookup(handle, HANDLE__::Kind::Find);
  if (!ref) return FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* find = ref.as<FindObject>();
  std::lock_guard<std::mutex> guard(find->lock);
  if (find->next >= find->names.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  Fill(find->folder, find->names[find->next++], data);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // The lookup checks the kind, so a file handle passed here fails and stays open.
  if (!orv::kernel::Lookup(handle, HANDLE__::Kind::Find)) return FALSE;
  return CloseHandle(handle);
}

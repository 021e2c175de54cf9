// Case mapping and stepping in the system code page (CP932), and the debugger output line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/text.h"
#include "platform/win32_kernel.h"

// Steps through and changes the case of CP932 text without splitting double-byte characters,
// compares strings without regard to ASCII case, and writes debug text to stderr and an optional
// log. The case and stepping functions share the lead-byte test, and CharPrevA is built on
// CharNextA.
BOOL IsDBCSLeadByte(BYTE value) { return OrvIsCp932LeadByte(value) ? TRUE : FALSE; }

namespace {
// The length counts bytes and a NUL does not end the run. A lead byte in the last position moves i
// past length, which simply ends the loop.
template <class Map>
DWORD MapBytes(LPSTR text, DWORD length, Map map) {
  if (!text) return 0;
  DWORD i = 0;
  while (i < length) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (OrvIsCp932LeadByte(b)) {
      i += 2;  // the trail byte belongs to the character and keeps its value
      continue;
    }
    text[i] = static_cast<char>(map(b));
    ++i;
  }
  return length;
}
}  // namespace

DWORD CharLowerBuffA(LPSTR text, DWORD length) {
  return MapBytes(text, length, [](unsigned char b) { return (b >= 'A' && b <= 'Z') ? b + 32 : b; });
}

DWORD CharUpperBuffA(LPSTR text, DWORD length) {
  return MapBytes(text, length, [](unsigned char b) { return (b >= 'a' && b <= 'z') ? b - 32 : b; });
}

// At the terminator the pointer stays put, and a lead byte directly before the terminator counts
// as one byte, so a step cannot jump over the end.
LPSTR CharNextA(LPCSTR text) {
  if (!text || !*text) return const_cast<LPSTR>(text);
  if (OrvIsCp932LeadByte(static_cast<unsigned char>(text[0])) && text[1] != '\0') return const_cast<LPSTR>(text + 2);
  return const_cast<LPSTR>(text + 1);
}

// Walks forward from start because a byte alone does not tell whether it is a trail. For bytes 83
// 5C 41 and current at 41, the first step lands on current, so the result is 83 and not the trail
// byte 5C.
LPSTR CharPrevA(LPCSTR start, LPCSTR current) {
  if (!start || !current || current <= start) return const_cast<LPSTR>(start);
  LPCSTR p = start;
  for (;;) {
    LPCSTR next = CharNextA(p);
    if (next >= current || next == p) return const_cast<LPSTR>(p);
    p = next;
  }
}

int _stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y || x == 0) return x - y;
  }
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  static std::mutex lock;
  const std::string line = OrvCp932ToUtf8(text);
  // One lock covers stderr and the log, so lines from several threads reach both in the same
  // order.
  std::lock_guard<std::mutex> guard(lock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (const char* log = std::getenv("ORV_LOG"); log && *log) {
    int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t ignored = ::write(fd, line.data(), line.size());
      (void)ignored;
      ::close(fd);
    }
  }
}

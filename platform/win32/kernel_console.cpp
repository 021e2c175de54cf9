// The console calls on standard output, and the user name.
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32_kernel.h"

namespace {

// A pseudo handle that names standard output; no kernel object stands behind it.
HANDLE StdOutputHandle() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-11)); }

// Output sent to a file or pipe does not count as a console, which keeps escape sequences out of
// it.
bool IsConsole(HANDLE console) { return console == StdOutputHandle() && isatty(STDOUT_FILENO) == 1; }

void WriteControl(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Using stdout's own buffer keeps the sequence in order with text printed earlier, and the flush
  // makes it take effect now.
  std::fflush(stdout);
}

}  // namespace

HANDLE GetStdHandle(DWORD which) { return which == STD_OUTPUT_HANDLE ? StdOutputHandle() : INVALID_HANDLE_VALUE; }

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
  winsize size{};
  if (!info || !IsConsole(console) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return FALSE;
  std::memset(info, 0, sizeof *info);
  info->dwSize = {static_cast<SHORT>(size.ws_col), static_cast<SHORT>(size.ws_row)};
  // The window's edges are inclusive: 80 by 24 cells give right 79 and bottom 23.
  info->srWindow = {0, 0, static_cast<SHORT>(size.ws_col - 1), static_cast<SHORT>(size.ws_row - 1)};
  info->dwMaximumWindowSize = info->dwSize;
  return TRUE;
}

BOOL FillConsoleOutputCharacterA(HANDLE console, char character, DWORD length, COORD start, LPDWORD written) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return FALSE;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  // Cells are numbered row by row: X 5, Y 2 on 80 columns is cell 165.
  const DWORD first = static_cast<DWORD>(start.Y) * static_cast<DWORD>(info.dwSize.X) + static_cast<DWORD>(start.X);
  // The start is tested first because the unsigned subtraction would wrap. On 1920 cells, a start
  // at 1900 and a length of 100 leave 20.
  const DWORD n = first >= cells ? 0 : std::min(length, cells - first);
  if (character == ' ' && first == 0 && n == cells) {
    WriteControl("\x1b[2J");  // the whole screen blank
  } else if (n > 0) {
    // The cursor is saved and restored around the text, so a fill does not move it. Escape
    // positions count from 1, hence the added ones.
    WriteControl("\x1b[s\x1b[" + std::to_string(start.Y + 1) + ";" + std::to_string(start.X + 1) + "H" +
                 std::string(n, character) + "\x1b[u");
  }
  if (written) *written = n;
  return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
  if (!IsConsole(console) || position.X < 0 || position.Y < 0) return FALSE;
  WriteControl("\x1b[" + std::to_string(position.Y + 1) + ";" + std::to_string(position.X + 1) + "H");
  return TRUE;
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  if (!size) return FALSE;
  std::string name;
  char record[4096];
  passwd entry{};
  passwd* found = nullptr;
  // The name points into record, so it is copied while that buffer lives. USER is consulted only
  // when the lookup gives no name.
  if (getpwuid_r(geteuid(), &entry, record, sizeof record, &found) == 0 && found && found->pw_name)
    name = found->pw_name;
  else if (const char* user = std::getenv("USER"))
    name = user;
  if (name.empty()) return FALSE;
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  // The size counts the terminator: "user" needs 5. A caller whose buffer is too small gets that
  // number back and can retry.
  if (!buffer || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = needed;
  return TRUE;
}

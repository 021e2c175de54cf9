// Message boxes: an SDL dialog with a display, a log line under test or headless.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sdl_bridge.h"
#include "platform/text.h"
#include "platform/win32_msgbox.h"

namespace {

// Shows a message box through SDL, or records it as one line of text and answers with the default
// button. MessageBoxA converts caption and text to UTF-8 and picks the route: the log file if
// ORV_MSGBOX_LOG is set, else a dialog if a display is present, with stderr as the last resort.
// ButtonsOf and DefaultButton read the type bits for all routes, so an unattended run gets an
// answer that its box really offers. The log and stderr share one lock.
struct Button {
  int id;
  const char* label;
};

std::vector<Button> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
  }
}

// The default-button bits hold an index from zero: MB_YESNO with MB_DEFBUTTON2 (0x100) gives index
// 1, IDNO. An index beyond the buttons, such as 2 on the same box, falls back to the first.
int DefaultButton(UINT type) {
  const auto buttons = ButtonsOf(type);
  const size_t index = (type & MB_DEFMASK) >> 8;
  return buttons[index < buttons.size() ? index : 0].id;
}

// Tab separates caption from text and a newline ends the record, so neither may appear raw.
// Backslash is doubled as well, which keeps a typed \n distinct from an escaped newline.
std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// A display variable alone is not enough, since the offscreen and dummy SDL drivers have nobody to
// press a button.
bool DisplayPresent() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland)) return false;
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return !(driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0));
}

std::mutex& OutputLock() {
  // Allocated and not freed, so a message box raised while static objects are being destroyed
  // still finds a live mutex.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

bool AppendLine(const char* path, const std::string& line) {
  std::lock_guard<std::mutex> guard(OutputLock());
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write per line: appends from several processes or threads stay whole.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  // A short write counts as failure, which sends the caller on to stderr.
  return ok;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::string utf8Text = OrvCp932ToUtf8(text ? text : "");
  const std::string utf8Caption = OrvCp932ToUtf8(caption ? caption : "Error");
  const std::string line = Escape(utf8Caption) + "\t" + Escape(utf8Text) + "\n";

  // With a log path set no dialog opens, even if the append fails; that case drops through to
  // stderr.
  if (const char* log = std::getenv("ORV_MSGBOX_LOG"); log && *log) {
    if (AppendLine(log, line)) return DefaultButton(type);
  } else if (DisplayPresent()) {
    const auto buttons = ButtonsOf(type);
    std::vector<SDL_MessageBoxButtonData> data;
    const int defaultId = DefaultButton(type);
    for (const auto& b : buttons) {
      Uint32 flags = b.id == defaultId ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
      // Escape means Cancel, or the one button of a single-button box. A Yes/No box gets no Escape
      // button.
      if (b.id == IDCANCEL || (buttons.size() == 1)) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      data.push_back({flags, b.id, b.label});
    }
    Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
    switch (type & MB_ICONMASK) {
      case MB_ICONHAND: kind = SDL_MESSAGEBOX_ERROR; break;
      case MB_ICONEXCLAMATION: kind = SDL_MESSAGEBOX_WARNING; break;
      default: break;
    }
    const SDL_MessageBoxData box{kind,
                                 OrvGetSdlWindow(owner),
                                 utf8Caption.c_str(),
                                 utf8Text.c_str(),
                                 static_cast<int>(data.size()),
                                 data.data(),
                                 nullptr};
    int pressed = 0;
    // A negative id means the box was closed without a button, and the default stands in for it.
    // If SDL cannot show the box, control goes on to stderr.
    if (SDL_ShowMessageBox(&box, &pressed) == 0) return pressed >= 0 ? pressed : defaultId;
  }
  // No log and no dialog: the text must still reach someone.
  {
    std::lock_guard<std::mutex> guard(OutputLock());
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  return DefaultButton(type);
}

// Text entry state machine. Character boundaries are always found by scanning from the start of the
// text: a trail byte can look like a lead byte, so looking one or two bytes back cannot tell them.
#include "device/draw2d/ime.h"

#include <algorithm>
#include <cstring>

#include "device/draw2d/mfont.h"

namespace {

ImeState g_ime;

int TextLength() { return static_cast<int>(std::strlen(g_ime.text)); }

// Byte length of the character at i (two over a lead byte followed by something, else one).
int CharLength(const char* s, int i) {
  return IsShiftJisLeadByte(static_cast<unsigned char>(s[i])) && s[i + 1] != '\0' ? 2 : 1;
}

// Start of the character that ends at or contains byte offset end - 1.
int PreviousBoundary(int end) {
  int i = 0, previous = 0;
  while (i < end && g_ime.text[i] != '\0') {
    previous = i;
    i += CharLength(g_ime.text, i);
  }
  return previous;
}

// Cuts the text at the last character boundary at or below the capacity and keeps the caret on it.
void CutAtCapacity() {
  int i = 0;
  while (g_ime.text[i] != '\0') {
    int n = CharLength(g_ime.text, i);
    if (i + n > g_ime.capacity) break;
    i += n;
  }
  std::memset(g_ime.text + i, 0, sizeof g_ime.text - static_cast<std::size_t>(i));
  g_ime.caret = std::min(g_ime.caret, i);
}

// Inserts bytes at the caret. The merge happens in a buffer large enough for the whole text and
// the largest insertion, so nothing past the capacity is ever moved into the text itself.
void InsertAtCaret(const char* bytes, int n) {
  const int length = TextLength();
  const int caret = std::min(g_ime.caret, length);
  char merged[kImeCapacity + 1 + 256 + 1] = {};
  std::memcpy(merged, g_ime.text, static_cast<std::size_t>(caret));
  std::memcpy(merged + caret, bytes, static_cast<std::size_t>(n));
  std::memcpy(merged + caret + n, g_ime.text + caret, static_cast<std::size_t>(length - caret));
  int keep = 0;
  while (merged[keep] != '\0') {
    int step = CharLength(merged, keep);
    if (keep + step > g_ime.capacity) break;
    keep += step;
  }
  std::memcpy(g_ime.text, merged, static_cast<std::size_t>(keep));
  std::memset(g_ime.text + keep, 0, sizeof g_ime.text - static_cast<std::size_t>(keep));
  g_ime.caret = caret + n;
  if (g_ime.caret > g_ime.capacity) g_ime.caret -= n;
  g_ime.caret = std::min(g_ime.caret, keep);
}

// Reads one IME string into out (at most 255 bytes and a NUL); failures read as empty.
int ReadComposition(DWORD index, char* out) {
  LONG n = ImmGetCompositionStringA(g_ime.context, index, out, 255);
  n = std::clamp<LONG>(n, 0, 255);
  out[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

const ImeState& GetImeState() { return g_ime; }

void InitIme(HWND mainWindow) {
  g_ime.context = ImmGetContext(mainWindow);
  g_ime.imeWindow = ImmGetDefaultIMEWnd(mainWindow);
  RECT rect{};
  GetWindowRect(mainWindow, &rect);
  CANDIDATEFORM form{};
  form.dwIndex = 0;
  form.dwStyle = CFS_EXCLUDE;
  form.ptCurrentPos = {0, 0};
  form.rcArea = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
  ImmSetCandidateWindow(g_ime.context, &form);
}

void ReleaseIme(HWND mainWindow) {
  if (g_ime.context) ImmReleaseContext(mainWindow, g_ime.context);
  g_ime.context = nullptr;
  g_ime.imeWindow = nullptr;
}

void ImeStartEntry() {
  HIMC context = g_ime.context;
  HWND imeWindow = g_ime.imeWindow;
  g_ime = ImeState{};
  g_ime.context = context;
  g_ime.imeWindow = imeWindow;
  g_ime.enabled = true;
}

void ImeUpdateComposition() {
  if (ImmGetCompositionStringA(g_ime.context, GCS_RESULTREADSTR, nullptr, 0) > 0) ImeInsertResult();
  ReadComposition(GCS_COMPSTR, g_ime.composition);
  char attributes[256];
  int n = ReadComposition(GCS_COMPATTR, attributes);
  std::memset(g_ime.compositionAttributes, 0, sizeof g_ime.compositionAttributes);
  std::memcpy(g_ime.compositionAttributes, attributes, static_cast<std::size_t>(n));
  g_ime.compositionCursor = std::max<LONG>(0, ImmGetCompositionStringA(g_ime.context, GCS_CURSORPOS, nullptr, 0));
  g_ime.composing = true;
}

void ImeInsertResult() {
  int n = ReadComposition(GCS_RESULTSTR, g_ime.composition);
  InsertAtCaret(g_ime.composition, n);
  std::memset(g_ime.composition, 0, sizeof g_ime.composition);
  g_ime.changed = true;
}

void ImeInsertChar(char byte) {
  if (g_ime.composition[0] != '\0') return;
  InsertAtCaret(&byte, 1);
  g_ime.changed = true;
}

void ImeMoveCaret(int direction) {
  if (direction < 0) {
    g_ime.caret = g_ime.caret < 2 ? 0 : PreviousBoundary(g_ime.caret);
  } else if (direction > 0) {
    if (g_ime.text[g_ime.caret] == '\0') return;
    g_ime.caret = std::min(g_ime.caret + CharLength(g_ime.text, g_ime.caret), g_ime.capacity);
  }
}

void ImeDeleteChar() {
  if (g_ime.text[g_ime.caret] == '\0') return;
  const int n = CharLength(g_ime.text, g_ime.caret);
  const int length = TextLength();
  std::memmove(g_ime.text + g_ime.caret, g_ime.text + g_ime.caret + n,
               static_cast<std::size_t>(length - g_ime.caret - n + 1));
  CutAtCapacity();
  g_ime.changed = true;
}

void ImeClearText() {
  if (g_ime.changed || g_ime.composing) return;
  std::memset(g_ime.composition, 0, sizeof g_ime.composition);
  g_ime.entered = true;
}

bool ImeHandleMessage(UINT message, WPARAM wparam, HWND window, LPARAM lparam) {
  if (!g_ime.enabled) return false;
  switch (message) {
    case WM_KEYDOWN:
      switch (wparam) {
        case VK_BACK:
          if (g_ime.caret > 0) {
            ImeMoveCaret(-1);
            ImeDeleteChar();
          }
          return true;
        case VK_DELETE: ImeDeleteChar(); return true;
        case VK_RETURN: ImeClearText(); return true;
        case VK_LEFT: ImeMoveCaret(-1); return true;
        case VK_RIGHT: ImeMoveCaret(1); return true;
        default: {
          BYTE keys[256] = {};
          WORD out = 0;
          // Keys that make characters go on to produce WM_CHAR; the rest stop here.
          return ToAscii(static_cast<UINT>(wparam), HIWORD(lparam), keys, &out, 1) == 0;
        }
      }
    case WM_CHAR:
      switch (wparam) {
        case 8:
        case 9: return true;
        case 13: ImeClearText(); return false;
        case 27: g_ime.enabled = false; return true;
        default: ImeInsertChar(static_cast<char>(wparam)); return false;
      }
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_COMPOSITION:
      if (lparam & GCS_COMPSTR) ImeUpdateComposition();
      return true;
    case WM_IME_ENDCOMPOSITION: ImeInsertResult(); return true;
    case WM_IME_SETCONTEXT:
      // Without the IME's own composition, guide-line and candidate windows.
      DefWindowProcA(window, message, wparam, lparam & 0x3FFFFFF0);
      return true;
    case WM_IME_NOTIFY: return wparam >= 1 && wparam <= 5;
    default: return false;
  }
}

// Input contexts of the IMM32 stand-in, fed by SDL's text-editing and text-input events.
#include "platform/imm.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sdl_bridge.h"
#include "platform/text.h"
#include "platform/win32.h"

// Turns SDL's text-editing and text-input events into IMM32 messages and keeps, per window, the
// CP932 strings the receiver then asks for. ImmGetContext makes a window's context and installs
// the SDL listener on first use, so no composition is tracked before that call. OnSdlEvent updates
// the context under the lock and sends the messages after releasing it; ImmGetCompositionStringA
// reads the strings back. ToAscii stands apart and works from its arguments alone.
struct HIMC__ {
  HWND window = nullptr;
  bool composing = false;
  std::string composition;  // CP932
  std::string attributes;   // one byte per composition byte
  LONG cursor = 0;          // byte offset in the composition
  std::string result;
  std::string resultReading;
};

namespace {

// The lock guards every other member. Contexts are not erased, so a handle given out by
// ImmGetContext stays valid.
struct Imm {
  std::mutex lock;
  std::map<HWND, std::unique_ptr<HIMC__>> contexts;  // one per window, for the life of the process
  // While this is empty, messages are posted to the window's queue instead.
  OrvImeMessageSink sink;
  // Zero means the SDL listener is not registered yet.
  int listener = 0;
};

Imm& GetImm() {
  static Imm imm;
  return imm;
}

// Byte length of the first count code points of UTF-8 text once it is in CP932.
int Cp932PrefixLength(const char* utf8, int count) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  int i = 0;
  // Each pass takes one lead byte and its continuation bytes, and a count past the end stops at
  // the terminator. For "あb" and count 1, i reaches 3, and those three bytes become two in CP932.
  for (int n = 0; p[i] && n < count; ++n) {
    ++i;
    while ((p[i] & 0xC0) == 0x80) ++i;
  }
  return static_cast<int>(OrvUtf8ToCp932(std::string_view(utf8, static_cast<std::size_t>(i))).size());
}

// Call with the lock held; null means the event has no context to go to.
HIMC__* ContextFor(Imm& imm, Uint32 windowId) {
  if (HWND hwnd = OrvGetHwndFromSdlId(windowId)) {
    auto it = imm.contexts.find(hwnd);
    if (it != imm.contexts.end()) return it->second.get();
  }
  // Events without a known window go to the one window that has a context.
  return imm.contexts.size() == 1 ? imm.contexts.begin()->second.get() : nullptr;
}

void OnSdlEvent(const SDL_Event& e) {
  if (e.type != SDL_TEXTEDITING && e.type != SDL_TEXTINPUT) return;
  struct Message {
    UINT message;
    LPARAM lparam;
  };
  Message out[3];
  int count = 0;
  HWND window = nullptr;
  OrvImeMessageSink sink;
  {
    Imm& imm = GetImm();
    std::lock_guard<std::mutex> guard(imm.lock);
    HIMC__* c = ContextFor(imm, e.type == SDL_TEXTEDITING ? e.edit.windowID : e.text.windowID);
    if (!c) return;
    window = c->window;
    // Copied so that the call after unlocking does not race with OrvImmSetMessageSink.
    sink = imm.sink;
    if (e.type == SDL_TEXTEDITING) {
      if (e.edit.text[0] == '\0') {
        if (!c->composing) return;  // the end of a composition already committed
        // Cancelled: the composition goes away with an empty result.
        c->composing = false;
        c->composition.clear();
        c->attributes.clear();
        c->cursor = 0;
        c->result.clear();
        c->resultReading.clear();
        out[count++] = {WM_IME_COMPOSITION, GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS};
        out[count++] = {WM_IME_ENDCOMPOSITION, 0};
      } else {
        if (!c->composing) {
          c->composing = true;
          c->result.clear();
          c->resultReading.clear();
          out[count++] = {WM_IME_STARTCOMPOSITION, 0};
        }
        // SDL counts characters here, and negative values are taken as zero.
        const int start = std::max(0, e.edit.start), end = start + std::max(0, e.edit.length);
        c->composition = OrvUtf8ToCp932(e.edit.text);
        // Attributes and cursor are indexed by CP932 byte, so character positions are converted
        // first. With "あいう", start 1 and length 1, selStart is 2 and selEnd is 4: bytes 2 and 3 of
        // the six are marked as the target, and the cursor is 2.
        const int selStart = Cp932PrefixLength(e.edit.text, start);
        const int selEnd = Cp932PrefixLength(e.edit.text, end);
        const int cursor = selStart;
        c->attributes.assign(c->composition.size(), static_cast<char>(ATTR_INPUT));
        for (int i = selStart; i < selEnd && i < static_cast<int>(c->attributes.size()); ++i)
          c->attributes[static_cast<std::size_t>(i)] = static_cast<char>(ATTR_TARGET_CONVERTED);
        c->cursor = cursor;
        out[count++] = {WM_IME_COMPOSITION, GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS};
      }
    } else {
      if (!c->composing) return;  // a typed character: the window stand-in makes it WM_CHAR
      // Cleared here so that an empty editing event after the commit is ignored and the end
      // message is not sent twice.
      c->composing = false;
      c->result = OrvUtf8ToCp932(e.text.text);
      c->resultReading = c->result;  // the system's input method reports no separate reading
      c->composition.clear();
      c->attributes.clear();
      c->cursor = 0;
      out[count++] = {WM_IME_COMPOSITION, GCS_RESULTSTR | GCS_RESULTREADSTR};
      out[count++] = {WM_IME_ENDCOMPOSITION, 0};
    }
  }
  // Delivered outside the lock: the receiver reads the context back.
  for (int i = 0; i < count; ++i) {
    // The messages carry only flags. The receiver gets whatever the context holds when it asks,
    // which for a posted message may be later than this event.
    if (sink)
      sink(window, out[i].message, 0, out[i].lparam);
    else
      PostMessageA(window, out[i].message, 0, out[i].lparam);
  }
}

// Compares the handle with the known contexts without following it, so a stale or null handle
// yields null. Call with the lock held.
HIMC__* LiveContext(Imm& imm, HIMC himc) {
  for (const auto& [hwnd, c] : imm.contexts)
    if (c.get() == himc) return c.get();
  return nullptr;
}

// A string cut to at most limit bytes without splitting a two-byte character.
std::size_t CutLength(const std::string& s, std::size_t limit) {
  std::size_t i = 0;
  while (i < s.size()) {
    // A lead byte at the very end has no trail byte and counts as one. For two double-byte
    // characters and a limit of 3, the loop stops at 2.
    std::size_t n = OrvIsCp932LeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
    if (i + n > limit) break;
    i += n;
  }
  return i;
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
  if (!hwnd) return nullptr;
  Imm& imm = GetImm();
  std::lock_guard<std::mutex> guard(imm.lock);
  if (!imm.listener) imm.listener = OrvAddSdlEventListener(OnSdlEvent);
  std::unique_ptr<HIMC__>& c = imm.contexts[hwnd];
  if (!c) {
    c = std::make_unique<HIMC__>();
    c->window = hwnd;
  }
  return c.get();
}

// Only checks that handle and window belong together; the context and its strings stay for later
// queries.
BOOL ImmReleaseContext(HWND hwnd, HIMC himc) {
  Imm& imm = GetImm();
  std::lock_guard<std::mutex> guard(imm.lock);
  HIMC__* c = LiveContext(imm, himc);
  return c && c->window == hwnd ? TRUE : FALSE;
}

HWND ImmGetDefaultIMEWnd(HWND hwnd) { return hwnd; }

BOOL ImmSetCandidateWindow(HIMC himc, LPCANDIDATEFORM form) {
  Imm& imm = GetImm();
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> guard(imm.lock);
    HIMC__* c = LiveContext(imm, himc);
    if (!c || !form || form->dwIndex > 3) return FALSE;
    // Taken out under the lock so that the SDL calls below run without it.
    window = c->window;
  }
  SDL_Rect rect{};
  if (form->dwStyle & CFS_EXCLUDE) {
    // Edges become position and size: left 10 and right 50 give x 10 and width 40.
    rect = {form->rcArea.left, form->rcArea.top, form->rcArea.right - form->rcArea.left,
            form->rcArea.bottom - form->rcArea.top};
  } else {
    rect = {form->ptCurrentPos.x, form->ptCurrentPos.y, 0, 0};
  }
  // The system's input method places its candidate list next to this rectangle.
  if (SDL_WasInit(SDL_INIT_VIDEO) && OrvGetSdlWindow(window)) SDL_SetTextInputRect(&rect);
  return TRUE;
}

// A zero length or null buffer asks for the size in bytes. Otherwise the number of bytes copied is
// returned, and no terminator is written.
LONG ImmGetCompositionStringA(HIMC himc, DWORD index, LPVOID buffer, DWORD bufferLength) {
  Imm& imm = GetImm();
  std::lock_guard<std::mutex> guard(imm.lock);
  HIMC__* c = LiveContext(imm, himc);
  if (!c) return IMM_ERROR_GENERAL;
  const std::string* source = nullptr;
  bool text = true;
  switch (index) {
    case GCS_COMPSTR:
    case GCS_COMPREADSTR: source = &c->composition; break;
    case GCS_COMPATTR:
    case GCS_COMPREADATTR:
      source = &c->attributes;
      text = false;
      break;
    case GCS_RESULTSTR: source = &c->result; break;
    case GCS_RESULTREADSTR: source = &c->resultReading; break;
    case GCS_CURSORPOS: return c->cursor;
    case GCS_DELTASTART: return 0;
    default: return IMM_ERROR_GENERAL;
  }
  if (bufferLength == 0 || !buffer) return static_cast<LONG>(source->size());
  // Attributes may be cut at any byte, text only between characters: with room for 3 bytes, two
  // double-byte characters give 2 bytes of text but 3 attributes.
  std::size_t n = text ? CutLength(*source, bufferLength) : std::min<std::size_t>(source->size(), bufferLength);
  std::memcpy(buffer, source->data(), n);
  return static_cast<LONG>(n);
}

int ToAscii(UINT virtualKey, UINT scanCode, const BYTE* keyState, WORD* out, UINT flags) {
  (void)flags;
  if (!out || (scanCode & 0x8000)) return 0;  // key releases give no character
  // The high bit of a key's state means held down, the low bit toggled on; without a state array
  // no key counts as either.
  auto down = [keyState](int vk) { return keyState && (keyState[vk] & 0x80); };
  auto toggled = [keyState](int vk) { return keyState && (keyState[vk] & 0x01); };
  // Ctrl+C gives 3. Other keys, Enter included, give nothing while Ctrl is held without Alt.
  if (down(0x11) && !down(0x12)) {  // Ctrl makes control characters of letters
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
      *out = static_cast<WORD>(virtualKey - 'A' + 1);
      return 1;
    }
    return 0;
  }
  const bool shift = down(0x10);
  char c = 0;
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    // Shift and Caps Lock cancel each other out; adding 32 makes the letter lowercase.
    c = static_cast<char>((shift != toggled(0x14)) ? virtualKey : virtualKey + 32);
  } else if (virtualKey >= '0' && virtualKey <= '9') {
    // Shifted digits as the Japanese keyboard layout gives them.
    static const char shifted[] = "0!\"#$%&'()";
    c = shift ? shifted[virtualKey - '0'] : static_cast<char>(virtualKey);
    // The table's first entry only keeps the digits aligned with their indexes, since Shift+0 has
    // no character.
    if (shift && virtualKey == '0') return 0;
  } else if (virtualKey >= 0x60 && virtualKey <= 0x69) {
    c = static_cast<char>('0' + virtualKey - 0x60);
  } else {
    struct Key {
      UINT vk;
      char plain, shifted;
    } static const keys[] = {
        {0x08, 8, 8},      {0x09, 9, 9},     {0x0D, 13, 13},   {0x1B, 27, 27},    {0x20, ' ', ' '}, {0x6A, '*', '*'},
        {0x6B, '+', '+'},  {0x6D, '-', '-'}, {0x6E, '.', '.'}, {0x6F, '/', '/'},  {0xBA, ':', '*'}, {0xBB, ';', '+'},
        {0xBC, ',', '<'},  {0xBD, '-', '='}, {0xBE, '.', '>'}, {0xBF, '/', '?'},  {0xC0, '@', '`'}, {0xDB, '[', '{'},
        {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '^', '~'}, {0xE2, '\\', '_'},
    };
    for (const Key& k : keys)
      if (k.vk == virtualKey) c = shift ? k.shifted : k.plain;
  }
  // Still zero when the key is in none of the ranges or the table.
  if (!c) return 0;
  *out = static_cast<unsigned char>(c);
  return 1;
}

// An empty sink restores posting. An event already being delivered still uses the sink it copied.
void OrvImmSetMessageSink(OrvImeMessageSink sink) {
  Imm& imm = GetImm();
  std::lock_guard<std::mutex> guard(imm.lock);
  imm.sink = std::move(sink);
}

bool OrvImmIsComposing(HWND hwnd) {
  Imm& imm = GetImm();
  std::lock_guard<std::mutex> guard(imm.lock);
  // Uses find because indexing would add an entry, and ContextFor's fallback depends on how many
  // there are.
  auto it = imm.contexts.find(hwnd);
  return it != imm.contexts.end() && it->second->composing;
}

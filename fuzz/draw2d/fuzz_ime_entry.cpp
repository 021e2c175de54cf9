// Any sequence of entry steps on the text-entry state: the text stays within its capacity, never
// ends inside a two-byte character, and the caret stays on a character boundary within the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/draw2d/ime.h"
#include "device/draw2d/mfont.h"

namespace {

void CheckState() {
  const ImeState& s = GetImeState();
  const int length = static_cast<int>(strnlen(s.text, sizeof s.text));
  if (length > s.capacity || s.text[s.capacity] != '\0') std::abort();
  if (s.caret < 0 || s.caret > length) std::abort();
  bool caretOnBoundary = s.caret == 0;
  for (int i = 0; i < length;) {
    const bool two = IsShiftJisLeadByte(static_cast<unsigned char>(s.text[i])) && s.text[i + 1] != '\0';
    i += two ? 2 : 1;
    if (i == s.caret) caretOnBoundary = true;
    if (i > length) std::abort();
  }
  if (!caretOnBoundary) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ImeStartEntry();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t op = data[i];
    switch (op & 7) {
      case 0: ImeMoveCaret(-1); break;
      case 1: ImeMoveCaret(1); break;
      case 2: ImeDeleteChar(); break;
      case 3:
        if (GetImeState().caret > 0) {
          ImeMoveCaret(-1);
          ImeDeleteChar();
        }
        break;
      default:
        // A run of typed bytes: whole characters (a lead byte with its trail) or single bytes.
        for (int n = 0; n <= (op >> 3) && i + 1 < size; ++n) {
          const char b = static_cast<char>(data[++i]);
          if (IsShiftJisLeadByte(static_cast<unsigned char>(b)) && i + 1 < size) {
            ImeInsertChar(b);
            ImeInsertChar(static_cast<char>(data[++i] | 0x40));
          } else if (b != '\0' && !IsShiftJisLeadByte(static_cast<unsigned char>(b))) {
            ImeInsertChar(b);
          }
        }
        break;
    }
    CheckState();
  }
  return 0;
}

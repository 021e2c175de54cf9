// CP932 decoding through a table built once from iconv, and UTF-8 to CP932 through iconv.
#include "platform/text.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>

namespace {

// Converts text between CP932, code points and UTF-8. Decoding looks characters up in a table that
// is filled through iconv on first use and only read afterwards, so threads can share it without a
// lock. OrvDecodeCp932Char does one character and reports the bytes it used, and the string
// functions advance by that amount. Encoding to CP932 goes through iconv directly and puts a
// question mark for what it cannot convert.
constexpr char32_t kReplacement = 0xFFFD;

// code points of single bytes and of every lead/trail pair; 0 marks "no character"
struct Cp932Table {
  std::array<char32_t, 256> single{};
  // Indexed by lead * 256 + trail, so the pair 82 A0 sits at 0x82A0. Slots that are not filled
  // stay 0.
  std::unique_ptr<char32_t[]> pairs = std::make_unique<char32_t[]>(256 * 256);
};

char32_t ConvertWithIconv(iconv_t cd, const char* bytes, size_t length) {
  char in[2] = {bytes[0], length > 1 ? bytes[1] : '\0'};
  unsigned char out[8];
  char* inPtr = in;
  size_t inLeft = length;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof(out);
  // Clears any state left by the previous conversion, which may have failed halfway.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return 0;
  // One UTF-32 unit takes four bytes. A sequence that yields two code points would give eight and
  // is treated as no character.
  if (sizeof(out) - outLeft != 4) return 0;  // exactly one character
  return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24));
}

const Cp932Table& Table() {
  static const Cp932Table* table = [] {
    auto* t = new Cp932Table;
    iconv_t cd = iconv_open("UTF-32LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // Without a CP932 converter ASCII still decodes, and other characters come out as the
      // replacement character.
      for (int b = 0; b < 0x80; ++b) t->single[b] = static_cast<char32_t>(b);
      return t;
    }
    for (int b = 0; b < 256; ++b) {
      if (OrvIsCp932LeadByte(static_cast<unsigned char>(b))) continue;
      const char c = static_cast<char>(b);
      t->single[b] = b == 0 ? 0 : ConvertWithIconv(cd, &c, 1);
    }
    for (int lead = 0x81; lead < 256; ++lead) {
      if (!OrvIsCp932LeadByte(static_cast<unsigned char>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        t->pairs[lead * 256 + trail] = ConvertWithIconv(cd, pair, 2);
      }
    }
    iconv_close(cd);
    return t;
  }();
  return *table;
}

}  // namespace

// For a non-empty input used is 1 or 2, so callers that add it to their position always move on. A
// NUL byte decodes to 0 and is not replaced.
char32_t OrvDecodeCp932Char(const char* text, std::size_t length, std::size_t* used) {
  if (length == 0) {
    *used = 0;
    return 0;
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  if (!OrvIsCp932LeadByte(lead)) {
    *used = 1;
    if (lead == 0) return 0;
    char32_t cp = Table().single[lead];
    return cp ? cp : kReplacement;
  }
  // A lead byte with no trail uses up one byte, which leaves a following NUL to be read on its
  // own.
  if (length < 2 || text[1] == '\0') {
    *used = 1;
    return kReplacement;
  }
  *used = 2;
  char32_t cp = Table().pairs[lead * 256 + static_cast<unsigned char>(text[1])];
  return cp ? cp : kReplacement;
}

std::u32string OrvCp932ToCodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t used;
    out.push_back(OrvDecodeCp932Char(text.data() + i, text.size() - i, &used));
    i += used;
  }
  return out;
}

// Expects a valid code point and does not check it. U+3042 takes the three-byte branch: 0x3042 >>
// 12 is 3, giving E3, and the two lower groups of six bits are 1 and 2, giving 81 82.
std::string OrvCodePointToUtf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string OrvCp932ToUtf8(std::string_view text) {
  std::string out;
  // A two-byte character often becomes three bytes of UTF-8, hence the factor; it is a first
  // guess, and the string grows if needed.
  out.reserve(text.size() * 3 / 2);
  size_t i = 0;
  while (i < text.size()) {
    size_t used;
    out += OrvCodePointToUtf8(OrvDecodeCp932Char(text.data() + i, text.size() - i, &used));
    i += used;
  }
  return out;
}

std::string OrvUtf8ToCp932(std::string_view text) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  // Without a converter the UTF-8 bytes are returned unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Output made before an error is kept, and must be added before the question mark to stay in
    // order.
    out.append(buffer, sizeof(buffer) - outLeft);
    if (r == static_cast<size_t>(-1)) {
      // The buffer was full, not the input bad; iconv has moved in past what it converted, so the
      // loop carries on from there.
      if (errno == E2BIG) continue;
      // An unmappable or malformed sequence: one '?' for it, then skip its bytes.
      out += '?';
      // Continuation bytes have the form 10xxxxxx, so a rejected C3 A9 is skipped as two bytes and
      // leaves one question mark, not two.
      size_t skip = 1;
      while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
      in += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

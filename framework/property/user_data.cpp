/*
 * Skips stored property values by type tag and converts property values to and from text. Numbers
 * go through to_chars and from_chars, so the locale does not affect them, and each parser is
 * written to accept what its matching PropertyToString produces. Parsers that reject a text leave
 * the output as it was.
 */
#include "framework/property/user_data.h"

#include <charconv>
#include <cmath>
#include <limits>

bool SkipPropertyValue(BoundedReader& stream, std::uint32_t tag) {
  static constexpr std::uint8_t kWidth[13] = {4, 4, 1, 0, 4, 4, 2, 2, 1, 1, 8, 8, 0};
  // Tested before kWidth is indexed by tag. An unknown tag has no known width, so the next value
  // could not be located.
  if (tag > kPropertyPlaceholder) {
    stream.Fail();
    return false;
  }
  // A string's size comes from the stream, not the table: a 32-bit length, then that many bytes.
  if (tag == kPropertyString) {
    std::uint32_t length = 0;
    return stream.ReadU32(length) && stream.Skip(length);
  }
  return stream.Skip(kWidth[tag]);
}

namespace {

// Numbers may carry one leading '+', which from_chars does not take; a sign must be followed by the number.
bool StripPlus(std::string_view& text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // "+5" becomes "5", but "+-5" must be refused here because from_chars would take the remaining
    // "-5".
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  }
  return !text.empty();
}

}  // namespace

std::string PropertyToString(std::int32_t v) { return std::to_string(v); }

std::string PropertyToString(float v) {
  // Nine significant digits give the float back exactly; to_chars ignores the rounding mode.
  char buf[32];
  auto r =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, std::numeric_limits<float>::max_digits10);
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(buf, r.ptr);
}

std::string PropertyToString(bool v) { return v ? "1" : "0"; }
std::string PropertyToString(const std::string& v) { return v; }
std::string PropertyToString(char v) { return std::string(1, v); }

bool PropertyFromString(std::string_view text, std::int32_t& out) {
  if (!StripPlus(text)) return false;
  std::int32_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used: "12x" stops at the x and fails, as does a number out of range.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  out = v;
  return true;
}

bool PropertyFromString(std::string_view text, float& out) {
  if (!StripPlus(text)) return false;
  float v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  out = v;
  return true;
}

bool PropertyFromString(std::string_view text, bool& out) {
  if (text == "1")
    out = true;
  else if (text == "0")
    out = false;
  else
    return false;
  return true;
}

bool PropertyFromString(std::string_view text, std::string& out) {
  out.assign(text);
  return true;
}

bool PropertyFromString(std::string_view text, char& out) {
  if (text.size() != 1) return false;
  out = text[0];
  return true;
}

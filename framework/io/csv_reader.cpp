/*
 * Turns CSV text into rows of strings and hands the fields out through a row and field cursor.
 * Open loads the file, descrambled when converted data is on, and gives the bytes to Split, which
 * replaces the rows but leaves the cursor for Open to reset. The read methods share CurrentField,
 * which gives null at a row's end, and the numeric ones convert through the two prefix parsers. A
 * read never crosses into the next row; NextRow does that.
 */
#include "framework/io/csv_reader.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "framework/core/rounding_guard.h"
#include "framework/io/file_reader.h"
#include "platform/text.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int ParseLeadingInt(const char* p) {
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Clamping at 2147483648 keeps a long run of digits from overflowing 64 bits and still allows
  // both limits: with a minus sign it becomes INT_MIN exactly, without one it is cut to INT_MAX
  // below.
  long long value = 0;
  for (; IsDigit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;  // saturate
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

float ParseLeadingFloat(const char* p) {
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* start = p;
  bool digits = false;
  while (IsDigit(*p)) ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) ++p, digits = true;
  }
  if (!digits) return 0.0f;
  bool exponentNegative = false;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') exponentNegative = *q++ == '-';
    // The exponent counts only when a digit follows, so "2e" and "2e+" both read as 2.
    if (IsDigit(*q)) {
      while (IsDigit(*q)) ++q;
      p = q;
    }
  }
  ScopedRoundToNearest nearest;
  double value = 0.0;
  // from_chars accepts no leading '+', so it gets only the unsigned text from start to p; the sign
  // is applied at the end.
  const auto result = std::from_chars(start, p, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large for a double: infinity; too small: zero (as the C library's conversion gives).
    bool tiny = exponentNegative;
    value = tiny ? 0.0 : HUGE_VAL;
  }
  const auto f = static_cast<float>(value);
  return negative ? -f : f;
}

bool CsvReader::Open(const char* fileName) {
  TextBuffer text;
  if (IsConvertedData()) {
    char converted[kMaxFileName + 1];
    if (!MakeConvertedName(fileName, 1, converted)) return false;
    if (!ReadWholeConvertedFile(text, converted)) return false;
  } else if (!ReadWholeFile(text, fileName)) {
    return false;
  }
  if (text.data && text.length > 0) Split(text.data.get(), text.length);
  Rewind();
  return true;
}

void CsvReader::Split(const char* text, std::size_t length) {
  rows_.clear();
  std::string field;
  std::deque<std::string> row;
  inQuotes_ = false;
  std::size_t i = 0;
  for (;;) {
    // The end of the text reads as a zero byte, so the last line is closed by the same code as a
    // newline. Text that ends in '\n' therefore gives one more row holding a single empty field.
    const char c = i < length ? text[i] : '\0';
    if (c == '\0' || c == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows_.push_back(std::move(row));
      row.clear();
      if (c == '\0') break;
      // An open quote ends with its line, so a missing '"' cannot join the following rows.
      inQuotes_ = false;
      ++i;
      continue;
    }
    if (c == '#') {
      // The whole line goes, fields before the '#' included.
      while (i < length && text[i] != '\0' && text[i] != '\n') ++i;
      field.clear();
      row.clear();
      inQuotes_ = false;
      if (i >= length || text[i] == '\0') break;
      ++i;
      continue;
    }
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      // Quote characters are dropped and a doubled one is no escape: "a,""b" becomes the single
      // field a,b.
      inQuotes_ = !inQuotes_;
      ++i;
      continue;
    }
    if (c == ',' && !inQuotes_) {
      row.push_back(std::move(field));
      field.clear();
      ++i;
      continue;
    }
    field += c;
    // A trail byte is never taken for a quote, comma or comment; a lead byte never takes the end.
    if (OrvIsCp932LeadByte(static_cast<unsigned char>(c)) && i + 1 < length && text[i + 1] != '\0') {
      field += text[i + 1];
      i += 2;
    } else {
      ++i;
    }
  }
}

const std::string* CsvReader::CurrentField() const {
  if (row_ >= rows_.size() || field_ >= rows_[row_].size()) return nullptr;
  return &rows_[row_][field_];
}

int CsvReader::ReadInt() {
  const std::string* f = CurrentField();
  if (!f) return 0;
  ++field_;
  return ParseLeadingInt(f->c_str());
}

float CsvReader::ReadFloat() {
  const std::string* f = CurrentField();
  if (!f) return 0.0f;
  ++field_;
  return ParseLeadingFloat(f->c_str());
}

void CsvReader::ReadString(std::string& out) {
  const std::string* f = CurrentField();
  if (!f) {
    out.clear();
    return;
  }
  ++field_;
  out = *f;
}

void CsvReader::ReadStringBuffer(std::uint32_t size, char* out) {
  if (!out || size == 0) return;
  const std::string* f = CurrentField();
  if (!f) {
    out[0] = '\0';
    return;
  }
  ++field_;
  // Cut at a character boundary so that no lone lead byte ends the text.
  std::size_t n = 0;
  while (n < f->size()) {
    const std::size_t step = OrvIsCp932LeadByte(static_cast<unsigned char>((*f)[n])) && n + 1 < f->size() ? 2 : 1;
    // One byte is kept for the terminator. With size 4 and two two-byte characters, n stops at 2
    // because 2 + 2 exceeds 3.
    if (n + step > size - 1) break;
    n += step;
  }
  std::memcpy(out, f->data(), n);
  out[n] = '\0';
}

bool CsvReader::NextRow() {
  // Past the last row the cursor stays put, so further calls return false until Rewind.
  if (row_ >= rows_.size()) return false;
  ++row_;
  field_ = 0;
  return row_ < rows_.size();
}

void CsvReader::Rewind() {
  row_ = 0;
  field_ = 0;
}

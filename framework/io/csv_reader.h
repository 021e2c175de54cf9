// CsvReader: a CSV table read whole through OpenFileReader (the scrambled ".cv1" form when converted
// data is on), split into rows of text fields, then handed out field by field as int, float or text.
// '"' toggles quoting, ',' separates, '#' drops its whole line (also inside quotes), '\r' is
// ignored, two-byte characters stay whole. A local object of one loader; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class CsvReader {
 public:
  // False when the file cannot be read or its converted name is refused; an empty file keeps the
  // rows the reader had.
  bool Open(const char* fileName);
  // Splits text (length bytes, or up to its first zero byte) into rows, replacing the rows.
  void Split(const char* text, std::size_t length);

  // The current field as a number, moving on by one; 0 (0.0) without moving past the row's end.
  // Numbers are read from the field's start: blanks, a sign, digits (a point and an exponent for
  // floats) up to the first other character; no digits read as 0. Independent of the rounding mode.
  int ReadInt();
  float ReadFloat();
  // The current field's text, moving on by one; "" without moving past the row's end.
  void ReadString(std::string& out);
  // The same into a caller buffer of size bytes, cut to fit (never inside a two-byte character).
  void ReadStringBuffer(std::uint32_t size, char* out);
  // Moves to the next row: false when there is none.
  bool NextRow();
  void Rewind();

  std::size_t RowCount() const { return rows_.size(); }

 private:
  const std::string* CurrentField() const;

  std::deque<std::deque<std::string>> rows_;
  std::size_t row_ = 0;    // rows_.size(): no current row
  std::size_t field_ = 0;  // index in the current row
  bool inQuotes_ = false;
};

// The numeric prefix rules of CsvReader, for other readers of table text.
int ParseLeadingInt(const char* text);
float ParseLeadingFloat(const char* text);

// Splits the input as CSV text and reads every field back in each typed form.
#include <cstdint>
#include <string>

#include "framework/io/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CsvReader csv;
  csv.Split(reinterpret_cast<const char*>(data), size);
  std::string field;
  char small[3];
  for (int pass = 0; pass < 4; ++pass) {
    csv.Rewind();
    do {
      for (int i = 0; i < 8; ++i) {
        switch (pass) {
          case 0: csv.ReadString(field); break;
          case 1: csv.ReadInt(); break;
          case 2: csv.ReadFloat(); break;
          default: csv.ReadStringBuffer(sizeof small, small); break;
        }
      }
    } while (csv.NextRow());
    csv.NextRow();
  }
  return 0;
}

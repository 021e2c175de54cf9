// Splits the input as CSV text and reads every field back in each typed form.
#include <cstdint>
#include <string>

#include "framework/io/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CsvReader csv;
  csv.Split(reinterpret_cast<const char*>(data), size);
  csv.Rewind();
  std::string field;
  char small[3];
  do {
    for (int i = 0; i < 16; ++i) {
      CsvReader copy = csv;
      copy.ReadInt();
      copy = csv;
      copy.ReadFloat();
      copy = csv;
      copy.ReadStringBuffer(sizeof small, small);
      csv.ReadString(field);
    }
  } while (csv.NextRow());
  csv.NextRow();
  return 0;
}

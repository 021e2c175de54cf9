// Property records as mesh and Act files store them: any schema block and values must be read
// or rejected without reading outside the input; a second record then reads with what the
// first left in the table, as consecutive records of one class do.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/property/user_data.h"

namespace {

struct Record {
  std::int32_t count = 0;
  float scale = 1;
  bool visible = false;
  std::string label;
  char mark = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TUserData<Record> table;
  table.AddProperty("count", &Record::count);
  table.AddProperty("scale", &Record::scale);
  table.AddProperty("visible", &Record::visible);
  table.AddProperty("label", &Record::label);
  table.AddProperty("mark", &Record::mark);
  BoundedReader stream(data, size);
  Record record;
  if (table.ReadRecord(stream, record)) table.ReadRecord(stream, record);
  ByteWriter out;
  table.WriteRecord(out, record);
  return 0;
}

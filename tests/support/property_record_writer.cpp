/*
 * Appends byte 1 and then the schema block, whose entries go out exactly as listed, duplicates
 * included; an empty list still writes its zero count.
 */
#include "tests/support/property_record_writer.h"

void WriteSchemaBlockFixture(LeBytes& out, const std::vector<SchemaEntryFixture>& entries) {
  out.U32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) out.Str(e.name).U32(e.tag);
}

void WriteRecordHeaderFixture(LeBytes& out, const std::vector<SchemaEntryFixture>& entries) {
  out.U8(1);
  WriteSchemaBlockFixture(out, entries);
}

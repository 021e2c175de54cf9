// Fixture writer for property records: the has-schema byte and the schema block written from
// the record layout (u32 count, then per entry u32 name length, name bytes, u32 type tag).
// Values follow in the caller's hands, in the order the reader's table visits them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/le_bytes.h"

struct SchemaEntryFixture {
  std::string name;
  std::uint32_t tag;
};

// Entries are written in the order given (writers of the game sort them by name).
void WriteSchemaBlockFixture(LeBytes& out, const std::vector<SchemaEntryFixture>& entries);
// Has-schema byte 1 and the block.
void WriteRecordHeaderFixture(LeBytes& out, const std::vector<SchemaEntryFixture>& entries);

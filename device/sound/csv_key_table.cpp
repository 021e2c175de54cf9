/*
 * Loads keyed CSV rows by looking up each row's first cell and handing the reader to the handler
 * bound to it.
 */
#include "device/sound/csv_key_table.h"

#include "framework/io/csv_reader.h"

void CsvKeyTable::BindFloat(const std::string& key, CsvKeyTable& table, float* target) {
  table.Bind(key, target, &CsvKeyTable::ReadFloatInto);
}

void CsvKeyTable::ReadFloatInto(void* target, CsvReader& csv) { *static_cast<float*>(target) = csv.ReadFloat(); }

void CsvKeyTable::ReadRows(CsvKeyTable& table, CsvReader& csv) {
  // The loop reads before it tests, so an empty table must leave here.
  if (csv.RowCount() == 0) return;
  do {
    std::string key;
    csv.ReadString(key);
    const auto it = table.table_.find(key);
    if (it != table.table_.end()) it->second.handler(it->second.target, csv);
  } while (csv.NextRow());
}

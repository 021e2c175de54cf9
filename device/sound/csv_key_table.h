// CsvKeyTable: CSV rows whose first cell is a key bound to a handler, which reads the rest of the
// row (a float into a target, for the volume file and the light-parameter files). A local object
// of one loader; its targets belong to the caller.
#pragma once

#include <string>
#include <unordered_map>

class CsvReader;

class CsvKeyTable {
 public:
  using Handler = void (*)(void* target, CsvReader& csv);

  void Bind(const std::string& key, void* target, Handler handler) { table_[key] = {target, handler}; }
  // Binds key to ReadFloatInto.
  static void BindFloat(const std::string& key, CsvKeyTable& table, float* target);
  static void ReadFloatInto(void* target, CsvReader& csv);
  // For each row from the reader's current one: the first cell as the key; a bound key's handler
  // reads the rest of the row. Keys match exactly (case as written).
  static void ReadRows(CsvKeyTable& table, CsvReader& csv);

 private:
  struct Binding {
    void* target;
    Handler handler;
  };
  std::unordered_map<std::string, Binding> table_;
};

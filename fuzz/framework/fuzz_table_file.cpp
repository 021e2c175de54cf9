// Loads arbitrary bytes as a table file into a table and into an array. The first byte picks what
// the rest is: the whole file as stored, or the slot list itself, which is then compressed into a
// well-formed file so that the slot reader sees more than the decompressor's refusals.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/core/compression.h"
#include "framework/script/script_host.h"
#include "framework/script/script_tables.h"

namespace {

const std::string& FilePath() {
  static const std::string path = "/tmp/fuzz_table_file-" + std::to_string(::getpid()) + ".dat";
  return path;
}

bool WriteFile(const std::string& bytes) {
  std::FILE* f = std::fopen(FilePath().c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void Load(HSQUIRRELVM v, bool array) {
  if (array) {
    sq_newarray(v, 4);
  } else {
    sq_newtable(v);
  }
  const Sqrat::Object target = Sqrat::Object::FromStack(v, -1);
  sq_poptop(v);
  LoadTable(FilePath().c_str(), target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static HSQUIRRELVM v = CreateScriptVM();
  if (!v || size == 0 || size > kUncompressCapacity) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  if (data[0] & 1) {
    const std::uint32_t capacity = static_cast<std::uint32_t>(rest.size()) + 1024;
    file.assign(4 + static_cast<std::size_t>(capacity), '\0');
    const std::uint32_t n =
        CompressBuffer(rest.data(), static_cast<std::uint32_t>(rest.size()), file.data() + 4, capacity);
    if (n == 0) return 0;
    for (int i = 0; i < 4; ++i) file[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
    file.resize(4 + static_cast<std::size_t>(n));
  } else {
    file = rest;
  }
  if (!WriteFile(file)) return 0;
  Load(v, false);
  Load(v, true);
  return 0;
}

// format(): the input's first line is the format string; each further line becomes one argument
// (an integer, a float or a string, chosen by its first byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sqstdstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HSQUIRRELVM v = sq_open(1024);
  std::string in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= in.size() && lines.size() < 16) {
    size_t nl = in.find('\n', start);
    if (nl == std::string::npos) nl = in.size();
    lines.push_back(in.substr(start, nl - start));
    start = nl + 1;
  }
  SQInteger top = sq_gettop(v);
  sq_pushstring(v, lines[0].data(), static_cast<SQInteger>(lines[0].size()));
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    char kind = l.empty() ? 's' : l[0];
    std::string rest = l.empty() ? l : l.substr(1);
    if (kind == 'i')
      sq_pushinteger(v, static_cast<SQInteger>(std::strtol(rest.c_str(), nullptr, 0)));
    else if (kind == 'f')
      sq_pushfloat(v, std::strtof(rest.c_str(), nullptr));
    else
      sq_pushstring(v, rest.data(), static_cast<SQInteger>(rest.size()));
  }
  SQInteger len = 0;
  SQChar* out = nullptr;
  sqstd_format(v, top + 1, &len, &out);
  sq_settop(v, top);
  return 0;
}

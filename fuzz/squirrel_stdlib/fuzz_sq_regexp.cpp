// Regexp engine: the input's first line is the pattern, the rest the text to search and match.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sqstdstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string pattern = in.substr(0, nl);
  std::string text = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  const SQChar* error = nullptr;
  SQRex* rex = sqstd_rex_compile(pattern.c_str(), &error);
  if (!rex) return 0;
  const SQChar *b, *e;
  if (sqstd_rex_searchrange(rex, text.data(), text.data() + text.size(), &b, &e)) {
    SQRexMatch m;
    for (SQInteger i = 0; i < sqstd_rex_getsubexpcount(rex); ++i) sqstd_rex_getsubexp(rex, i, &m);
  }
  sqstd_rex_match(rex, text.c_str());
  sqstd_rex_free(rex);
  return 0;
}

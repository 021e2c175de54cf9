// dump: prints what the game's binary data files hold, one mode per format: `dump MODE FILE`.
#include <cstdio>
#include <cstring>

#include "tools/dump/dump_act.h"

namespace {

struct Mode {
  const char* name;
  const char* help;
  int (*run)(const char* file, std::FILE* out, std::FILE* err);
};

const Mode kModes[] = {
    {"act", "an ACT1 Act document: layers, keys, timelines, scripts, resources", DumpActFile},
};

int Usage() {
  std::fprintf(stderr, "usage: dump MODE FILE\n");
  for (const Mode& m : kModes) std::fprintf(stderr, "  %-6s %s\n", m.name, m.help);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  for (const Mode& m : kModes)
    if (std::strcmp(argv[1], m.name) == 0) return m.run(argv[2], stdout, stderr);
  return Usage();
}

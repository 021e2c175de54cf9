// dump: prints what the engine reads from a data file, for modders inspecting their files.
//   dump mesh [--package FILE.dat]... [--schema DIR] FILE.msh
#include <cstdio>
#include <cstring>

#include "tools/dump/dump_modes.h"

namespace {

void Usage() {
  std::fprintf(stderr, "usage: dump MODE ARGS...\n");
  PrintMeshUsage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  if (std::strcmp(argv[1], "mesh") == 0) return DumpMesh(argc - 2, argv + 2);
  std::fprintf(stderr, "dump: unknown mode '%s'\n", argv[1]);
  Usage();
  return 2;
}

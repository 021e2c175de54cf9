// dump: prints what the engine reads from a data file, one mode per file kind, for modders and
// artists checking their files.
//   dump mesh [--package FILE.dat]... [--schema DIR] FILE.msh
//   dump take [--schema DIR] [--vertex N] MESH.msh TAKEFILE TAKENAME TIMES
//   dump act FILE.act
#include <cstdio>
#include <cstring>

#include "tools/dump/dump_act.h"
#include "tools/dump/dump_modes.h"

namespace {

void Usage() {
  std::fprintf(stderr, "usage: dump MODE ARGS...\n");
  PrintMeshUsage();
  PrintTakeUsage();
  std::fprintf(stderr, "  dump act FILE\n    an ACT1 Act document: layers, keys, timelines, scripts, resources\n");
}

int DumpAct(int argc, char** argv) {
  if (argc != 1) {
    Usage();
    return 2;
  }
  return DumpActFile(argv[0], stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  if (std::strcmp(argv[1], "mesh") == 0) return DumpMesh(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "take") == 0) return DumpTake(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "act") == 0) return DumpAct(argc - 2, argv + 2);
  std::fprintf(stderr, "dump: unknown mode '%s'\n", argv[1]);
  Usage();
  return 2;
}

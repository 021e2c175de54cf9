// soundgen OUTDIR: writes the demo's generated sound files below OUTDIR, laid out as the packages
// hold them.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/soundgen/demo_sounds.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: soundgen OUTDIR\n", stderr);
    return 2;
  }
  const fs::path root = argv[1];
  bool ok = true;
  for (const auto& [name, bytes] : soundgen::DemoSoundFiles()) {
    const fs::path path = root / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out || bytes.empty()) {
      std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

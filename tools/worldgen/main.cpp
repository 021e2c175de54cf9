// worldgen: writes the demo's World data (terrain, sky, textures, time of day, camera, map points
// and the walking character) with the fixture writers the tests use, below OUT in the layout of a
// package folder.
//   worldgen OUT
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/demo_world.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: worldgen OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  bool ok = true;
  for (const auto& [name, bytes] : test_support::DemoWorldFiles()) {
    const fs::path path = out / name;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
      std::fprintf(stderr, "worldgen: cannot write %s\n", path.string().c_str());
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

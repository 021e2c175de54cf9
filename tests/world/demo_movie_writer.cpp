// Writes the demo's opening movie and its projectile's Act below a data root:
// demo_movie_writer <root> (the files land under <root>/data/...).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/demo_movie.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo_movie_writer <root>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  auto files = test_support::DemoMovieFiles();
  for (auto& file : test_support::DemoSparkFiles()) files.push_back(std::move(file));
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path path = root / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "demo_movie_writer: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

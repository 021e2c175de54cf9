// texgen: writes the demo's generated textures, so no image file is kept in the source tree.
//   texgen OUTDIR     writes OUTDIR/data/texture/demo.cv2
// demo.cv2 is the converted bitmap the game reads for "data/texture/demo.bmp": 64 x 64 pixels in
// 32-bit ARGB, run-length encoded: rings of colour on a transparent background with a white frame.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 64;

std::uint32_t PixelAt(int x, int y) {
  if (x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1) return 0xFFFFFFFFu;
  const int dx = x * 2 - (kSide - 1), dy = y * 2 - (kSide - 1);
  const int ring = static_cast<int>(dx * dx + dy * dy) / 400;  // rings about 10 pixels apart
  static const std::uint32_t kColours[] = {0xFFE04030u, 0xFFF0C040u, 0xFF40B060u, 0xFF3070D0u, 0xFF9050C0u};
  if (ring >= 9) return 0x00000000u;  // transparent corners
  return kColours[ring % 5];
}

void PutU32(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 255));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: texgen OUTDIR\n");
    return 2;
  }
  // Runs of equal pixels in reading order; a run may continue onto the next row.
  std::string runs;
  std::uint32_t value = PixelAt(0, 0), count = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const std::uint32_t p = PixelAt(x, y);
      if (p != value) {
        PutU32(&runs, count);
        PutU32(&runs, value);
        value = p;
        count = 0;
      }
      ++count;
    }
  PutU32(&runs, count);
  PutU32(&runs, value);
  std::string file(1, static_cast<char>(32));
  PutU32(&file, kSide);
  PutU32(&file, kSide);
  PutU32(&file, kSide);
  PutU32(&file, static_cast<std::uint32_t>(runs.size()));
  file += runs;
  const std::filesystem::path dir = std::filesystem::path(argv[1]) / "data" / "texture";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::ofstream out(dir / "demo.cv2", std::ios::binary);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "texgen: cannot write %s\n", (dir / "demo.cv2").string().c_str());
    return 1;
  }
  return 0;
}

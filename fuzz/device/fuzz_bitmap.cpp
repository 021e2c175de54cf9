// Bitmap files from outside: decoding must fail cleanly or give an image whose copy into a surface
// of its own size stays inside both buffers. The input goes through a file, as loads do.
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>
#include <vector>

#include "device/graphics/bitmap_data.h"

namespace {

std::string TempPath() {
  static const std::string path = "/tmp/orv-fuzz-bitmap-" + std::to_string(static_cast<long>(getpid()));
  return path;
}

void Try(bool converted, const std::string& path) {
  CBitmapData bitmap;
  const bool loaded = converted ? bitmap.LoadConverted(path.c_str()) : bitmap.LoadBmp(path.c_str());
  if (!loaded) return;
  static const WORD palette[256] = {};
  bitmap.palette = palette;
  const size_t unit = bitmap.depth <= 16 ? 2 : 4;
  std::vector<std::uint8_t> surface(static_cast<size_t>(bitmap.width) * bitmap.height * unit);
  CopyBitmapToSurface(bitmap, static_cast<INT>(bitmap.width * unit), surface.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string path = TempPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  Try(false, path);
  Try(true, path);
  return 0;
}

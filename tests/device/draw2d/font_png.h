// Writes 32-bit ARGB pixels as an RGB PNG, composited over a background colour, so that a test's
// picture can be looked at.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace fonttest {

// Builds the picture fully in memory, first as rows blended to opaque RGB and then as one zlib
// stream, and opens the file only after compression succeeds, so a failed compress leaves an
// existing file at path untouched. The pitch counts pixels, not bytes, and may exceed width, which
// lets a caller pass an area inside a larger buffer. The chunks must go out in the order header,
// data, end.
inline bool WritePng(const std::string& path, const std::uint32_t* pixels, int width, int height, int pitch,
                     std::uint32_t background = 0x304050) {
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      std::uint32_t p = pixels[static_cast<std::size_t>(y) * pitch + x];
      const unsigned a = p >> 24;
      for (int shift : {16, 8, 0}) {
        unsigned c = p >> shift & 0xFF, b = background >> shift & 0xFF;
        // Adding 127 rounds to nearest: c = 255, a = 128 over b = 48 gives 38863 / 255 = 152,
        // where truncation gives 151.
        raw.push_back(static_cast<unsigned char>((c * a + b * (255 - a) + 127) / 255));
      }
    }
  }
  // Worst-case size; compress replaces it with the real length, which the resize below trims to.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) return false;
  packed.resize(packedSize);

  // Binary mode keeps Windows from expanding each 0x0A byte to two.
  std::ofstream out(path, std::ios::binary);
  auto be32 = [&](std::uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out.write(reinterpret_cast<const char*>(b), 4);
  };
  auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
    // The length counts the data alone, so IEND writes 0.
    be32(static_cast<std::uint32_t>(data.size()));
    out.write(type, 4);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    be32(static_cast<std::uint32_t>(crc));
  };
  out.write("\x89PNG\r\n\x1a\n", 8);
  std::vector<unsigned char> header = {static_cast<unsigned char>(width >> 24),
                                       static_cast<unsigned char>(width >> 16),
                                       static_cast<unsigned char>(width >> 8),
                                       static_cast<unsigned char>(width),
                                       static_cast<unsigned char>(height >> 24),
                                       static_cast<unsigned char>(height >> 16),
                                       static_cast<unsigned char>(height >> 8),
                                       static_cast<unsigned char>(height),
                                       8,
                                       2,
                                       0,
                                       0,
                                       0};
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", {});
  // A failed open also ends here as false, since the stream stays failed through the writes.
  return static_cast<bool>(out);
}

}  // namespace fonttest

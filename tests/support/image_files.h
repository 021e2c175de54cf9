// Writers of the image files the texture tests load: "BM" bitmaps, converted ".cv2" bitmaps and DDS
// files, built byte by byte so each test shows the layout it relies on.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

inline void PutU16(std::string* s, std::uint16_t v) {
  s->push_back(static_cast<char>(v & 255));
  s->push_back(static_cast<char>(v >> 8));
}
inline void PutU32(std::string* s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 255));
}

// A "BM" file with a 40-byte info header. rows: the image's rows top to bottom, each row's pixel
// bytes as the file stores them (indices for <= 8 bits, B G R for 24, B G R A for 32, packed bits
// for 1 and 4); rows are padded to 4 bytes and written bottom-up (top-down when topDown).
inline std::string BmpFile(int width, int height, int bits, const std::vector<std::string>& rows,
                           const std::vector<std::uint32_t>& palette = {}, bool topDown = false) {
  std::string pixels;
  const size_t rowBytes = (static_cast<size_t>(bits) * width + 31) / 32 * 4;
  for (int r = 0; r < height; ++r) {
    std::string row = rows[topDown ? r : height - 1 - r];
    row.resize(rowBytes, '\0');
    pixels += row;
  }
  const std::uint32_t offset = 54 + static_cast<std::uint32_t>(palette.size()) * 4;
  std::string f = "BM";
  PutU32(&f, offset + static_cast<std::uint32_t>(pixels.size()));
  PutU32(&f, 0);
  PutU32(&f, offset);
  PutU32(&f, 40);
  PutU32(&f, static_cast<std::uint32_t>(width));
  PutU32(&f, static_cast<std::uint32_t>(topDown ? -height : height));
  PutU16(&f, 1);
  PutU16(&f, static_cast<std::uint16_t>(bits));
  PutU32(&f, 0);
  PutU32(&f, static_cast<std::uint32_t>(pixels.size()));
  PutU32(&f, 2835);
  PutU32(&f, 2835);
  PutU32(&f, static_cast<std::uint32_t>(palette.size()));
  PutU32(&f, 0);
  for (std::uint32_t c : palette) PutU32(&f, c);  // 0x00RRGGBB stored as B, G, R, 0
  return f + pixels;
}

// A ".cv2" file: header, then the data bytes as given (raw pixels or run-length pairs).
inline std::string Cv2File(int depth, int width, int height, int stride, const std::string& data, bool runLength) {
  std::string f(1, static_cast<char>(depth));
  PutU32(&f, static_cast<std::uint32_t>(width));
  PutU32(&f, static_cast<std::uint32_t>(height));
  PutU32(&f, static_cast<std::uint32_t>(stride));
  PutU32(&f, runLength ? static_cast<std::uint32_t>(data.size()) : 0);
  return f + data;
}

// A 2D DDS file in a DXT format: header with flags (0x1007 plus the given extra flags), then data.
inline std::string DdsFile(const char fourCc[4], int width, int height, int mips, std::uint32_t extraFlags,
                           std::uint32_t pitchOrLinearSize, const std::string& data, std::uint32_t caps2 = 0) {
  std::string f = "DDS ";
  PutU32(&f, 124);
  PutU32(&f, 0x1007 | extraFlags);
  PutU32(&f, static_cast<std::uint32_t>(height));
  PutU32(&f, static_cast<std::uint32_t>(width));
  PutU32(&f, pitchOrLinearSize);
  PutU32(&f, 0);
  PutU32(&f, static_cast<std::uint32_t>(mips));
  f.append(44, '\0');
  PutU32(&f, 32);  // pixel format size
  PutU32(&f, 4);   // FourCC present
  f.append(fourCc, 4);
  f.append(20, '\0');
  PutU32(&f, 0x1000);
  PutU32(&f, caps2);
  f.append(12, '\0');
  return f + data;
}

}  // namespace test_support

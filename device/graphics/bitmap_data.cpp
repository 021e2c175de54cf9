/*
 * Decodes an image file, or copies a description from memory, into a pixel buffer and then writes
 * that buffer into a locked texture surface. Both file readers take the whole file into memory,
 * check its header against the bytes present and fill the same fields. The copy step depends on
 * those fields: depth picks the pixel size, and a non-zero dataSize means count and value pairs
 * instead of plain rows. A palette for 8-bit output has to be set before LoadBmp, which otherwise
 * chooses 16-bit pixels, and must still be there at the copy.
 */
#include "device/graphics/bitmap_data.h"

#include <cstring>
#include <memory>

#include "framework/io/file_reader.h"

namespace {

// Whole files larger than this are not bitmaps the game uses; refusing them bounds the allocation.
constexpr std::uint32_t kMaxFileBytes = 256u << 20;

// An empty file counts as success with no bytes; the loaders turn it away through their minimum
// sizes. A short read is a failure.
bool ReadAll(const char* name, std::vector<std::uint8_t>* bytes) {
  CFileReader* reader = nullptr;
  if (!name || !OpenFileReader(&reader, name)) return false;
  // Frees the reader on every return below.
  std::unique_ptr<CFileReader> holder(reader);
  const std::uint32_t size = reader->GetSize();
  if (size == INVALID_FILE_SIZE || size > kMaxFileBytes) return false;
  bytes->resize(size);
  if (size > 0 && (!reader->Read(bytes->data(), size) || reader->GetBytesRead() != size)) return false;
  return true;
}

// Puts the bytes together lowest first, so fields at unaligned offsets can be read: 36 00 00 00 in
// hexadecimal gives 54.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Takes 64 bits so that the most negative 32-bit height, once negated, is still a large positive
// number and is refused.
bool SideOk(std::int64_t side) { return side >= 1 && side <= kMaxBitmapSide; }

// Bytes of a raw ".cv2" pixel block.
std::uint64_t RawBytes(int depth, std::int64_t stride, std::int64_t height) {
  // A stride of 64 and 32 rows take 2048 bytes at depth 8, 4096 at depth 16 and 8192 at depth 24
  // or 32, as 24-bit pixels are stored in four bytes.
  return depth < 24 ? static_cast<std::uint64_t>(depth * stride * height / 8)
                    : static_cast<std::uint64_t>(stride * height * 4);
}

}  // namespace

// The palette check comes after the size fields are set, so a false return can leave them changed;
// go by the result, not by the fields.
bool CBitmapData::LoadBmp(const char* name) {
  std::vector<std::uint8_t> file;
  if (!ReadAll(name, &file)) return false;
  // 54 bytes are the 14-byte file header plus the 40-byte info header, which covers each fixed
  // offset read below.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const std::uint32_t offset = U32(&file[10]);
  const std::uint32_t headerSize = U32(&file[14]);
  const std::int32_t fileWidth = static_cast<std::int32_t>(U32(&file[18]));
  const std::int32_t fileHeight = static_cast<std::int32_t>(U32(&file[22]));
  const int bits = file[28] | file[29] << 8;
  const std::uint32_t compression = U32(&file[30]);
  // Only uncompressed layouts (32-bit files may declare bit fields) with an info header of at least
  // the classic 40 bytes are read; anything else would be decoded wrongly.
  if (headerSize < 40 || headerSize > file.size() - 14) return false;
  if (!(compression == 0 || (compression == 3 && bits == 32))) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  const bool topDown = fileHeight < 0;
  const std::int64_t w = fileWidth, h = topDown ? -static_cast<std::int64_t>(fileHeight) : fileHeight;
  if (!SideOk(w) || !SideOk(h)) return false;
  // File rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, giving 151 / 32 = 4
  // units, or 16 bytes.
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(bits) * static_cast<std::uint64_t>(w) + 31) / 32 * 4;
  // The offset is tested first so that the subtraction cannot wrap below zero.
  if (offset > file.size() || rowBytes * static_cast<std::uint64_t>(h) > file.size() - offset) return false;

  // With no requested depth the file's own is used, 1 and 4 bits being widened to 8. The next two
  // lines then adjust it: a source without alpha never yields depth 32, and indices without a
  // palette to resolve them become 16-bit colours.
  int out = depth == 0 ? std::max(bits, 8) : depth;
  if (out == 32 && bits <= 24) out = 24;
  if (out == 8 && !palette) out = 16;
  if (out != 8 && out != 16 && out != 24 && out != 32) return false;
  if (out == 8 && bits > 8) return false;  // an index buffer needs an indexed file

  width = static_cast<INT>(w);
  height = static_cast<INT>(h);
  // Rounds the row up to a multiple of four pixels, so width 5 gives stride 8. The padding pixels
  // stay zero.
  stride = (width + 3) & ~3;
  dataSize = 0;
  depth = static_cast<BYTE>(out);

  std::uint32_t table16[256] = {};
  std::uint32_t table32[256] = {};
  if (bits <= 8) {
    // The palette holds the colours the header says it uses (all 2^bits when it says 0).
    const std::uint32_t used = U32(&file[46]);
    // A count of 0, or one too large for the bit depth, means the full table. Entries past the
    // count stay zero, so a pixel using one comes out as transparent black.
    const std::uint64_t entries = used != 0 && used < (1u << bits) ? used : 1u << bits;
    const std::uint64_t paletteAt = 14 + static_cast<std::uint64_t>(headerSize);
    if (paletteAt + entries * 4 > file.size()) return false;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = &file[paletteAt + i * 4];
      const std::uint32_t blue = e[0], green = e[1], red = e[2];
      // Keeps the top five bits of each channel under a set alpha bit: pure red becomes 0xFC00.
      table16[i] = 0x8000 | (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3);
      table32[i] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
    // Palette index 0 is the transparent colour.
    table16[0] &= 0x7FFF;
    table32[0] &= 0x00FFFFFF;
  }

  const size_t unit = out == 8 ? 1 : out == 16 ? 2 : 4;
  pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height) * unit, 0);
  for (std::int64_t r = 0; r < h; ++r) {
    const std::uint8_t* src = &file[offset + static_cast<size_t>(r) * rowBytes];
    // Bottom-up files store the last image row first: with 4 rows, file row 0 goes to row 3.
    const std::int64_t row = topDown ? r : h - 1 - r;
    std::uint8_t* dst = &pixels[static_cast<size_t>(row) * static_cast<size_t>(stride) * unit];
    for (std::int64_t x = 0; x < w; ++x) {
      std::uint32_t index = 0, red = 0, green = 0, blue = 0, alpha = 255;
      if (bits <= 8) {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0, taking the high and then the low half of the byte.
        index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      } else if (bits == 16) {
        // Read as 5-5-5 with the top bit ignored. A full channel of 31 becomes 248, not 255.
        const std::uint32_t v = src[x * 2] | src[x * 2 + 1] << 8;
        red = ((v >> 10) & 31) << 3;
        green = ((v >> 5) & 31) << 3;
        blue = (v & 31) << 3;
      } else if (bits == 24) {
        blue = src[x * 3];
        green = src[x * 3 + 1];
        red = src[x * 3 + 2];
      } else {
        blue = src[x * 4];
        green = src[x * 4 + 1];
        red = src[x * 4 + 2];
        alpha = src[x * 4 + 3];
      }
      if (out == 8) {
        dst[x] = static_cast<std::uint8_t>(index);
      } else if (out == 16) {
        std::uint32_t v;
        if (bits <= 8) {
          v = table16[index];
        } else {
          v = (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3);
          if (red | green | blue) v |= 0x8000;  // pure black is the transparent colour
        }
        const auto value = static_cast<std::uint16_t>(v);
        std::memcpy(dst + x * 2, &value, 2);
      } else {
        std::uint32_t v;
        if (bits <= 8) {
          v = table32[index];
        } else if (out == 32 && bits == 32) {
          v = alpha << 24 | red << 16 | green << 8 | blue;
        } else {
          // Exact pure green is the transparent colour here, while black stays opaque. Sources of
          // 16 bits cannot match it, as their green ends at 248.
          v = (red == 0 && green == 255 && blue == 0) ? 0 : 0xFF000000u | red << 16 | green << 8 | blue;
        }
        std::memcpy(dst + x * 4, &v, 4);
      }
    }
  }
  return true;
}

// The header is one depth byte and four 32-bit values (width, height, stride, data size), 17 bytes
// in all. The fields are set after the last check, so a failed load leaves the object as it was.
bool CBitmapData::LoadConverted(const char* name) {
  std::vector<std::uint8_t> file;
  if (!ReadAll(name, &file)) return false;
  if (file.size() < 17) return false;
  const int fileDepth = file[0];
  const std::int32_t w = static_cast<std::int32_t>(U32(&file[1]));
  const std::int32_t h = static_cast<std::int32_t>(U32(&file[5]));
  const std::int32_t s = static_cast<std::int32_t>(U32(&file[9]));
  const std::uint32_t size = U32(&file[13]);
  if (fileDepth != 8 && fileDepth != 16 && fileDepth != 24 && fileDepth != 32) return false;
  if (!SideOk(w) || !SideOk(h) || s < w || s > kMaxBitmapSide + 3) return false;
  const std::uint64_t available = file.size() - 17;
  std::uint64_t bytes;
  if (size != 0) {
    // Run-length data is made of pairs, a count and a value each as wide as one pixel, so the size
    // must be a multiple of 2, 4 or 8 bytes.
    const std::uint64_t pair = fileDepth == 8 ? 2 : fileDepth == 16 ? 4 : 8;
    if (size % pair != 0) return false;
    bytes = size;
  } else {
    bytes = RawBytes(fileDepth, s, h);
  }
  // A file shorter than its header promises is damaged: fail rather than keep undefined pixels.
  if (bytes > available) return false;
  depth = static_cast<BYTE>(fileDepth);
  width = w;
  height = h;
  stride = s;
  dataSize = size;
  pixels.assign(file.begin() + 17, file.begin() + 17 + static_cast<std::ptrdiff_t>(bytes));
  return true;
}

// The source must hold dataSize bytes, or the raw size when that is 0; they are copied. With no
// pixels the dimensions are still taken but the buffer is emptied, and CopyBitmapToSurface then
// returns false.
void CBitmapData::SetFromMemory(const BitmapDescription& d) {
  width = d.width;
  height = d.height;
  stride = d.stride;
  depth = d.depth;
  dataSize = d.dataSize;
  const std::uint64_t bytes =
      d.dataSize != 0 ? d.dataSize
                      : (d.width > 0 && d.height > 0 && d.stride > 0 ? RawBytes(d.depth, d.stride, d.height) : 0);
  const auto* src = static_cast<const std::uint8_t*>(d.pixels);
  if (src && bytes)
    pixels.assign(src, src + bytes);
  else
    pixels.clear();
}

bool LoadBitmapFile(const char* name, CBitmapData* bitmap) {
  if (!name || !bitmap) return false;
  if (!IsConvertedData()) return bitmap->LoadBmp(name);
  char converted[MAX_PATH];
  if (!MakeConvertedName(name, 2, converted)) return false;
  return bitmap->LoadConverted(converted);
}

// The surface must hold height rows of pitch bytes. A false result from run-length data can come
// after some rows have been written.
bool CopyBitmapToSurface(const CBitmapData& b, INT pitch, void* surface) {
  if (!surface || b.width <= 0 || b.height <= 0 || b.stride < b.width) return false;
  if (b.depth == 8 && !b.palette) return false;
  const int unit = b.depth <= 16 ? 2 : 4;
  // Rounds the pitch down to whole pixels, so every row starts on a pixel boundary.
  const size_t rowPitch = static_cast<size_t>(pitch) & ~static_cast<size_t>(unit - 1);
  auto* out = static_cast<std::uint8_t*>(surface);
  const std::uint8_t* src = b.pixels.data();
  const size_t have = b.pixels.size();
  auto put = [&](size_t row, size_t column, std::uint32_t value) {
    std::uint8_t* at = out + row * rowPitch + column * static_cast<size_t>(unit);
    if (unit == 2) {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(at, &v, 2);
    } else {
      std::memcpy(at, &value, 4);
    }
  };
  if (b.dataSize != 0) {
    const size_t valueBytes = b.depth == 8 ? 1 : b.depth == 16 ? 2 : 4;
    // The smaller of the two sizes bounds the reads, even if dataSize claims more than the buffer
    // holds.
    const size_t end = std::min<size_t>(b.dataSize, have);
    size_t at = 0;
    std::uint32_t remaining = 0, value = 0;
    for (size_t row = 0; row < static_cast<size_t>(b.height); ++row) {
      for (size_t column = 0; column < static_cast<size_t>(b.width); ++column) {
        // A loop rather than a single test, so pairs with a count of 0 are skipped. Runs may cross
        // row ends: at depth 16 the bytes 03 00 1F 00 give three pixels of 0x001F, which on a
        // 2-pixel-wide image fill row 0 and start row 1.
        while (remaining == 0) {
          // Runs that end before the image does leave the texture incomplete: fail.
          if (at + 2 * valueBytes > end) return false;
          std::uint32_t count = 0;
          std::memcpy(&count, src + at, valueBytes);
          std::memcpy(&value, src + at + valueBytes, valueBytes);
          remaining = count;
          at += 2 * valueBytes;
        }
        --remaining;
        put(row, column, b.depth == 8 ? b.palette[value & 255] : value);
      }
    }
    return true;
  }
  const size_t rowBytes = static_cast<size_t>(b.stride) * (b.depth == 8 ? 1 : static_cast<size_t>(unit));
  if (rowBytes * static_cast<size_t>(b.height) > have) return false;
  for (size_t row = 0; row < static_cast<size_t>(b.height); ++row) {
    const std::uint8_t* line = src + row * rowBytes;
    if (b.depth == 8) {
      for (size_t column = 0; column < static_cast<size_t>(b.width); ++column)
        put(row, column, b.palette[line[column]]);
    } else {
      // Copies the visible width alone; the stride padding is left out, so the surface row need
      // not have room for it.
      std::memcpy(out + row * rowPitch, line, static_cast<size_t>(b.width) * static_cast<size_t>(unit));
    }
  }
  return true;
}

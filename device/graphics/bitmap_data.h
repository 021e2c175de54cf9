// CBitmapData: one bitmap decoded into memory for a texture load: a "BM" file converted to 16-bit
// A1R5G5B5 or 32-bit A8R8G8B8 pixels with its transparent colour, or a converted ".cv2" file whose
// pixels are stored ready (raw or run-length). Every size read from a file is checked against the
// bytes present before anything is allocated or read. A CBitmapData is a local of one load and
// belongs to the thread that loads; loads run on several threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32_types.h"

// What SetFromMemory copies.
struct BitmapDescription {
  INT width;
  INT height;
  INT stride;
  BYTE depth;
  DWORD dataSize;
  const void* pixels;
};

class CBitmapData {
 public:
  CBitmapData() = default;
  virtual ~CBitmapData() = default;
  // A "BM" file (1, 4, 8, 16, 24 or 32 bits, bottom-up or top-down, uncompressed).
  virtual bool LoadBmp(const char* name);
  // A ".cv2" file; the depth in the file replaces any requested depth.
  virtual bool LoadConverted(const char* name);
  virtual void SetFromMemory(const BitmapDescription& description);

  // Output bits per pixel: 0 before loading means the file's; after loading 8, 16, 24 or 32.
  BYTE depth = 0;
  INT width = 0;
  INT height = 0;
  INT stride = 0;                 // pixels per row of the buffer
  DWORD dataSize = 0;             // bytes of run-length data; 0 for raw pixels
  const WORD* palette = nullptr;  // 256 A1R5G5B5 colours for 8-bit output, or null
  std::vector<std::uint8_t> pixels;
};

// Bitmaps are at most this wide and high (the largest texture the device makes).
constexpr INT kMaxBitmapSide = 16384;

// With converted data on, the name's last four characters become ".cv2" and LoadConverted reads it;
// otherwise LoadBmp reads the name.
bool LoadBitmapFile(const char* name, CBitmapData* bitmap);

// Writes the decoded image into a locked texture level (A1R5G5B5 for depth 8 and 16, A8R8G8B8 for 24
// and 32). False when nothing could be copied: depth 8 without a palette, or run-length data that
// ends before the image does.
bool CopyBitmapToSurface(const CBitmapData& bitmap, INT pitch, void* pixels);

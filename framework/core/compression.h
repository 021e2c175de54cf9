// One-call zlib compression and decompression of memory buffers, and the CRC-32 of a byte string.
// No state between calls; any thread may call them.
#pragma once

#include <cstdint>

// The fixed output capacity of UncompressBuffer; the caller's buffer holds at least this much.
constexpr std::uint32_t kUncompressCapacity = 1024000;

// A zlib stream (default level) of the source in at most capacity bytes: its length, or 0 when it
// does not fit or zlib fails.
std::uint32_t CompressBuffer(const void* source, std::uint32_t sourceLength, void* destination, std::uint32_t capacity);
// The bytes of a complete zlib stream, at most kUncompressCapacity of them: their count, or 0 when
// the data are not a zlib stream, are damaged, end before the stream does, or expand past the limit.
std::uint32_t UncompressBuffer(const void* source, std::uint32_t sourceLength, void* destination);
// CRC-32 as zlib computes it (reflected 0xEDB88320, initial 0xFFFFFFFF, final complement); 0 for null.
std::uint32_t Crc32(std::uint32_t length, const void* bytes);

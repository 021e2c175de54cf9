/*
 * Runs each zlib stream from start to finish within one call, on buffers the caller owns, and
 * folds every failure into a 0 result.
 */
#include "framework/core/compression.h"

#include <zlib.h>

std::uint32_t CompressBuffer(const void* source, std::uint32_t sourceLength, void* destination,
                             std::uint32_t capacity) {
  // A null source with length 0 passes and still yields a non-empty stream, since zlib writes its
  // header and checksum.
  if (!destination || (!source && sourceLength)) return 0;
  // Zeroed allocator fields make zlib use its own allocator.
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = sourceLength;
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = capacity;
  const int result = deflate(&stream, Z_FINISH);
  const bool ok = result == Z_STREAM_END || (result == Z_OK && stream.avail_out > 0);
  const std::uint32_t left = stream.avail_out;
  const int end = deflateEnd(&stream);
  // With capacity 100 and 60 bytes left, the stream is 40 bytes long.
  return ok && end == Z_OK ? capacity - left : 0;
}

std::uint32_t UncompressBuffer(const void* source, std::uint32_t sourceLength, void* destination) {
  if (!source || !destination) return 0;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = sourceLength;
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = kUncompressCapacity;
  // Only a stream that reaches its end counts: a cut or damaged one would pass for a good one.
  const int result = inflate(&stream, Z_NO_FLUSH);
  const std::uint32_t produced = kUncompressCapacity - stream.avail_out;
  const int end = inflateEnd(&stream);
  // A complete stream of empty data also returns 0, just as a failure does.
  return result == Z_STREAM_END && end == Z_OK ? produced : 0;
}

std::uint32_t Crc32(std::uint32_t length, const void* bytes) {
  if (!bytes) return 0;
  // Length 0 gives 0 too.
  return static_cast<std::uint32_t>(crc32(0L, static_cast<const Bytef*>(bytes), length));
}

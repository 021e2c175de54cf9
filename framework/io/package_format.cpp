/*
 * Implements the package format's exclusive-or scrambles and the values that start them. Applying
 * one twice with the same key or start restores the data.
 */
#include "framework/io/package_format.h"

#include <cstring>

namespace package_format {

std::uint32_t DirectorySeed(std::uint32_t directoryLength) { return (directoryLength * 0x9E3779B1u) ^ 0x4F525641u; }

void ApplyDirectoryRollingKey(std::uint8_t* bytes, std::size_t length) {
  // The key stream depends only on position: 0xA5, then 0xA5 * 29 + 0x3B, which is 0xEC in its low
  // byte.
  std::uint8_t key = 0xA5;
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] ^= key;
    key = static_cast<std::uint8_t>(key * 29u + 0x3Bu);
  }
}

std::uint8_t EntryKey(std::uint32_t offset) {
  std::uint32_t x = offset * 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  const auto key = static_cast<std::uint8_t>(x >> 24);
  // Offset 0, for example, mixes to 0 and so takes 0x6B.
  return key ? key : 0x6B;  // never the key that leaves bytes as they are
}

void ApplyEntryKey(void* bytes, std::size_t length, std::uint8_t key) {
  auto* p = static_cast<unsigned char*>(bytes);
  // Repeats the key in all eight bytes. For 70 bytes the wide loop covers 64 and the tail loop the
  // last 6.
  const std::uint64_t wide = 0x0101010101010101ull * key;
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    w[0] ^= wide;
    w[1] ^= wide;
    w[2] ^= wide;
    w[3] ^= wide;
    std::memcpy(p + i, w, 32);
  }
  for (; i < length; ++i) p[i] ^= key;
}

void ApplyCv1Scramble(void* bytes, std::size_t length) {
  auto* p = static_cast<unsigned char*>(bytes);
  std::uint8_t key = 0x5D;
  for (std::size_t i = 0; i < length; ++i) {
    p[i] ^= key;
    // Only the low byte of the index enters; the second key is 0x5D * 13 + 0x2B, or 0xE4.
    key = static_cast<std::uint8_t>(key * 13u + static_cast<std::uint8_t>(i) * 7u + 0x2Bu);
  }
}

}  // namespace package_format

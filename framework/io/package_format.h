// The package archive format's own constants: the identifying words of packages 00 and 01, the
// directory cipher, the entry scramble and the ".cv1" text scramble. The engine's readers and
// tools/pkgtool both use these, so a package written by one is read by the other.
// Layout: u16 entry count, u32 directory length, the enciphered directory (records of u32 offset,
// u32 size, u8 name length, name bytes), entry data anywhere after it. Records with an empty name
// are padding: the pack tool adds them so that the first word (entry count | directory length << 16)
// equals the identifying word, and readers skip them. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace package_format {

constexpr std::uint32_t kHeaderSize = 6;
constexpr std::uint32_t kRecordFixedSize = 9;  // offset, size, name length
constexpr std::uint32_t kMaxNameLength = 255;

// First words of "orvastelle00.dat" and "orvastelle01.dat": entry count 4096, and the low half of the
// directory length. Packages 00 and 01 therefore hold at most 4096 records, padding included.
constexpr std::uint32_t kPackageSetWord00 = 0x4F521000u;
constexpr std::uint32_t kPackageSetWord01 = 0x56411000u;
constexpr std::uint16_t EntryCountOf(std::uint32_t word) { return static_cast<std::uint16_t>(word & 0xFFFF); }
constexpr std::uint16_t DirectoryLengthLowOf(std::uint32_t word) { return static_cast<std::uint16_t>(word >> 16); }

// Directory cipher, first pass: the shared generator is reseeded with DirectorySeed(length) and
// each byte is combined with DirectoryDrawByte of one draw. Second pass: a rolling key byte.
std::uint32_t DirectorySeed(std::uint32_t directoryLength);
constexpr std::uint8_t DirectoryDrawByte(std::uint32_t draw) { return static_cast<std::uint8_t>(draw >> 19); }
void ApplyDirectoryRollingKey(std::uint8_t* bytes, std::size_t length);
// Both passes are exclusive-or with streams that do not depend on the data, so the same call
// enciphers and deciphers. draw() yields the generator's next value.
template <class Draw>
void ApplyDirectoryCipher(std::uint8_t* bytes, std::size_t length, Draw&& draw) {
  for (std::size_t i = 0; i < length; ++i) bytes[i] ^= DirectoryDrawByte(draw());
  ApplyDirectoryRollingKey(bytes, length);
}

// An entry's one key byte, from its offset in the package file, so reads may start anywhere.
std::uint8_t EntryKey(std::uint32_t offset);
// Combines every byte with the key; runs at memory speed (word-wide).
void ApplyEntryKey(void* bytes, std::size_t length, std::uint8_t key);

// ".cv1" text: each byte combined with a key byte that starts fixed and changes after every byte
// with its position. Always applied to a whole file from its first byte; scrambles and unscrambles.
void ApplyCv1Scramble(void* bytes, std::size_t length);

}  // namespace package_format

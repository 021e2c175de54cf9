/*
 * Builds a package in memory: header, directory, then entry data. The directory's length is added
 * up first, because each entry's data is keyed by its offset in the file; the directory is
 * enciphered once its records and padding are complete. Overrides change the claimed numbers, not
 * the real layout.
 */
#include "support/package_writer.h"

#include "framework/core/random.h"
#include "framework/io/package_format.h"

namespace {

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string BuildPackage(const std::vector<FixtureEntry>& entries, const FixturePackageOptions& options) {
  std::size_t directoryLength = options.directoryPadding;
  for (const auto& e : entries) directoryLength += package_format::kRecordFixedSize + e.name.size();
  std::uint32_t dataOffset = static_cast<std::uint32_t>(package_format::kHeaderSize + directoryLength);

  std::string directory, data;
  for (const auto& e : entries) {
    // The real offset, which also keys the data below; an override goes only into the record, so
    // the bytes stay where they are.
    const std::uint32_t offset = dataOffset + static_cast<std::uint32_t>(data.size());
    PutU32(directory, e.offset.value_or(offset));
    PutU32(directory, e.size.value_or(static_cast<std::uint32_t>(e.data.size())));
    // The length takes one byte, so names must not exceed 255 bytes.
    directory += static_cast<char>(e.name.size());
    directory += e.name;
    std::string bytes = e.data;
    package_format::ApplyEntryKey(bytes.data(), bytes.size(), package_format::EntryKey(offset));
    data += bytes;
  }
  directory.append(options.directoryPadding, '\0');
  if (options.encipher) {
    MersenneTwister generator;
    // Seeded from the real directory length, padding included, even when the header is told to
    // claim another.
    generator.Seed(package_format::DirectorySeed(static_cast<std::uint32_t>(directory.size())));
    package_format::ApplyDirectoryCipher(reinterpret_cast<std::uint8_t*>(directory.data()), directory.size(),
                                         [&] { return generator.Next(); });
  }
  std::string out;
  const std::uint16_t count = options.count.value_or(static_cast<std::uint16_t>(entries.size()));
  out += static_cast<char>(count & 0xFF);
  out += static_cast<char>(count >> 8);
  PutU32(out, options.directoryLength.value_or(static_cast<std::uint32_t>(directory.size())));
  return out + directory + data;
}

std::string ScrambleCv1(std::string text) {
  package_format::ApplyCv1Scramble(text.data(), text.size());
  return text;
}

std::uint32_t FirstWord(const std::string& bytes) {
  if (bytes.size() < 4) return 0;
  std::uint32_t w = 0;
  // Starts at the last byte so that byte 0 ends up lowest: 01 02 00 00 gives 0x201.
  for (int i = 3; i >= 0; --i) w = (w << 8) | static_cast<unsigned char>(bytes[i]);
  return w;
}

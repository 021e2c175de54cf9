/*
 * Compares the first word of each of two package files with a fixed constant. The overload taking
 * file names opens both files itself, then hands the readers to the other overload.
 */
#include "framework/io/package_check.h"

#include "framework/io/package_format.h"

bool CheckPackageWord(CFileReader& reader, std::uint32_t expected) {
  unsigned char bytes[4];
  if (!reader.IsOpen() || !reader.Read(bytes, 4) || reader.GetBytesRead() != 4) return false;
  // Assembled byte by byte, so host byte order does not matter: 00 10 52 4F gives 0x4F521000.
  const std::uint32_t word = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                             static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return word == expected;
}

bool CheckPackageSet(CFileReader& package00, CFileReader& package01) {
  return CheckPackageWord(package00, package_format::kPackageSetWord00) &&
         CheckPackageWord(package01, package_format::kPackageSetWord01);
}

bool CheckPackageSet(const char* name00, const char* name01) {
  CFileReader first, second;
  if (!first.Open(name00)) return false;
  if (!second.Open(name01)) return false;
  return CheckPackageSet(first, second);
}

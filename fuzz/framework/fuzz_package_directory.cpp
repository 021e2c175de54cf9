// Registers the input as a package file, then opens and reads every entry it yields. The first
// input byte's low bit chooses whether the rest is taken as it is or has its directory enciphered
// first, so that the fuzzer also reaches the record walk with records of its own choosing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/random.h"
#include "framework/io/package_format.h"
#include "framework/io/package_table.h"

namespace {

int PackageFd() {
  static int fd = memfd_create("fuzz-package", 0);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 1) && bytes.size() >= package_format::kHeaderSize) {
    const std::uint32_t length = bytes[2] | bytes[3] << 8 | bytes[4] << 16 | static_cast<std::uint32_t>(bytes[5]) << 24;
    if (length <= bytes.size() - package_format::kHeaderSize) {
      MersenneTwister g;
      g.Seed(package_format::DirectorySeed(length));
      package_format::ApplyDirectoryCipher(bytes.data() + package_format::kHeaderSize, length,
                                           [&] { return g.Next(); });
    }
  }
  const int fd = PackageFd();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  PackageTable table;
  if (!table.LoadPackage(path.c_str())) return 0;
  std::vector<std::string> names;
  table.ForEachEntry([&](const PackageEntry& e) { names.push_back(e.name); });
  std::vector<char> buffer(4096);
  for (const std::string& name : names) {
    table.Exists(name.c_str());
    std::uint32_t entrySize = 0, offset = 0;
    HANDLE h = table.OpenEntry(name.c_str(), &entrySize, &offset);
    if (!h) continue;
    CPackageFileReader reader(h, entrySize, offset);
    std::uint64_t total = 0;
    while (reader.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()))) total += reader.GetBytesRead();
    if (total != entrySize) std::abort();  // registration promised the entry lies inside the file
    reader.Seek(-1, 2);
    reader.Read(buffer.data(), 1);
  }
  return 0;
}

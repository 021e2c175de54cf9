/*
 * Builds a package archive in memory and writes it to disk, with helpers that gather the source
 * files and convert them to the form the game reads. Entries pile up through Add; Build then
 * checks every limit and lays out the header, the enciphered directory and the keyed entry data,
 * and Write stores the result. The directory's final length must be known before the first record
 * is made, because the offsets, and through them the entry keys, as well as the cipher's seed
 * depend on it. ConvertForGame changes a file's name as well as its bytes, so it has to run before
 * Add.
 */
#include "tools/pkgtool/package_builder.h"

#include <algorithm>
#include <fstream>

#include "framework/core/random.h"
#include "framework/io/package_format.h"
#include "platform/text.h"

namespace {

// Writes the low byte first on every host: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Only s is lowered, so the suffix must be given in lower case: "A.CSV" ends with ".csv", but
// nothing in upper case ever matches ".CSV".
bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

void PackageBuilder::Add(std::string name, std::string data) {
  // Loaders look names up without regard to ASCII case, so a second entry of such a name replaces the first.
  auto same = [&name](const Entry& e) {
    if (e.name.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      char a = e.name[i], b = name[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) return false;
    }
    return true;
  };
  for (Entry& e : entries_)
    if (same(e)) {
      // The entry keeps its place and the spelling of its first name; only the data changes.
      e.data = std::move(data);
      return;
    }
  entries_.push_back({std::move(name), std::move(data)});
}

// On failure returns nullopt and writes the reason through error, which must not be null. The
// entries stay untouched, so it can be called again.
std::optional<std::string> PackageBuilder::Build(std::string* error) const {
  namespace pf = package_format;
  std::uint64_t recordBytes = 0;
  for (const auto& e : entries_) {
    // The record stores the name's length in a single byte.
    if (e.name.empty() || e.name.size() > pf::kMaxNameLength) {
      *error = "entry name must be 1 to 255 bytes: '" + e.name + "'";
      return std::nullopt;
    }
    recordBytes += pf::kRecordFixedSize + e.name.size();
  }
  std::size_t count = entries_.size();
  std::uint64_t directoryLength = recordBytes;
  std::size_t paddingRecords = 0;
  if (word_) {
    // The identifying word fixes the entry count and the low 16 bits of the directory length, so
    // both are padded up to match.
    const std::size_t wanted = pf::EntryCountOf(*word_);
    if (count > wanted) {
      *error = "too many entries (" + std::to_string(count) + ") for this package; at most " + std::to_string(wanted);
      return std::nullopt;
    }
    paddingRecords = wanted - count;
    directoryLength += paddingRecords * pf::kRecordFixedSize;
    const std::uint64_t low = pf::DirectoryLengthLowOf(*word_);
    // Adds 0 to 65535 bytes and never shrinks the directory. A length of 0x1234 with a wanted low
    // part of 0x1000 gains 0xFDCC and becomes 0x11000.
    directoryLength += (low - (directoryLength & 0xFFFF)) & 0xFFFF;
    count = wanted;
  }
  // The header holds the count in two bytes.
  if (count > 0xFFFF) {
    *error = "too many entries for one package (at most 65535)";
    return std::nullopt;
  }
  // Summed in 64 bits so that the check below sees the true size; offsets and sizes are stored in
  // 32.
  std::uint64_t total = pf::kHeaderSize + directoryLength;
  for (const auto& e : entries_) total += e.data.size();
  if (total > 0xFFFFFFFFull) {
    *error = "package would exceed 4 GiB";
    return std::nullopt;
  }

  std::string directory, data;
  directory.reserve(directoryLength);
  // Offsets count from the start of the package, so the first entry's data follows the header and
  // the padded directory.
  std::uint32_t offset = static_cast<std::uint32_t>(pf::kHeaderSize + directoryLength);
  for (const auto& e : entries_) {
    PutU32(directory, offset);
    PutU32(directory, static_cast<std::uint32_t>(e.data.size()));
    directory += static_cast<char>(e.name.size());
    directory += e.name;
    // Works on a copy because the key is applied in place. The key comes from the entry's offset,
    // so the same data at another place gives other bytes.
    std::string bytes = e.data;
    pf::ApplyEntryKey(bytes.data(), bytes.size(), pf::EntryKey(offset));
    data += bytes;
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  directory.append(paddingRecords * pf::kRecordFixedSize, '\0');  // offset 0, size 0, empty name
  directory.resize(directoryLength, '\0');

  MersenneTwister generator;
  // The cipher runs over the whole directory, padding included, so it must come after the final
  // resize.
  generator.Seed(pf::DirectorySeed(static_cast<std::uint32_t>(directoryLength)));
  pf::ApplyDirectoryCipher(reinterpret_cast<std::uint8_t*>(directory.data()), directory.size(),
                           [&] { return generator.Next(); });

  std::string out;
  out.reserve(total);
  out += static_cast<char>(count & 0xFF);
  out += static_cast<char>((count >> 8) & 0xFF);
  PutU32(out, static_cast<std::uint32_t>(directoryLength));
  out += directory;
  out += data;
  return out;
}

bool PackageBuilder::Write(const std::filesystem::path& out, std::string* error) const {
  auto bytes = Build(error);
  if (!bytes) return false;
  if (!WriteBytes(out, *bytes)) {
    *error = "cannot write " + out.string();
    return false;
  }
  return true;
}

std::vector<SourceFile> CollectFiles(const std::filesystem::path& dir) {
  std::vector<SourceFile> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(it->path(), dir).generic_string();
    files.push_back({OrvUtf8ToCp932(relative), it->path()});
  }
  // Folder iteration has no fixed order; sorting gives the same package layout for the same files.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  return files;
}

void ConvertForGame(std::string& name, std::string& data) {
  // A name this short has nothing before its extension and is left alone.
  if (name.size() <= 4) return;
  if (EndsWith(name, ".csv")) {
    name.replace(name.size() - 4, 4, ".cv1");
    // The text is converted before it is scrambled, since the scramble works on the final bytes.
    data = OrvUtf8ToCp932(data);
    package_format::ApplyCv1Scramble(data.data(), data.size());
  } else if (EndsWith(name, ".nut")) {
    name.replace(name.size() - 4, 4, ".cv4");
    data = OrvUtf8ToCp932(data);
  }
}

bool ReadBytes(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Write beside the target and rename, so that a failed write never leaves half a package.
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

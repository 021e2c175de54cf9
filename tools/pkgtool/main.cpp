// pkgtool: writes and reads the engine's package archives and ".cv1" files.
//   pack DIR OUT.dat [--id 0|1|2]   every file below DIR, named by its path relative to DIR
//   list PKG                         entries with size and offset
//   cat PKG PATH                     an entry's bytes, PATH looked up as a loader asks for it
//   cv1 IN OUT / uncv1 IN OUT        scramble / unscramble ".cv1" text
//   demo SRC OUTDIR [OVERLAY]        SRC/00, 01, 02 into OUTDIR/orvastelle00.dat, 01.dat, 02.dat;
//                                    OVERLAY's files join package 02, over SRC/02's of the same name
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/io/package_format.h"
#include "framework/io/package_table.h"
#include "platform/text.h"
#include "tools/pkgtool/package_builder.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::fputs(
      "usage: pkgtool pack DIR OUT.dat [--id 0|1|2]\n"
      "       pkgtool list PKG\n"
      "       pkgtool cat PKG PATH\n"
      "       pkgtool cv1 IN OUT | uncv1 IN OUT\n"
      "       pkgtool demo SRC OUTDIR [OVERLAY]\n",
      stderr);
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "pkgtool: %s\n", message.c_str());
  return 1;
}

// The identifying word a package of that id must start with (none for package 02).
std::optional<std::uint32_t> WordForId(int id) {
  if (id == 0) return package_format::kPackageSetWord00;
  if (id == 1) return package_format::kPackageSetWord01;
  return std::nullopt;
}

// Adds every file below dir; a later Add of the same name replaces the earlier one.
int AddFolder(PackageBuilder& builder, const fs::path& dir, bool convert) {
  if (!fs::exists(dir)) return convert ? 0 : Fail(dir.string() + " does not exist");
  if (!fs::is_directory(dir)) return Fail(dir.string() + " is not a folder");
  for (const auto& file : CollectFiles(dir)) {
    std::string name = file.name, data;
    if (!ReadBytes(file.path, data)) return Fail("cannot read " + file.path.string());
    if (convert) ConvertForGame(name, data);
    builder.Add(std::move(name), std::move(data));
  }
  return 0;
}

int Pack(const fs::path& dir, const fs::path& out, std::optional<std::uint32_t> word, bool convert,
         const fs::path& overlay = {}) {
  PackageBuilder builder;
  if (word) builder.SetIdentifyingWord(*word);
  if (const int rc = AddFolder(builder, dir, convert)) return rc;
  if (!overlay.empty())
    if (const int rc = AddFolder(builder, overlay, convert)) return rc;
  std::string error;
  if (!builder.Write(out, &error)) return Fail(out.string() + ": " + error);
  return 0;
}

bool LoadOne(PackageTable& table, const char* file) {
  if (!table.LoadPackage(file)) {
    Fail(std::string(file) + ": not a readable package");
    return false;
  }
  return true;
}

int List(const char* file) {
  PackageTable table;
  if (!LoadOne(table, file)) return 1;
  std::vector<const PackageEntry*> entries;
  table.ForEachEntry([&](const PackageEntry& e) { entries.push_back(&e); });
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const PackageEntry* e : entries)
    std::printf("%10u  %10u  %s\n", e->size, e->offset, OrvCp932ToUtf8(e->name).c_str());
  return 0;
}

int Cat(const char* file, const char* path) {
  PackageTable table;
  if (!LoadOne(table, file)) return 1;
  const std::string name = OrvUtf8ToCp932(path);
  std::uint32_t size = 0, offset = 0;
  HANDLE h = table.OpenEntry(name.c_str(), &size, &offset);
  if (!h) return Fail(std::string(path) + ": no such entry");
  CPackageFileReader reader(h, size, offset);
  std::vector<char> buffer(1 << 16);
  while (reader.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size())))
    if (std::fwrite(buffer.data(), 1, reader.GetBytesRead(), stdout) != reader.GetBytesRead())
      return Fail("cannot write to standard output");
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write to standard output");
}

int Scramble(const fs::path& in, const fs::path& out) {
  std::string bytes;
  if (!ReadBytes(in, bytes)) return Fail("cannot read " + in.string());
  package_format::ApplyCv1Scramble(bytes.data(), bytes.size());
  if (!WriteBytes(out, bytes)) return Fail("cannot write " + out.string());
  return 0;
}

int Demo(const fs::path& source, const fs::path& outDir, const fs::path& overlay) {
  if (!fs::is_directory(source)) return Fail(source.string() + " is not a folder");
  if (!overlay.empty() && !fs::is_directory(overlay)) return Fail(overlay.string() + " is not a folder");
  for (int id = 0; id < 3; ++id) {
    const std::string index = "0" + std::to_string(id);
    const int rc = Pack(source / index, outDir / ("orvastelle" + index + ".dat"), WordForId(id), true,
                        id == 2 ? overlay : fs::path());
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "pack" && (argc == 4 || argc == 6)) {
    std::optional<std::uint32_t> word;
    if (argc == 6) {
      if (std::strcmp(argv[4], "--id") != 0 || std::strlen(argv[5]) != 1 || argv[5][0] < '0' || argv[5][0] > '2')
        return Usage();
      word = WordForId(argv[5][0] - '0');
    }
    return Pack(argv[2], argv[3], word, false);
  }
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "cat" && argc == 4) return Cat(argv[2], argv[3]);
  if ((command == "cv1" || command == "uncv1") && argc == 4) return Scramble(argv[2], argv[3]);
  if (command == "demo" && (argc == 4 || argc == 5)) return Demo(argv[2], argv[3], argc == 5 ? argv[4] : "");
  return Usage();
}

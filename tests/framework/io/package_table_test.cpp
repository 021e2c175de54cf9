// Package archives: lookup rules, override order, entry reads and seeks, damaged files, the
// identifying-word check.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "framework/core/random.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_check.h"
#include "framework/io/package_format.h"
#include "framework/io/package_table.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace {

// The loop relies on Read returning false at the end, as the package reader does. A plain
// CFileReader returns true there with no bytes moved, so passing one would never finish.
std::string ReadAll(CFileReader& r, std::uint32_t chunk) {
  std::string out;
  std::vector<char> buf(chunk);
  while (r.Read(buf.data(), chunk)) out.append(buf.data(), r.GetBytesRead());
  return out;
}

// Neighbouring bytes differ by 7, and each block of 256 is shifted by one more: position 0 holds 0
// and position 256 holds 1. A read displaced by a whole block therefore shows up.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// Each test gets its own directory and its own table, so nothing here touches the table returned
// by GetPackageTable.
class PackageTest : public ::testing::Test {
 protected:
  std::string Package(const std::string& file, const std::vector<FixtureEntry>& entries,
                      const FixturePackageOptions& options = {}) {
    return dir_.Write(file, BuildPackage(entries, options));
  }
  std::string Open(const char* path) {
    std::uint32_t size = 0, offset = 0;
    // OpenEntry gives out a handle with the entry's size and offset, and all three go to the
    // reader. Null means that no entry was found.
    HANDLE h = table_.OpenEntry(path, &size, &offset);
    if (!h) return "<none>";
    CPackageFileReader r(h, size, offset);
    // Reading in steps of 7 makes longer entries span several reads.
    return ReadAll(r, 7);
  }
  // A reader on an entry of table_ (the entry must exist).
  CPackageFileReader Reader(const char* path) {
    std::uint32_t size = 0, offset = 0;
    HANDLE h = table_.OpenEntry(path, &size, &offset);
    // ASSERT_NE cannot be used here, because it returns without a value and this method has to
    // return a reader.
    EXPECT_NE(h, nullptr) << path;
    return CPackageFileReader(h, size, offset);
  }
  TempDir dir_;
  PackageTable table_;
};

// Only the count in the header is overridden; the records themselves stay as the writer makes
// them, so the two can disagree.
FixturePackageOptions WithCount(std::uint16_t count) {
  FixturePackageOptions o;
  o.count = count;
  return o;
}
FixturePackageOptions WithDirectoryLength(std::uint32_t length) {
  FixturePackageOptions o;
  o.directoryLength = length;
  return o;
}

// Case is ignored, backslashes count as slashes and one leading ./ is dropped. Nothing else is
// resolved: a second ./, a ../ or a leading slash stays part of the name and finds nothing.
TEST_F(PackageTest, PathNormalisation) {
  ASSERT_TRUE(table_.LoadPackage(Package("p.dat", {{"data/a.txt", "A!"}, {"Data/Mixed.TXT", "M"}}).c_str()));
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"data/a.txt", "A!"},      {"./data/a.txt", "A!"},  {".\\data\\a.txt", "A!"},    {"data\\a.txt", "A!"},
      {"DATA/A.TXT", "A!"},      {"data/mixed.txt", "M"}, {"../data/a.txt", "<none>"}, {"././data/a.txt", "<none>"},
      {"/data/a.txt", "<none>"}, {"", "<none>"},          {"data/b.txt", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Open(c.path), c.expected) << c.path;
  EXPECT_TRUE(table_.Exists(".\\DATA\\A.txt"));
  EXPECT_FALSE(table_.Exists("data/b.txt"));
  EXPECT_FALSE(table_.Exists(""));
  // A name of 300 characters is reported as not found.
  EXPECT_EQ(Open(std::string(300, 'a').c_str()), "<none>");
}

TEST_F(PackageTest, LaterPackageWinsAndKeepsTheFirstSpelling) {
  ASSERT_TRUE(table_.LoadPackage(Package("00.dat", {{"Data/X.txt", "old"}, {"data/only0.txt", "zero"}}).c_str()));
  ASSERT_TRUE(table_.LoadPackage(Package("01.dat", {{"data/x.TXT", "newer"}}).c_str()));
  EXPECT_EQ(table_.GetPackageCount(), 2u);
  EXPECT_EQ(Open("data/x.txt"), "newer");
  EXPECT_EQ(Open("data/only0.txt"), "zero");
  std::vector<std::string> names;
  table_.ForEachEntry([&](const PackageEntry& e) { names.push_back(e.name); });
  EXPECT_EQ(names.size(), 2u);
  // The names are searched rather than compared by position, so the test does not depend on the
  // order of ForEachEntry.
  EXPECT_NE(std::find(names.begin(), names.end(), "Data/X.txt"), names.end());
}

// Two different names with the same key (CRC-32 of the lower-cased name and its zero byte).
std::pair<std::string, std::string> CollidingNames() { return {"data/uejgtcuo.dds", "data/iiwucoup.dds"}; }

TEST_F(PackageTest, NamesAreComparedOnlyWithinChainsOfSeveral) {
  const auto names = CollidingNames();
  const std::string x = names.first, y = names.second;
  ASSERT_EQ(PackageTable::NameKey(x.c_str()), PackageTable::NameKey(y.c_str()));
  // A chain of one answers for any path with its key.
  ASSERT_TRUE(table_.LoadPackage(Package("one.dat", {{x, "x"}}).c_str()));
  // Only x is stored, but y has the same key and the chain has one record, so the name is not
  // compared and y gets the data of x.
  EXPECT_EQ(Open(y.c_str()), "x");
  EXPECT_TRUE(table_.Exists(y.c_str()));
  // With both names stored, each path gets its own entry.
  PackageTable both;
  ASSERT_TRUE(both.LoadPackage(Package("two.dat", {{x, "x"}, {y, "y"}}).c_str()));
  for (const auto& [path, expected] : {std::pair{x, "x"}, std::pair{y, "y"}}) {
    std::uint32_t size, offset;
    HANDLE h = both.OpenEntry(path.c_str(), &size, &offset);
    ASSERT_NE(h, nullptr);
    CPackageFileReader r(h, size, offset);
    EXPECT_EQ(ReadAll(r, 16), expected);
  }
  // Re-adding a stored name in another case replaces that record only.
  std::string upper = y;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::uint32_t size, offset;
  // This open serves only to learn where the data of x lies, so the handle is closed at once.
  CloseHandle(both.OpenEntry(x.c_str(), &size, &offset));
  // The upper-case form of y is stored with the place of x. If the names were not compared within
  // the chain, the record of x could be replaced instead.
  both.AddEntry(upper.c_str(), 0, size, offset);
  int records = 0;
  both.ForEachEntry([&](const PackageEntry& e) {
    ++records;
    EXPECT_TRUE(e.name == x || e.name == y);  // first spellings kept
  });
  EXPECT_EQ(records, 2);
  std::uint32_t ySize, yOffset;
  HANDLE h = both.OpenEntry(y.c_str(), &ySize, &yOffset);
  ASSERT_NE(h, nullptr);
  CloseHandle(h);
  // y now leads to the data of x, which shows that its own record was the one changed.
  EXPECT_EQ(yOffset, offset);
}

TEST_F(PackageTest, ChunkedReadsAndSeeks) {
  const std::string big = Bytes(10000);
  // The entry pad gives big.bin a neighbour, so a position in the entry can be told from a
  // position in the package file.
  ASSERT_TRUE(table_.LoadPackage(Package("p.dat", {{"pad", "xyz"}, {"big.bin", big}, {"empty", ""}}).c_str()));
  // The sizes cover single bytes, steps that do not divide 10000 evenly, the exact length and a
  // request larger than the entry.
  for (std::uint32_t chunk : {1u, 3u, 64u, 4096u, 10000u, 20000u}) {
    CPackageFileReader r = Reader("big.bin");
    EXPECT_EQ(r.GetSize(), 10000u);
    EXPECT_EQ(ReadAll(r, chunk), big) << chunk;
    char c;
    EXPECT_FALSE(r.Read(&c, 1));
    EXPECT_EQ(r.GetBytesRead(), 0u);
  }
  CPackageFileReader r = Reader("big.bin");
  // Positions count from the start of the entry, not of the package. The read that follows must
  // give the same bytes as a straight read, so unscrambling has to follow the position after a
  // seek.
  EXPECT_EQ(r.Seek(10, 0), 10u);
  char buf[100];
  ASSERT_TRUE(r.Read(buf, 100));
  EXPECT_EQ(std::string(buf, 100), big.substr(10, 100));
  // Origin 1 counts from the current position: 10 plus the 100 bytes just read.
  EXPECT_EQ(r.Seek(0, 1), 110u);
  EXPECT_EQ(r.Seek(-10, 1), 100u);
  ASSERT_TRUE(r.Read(buf, 5));
  EXPECT_EQ(std::string(buf, 5), big.substr(100, 5));
  EXPECT_EQ(r.Seek(-4, 2), 9996u);
  ASSERT_TRUE(r.Read(buf, 100));
  // A read that gets only part of what it asked for succeeds; only one that gets nothing returns
  // false.
  EXPECT_EQ(r.GetBytesRead(), 4u);
  EXPECT_EQ(std::string(buf, 4), big.substr(9996));
  EXPECT_EQ(r.Seek(5, 2), 10000u);  // from the end: clamped to the entry
  EXPECT_EQ(r.Seek(-20000, 2), 0u);
  EXPECT_EQ(r.Seek(-1, 0), INVALID_SET_FILE_POINTER);  // before the entry: refused, not moved
  EXPECT_EQ(r.Seek(0, 1), 0u);
  EXPECT_EQ(r.Seek(20000, 0), 20000u);  // past the end: allowed, and nothing is read there
  EXPECT_FALSE(r.Read(buf, 1));
  // An unknown origin gives 0 here, unlike the plain reader, which answers
  // INVALID_SET_FILE_POINTER.
  EXPECT_EQ(r.Seek(1, 9), 0u);

  CPackageFileReader e = Reader("empty");
  // An empty entry can be opened, and its first read already reports the end.
  EXPECT_EQ(e.GetSize(), 0u);
  EXPECT_FALSE(e.Read(buf, 1));
}

TEST_F(PackageTest, EntriesAreScrambledOnDisk) {
  const std::string text = "plain text that must not be visible in the package file";
  const std::string bytes = BuildPackage({{"data/secret.txt", text}});
  EXPECT_EQ(bytes.find(text), std::string::npos);
  EXPECT_EQ(bytes.find("data/secret.txt"), std::string::npos);  // the directory is enciphered too
}

TEST_F(PackageTest, DamagedPackagesRegisterNothing) {
  const std::vector<FixtureEntry> good = {{"data/a.txt", "AAAA"}, {"data/b.txt", "BB"}};
  const std::string whole = BuildPackage(good);
  // The size case tests the sum: an offset plus 0xFFFFFFFF wraps in 32 bits to the offset minus 1,
  // which looks as if it lay inside the file. The size and offset have to be checked without that
  // wrap.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"short header", whole.substr(0, 5)},
      {"directory cut", whole.substr(0, 12)},
      {"directory longer than the file", BuildPackage(good, WithDirectoryLength(0x7FFFFFF0u))},
      {"count beyond the records", BuildPackage(good, WithCount(3))},
      {"count far beyond", BuildPackage(good, WithCount(0xFFFF))},
      {"entry past the end", BuildPackage({{"a", "A", 1000}})},
      {"offset past the end", BuildPackage({{"a", "A", std::nullopt, 0xFFFFFFF0u}})},
      {"size wraps the offset", BuildPackage({{"a", "A", 0xFFFFFFFFu}})},
      {"data cut", whole.substr(0, whole.size() - 1)},
  };
  // A good package is loaded first, so each failure can be shown to leave its entry and the
  // package count alone.
  ASSERT_TRUE(table_.LoadPackage(Package("keep.dat", {{"data/keep.txt", "kept"}}).c_str()));
  for (const auto& c : cases) {
    const std::string file = dir_.Write("bad.dat", c.bytes);
    EXPECT_FALSE(table_.LoadPackage(file.c_str())) << c.what;
    EXPECT_EQ(table_.GetPackageCount(), 1u) << c.what;
    // Loading is all or nothing: with a count of 3 the two real records are sound, but they must
    // not be registered either.
    EXPECT_EQ(Open("data/a.txt"), "<none>") << c.what;
    EXPECT_EQ(Open("data/keep.txt"), "kept") << c.what;
  }
  EXPECT_FALSE(table_.LoadPackage((dir_ / "missing.dat").c_str()));
  EXPECT_FALSE(table_.LoadPackage(nullptr));
  EXPECT_EQ(table_.GetPackageCount(), 1u);
}

TEST_F(PackageTest, PaddingRecordsAndTrailingBytesAreIgnored) {
  FixturePackageOptions options;
  options.directoryPadding = 40;
  ASSERT_TRUE(table_.LoadPackage(Package("p.dat", {{"", ""}, {"data/a.txt", "A"}, {"", ""}}, options).c_str()));
  EXPECT_EQ(Open("data/a.txt"), "A");
  EXPECT_FALSE(table_.Exists(""));
  int entries = 0;
  table_.ForEachEntry([&](const PackageEntry&) { ++entries; });
  EXPECT_EQ(entries, 1);
}

TEST_F(PackageTest, RegistrationReseedsTheSharedGenerator) {
  const std::string pkg = Package("p.dat", {{"data/a.txt", "A"}});
  ASSERT_TRUE(table_.LoadPackage(pkg.c_str()));
  const std::uint32_t afterFirst = RandomNext();
  // The seed moves the generator elsewhere, so the equal number below can only come from the load
  // setting the state itself. Code that needs its own random sequence must seed after loading
  // packages, not before.
  RandomSeed(12345);
  ASSERT_TRUE(table_.LoadPackage(pkg.c_str()));
  EXPECT_EQ(RandomNext(), afterFirst);  // the same directory leaves the same state
}

TEST_F(PackageTest, PackageSetCheck) {
  const auto withWord = [&](const char* file, std::uint32_t word) {
    std::string bytes = BuildPackage({{"a", "A"}});
    // The word is written over the first four bytes with the lowest byte first, so 0x01020304 is
    // stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(word >> (8 * i));
    return dir_.Write(file, bytes);
  };
  using package_format::kPackageSetWord00;
  using package_format::kPackageSetWord01;
  // Each file has its own word and the order matters: swapped files and the same word twice are
  // refused, as is a word with a single bit changed.
  struct Case {
    std::uint32_t first, second;
    bool accepted;
  } cases[] = {
      {kPackageSetWord00, kPackageSetWord01, true},
      {kPackageSetWord00 ^ 1, kPackageSetWord01, false},
      {kPackageSetWord00, kPackageSetWord00, false},
      {kPackageSetWord01, kPackageSetWord00, false},
  };
  for (const auto& c : cases) {
    const std::string a = withWord("00.dat", c.first), b = withWord("01.dat", c.second);
    EXPECT_EQ(CheckPackageSet(a.c_str(), b.c_str()), c.accepted) << std::hex << c.first << " " << c.second;
  }
  // The other file is good in each call below, so the refusal comes from the missing or short one.
  const std::string good00 = withWord("g00.dat", kPackageSetWord00);
  const std::string good01 = withWord("g01.dat", kPackageSetWord01);
  EXPECT_FALSE(CheckPackageSet((dir_ / "none.dat").c_str(), good01.c_str()));
  EXPECT_FALSE(CheckPackageSet(good00.c_str(), (dir_ / "none.dat").c_str()));
  // The file is shorter than the four-byte word that has to be read from it.
  const std::string shortFile = dir_.Write("short.dat", "\x00\x10");
  EXPECT_FALSE(CheckPackageSet(good00.c_str(), shortFile.c_str()));
}

}  // namespace

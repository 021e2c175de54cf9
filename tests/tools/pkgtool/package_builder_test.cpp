// The pack tool's writer: packages the engine reads back, identifying words hit by padding, the
// conversions of the demo data, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "framework/io/csv_reader.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_check.h"
#include "framework/io/package_format.h"
#include "framework/io/package_table.h"
#include "support/temp_dir.h"
#include "tools/pkgtool/package_builder.h"

namespace {

std::string ReadEntry(PackageTable& table, const char* path) {
  std::uint32_t size = 0, offset = 0;
  HANDLE h = table.OpenEntry(path, &size, &offset);
  if (!h) return "<none>";
  CPackageFileReader r(h, size, offset);
  std::string out;
  char buf[64];
  while (r.Read(buf, sizeof buf)) out.append(buf, r.GetBytesRead());
  return out;
}

TEST(PackageBuilder, IdentifyingWordsAreHitByPadding) {
  TempDir dir;
  for (std::uint32_t word : {package_format::kPackageSetWord00, package_format::kPackageSetWord01}) {
    for (int entries : {0, 1, 37}) {
      PackageBuilder builder;
      builder.SetIdentifyingWord(word);
      // Entry i holds i copies of 'x', so the length of what is read back tells which entry was
      // found: n0 is empty and n36 has 36 bytes.
      for (int i = 0; i < entries; ++i) builder.Add("data/n" + std::to_string(i) + ".txt", std::string(i, 'x'));
      std::string error;
      const std::string file = dir / "p.dat";
      ASSERT_TRUE(builder.Write(file, &error)) << error;
      const std::string bytes = ReadFileBytes(file);
      // Puts the first four bytes together little-endian: 01 02 03 04 gives 0x04030201. The casts
      // to unsigned char keep bytes of 0x80 and above from sign-extending over the others, and the
      // last byte is widened before its shift because 24 places would reach the sign bit of an
      // int.
      const std::uint32_t first = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8 |
                                  static_cast<unsigned char>(bytes[2]) << 16 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
      EXPECT_EQ(first, word) << entries;
      PackageTable table;
      ASSERT_TRUE(table.LoadPackage(file.c_str())) << entries;
      int seen = 0;
      table.ForEachEntry([&](const PackageEntry&) { ++seen; });
      EXPECT_EQ(seen, entries);  // the padding records are not entries
      // The name was added in lower case with a slash and is asked for in upper case with a
      // backslash, so the lookup has to treat both spellings alike. Index 36 exists only in the
      // run with 37 entries; with 0 or 1 the lookup must fail.
      EXPECT_EQ(ReadEntry(table, "DATA\\N36.TXT"), entries == 37 ? std::string(36, 'x') : "<none>");
    }
  }
  // A set written with the two words passes the start-up check.
  PackageBuilder first, second;
  first.SetIdentifyingWord(package_format::kPackageSetWord00);
  second.SetIdentifyingWord(package_format::kPackageSetWord01);
  std::string error;
  ASSERT_TRUE(first.Write(dir / "orvastelle00.dat", &error));
  ASSERT_TRUE(second.Write(dir / "orvastelle01.dat", &error));
  // The order of the arguments counts: the same two files pass one way round and are refused when
  // swapped.
  EXPECT_TRUE(CheckPackageSet((dir / "orvastelle00.dat").c_str(), (dir / "orvastelle01.dat").c_str()));
  EXPECT_FALSE(CheckPackageSet((dir / "orvastelle01.dat").c_str(), (dir / "orvastelle00.dat").c_str()));
}

TEST(PackageBuilder, Refusals) {
  std::string error;
  PackageBuilder longName;
  // One character over the limit of 255 that the error text has to name.
  longName.Add(std::string(256, 'a'), "x");
  EXPECT_FALSE(longName.Build(&error));
  EXPECT_NE(error.find("255"), std::string::npos);
  PackageBuilder emptyName;
  emptyName.Add("", "x");
  EXPECT_FALSE(emptyName.Build(&error));
  PackageBuilder tooMany;
  tooMany.SetIdentifyingWord(package_format::kPackageSetWord00);
  // The loop runs to the count inclusive and so adds one entry more than the identifying word
  // allows. The names differ, so the refusal comes from the number and not from duplicates.
  for (int i = 0; i <= package_format::EntryCountOf(package_format::kPackageSetWord00); ++i)
    tooMany.Add("n" + std::to_string(i), "");
  EXPECT_FALSE(tooMany.Build(&error));
  EXPECT_NE(error.find("too many"), std::string::npos);
}

TEST(PackageBuilder, DemoConversionIsWhatTheEngineReads) {
  TempDir dir;
  std::string name = "data/system/t.csv";
  // The table goes in as UTF-8, where the two Japanese characters take six bytes; after conversion
  // and reading they must match the four-byte CP932 form. The cast is there because a u8 literal
  // may have its own character type.
  std::string data = reinterpret_cast<const char*>(u8"id,name\ntype,s\nk,日本\n");
  // Both arguments are changed in place: the name gets the converted extension and the data the
  // converted contents. The script below changes its name only, and the .dds keeps its name.
  ConvertForGame(name, data);
  EXPECT_EQ(name, "data/system/t.cv1");
  std::string script = "data/script/boot.nut", source = "print(\"x\");";
  ConvertForGame(script, source);
  EXPECT_EQ(script, "data/script/boot.cv4");
  EXPECT_EQ(source, "print(\"x\");");
  std::string other = "data/tex/a.dds", bytes = "DDS ";
  ConvertForGame(other, bytes);
  EXPECT_EQ(other, "data/tex/a.dds");

  PackageBuilder builder;
  builder.Add(name, data);
  std::string error;
  ASSERT_TRUE(builder.Write(dir / "p.dat", &error));
  // This table is shared by the whole process, so it is emptied before loading, to leave p.dat as
  // the only source, and again at the end, together with the converted-data switch, so that later
  // tests start clean.
  PackageTable& table = GetPackageTable();
  table.Clear();
  ASSERT_TRUE(table.LoadPackage((dir / "p.dat").c_str()));
  SetConvertedData(true);
  CsvReader csv;
  // The package holds the .cv1 name alone. Opening the .csv name therefore works only because
  // converted data is switched on and the name is mapped.
  ASSERT_TRUE(csv.Open("data/system/t.csv"));
  // Two steps from the state Open leaves reach the third line, past the name and type lines.
  ASSERT_TRUE(csv.NextRow());
  ASSERT_TRUE(csv.NextRow());
  std::string key, value;
  csv.ReadString(key);
  csv.ReadString(value);
  EXPECT_EQ(key, "k");
  EXPECT_EQ(value, "日本");  // CP932, as the engine's literals are
  SetConvertedData(false);
  table.Clear();
}

TEST(PackageBuilder, CollectFilesNamesRelativeWithSlashes) {
  TempDir dir;
  // Written out of order on purpose: the result must be sorted. "b/Second.txt" comes before
  // "b/c/deep.bin" as in a plain byte comparison, where S (0x53) is below c (0x63); ignoring case
  // would swap them.
  dir.Write("b/Second.txt", "2");
  dir.Write("a.txt", "1");
  dir.Write("b/c/deep.bin", "3");
  const auto files = CollectFiles(dir.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "a.txt");
  EXPECT_EQ(files[1].name, "b/Second.txt");
  EXPECT_EQ(files[2].name, "b/c/deep.bin");
}

}  // namespace

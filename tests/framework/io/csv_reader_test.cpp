// CSV splitting rules, typed reads, and opening plain and converted tables.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

#include "framework/io/csv_reader.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each case is split by a fresh reader and then walked field by field. A comment removes the whole
// line it stands on, including fields before the mark: "x,y # note\nz" leaves only the row z.
TEST(CsvSplit, Rules) {
  struct Case {
    const char* what;
    // A std::string with an explicit length carries the embedded zero byte; a plain literal would
    // end there before Split saw it.
    std::string text;
    Rows rows;
  } cases[] = {
      {"no final newline", "a,b", {{"a", "b"}}},
      {"final newline gives an empty row", "a,b\n", {{"a", "b"}, {""}}},
      {"empty middle field", "a,,b", {{"a", "", "b"}}},
      {"quoted comma", "x,\"a,b\",y", {{"x", "a,b", "y"}}},
      {"doubled quote adds nothing", "\"a\"\"b\"", {{"ab"}}},
      {"quotes anywhere", "a\"b,c\"d", {{"ab,cd"}}},
      {"comment drops the line", "x,y # note\nz", {{"z"}}},
      {"comment inside quotes too", "\"a#b\",c\nd", {{"d"}}},
      {"comment at the end adds nothing", "a\n#last", {{"a"}}},
      {"carriage returns ignored", "a,b\r\nc\r", {{"a", "b"}, {"c"}}},
      {"newline inside quotes ends the row", "\"a\nb\"", {{"a"}, {"b"}}},
      {"zero byte ends the text", std::string("a,b\0c,d", 7), {{"a", "b"}}},
      {"two-byte characters stay whole", "表,ソ\n", {{"表", "ソ"}, {""}}},
      {"trail byte that looks like a quote or comma", "\x83\x22x,\x82\x2C", {{"\x83\x22x", "\x82\x2C"}}},
      {"lead byte at the very end", "a\x83", {{"a\x83"}}},
  };
  for (const auto& c : cases) {
    CsvReader csv;
    csv.Split(c.text.data(), c.text.size());
    // The walk below takes its row count from the expected table, so a wrong count ends the test
    // here.
    ASSERT_EQ(csv.RowCount(), c.rows.size()) << c.what;
    csv.Rewind();
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      for (const auto& expected : c.rows[r]) {
        // The "?" shows that ReadString really wrote the field, since an expected empty string
        // would otherwise match an untouched one.
        std::string field = "?";
        csv.ReadString(field);
        EXPECT_EQ(field, expected) << c.what << " row " << r;
      }
      std::string past = "?";
      csv.ReadString(past);
      EXPECT_EQ(past, "") << c.what << ": row " << r << " has more fields";
      EXPECT_EQ(csv.NextRow(), r + 1 < c.rows.size()) << c.what;
    }
  }
}

TEST(CsvRead, TypedFieldsAndDefaults) {
  // Number parsing stops at the first character that does not fit: 12abc gives 12, 1e gives 1 and
  // 3.0e+1x gives 30. Leading blanks are skipped, and a field with no digits reads as 0.
  const std::string text = "12abc,  -7,+3,,x\n1.5,-2.5e2,.25,1e,3.0e+1x,1e999,-1e-999\n";
  CsvReader csv;
  csv.Split(text.data(), text.size());
  csv.Rewind();
  EXPECT_EQ(csv.ReadInt(), 12);
  EXPECT_EQ(csv.ReadInt(), -7);
  EXPECT_EQ(csv.ReadInt(), 3);
  EXPECT_EQ(csv.ReadInt(), 0);
  EXPECT_EQ(csv.ReadInt(), 0);
  EXPECT_EQ(csv.ReadInt(), 0);  // past the row's end
  ASSERT_TRUE(csv.NextRow());
  EXPECT_EQ(csv.ReadFloat(), 1.5f);
  EXPECT_EQ(csv.ReadFloat(), -250.0f);
  EXPECT_EQ(csv.ReadFloat(), 0.25f);
  EXPECT_EQ(csv.ReadFloat(), 1.0f);
  EXPECT_EQ(csv.ReadFloat(), 30.0f);
  EXPECT_EQ(csv.ReadFloat(), HUGE_VALF);
  EXPECT_EQ(csv.ReadFloat(), -0.0f);
  EXPECT_EQ(csv.ReadFloat(), 0.0f);
  ASSERT_TRUE(csv.NextRow());  // the empty last row
  EXPECT_FALSE(csv.NextRow());
  EXPECT_FALSE(csv.NextRow());
  // After NextRow has failed, reads behave as they do past a row's end and give 0 or empty text.
  EXPECT_EQ(csv.ReadInt(), 0);
  EXPECT_EQ(csv.ReadFloat(), 0.0f);
  std::string s = "?";
  csv.ReadString(s);
  EXPECT_EQ(s, "");
  char buf[4] = "??";
  csv.ReadStringBuffer(sizeof buf, buf);
  EXPECT_STREQ(buf, "");
  // Rewind returns to the first field of the first row, even after the cursor has run off the last
  // one.
  csv.Rewind();
  EXPECT_EQ(csv.ReadInt(), 12);

  // Values outside the int range are clamped to its ends. The minimum is written as a subtraction
  // because 2147483648 itself does not fit in an int.
  EXPECT_EQ(ParseLeadingInt("99999999999"), 2147483647);
  EXPECT_EQ(ParseLeadingInt("-99999999999"), -2147483647 - 1);
}

TEST(CsvRead, FloatsDoNotFollowTheRoundingMode) {
  const std::string text = "0.1,3.3\n";
  CsvReader csv;
  csv.Split(text.data(), text.size());
  // 3.3 is the telling value: the nearest float lies just below it, so rounding upward would give
  // about 3.3000002. For 0.1 the nearest float already lies above, and both modes agree.
  std::fesetround(FE_UPWARD);
  csv.Rewind();
  const float a = csv.ReadFloat(), b = csv.ReadFloat();
  EXPECT_EQ(std::fegetround(), FE_UPWARD);  // restored
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(a, 0.1f);
  EXPECT_EQ(b, 3.3f);
}

TEST(CsvRead, StringBufferIsCutToFit) {
  const std::string text = "abcdef,日本語\n";
  CsvReader csv;
  csv.Split(text.data(), text.size());
  csv.Rewind();
  char buf[4];
  // Three characters and the terminator fill the buffer. The rest of the field is dropped, so the
  // next read starts at the following field.
  csv.ReadStringBuffer(sizeof buf, buf);
  EXPECT_STREQ(buf, "abc");
  char jp[6];
  csv.ReadStringBuffer(sizeof jp, jp);
  EXPECT_STREQ(jp, "日本");  // 4 bytes: the third character would not fit whole
}

TEST(CsvOpen, PlainConvertedAndMissing) {
  // The package table is shared by the whole program, and while it holds a package, files on disk
  // are not looked at.
  GetPackageTable().Clear();
  TempDir dir;
  dir.Write("t.csv", "A,1\nB,2");
  dir.Write("t.cv1", ScrambleCv1("C,3\n"));
  dir.Write("empty.csv", "");
  CsvReader csv;
  SetConvertedData(false);
  ASSERT_TRUE(csv.Open((dir / "t.csv").c_str()));
  std::string key;
  csv.ReadString(key);
  EXPECT_EQ(key, "A");
  ASSERT_TRUE(csv.Open((dir / "empty.csv").c_str()));  // empty: rows kept
  // Reading A again instead of 1 shows that opening the empty file also moved the cursor back to
  // the start.
  csv.ReadString(key);
  EXPECT_EQ(key, "A");
  EXPECT_FALSE(csv.Open((dir / "none.csv").c_str()));

  SetConvertedData(true);
  ASSERT_TRUE(csv.Open((dir / "t.csv").c_str()));  // reads t.cv1
  csv.ReadString(key);
  EXPECT_EQ(key, "C");
  EXPECT_EQ(csv.ReadInt(), 3);
  // With converted data on, the last four characters of the name are replaced, and a name of only
  // four is too short for that.
  EXPECT_FALSE(csv.Open("abcd"));
  SetConvertedData(false);
}

TEST(CsvOpen, ConvertedTableInsideAPackage) {
  TempDir dir;
  const std::string pkg = dir.Write("p.dat", BuildPackage({{"data/system/volume.cv1", ScrambleCv1("SE,0.5\n")}}));
  PackageTable& table = GetPackageTable();
  table.Clear();
  ASSERT_TRUE(table.LoadPackage(pkg.c_str()));
  SetConvertedData(true);
  CsvReader csv;
  // The caller asks for .csv while the package holds .cv1, so the name is converted before the
  // package lookup.
  ASSERT_TRUE(csv.Open("data/system/volume.csv"));
  std::string key;
  csv.ReadString(key);
  EXPECT_EQ(key, "SE");
  EXPECT_EQ(csv.ReadFloat(), 0.5f);
  SetConvertedData(false);
  table.Clear();
}

}  // namespace

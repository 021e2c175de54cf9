#include "framework/script/script_tables.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "framework/core/compression.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class ScriptTablesTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    SetConvertedData(false);
    dir = fs::temp_directory_path() / ("script-tables-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    Sqrat::RootTable root(v);
    BindScriptTableFunctions(root);
    RunOk("::dir <- \"" + dir.string() + "/\";");
  }
  void TearDown() override {
    fs::remove_all(dir);
    ScriptFixture::TearDown();
  }

  void RunOk(const std::string& source) { EXPECT_EQ("", ScriptFixture::Run(source)) << source; }

  fs::path dir;
};

TEST_F(ScriptTablesTest, CreateCsvTypesAndKeys) {
  WriteFile(dir / "t.csv",
            "id,b,f,h,i,s,U\n"
            "type,b,f,h,i,s,B\n"
            "a,TRUE,1.5,0x1F,7,x,t\n"
            ",true,1,1,1,1,1\n"
            "c,t,,0XFF,,,\n"
            "d,true,2,ff\n"
            "a,true,3,0x10,8,y,z\n");
  RunOk("::t <- {};\n::ok <- CreateCSV(dir + \"t.csv\", t);\n");
  EXPECT_EQ("true", Eval("ok"));
  EXPECT_EQ("3", Eval("t.len()"));  // the keyless row adds nothing
  // The second row with key a replaced the first.
  EXPECT_EQ("true", Eval("t.a.b"));
  EXPECT_EQ("3", Eval("t.a.f"));
  EXPECT_EQ("16", Eval("t.a.h"));
  EXPECT_EQ("8", Eval("t.a.i"));
  EXPECT_EQ("y", Eval("t.a.s"));
  EXPECT_EQ("z", Eval("t.a.U"));  // an upper-case type letter is text
  EXPECT_EQ("true", Eval("t.c.b"));
  EXPECT_EQ("255", Eval("t.c.h"));
  EXPECT_EQ("0", Eval("t.c.i"));
  EXPECT_EQ("", Eval("t.c.s"));
  EXPECT_EQ("0", Eval("t.d.h"));  // no 0x prefix
  EXPECT_EQ("0", Eval("t.d.i"));  // missing cells read as zero values
  EXPECT_EQ("", Eval("t.d.s"));
  EXPECT_EQ("false", Eval("t.d.U == null"));
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ScriptTablesTest, CreateCsvBoxes) {
  WriteFile(dir / "bad.csv", "id,a,b\ntype,i\nx,1,2\n");
  RunOk(
      "::t <- {keep = 1};\n"
      "::r1 <- CreateCSV(dir + \"bad.csv\", t);\n"
      "::r2 <- CreateCSV(dir + \"missing.csv\", t);\n"
      "::r3 <- CreateCSV(dir + \"bad.csv\", [1]);\n");
  EXPECT_EQ("false", Eval("r1 || r2 || r3"));
  EXPECT_EQ("1", Eval("t.len()"));
  auto shown = boxes.Boxes();
  ASSERT_EQ(3u, shown.size());
  EXPECT_EQ("SqReadCSV-DefineError", shown[0].caption);
  EXPECT_EQ((dir / "bad.csv").string(), shown[0].text);
  EXPECT_EQ("SqReadCSV-FileNotFound", shown[1].caption);
  EXPECT_EQ("SqReadCSV-ObjectNotTable", shown[2].caption);
}

TEST_F(ScriptTablesTest, FileNamesAreTakenInTheirStringForm) {
  // Like every string argument of the global functions, a file name of another type is converted.
  RunOk("::r <- CreateCSV(5, {});\n::r2 <- LoadTable(null, {});\n");
  EXPECT_EQ("false", Eval("r || r2"));
  const auto shown = boxes.Boxes();
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ("SqReadCSV-FileNotFound", shown[0].caption);
  EXPECT_EQ("5", shown[0].text);
}

TEST_F(ScriptTablesTest, SaveCsvTableRowsWithHeader) {
  RunOk("::ok <- SaveCSV(dir + \"o.csv\", {x = {hp = 3, name = \"a\"}}, [\"hp\", \"name\"]);\n");
  EXPECT_EQ("true", Eval("ok"));
  EXPECT_EQ("\"key\",\"hp\",\"name\"\r\nx,3,a\r\n", ReadFile(dir / "o.csv"));
}

TEST_F(ScriptTablesTest, SaveCsvArraysValuesAndSkippedRows) {
  RunOk("::ok <- SaveCSV(dir + \"a.csv\", [[true, 1.5, \"s\", null], 5, [{}]], null);\n");
  EXPECT_EQ("0,true,1.500000,s,\r\n2,\r\n", ReadFile(dir / "a.csv"));
  // Non-string column names are written in the header but are not columns; missing cells are empty.
  RunOk("::ok2 <- SaveCSV(dir + \"b.csv\", {r = {a = 1, b = [1]}}, [\"a\", 7, \"b\", \"c\"]);\n");
  EXPECT_EQ("\"key\",\"a\",\"7\",\"b\",\"c\"\r\nr,1,,\r\n", ReadFile(dir / "b.csv"));
  // Neither table nor array: false, and the file is not touched.
  WriteFile(dir / "keep.csv", "old");
  RunOk("::ok3 <- SaveCSV(dir + \"keep.csv\", 5, null);\n");
  EXPECT_EQ("false", Eval("ok3"));
  EXPECT_EQ("old", ReadFile(dir / "keep.csv"));
}

TEST_F(ScriptTablesTest, SaveCsvReportsAFailedWrite) {
  // A device that takes the open but no byte: the save must not pass for a good one.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  RunOk(
      "::ok <- SaveCSV(\"/dev/full\", {x = [1, 2]}, [\"a\"]);\n"
      "::ok2 <- SaveCSV(\"/dev/full\", [[1]], null);\n");
  EXPECT_EQ("false", Eval("ok"));
  EXPECT_EQ("false", Eval("ok2"));
}

TEST_F(ScriptTablesTest, SaveCsvFloatIgnoresRoundingMode) {
  std::fesetround(FE_UPWARD);
  RunOk("::ok <- SaveCSV(dir + \"f.csv\", [[0.1]], null);\n");
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ("0,0.100000\r\n", ReadFile(dir / "f.csv"));
}

TEST_F(ScriptTablesTest, TableFileRoundTrip) {
  RunOk(
      "::src <- {a = 1, b = [true, 2.5, \"x\"], c = {d = null}, e = [], f = \"z\\x00tail\", g = print};\n"
      "::ok <- SaveTable(dir + \"s.dat\", src);\n"
      "::dst <- {keep = 9, a = 0};\n"
      "::ok2 <- LoadTable(dir + \"s.dat\", dst);\n");
  EXPECT_EQ("true", Eval("ok && ok2"));
  EXPECT_EQ("1", Eval("dst.a"));
  EXPECT_EQ("9", Eval("dst.keep"));  // a merge: slots the file does not hold stay
  EXPECT_EQ("3", Eval("dst.b.len()"));
  EXPECT_EQ("true", Eval("dst.b[0]"));
  EXPECT_EQ("2.5", Eval("dst.b[1]"));
  EXPECT_EQ("x", Eval("dst.b[2]"));
  EXPECT_EQ("0", Eval("dst.c.len()"));  // the null slot is gone
  EXPECT_EQ("array", Eval("typeof dst.e"));
  EXPECT_EQ("0", Eval("dst.e.len()"));
  EXPECT_EQ("z", Eval("dst.f"));  // strings are stored up to their first zero byte
  EXPECT_EQ("false", Eval("\"g\" in dst"));
}

TEST_F(ScriptTablesTest, TableFileLayout) {
  RunOk("SaveTable(dir + \"l.dat\", {n = 5});\n");
  const std::string file = ReadFile(dir / "l.dat");
  ASSERT_GE(file.size(), 4u);
  std::uint32_t n = static_cast<unsigned char>(file[0]) | static_cast<unsigned char>(file[1]) << 8 |
                    static_cast<unsigned char>(file[2]) << 16 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(file[3])) << 24;
  ASSERT_EQ(file.size(), 4 + n);
  std::vector<char> slots(kUncompressCapacity);
  const std::uint32_t length = UncompressBuffer(file.data() + 4, n, slots.data());
  const unsigned char expected[] = {0x10, 0, 0, 8, 1, 0, 0, 0, 'n', 2, 0, 0, 5, 5, 0, 0, 0, 1, 0, 0, 1};
  ASSERT_EQ(sizeof(expected), length);
  EXPECT_EQ(0, std::memcmp(expected, slots.data(), length));
}

TEST_F(ScriptTablesTest, SaveTableRefusals) {
  WriteFile(dir / "old.dat", "old");
  // Too large, self-containing and too deep tables are refused and the old file stays.
  RunOk(
      "local big = {};\nfor (local i = 0;\ni < 40000;\n++i) big[i] <- \"0123456789abcdef0123\";\n"
      "::r1 <- SaveTable(dir + \"old.dat\", big);\n"
      "local cyc = {};\ncyc.self <- cyc;\n"
      "::r2 <- SaveTable(dir + \"old.dat\", cyc);\n"
      "local deep = {};\nlocal t = deep;\nfor (local i = 0;\ni < 5000;\n++i) { t.n <- {};\nt = t.n;\n}"
      "::r3 <- SaveTable(dir + \"old.dat\", deep);\n"
      "::r4 <- SaveTable(dir + \"nodir/x.dat\", {});\n");
  EXPECT_EQ("false", Eval("r1 || r2 || r3 || r4"));
  EXPECT_EQ("old", ReadFile(dir / "old.dat"));
  EXPECT_EQ(std::set<std::string>{"old.dat"}, Names(dir));  // no temporary file is left behind
  // A table shared twice (not a cycle) is written twice.
  RunOk(
      "local s = {v = 1};\n::r5 <- SaveTable(dir + \"shared.dat\", {a = s, b = s});\n::o <- {};\n"
      "::r6 <- LoadTable(dir + \"shared.dat\", o);\n");
  EXPECT_EQ("true", Eval("r5 && r6 && o.a.v == 1 && o.b.v == 1"));
}

// The temporary file a save writes first is its own: a user's files beside the target, whatever their
// names, are neither overwritten nor removed, when the save succeeds or when it fails.
TEST_F(ScriptTablesTest, SaveTableLeavesTheUsersOtherFilesAlone) {
  WriteFile(dir / "keep.dat.tmp", "mine");
  fs::create_directories(dir / "folder.dat");  // a folder where the file should go: the save fails
  WriteFile(dir / "folder.dat.tmp", "mine too");
  RunOk(
      "::r1 <- SaveTable(dir + \"keep.dat\", {n = 5});\n::r2 <- SaveTable(dir + \"folder.dat\", {n = 5});\n"
      "::o <- {};\n::r3 <- LoadTable(dir + \"keep.dat\", o);\n");
  EXPECT_EQ("true", Eval("r1 && r3 && o.n == 5"));
  EXPECT_EQ("false", Eval("r2"));
  EXPECT_EQ("mine", ReadFile(dir / "keep.dat.tmp"));
  EXPECT_EQ("mine too", ReadFile(dir / "folder.dat.tmp"));
  EXPECT_EQ((std::set<std::string>{"folder.dat", "folder.dat.tmp", "keep.dat", "keep.dat.tmp"}), Names(dir));
}

// Damaged table files: the load is false and the target keeps its slots.
TEST_F(ScriptTablesTest, DamagedTableFilesChangeNothing) {
  RunOk("SaveTable(dir + \"good.dat\", {a = 1, b = [1, 2, {c = \"long text here\"}], d = 2.0});\n");
  const std::string good = ReadFile(dir / "good.dat");
  auto compressedSlots = [&](const std::string& slots) {
    std::string out(4 + slots.size() + 1024, '\0');
    const std::uint32_t n = CompressBuffer(slots.data(), static_cast<std::uint32_t>(slots.size()), out.data() + 4,
                                           static_cast<std::uint32_t>(slots.size() + 1024));
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
    out.resize(4 + n);
    return out;
  };
  const std::string hugeArray = std::string("\x10\0\0\x08\1\0\0\0a\x40\0\0\x08\xff\xff\xff\x7f", 17);
  const std::string shortString = std::string("\x10\0\0\x08\x40\0\0\0ab", 10);
  const std::string badIndex = std::string("\x10\0\0\x08\1\0\0\0a\x40\0\0\x08\1\0\0\0\x02\0\0\x05\x09\0\0\0", 25);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"length only", good.substr(0, 4)},
      {"cut stream", good.substr(0, good.size() - 3)},
      {"not zlib", std::string("\x08\0\0\0garbage!", 12)},
      {"array count past the data", compressedSlots(hugeArray)},
      {"string past the data", compressedSlots(shortString)},
      {"array index past the count", compressedSlots(badIndex)},
      {"no end tag", compressedSlots(std::string("\x02\0\0\x05\1\0\0\0\x02\0\0\x05\1\0\0\0", 16))},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "bad.dat", c.bytes);
    RunOk("::o <- {keep = 1};\n::r <- LoadTable(dir + \"bad.dat\", o);\n");
    EXPECT_EQ("false", Eval("r")) << c.what;
    EXPECT_EQ("1", Eval("o.len()")) << c.what;
  }
  RunOk("::r <- LoadTable(dir + \"absent.dat\", {});\n");
  EXPECT_EQ("false", Eval("r"));
}

TEST_F(ScriptTablesTest, DeepHostileNestingIsRefused) {
  // A slot list of nested tables one level deeper than allowed.
  std::string slots;
  for (int i = 0; i <= kTableFileMaxDepth + 1; ++i) slots += std::string("\x02\0\0\x05\0\0\0\0\x20\0\0\x0a", 12);
  for (int i = 0; i <= kTableFileMaxDepth + 2; ++i) slots += std::string("\x01\0\0\x01", 4);
  sq_newtable(v);
  EXPECT_FALSE(ReadTableSlots(v, -1, slots.data(), static_cast<std::uint32_t>(slots.size())));
  sq_poptop(v);
}

}  // namespace

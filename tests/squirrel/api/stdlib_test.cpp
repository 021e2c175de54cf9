// Standard-library behaviour beyond the reference probes: the plain-file path rule, source encodings
// and compiled files in loadfile, bad input to streams, blobs, regexps and format, format under the
// game thread's rounding mode, and the C helpers.
#include <cfenv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "api_host.h"
#include "support/temp_dir.h"

namespace {

// Fixture for the library tests. GoogleTest builds a new instance for each test, so files and
// script globals from one test are not meant to reach another. Paths go into script source through
// Lit and are then run through Run or Eval.
class StdLib : public ApiHost {
 protected:
  // A script string literal for a path.
  static std::string Lit(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      // Both characters would otherwise be taken as syntax by the script compiler: a path a\b must
      // appear in the source as "a\\b" to reach the library with one backslash.
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  TempDir dir;
};

TEST_F(StdLib, PlainFilePathRule) {
  dir.Write("Data/Script/Boot.NUT", "return \"boot \" + this.tag;");
  // The file's code reads this.tag, so the slot must exist before dofile runs it. Getting "boot
  // root" back shows that the file runs with the root table as its this.
  ASSERT_EQ(Run("tag <- \"root\";"), "");
  // Backslashes separate components, and a read finds the file whatever the case of each component.
  std::string winPath = dir.path().string() + "\\data\\script\\boot.nut";
  EXPECT_EQ(Eval("dofile(" + Lit(winPath) + ")"), "boot root");
  // 26 is the exact byte count of the source written above, so the file is opened unchanged in
  // binary mode.
  EXPECT_EQ(Eval("file(" + Lit(winPath) + ", \"rb\").len()"), "26");
  EXPECT_EQ(Eval("loadfile(" + Lit(dir / "DATA/script/missing.nut") + ")"), "error: cannot open the file");
  // Writes take the path as written (with '/' for '\').
  std::string out = dir.path().string() + "\\Data\\out.bin";
  // 65 is written as a single byte. The directory part must match the case on disk here, since a
  // write does no case-blind lookup.
  EXPECT_EQ(Run("local f = file(" + Lit(out) + ", \"wb\"); f.writen(65, 'b'); f.flush();"), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "Data/out.bin"));
  EXPECT_EQ(Eval("file(" + Lit(dir / "data/OUT.BIN") + ", \"rb\").readn('b')"), "65");
  // The file exists by now, so it is the mode string that makes this open fail.
  EXPECT_EQ(Eval("file(" + Lit(out) + ", \"rz\")"), "error: cannot open file");
}

TEST_F(StdLib, SourceEncodings) {
  struct Case {
    const char* name;
    // A std::string because the UTF-16 rows hold zero bytes. Their length is given as 20: a
    // two-byte mark plus the nine characters of "return 7;" at two bytes each. The literal is
    // split before the 7 because \0 followed by 7 would be read as one octal escape.
    std::string bytes;
    // Without a mark each byte counts, so the accented word has length 5; after a UTF-8 mark its
    // last two bytes decode to one character, giving 4. A character too large for one byte, or a
    // sequence cut short, is an error.
    const char* expected;
  } cases[] = {
      {"plain.nut", "return \"caf\xc3\xa9\".len();", "5"},
      {"bom8.nut", "\xef\xbb\xbfreturn \"caf\xc3\xa9\".len();", "4"},
      {"badbom.nut", "\xef\xbbxreturn 1;", "error: Unrecognozed ecoding"},
      {"wide8.nut", "\xef\xbb\xbfreturn \"\xe3\x81\x82\";", "error: Invalid character"},
      {"cut8.nut", "\xef\xbb\xbfreturn \"\xc3", "error: Invalid character"},
      {"le16.nut",
       std::string("\xff\xfer\0e\0t\0u\0r\0n\0 \0"
                   "7\0;\0",
                   20),
       "7"},
      {"be16.nut",
       std::string("\xfe\xff\0r\0e\0t\0u\0r\0n\0 \0"
                   "8\0;",
                   20),
       "8"},
      {"empty.nut", "", "(null : 0x00000000)"},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write(c.name, c.bytes);
    std::string got = Eval("dofile(" + Lit(path) + ")");
    // A null result prints with an address in it, so the comparison with null is made inside the
    // script.
    if (std::string(c.name) == "empty.nut") {
      EXPECT_EQ(Eval("dofile(" + Lit(path) + ") == null"), "true") << c.name;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST_F(StdLib, CompiledFiles) {
  std::string cnut = dir / "f.cnut";
  ASSERT_EQ(Run("writeclosuretofile(" + Lit(cnut) + ", function(x) { return x * 3; });"), "");
  EXPECT_EQ(Eval("loadfile(" + Lit(cnut) + ")(5)"), "15");
  // A damaged stream after its FA FA header is an error of loadfile, never a crash.
  std::string bytes;
  {
    std::ifstream in(cnut, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Keeps the subtraction in substr from wrapping around and index 3 within the data.
  ASSERT_GT(bytes.size(), 20u);
  std::string cut = dir.Write("cut.cnut", bytes.substr(0, bytes.size() - 9));
  // rfind with position 0 tests only the prefix, leaving the exact message open.
  EXPECT_EQ(Eval("loadfile(" + Lit(cut) + ")").rfind("error: ", 0), 0u);
  std::string header = dir.Write("hdr.cnut", "\xfa\xfa");
  EXPECT_EQ(Eval("loadfile(" + Lit(header) + ")").rfind("error: ", 0), 0u);
  std::string flipped = bytes;
  // Flips one bit just after the two header bytes, so the file is still recognised as compiled but
  // its contents are wrong.
  flipped[3] ^= 0x40;
  EXPECT_EQ(Eval("loadfile(" + Lit(dir.Write("flip.cnut", flipped)) + ")").rfind("error: ", 0), 0u);
  EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(StdLib, BadInputIsAScriptError) {
  struct Case {
    // Some results can be worked out: 3.0e38 has 39 digits before the point, so with the point and
    // 99 decimals the length is 139, beyond the width of 99. A readblob larger than the data is
    // cut to the 3 bytes left, while a size of zero or less is an error.
    const char *expr, *expected;
  } cases[] = {
      {"blob(2).readn('i')", "error: io error"},
      {"blob(0).readblob(4)", "error: no data left to read"},
      {"blob(3).readblob(0x7FFFFFFF).len()", "3"},
      {"blob(2)[2]", "error: the index '2' does not exist"},
      {"blob(2)[\"x\"]", "error: the index 'x' does not exist"},
      {"(clone blob(2)).len()", "error: the stream is invalid"},
      {"regexp(\"a\").search.call(blob(1), \"a\")", "error: invalid type tag"},
      {"regexp(\"\")", "error: unexpected character"},
      {"regexp(\"(a\")", "error: expected paren"},
      {"regexp(\"a\").search(\"aaa\", 5)", "(null : 0x00000000)"},
      {"regexp(\"a\").search(\"aaa\", -1) == null", "true"},
      {"regexp(\"a\").capture(\"bab\", 1)[0].begin", "1"},
      {"format(\"%d %d\", 1)", "error: not enough paramters for the given format string"},
      {"format(\"%100d\", 1)", "error: width format too long"},
      {"format(\"%.100f\", 1)", "error: precision format too long"},
      {"format(\"%----------------5d\", 1)", "1    "},
      {"format(\"%-------------------10d\", 1)", "error: format too long"},
      {"format(\"ab\\0%d\", 5)", "ab"},
      {"blob(2).readblob(0)", "error: no data left to read"},
      {"blob(2).readblob(-3)", "error: no data left to read"},
      {"format(\"%\")", "error: invalid format"},
      {"format(\"%ld\", 1)", "error: invalid format"},
      {"format(\"%n\", 1)", "error: invalid format"},
      {"format(\"%f\", \"x\")", "error: float expected for the specified format"},
      {"format(\"%99.99f\", 3.0e38).len()", "139"},
      {"format(\"[%05s|%#d|%+c]\", \"ab\", 7, 65)", "[   ab|7|A]"},
      {"format(\"%s%s\", \"a\\x0000b\", \"c\")", "ac"},
      {"split(\"a b\", \"\")", "error: empty separators string"},
      // Floats outside the integer range convert to the smallest integer, never undefined.
      {"format(\"%d %x\", 1.0e10, -1.0e10)", "-2147483648 80000000"},
      {"abs(3.0e9)", "-2147483648"},
  };
  for (const Case& c : cases) {
    std::string got = Eval(c.expr);
    if (std::string(c.expected).rfind("(null", 0) == 0)
      EXPECT_EQ(Eval(std::string(c.expr) + " == null"), "true") << c.expr;
    else
      EXPECT_EQ(got, c.expected) << c.expr;
    // Checked after each row, so a failed call that leaves values on the stack is pinned to its
    // expression.
    EXPECT_EQ(sq_gettop(v), 0);
  }
}

TEST_F(StdLib, FormatIgnoresTheRoundingMode) {
  int saved = std::fegetround();
  // A C library that honours this mode would print 0.1 as 0.100001 with %f, because the stored
  // binary value lies slightly above 0.1.
  std::fesetround(FE_UPWARD);
  std::string f = Eval("format(\"%f %g %.3e\", 0.1, 0.1, 0.1)");
  // Restored before the check, so a failing assertion cannot leave later tests rounding upward.
  std::fesetround(saved);
  EXPECT_EQ(f, "0.100000 0.1 1.000e-01");
}

TEST_F(StdLib, CHelpers) {
  SQUserPointer data = sqstd_createblob(v, 4);
  ASSERT_NE(data, nullptr);
  EXPECT_TOP(v, 1);
  std::memcpy(data, "abcd", 4);
  SQUserPointer p = nullptr;
  EXPECT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &p)));
  EXPECT_EQ(p, data);
  EXPECT_EQ(sqstd_getblobsize(v, -1), 4);
  // An empty blob still yields a non-null pointer, which keeps null free to mean failure.
  ASSERT_NE(sqstd_createblob(v, 0), nullptr);
  EXPECT_EQ(sqstd_getblobsize(v, -1), 0);
  sq_pushinteger(v, 3);
  EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &p)));
  // For a value that is not a blob the size is -1, distinct from the 0 of an empty one.
  EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
  sq_settop(v, 0);

  sq_pushstring(v, "%s=%d", -1);
  sq_pushstring(v, "x", -1);
  sq_pushinteger(v, 5);
  SQChar* out = nullptr;
  SQInteger len = 0;
  // Index 1 is the format string and its arguments follow at 2 and 3. The result comes back
  // through out and len, so the stack stays at three values.
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, 1, &len, &out)));
  EXPECT_EQ(std::string(out, static_cast<size_t>(len)), "x=5");
  EXPECT_TOP(v, 3);
  sq_settop(v, 0);

  std::string path = dir.Write("run.nut", "return this.k * 2;");
  // The table on top of the stack becomes this for the file, so this.k * 2 gives 42. With a return
  // value requested, the result is pushed above the table.
  sq_newtable(v);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 21);
  sq_newslot(v, -3, SQFalse);
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQTrue, SQFalse)));
  EXPECT_TOP(v, 2);
  SQInteger r;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  sq_settop(v, 0);
  EXPECT_TRUE(SQ_FAILED(sqstd_loadfile(v, (dir / "none.nut").c_str(), SQFalse)));
  // A failed load pushes nothing.
  EXPECT_TOP(v, 0);

  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_loadfile(v, path.c_str(), SQFalse)));
  std::string cnut = dir / "run.cnut";
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_writeclosuretofile(v, cnut.c_str())));
  // Writing the closure leaves it on the stack.
  EXPECT_TOP(v, 1);
  sq_settop(v, 0);

  // The file was written as run.nut, so the C-level open follows the same case rule for reads as
  // the script functions.
  SQFILE f = sqstd_fopen((dir / "RUN.NUT").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, f, SQTrue)));
  EXPECT_TOP(v, 1);
  SQFILE back = nullptr;
  EXPECT_TRUE(SQ_SUCCEEDED(sqstd_getfile(v, -1, &back)));
  EXPECT_EQ(back, f);
  sq_settop(v, 0);  // the instance owns f and closes it
}

TEST_F(StdLib, SystemLibrary) {
  // 'u' asks for UTC; in local time, zones west of Greenwich would still be in 1969.
  EXPECT_EQ(Eval("date(0, 'u').year"), "1970");
  // Months count from 0: 31 days after the epoch is 1 February, month 1.
  EXPECT_EQ(Eval("date(86400 * 31, 'u').month"), "1");
  EXPECT_EQ(Eval("date(0, 'x')"), "error: invalid format");
  EXPECT_EQ(Eval("getenv(\"ORV_SURELY_NOT_SET_123\") == null"), "true");
  std::string a = dir.Write("A.txt", "x");
  // The source is found although it is stored as A.txt, while the new name is created as given.
  EXPECT_EQ(Run("rename(" + Lit(dir / "a.txt") + ", " + Lit(dir / "b.txt") + ");"), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "b.txt"));
  EXPECT_EQ(Run("remove(" + Lit(dir / "B.TXT") + ");"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

}  // namespace

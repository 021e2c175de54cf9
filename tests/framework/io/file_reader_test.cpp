// Plain readers and writers, OpenFileReader's choice, the whole-file helpers and converted names.
#include <gtest/gtest.h>

#include <string>

#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace {

// A plain reader reports success even when it moves fewer bytes than asked, so callers take the
// amount from GetBytesRead. The second argument of Seek is the origin: 0 is the start and 2 the
// end.
TEST(FileReader, ReadSeekSizeAtTheEnd) {
  TempDir dir;
  const std::string name = dir.Write("a.txt", "hello world");
  CFileReader r;
  ASSERT_TRUE(r.Open(name.c_str()));
  EXPECT_EQ(r.GetSize(), 11u);
  char buf[32];
  ASSERT_TRUE(r.Read(buf, 5));
  EXPECT_EQ(std::string(buf, r.GetBytesRead()), "hello");
  EXPECT_EQ(r.Seek(0, 2), 11u);
  EXPECT_TRUE(r.Read(buf, 4));  // at the end: still true, nothing moved
  EXPECT_EQ(r.GetBytesRead(), 0u);
  EXPECT_EQ(r.Seek(6, 0), 6u);
  // Asking for 32 bytes from position 6 of 11 moves the 5 that are left and still succeeds.
  ASSERT_TRUE(r.Read(buf, 32));
  EXPECT_EQ(std::string(buf, r.GetBytesRead()), "world");
  EXPECT_EQ(r.Seek(0, 3), INVALID_SET_FILE_POINTER);
  EXPECT_FALSE(CFileReader().Open((dir / "missing").c_str()));
  // A name of 300 characters is longer than the usual Windows path limit of 260.
  EXPECT_FALSE(CFileReader().Open(std::string(300, 'a').c_str()));
}

TEST(FileWriter, CreatesAndTruncates) {
  TempDir dir;
  const std::string name = dir.Write("out.txt", "something long");
  {
    // The inner scope destroys the writer before the file is read back below.
    CFileWriter w;
    ASSERT_TRUE(w.Open(name.c_str()));
    ASSERT_TRUE(w.Write("abc", 3));
    // For a writer, GetBytesRead gives the number of bytes written.
    EXPECT_EQ(w.GetBytesRead(), 3u);
    // Moving to 1 and writing one byte replaces only the b, which turns abc into aXc. The old
    // longer text is gone because Open emptied the file.
    EXPECT_EQ(w.Seek(1, 0), 1u);
    ASSERT_TRUE(w.Write("X", 1));
  }
  EXPECT_EQ(ReadFileBytes(name), "aXc");
  EXPECT_FALSE(CFileWriter().Open((dir / "no/such/dir/file").c_str()));
}

TEST(OpenFileReader, PlainFilesWithoutPackages) {
  GetPackageTable().Clear();
  TempDir dir;
  const std::string name = dir.Write("a.txt", "x");
  // The holder has to be null or own a reader on entry, because OpenFileReader deletes what it
  // finds there.
  CFileReader* holder = nullptr;
  ASSERT_TRUE(OpenFileReader(&holder, name.c_str()));
  CFileReader* first = holder;
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(OpenFileReader(&holder, name.c_str()));  // the old reader is deleted first (ASan checks)
  EXPECT_NE(holder, nullptr);
  // A failed open still releases the earlier reader and leaves null, so the holder never points at
  // a deleted one.
  EXPECT_FALSE(OpenFileReader(&holder, (dir / "missing").c_str()));
  EXPECT_EQ(holder, nullptr);
  // Releasing a holder that is already null is allowed.
  ReleaseFileReader(&holder);
}

TEST(OpenFileReader, WithPackagesPlainFilesAreNotConsulted) {
  TempDir dir;
  const std::string plain = dir.Write("data/only_plain.txt", "plain");
  const std::string pkg = dir.Write("p.dat", BuildPackage({{"data/in_pkg.txt", "packed"}}));
  PackageTable& table = GetPackageTable();
  table.Clear();
  ASSERT_TRUE(table.LoadPackage(pkg.c_str()));
  CFileReader* holder = nullptr;
  // The file exists on disk, yet the open fails: once a package is loaded, only the packages are
  // searched.
  EXPECT_FALSE(OpenFileReader(&holder, plain.c_str()));
  EXPECT_EQ(holder, nullptr);
  ASSERT_TRUE(OpenFileReader(&holder, "data/in_pkg.txt"));
  char buf[16];
  ASSERT_TRUE(holder->Read(buf, sizeof buf));
  EXPECT_EQ(std::string(buf, holder->GetBytesRead()), "packed");
  ReleaseFileReader(&holder);
  // Later tests share this table and would not find their plain files if the package stayed
  // loaded.
  table.Clear();
}

TEST(ReadWholeFile, SizesAndTerminator) {
  GetPackageTable().Clear();
  TempDir dir;
  TextBuffer buffer;
  EXPECT_FALSE(ReadWholeFile(buffer, (dir / "missing").c_str()));
  ASSERT_TRUE(ReadWholeFile(buffer, dir.Write("empty", "").c_str()));
  EXPECT_EQ(buffer.data, nullptr);  // no block for an empty file
  ASSERT_TRUE(ReadWholeFile(buffer, dir.Write("three", "abc").c_str()));
  EXPECT_EQ(buffer.length, 3u);
  // The length counts the text only, and a zero byte follows it, so the block holds four bytes for
  // abc.
  EXPECT_EQ(std::string(buffer.data.get(), 4), std::string("abc\0", 4));
  // Success alone does not mean that the buffer holds this file: for an empty one the earlier
  // contents stay, so callers who reuse a buffer must allow for that.
  ASSERT_TRUE(ReadWholeFile(buffer, dir.Write("empty2", "").c_str()));
  EXPECT_EQ(buffer.length, 3u);  // left as it was
  EXPECT_STREQ(buffer.c_str(), "abc");
}

TEST(ReadWholeFile, ConvertedTextIsUnscrambled) {
  GetPackageTable().Clear();
  TempDir dir;
  const std::string text = "KEY,1.5\n日本語,\"a,b\"\n";
  const std::string scrambled = ScrambleCv1(text);
  // Without this check the test would also pass if the scrambling changed nothing.
  EXPECT_NE(scrambled, text);
  TextBuffer buffer;
  ASSERT_TRUE(ReadWholeConvertedFile(buffer, dir.Write("t.cv1", scrambled).c_str()));
  EXPECT_EQ(std::string(buffer.data.get(), buffer.length), text);
  EXPECT_EQ(buffer.data[buffer.length], '\0');
}

TEST(MakeConvertedName, PositionalRule) {
  struct Case {
    std::string name;
    int digit;
    const char* expected;  // null: refused
  } cases[] = {
      {"data/se/se.csv", 1, "data/se/se.cv1"},
      {"a.csv", 1, "a.cv1"},
      {"data/a.jpeg", 1, "data/a..cv1"},
      {"boot.nut", 4, "boot.cv4"},
      {"abcd", 1, nullptr},
      {"", 1, nullptr},
      {"a.csv", 0, nullptr},
      {"a.csv", 5, nullptr},
      {std::string(259, 'x'), 2, nullptr},  // filled below: fits exactly
      {std::string(260, 'x'), 2, nullptr},
  };
  // The index refers to the row of 259 characters, so a row added above it has to move this number
  // too.
  cases[8].expected = "";  // checked by length
  for (const auto& c : cases) {
    char out[260] = {};
    const bool ok = MakeConvertedName(c.name.c_str(), c.digit, out);
    EXPECT_EQ(ok, c.expected != nullptr) << c.name.substr(0, 20);
    if (ok && *c.expected) {
      EXPECT_STREQ(out, c.expected);
    } else if (ok) {
      // 255 kept characters plus the four new ones make 259, which with the terminator fills the
      // 260-byte buffer exactly.
      EXPECT_EQ(std::string(out), std::string(255, 'x') + ".cv2");
    }
  }
  // A null name is refused before the output, null here as well, is touched.
  EXPECT_FALSE(MakeConvertedName(nullptr, 1, nullptr));
}

}  // namespace

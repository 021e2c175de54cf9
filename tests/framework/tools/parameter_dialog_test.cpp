/*
 * Drives the parameter dialog through HandleMessage with no window and checks what it leaves
 * behind. A test adds items, queues the answer the file dialog will give, then sends a save or
 * load command. The answer has to be queued first, because the command is what asks for a path.
 * Results are read back from a scratch directory, from the items and from the log of message
 * boxes. The escaping of values is checked separately by calling its two functions directly.
 */
#include "framework/tools/parameter_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32_commdlg.h"
#include "support/msgbox_log.h"

namespace {

using ParameterDialog::CParameterDlg;

struct TextValue : ParameterDialog::IParameterValue {
  std::string text;
  std::string GetText() const override { return text; }
  void SetText(const std::string& t) override { text = t; }
};

// Counts the calls made on it, so a test can tell that a load both stored the value and refreshed
// the control, once each.
struct TestItem : ParameterDialog::IParameterItem {
  TextValue value;
  int refreshed = 0;
  int set = 0;
  ParameterDialog::IParameterValue& Value() override { return value; }
  void RefreshControl() override { ++refreshed; }
  void OnValueSet() override { ++set; }
};

class ParameterDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("paramdlg-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The directory name can repeat from one run to the next, so leftovers are deleted first; an
    // old file could otherwise satisfy a check.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_.Clear();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  TestItem* Add(CParameterDlg& dlg, const std::string& name, const std::string& value) {
    auto item = std::make_unique<TestItem>();
    item->value.text = value;
    // Taken before the move, which empties item. The pointer is good only while the dialog keeps
    // the item.
    TestItem* raw = item.get();
    EXPECT_TRUE(dlg.AddItem(name, std::move(item)));
    return raw;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    // Binary mode keeps line endings as stored, so the checks compare exact bytes.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  void Command(CParameterDlg& dlg, WORD id) {
    EXPECT_EQ(1, dlg.HandleMessage(nullptr, WM_COMMAND, MAKELONG(id, 0), 0));
  }

  std::filesystem::path dir_;
  test_support::MsgBoxLog log_;
};

TEST(ParameterEscapes, RoundTripAndOrder) {
  // The "&comma;" case fixes the order of replacement: escaping must handle "&" before the other
  // characters and unescaping must handle "&amp;" last, or "&amp;comma;" would come back as ",".
  struct Case {
    const char* plain;
    const char* escaped;
  } cases[] = {
      {"a,b<c>", "a&comma;b&lt;c&gt;"},
      {"&comma;", "&amp;comma;"},
      {"\"q\" 'p'\t", "&dquat;q&dquat; &quat;p&quat;&tab;"},
      {"l1\r\nl2", "l1<BR>l2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.escaped, ParameterDialog::EscapeValue(c.plain)) << c.plain;
    EXPECT_EQ(c.plain, ParameterDialog::UnescapeValue(c.escaped)) << c.escaped;
  }
  // A lone line feed is saved as a line break and comes back as CR LF.
  EXPECT_EQ("a<BR>b", ParameterDialog::EscapeValue("a\nb"));
  EXPECT_EQ("a\r\nb", ParameterDialog::UnescapeValue("a<BR>b"));
}

TEST_F(ParameterDialogTest, SaveWritesNameOrderAndAppendsCsv) {
  CParameterDlg dlg;
  Add(dlg, "speed", "a,b<c>");
  Add(dlg, "alpha", "1");
  OrvQueueFileDialogAnswer(Path("params"));
  Command(dlg, ParameterDialog::kCommandSave);
  // "speed" was added first but "alpha" is written first. The comma inside the value is escaped,
  // so the bare comma after the name can serve as the column separator.
  EXPECT_EQ("alpha,1\nspeed,a&comma;b&lt;c&gt;\n", Read(Path("params.csv")));
  auto request = OrvLastFileDialogRequest();
  EXPECT_TRUE(request.save);
  // The length is passed because the filter contains NULs: 30 + 1 + 5 + 2 = 38 characters. Without
  // it the string would end at the first NUL.
  EXPECT_EQ(std::string("Comma Separated Values (*.csv)\0*.csv\0\0", 38), request.filter);
  EXPECT_EQ(1u, request.filterIndex);
  EXPECT_EQ(static_cast<DWORD>(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY), request.flags);
  EXPECT_FALSE(request.hasDefExt);

  // An extension in capitals is accepted as it is, so no second one is appended.
  OrvQueueFileDialogAnswer(Path("other.CSV"));
  Command(dlg, ParameterDialog::kCommandSave);
  EXPECT_TRUE(std::filesystem::exists(Path("other.CSV")));
  EXPECT_FALSE(std::filesystem::exists(Path("other.CSV.csv")));
  EXPECT_TRUE(log_.Boxes().empty());
}

TEST_F(ParameterDialogTest, SaveFailureShowsBoxAndCancelDoesNothing) {
  CParameterDlg dlg;
  Add(dlg, "a", "1");
  // An empty answer stands for a cancelled dialog, which is not an error and shows no box.
  OrvQueueFileDialogAnswer(std::nullopt);
  Command(dlg, ParameterDialog::kCommandSave);
  EXPECT_TRUE(log_.Boxes().empty());
  // The parent directory does not exist, so the file cannot be opened for writing.
  OrvQueueFileDialogAnswer(Path("missing-dir/params.csv"));
  Command(dlg, ParameterDialog::kCommandSave);
  ASSERT_EQ(1u, log_.Boxes().size());
  EXPECT_EQ("エラー", log_.Boxes()[0].caption);
  EXPECT_EQ("出力先ファイルのオープンに失敗", log_.Boxes()[0].text);
}

TEST_F(ParameterDialogTest, LoadAppliesGoodLinesAndReportsBadOnes) {
  CParameterDlg dlg;
  TestItem* a = Add(dlg, "a", "old");
  TestItem* b = Add(dlg, "b", "old");
  TestItem* c = Add(dlg, "c", "old");
  Write(Path("in.csv"), "a,x&comma;y,ignored\r\nlonely\nnope,1\n\nb,\nc,l1<BR>l2");
  OrvQueueFileDialogAnswer(Path("in.csv"));
  Command(dlg, ParameterDialog::kCommandLoad);
  EXPECT_EQ("x,y", a->value.text);
  EXPECT_EQ("", b->value.text);
  EXPECT_EQ("l1\r\nl2", c->value.text);
  EXPECT_EQ(1, a->set);
  EXPECT_EQ(1, a->refreshed);
  EXPECT_EQ(1, b->refreshed);
  ASSERT_EQ(1u, log_.Boxes().size());
  EXPECT_EQ("取込み中に発生したエラー", log_.Boxes()[0].caption);
  EXPECT_EQ("カラム数が不足  行=2\n未定義の変数名 -> nope\nカラム数が不足  行=4\n", log_.Boxes()[0].text);
}

TEST_F(ParameterDialogTest, LoadOfMissingFileOrFolderShowsBox) {
  CParameterDlg dlg;
  // A directory exists but cannot be read as a file, so it has to give the same message as a
  // missing path.
  for (const std::string& path : {Path("absent.csv"), dir_.string()}) {
    log_.Clear();
    OrvQueueFileDialogAnswer(path);
    Command(dlg, ParameterDialog::kCommandLoad);
    ASSERT_EQ(1u, log_.Boxes().size()) << path;
    EXPECT_EQ("エラー", log_.Boxes()[0].caption);
    EXPECT_EQ("指定されたファイルが見つからないか、オープンに失敗しました。", log_.Boxes()[0].text);
  }
}

TEST_F(ParameterDialogTest, SaveThenLoadRoundTrips) {
  CParameterDlg dlg;
  // The text ends in a literal "&amp;", which is saved as "&amp;amp;" and must be unescaped just
  // once.
  TestItem* v = Add(dlg, "v", "a,b<c> \"q\"\t'x'&amp;");
  OrvQueueFileDialogAnswer(Path("rt.csv"));
  Command(dlg, ParameterDialog::kCommandSave);
  // Cleared so that the final check can pass only if the load really restored the text.
  v->value.text.clear();
  OrvQueueFileDialogAnswer(Path("rt.csv"));
  Command(dlg, ParameterDialog::kCommandLoad);
  EXPECT_EQ("a,b<c> \"q\"\t'x'&amp;", v->value.text);
}

TEST(ParameterDialogMessages, UnhandledAndClose) {
  CParameterDlg dlg;
  EXPECT_EQ(0, dlg.HandleMessage(nullptr, WM_PAINT, 0, 0));
  EXPECT_EQ(1, dlg.HandleMessage(nullptr, WM_CLOSE, 0, 0));  // no window: nothing to hide
  EXPECT_EQ(1, dlg.HandleMessage(nullptr, WM_COMMAND, 55, 0));
  // The base class leaves WM_CLOSE unhandled, so the 1 returned above comes from CParameterDlg.
  ParameterDialog::DialogBase base;
  EXPECT_EQ(0, base.HandleMessage(nullptr, WM_CLOSE, 0, 0));
}

}  // namespace

// The script host: running script files (source, compiled, converted names, failures and their box),
// the call-stack text and box, and the "CompileFile" and "ShowCallStack" globals.
#include <string>

#include "framework/io/file_reader.h"
#include "framework/script/sqrat_function.h"
#include "script_fixture.h"
#include "support/temp_dir.h"

namespace {

class Host : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    Sqrat::RootTable root(v);
    BindScriptHostFunctions(root);
  }
  void TearDown() override {
    SetConvertedData(false);
    ScriptFixture::TearDown();
  }
  // The captions and texts of the boxes logged since the last check, "caption|text;" each.
  std::string TakeBoxes() {
    std::string s;
    for (const auto& b : boxes.Boxes()) s += b.caption + "|" + b.text + ";";
    boxes.Clear();
    return s;
  }
  static std::string Lit(const std::string& s) { return "\"" + s + "\""; }
  TempDir dir;
};

TEST_F(Host, RunsSourceFilesInTheirTable) {
  std::string f = dir.Write("a.nut", "x <- 1; function Get() { return x + this.base; }");
  Sqrat::Table self(v);
  self.SetValue("base", static_cast<SQInteger>(10));
  EXPECT_TRUE(RunScript(f.c_str(), self));
  EXPECT_TOP(v, 0);
  Sqrat::RootTable root(v);
  root.Bind("self", self);
  EXPECT_EQ(Eval("self.Get()"), "11");
  EXPECT_EQ(Eval("\"x\" in getroottable()"), "false");
  // No object: the root table.
  EXPECT_TRUE(RunScript(dir.Write("b.nut", "y <- 2;").c_str()));
  EXPECT_EQ(Eval("y"), "2");
  EXPECT_EQ(TakeBoxes(), "");
}

TEST_F(Host, Failures) {
  struct Case {
    const char* name;
    std::string bytes;
    bool result;
    bool box;
  } cases[] = {
      {"empty.nut", "", true, false},
      {"fa.nut", "\xfa", false, true},          // one byte: source text, which does not compile
      {"header.nut", "\xfa\xfa", false, true},  // a closure header with nothing behind it
      {"damaged.nut",
       "\xfa\xfa"
       "RIQS\x01\x00\x00\x00PART",
       false, true},
      {"syntax.nut", "local = 1;", false, true},
      {"throws.nut", "function Before() { return 7; }\nthrow \"late\";", false, true},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write(c.name, c.bytes);
    EXPECT_EQ(RunScript(path.c_str()), c.result) << c.name;
    EXPECT_EQ(TakeBoxes(), c.box ? "RunScript Error|" + path + ";" : "") << c.name;
    EXPECT_TOP(v, 0);
  }
  // What the body defined before its error stays.
  EXPECT_EQ(Eval("Before()"), "7");
  // A missing file is a silent false.
  EXPECT_FALSE(RunScript((dir / "none.nut").c_str()));
  EXPECT_EQ(TakeBoxes(), "");
  EXPECT_FALSE(RunScript(nullptr));
}

TEST_F(Host, CompiledFilesAndConvertedNames) {
  Sqrat::Script s(v);
  s.CompileString("::compiled <- \"yes\";");
  CFileWriter w;
  ASSERT_TRUE(w.Open((dir / "boot.cv4").c_str()));
  ASSERT_EQ(s.WriteCompiled(w), 0);
  w.Close();
  SetConvertedData(true);
  // The source name is looked up as its ".cv4" form; the box names the file as passed.
  EXPECT_TRUE(RunScript((dir / "boot.nut").c_str()));
  EXPECT_EQ(Eval("compiled"), "yes");
  dir.Write("bad.cv4", "local = 1;");
  EXPECT_FALSE(RunScript((dir / "bad.nut").c_str()));
  EXPECT_EQ(TakeBoxes(), "RunScript Error|" + (dir / "bad.nut") + ";");
  // Names of four characters or fewer are refused without a box.
  EXPECT_FALSE(RunScript("a.nu"));
  EXPECT_EQ(TakeBoxes(), "");
  EXPECT_TOP(v, 0);
}

TEST_F(Host, CallStackText) {
  struct Case {
    const char* setup;
    const char* expected;
  } cases[] = {
      {"", "================\n"},
      {"debug_call_stack_name <- [];", "================\n"},
      {"debug_call_stack_name <- [\"Update\", \"Main\"]; debug_call_stack_line <- [12, 3];"
       "debug_call_stack_file <- [\"a.nut\", \"b.nut\"];",
       "================\nCallStack\nFunc=Update : Line=12 : File=a.nut\nFunc=Main : Line=3 : File=b.nut\n"
       "================\n"},
      // A level with a missing or wrongly typed element is left out.
      {"debug_call_stack_name <- [\"A\", \"B\", \"C\"]; debug_call_stack_line <- [1, \"2\"];"
       "debug_call_stack_file <- [\"a\", \"b\", \"c\"];",
       "================\nCallStack\nFunc=A : Line=1 : File=a\n================\n"},
      {"debug_call_stack_name <- \"not an array\";", "================\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("foreach (k in [\"name\", \"line\", \"file\"]) if ((\"debug_call_stack_\" + k) in "
                              "getroottable()) delete getroottable()[\"debug_call_stack_\" + k];\n") +
                  c.setup),
              "");
    std::string text;
    FormatCallStack(text);
    EXPECT_EQ(text, c.expected) << c.setup;
    EXPECT_TOP(v, 0);
  }
  // Long script strings are kept whole, never cut into a fixed buffer.
  ASSERT_EQ(Run("local s = \"\"; for (local i = 0; i < 10000; i++) s += \"n\";"
                "debug_call_stack_name <- [s]; debug_call_stack_line <- [1]; debug_call_stack_file <- [s];"),
            "");
  std::string text;
  FormatCallStack(text);
  EXPECT_EQ(text.size(),
            std::string("================\nCallStack\nFunc= : Line=1 : File=\n================\n").size() + 20000);
}

TEST_F(Host, ScriptGlobals) {
  std::string inner = dir.Write("inner.nut", "value <- 5; ShowCallStack();");
  ASSERT_EQ(Run("debug_call_stack_name <- [\"F\"]; debug_call_stack_line <- [4]; debug_call_stack_file <- [\"f.nut\"];"
                "::t <- {}\n::ok <- CompileFile(" +
                Lit(inner) + ", t); ::missing <- CompileFile(" + Lit(dir / "none.nut") + ", t);"),
            "");
  EXPECT_EQ(Eval("ok + \" \" + missing + \" \" + t.value"), "true false 5");
  EXPECT_EQ(TakeBoxes(), "CallStack|================\nCallStack\nFunc=F : Line=4 : File=f.nut\n================\n;");
  // Re-entrant: a file run by CompileFile runs another one.
  dir.Write("outer.nut", "CompileFile(" + Lit(dir / "inner2.nut") + ", this); outerDone <- true;");
  dir.Write("inner2.nut", "innerDone <- true;");
  EXPECT_EQ(Eval("CompileFile(" + Lit(dir / "outer.nut") + ", t) && t.innerDone && t.outerDone"), "true");
  EXPECT_EQ(Eval("CompileFile()"), "error: wrong number of parameters");
  EXPECT_TOP(v, 0);
}

TEST_F(Host, VMConfiguration) {
  // Script print and the standard error handlers go nowhere; the libraries are registered.
  EXPECT_EQ(sq_getprintfunc(v), nullptr);
  EXPECT_FALSE(Sqrat::ErrorHandling());
  EXPECT_EQ(Sqrat::DefaultVM(), v);
  EXPECT_EQ(Run("print(\"nowhere\"); local b = blob(1); local r = regexp(\"a\"); local m = sqrt(4); local f = "
                "format(\"%d\", 1);"),
            "");
  EXPECT_EQ(Eval("\"system\" in getroottable()"), "false");
  std::string f = dir.Write("err.nut", "local t = {}\nlocal x = t.nothing;");
  EXPECT_FALSE(RunScript(f.c_str()));
  EXPECT_EQ(TakeBoxes(), "RunScript Error|" + f + ";");
}

}  // namespace

// Like every string argument of the global functions, CompileFile's file name is taken in its
// string form: a number names the file "5", which does not exist (a silent false).
TEST_F(ScriptFixture, CompileFileTakesAnyValueAsItsName) {
  Sqrat::RootTable root(v);
  BindScriptHostFunctions(root);
  EXPECT_EQ(Eval("CompileFile(5, {})"), "false");
  EXPECT_TRUE(boxes.Boxes().empty());
}

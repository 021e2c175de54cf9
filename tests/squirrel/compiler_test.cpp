// Compiler behaviour the probes do not reach: the register limit of a frame, and folded instructions
// next to jump targets.
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "squirrel.h"

namespace {

std::string g_out;
void Print(HSQUIRRELVM, const SQChar* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_out += buf;
}

std::string g_compile_error;
void CompileError(HSQUIRRELVM, const SQChar* desc, const SQChar*, SQInteger line, SQInteger column) {
  g_compile_error = std::to_string(line) + ":" + std::to_string(column) + " " + desc;
}

class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v = sq_open(1024);
    sq_setprintfunc(v, Print);
    sq_setcompilererrorhandler(v, CompileError);
    g_out.clear();
    g_compile_error.clear();
  }
  void TearDown() override { sq_close(v); }
  // Runs src with this = the root table; returns "" on success, "line:column message" for a compile
  // error, or the runtime error message.
  std::string Run(const std::string& src) {
    SQInteger top = sq_gettop(v);
    g_compile_error.clear();
    std::string res;
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "gen", SQTrue))) {
      res = g_compile_error.empty() ? "compile error without a report" : g_compile_error;
    } else {
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) {
        sq_getlasterror(v);
        const SQChar* s = "non-string error";
        if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &s);
        res = s;
      }
    }
    sq_settop(v, top);
    return res;
  }
  HSQUIRRELVM v = nullptr;
};

// One statement kind at the end of a function full of locals. The statement needs one new register
// at each point listed, given as the token that is current when the register is taken (its nth
// occurrence in the text); an error is reported at the column after that token.
struct RegisterCase {
  const char* stmt;
  const char* value;  // what the function returns, as describe() prints it
  std::vector<std::pair<const char*, int>> allocs;
};

// 1-based column of the character after the nth occurrence of token in text.
int ColumnAfter(const std::string& text, const char* token, int nth) {
  size_t at = std::string::npos;
  for (int i = 0, from = 0; i < nth; i++, from = (int)at + 1) at = text.find(token, (size_t)from);
  return (int)(at + strlen(token)) + 1;
}

// Registers are one byte: a value being computed may use registers up to 254, a parameter also 255.
// The functions hold their values either in declared locals (each loaded through a register of its
// own, so at most 254 of them) or in parameters (up to 255).
TEST_F(CompilerTest, AFrameHoldsAtMost255Registers) {
  ASSERT_EQ(Run("function g(a, b, c) { return a + b + c; }\n"
                "function describe(x) {\n"
                "  if (typeof x != \"array\") return x.tostring();\n"
                "  local s = \"[\"; foreach (i, e in x) s += (i ? \",\" : \"\") + describe(e); return s + \"]\";\n"
                "}\n"),
            "");
  const RegisterCase cases[] = {
      {"return v0;", "0", {}},
      {"return v1 + v2;", "3", {{";", 1}}},
      {"v0 = v1 + v2; return v0;", "3", {{";", 1}}},
      {"local x = 7; return x;", "7", {{"7", 1}}},
      {"return \"s\" + v1;", "s1", {{"\"s\"", 1}}},
      {"return v1 && v2;", "2", {{"&&", 1}}},
      {"return v0 || v2;", "2", {{"||", 1}}},
      {"return [v1, [v2]];", "[1,[2]]", {{"[", 1}, {"[", 2}}},
      {"return 1 + 2 * 3;", "7", {{"1", 1}, {"2", 1}, {"3", 1}}},
      {"return g(v1, v2, v3);", "6", {{"(", 1}, {"(", 1}, {",", 1}, {",", 2}, {")", 1}}},
  };
  for (bool params : {false, true}) {
    for (int n = 250; n <= 256; n++) {
      std::string src, refused;
      if (params) {
        src = "function f(";
        for (int i = 0; i < n; i++) src += (i ? ", v" : "v") + std::to_string(i);
        src += ") {\n";
        // the parameter that would take register 256 is refused once the token after it is read;
        // the first line counts columns from 0
        if (n > 255)
          refused = "1:" + std::to_string(ColumnAfter(src, "v255", 1)) + " internal compiler error: too many locals";
      } else {
        src = "function f() {\n";
        for (int i = 0; i < n; i++) src += "local v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
        // the local that would take register 255 is refused where its value is loaded
        if (n > 254)
          refused = "256:" + std::to_string(ColumnAfter("local v254 = 254", "254", 2)) +
                    " internal compiler error: too many locals";
      }
      // registers below 255 left for temporaries after `this` and the values
      size_t left = n < 254 ? (size_t)(254 - n) : 0;
      for (const RegisterCase& c : cases) {
        SCOPED_TRACE(std::to_string(n) + (params ? " parameters: " : " locals: ") + c.stmt);
        std::string expected = refused;
        if (expected.empty() && left < c.allocs.size()) {
          auto& at = c.allocs[left];
          expected = std::to_string(params ? 2 : n + 2) + ":" +
                     std::to_string(ColumnAfter(c.stmt, at.first, at.second)) +
                     " internal compiler error: too many locals";
        }
        EXPECT_EQ(Run(src + c.stmt + "\n}\n"), expected);
        if (!expected.empty()) continue;
        g_out.clear();
        if (params) {
          // more arguments than a script call can pass: called from here instead
          sq_pushroottable(v);
          sq_pushstring(v, "r", -1);
          sq_pushroottable(v);
          sq_pushstring(v, "f", -1);
          ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
          sq_pushroottable(v);
          for (int i = 0; i < n; i++) sq_pushinteger(v, i);
          ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, n + 1, SQTrue, SQFalse)));
          sq_remove(v, -2);  // the closure
          sq_remove(v, -2);  // the root table it was read from
          sq_newslot(v, -3, SQFalse);
          sq_pop(v, 1);
          EXPECT_EQ(Run("print(describe(::r));"), "");
        } else {
          EXPECT_EQ(Run("print(describe(f()));"), "");
        }
        EXPECT_EQ(g_out, c.value);
      }
    }
  }
}

// Folding an instruction into the one before it must not swallow an instruction a jump lands on.
TEST_F(CompilerTest, JumpTargetsSurviveFolding) {
  struct Case {
    const char *src, *out;
  } cases[] = {
      // the inner ternary's false branch jumps to the outer one's move
      {"function s(v) { return v == null ? \"n\" : (typeof v == \"table\" ? \"t\" : v.tostring()); }\n"
       "print(s(null) + s({}) + s(5));",
       "nt5"},
      // a loop's condition starts with a load right after the loads of its initialiser
      {"local n = 0; for (local s = \"a\"; s != \"c\"; s = s == \"a\" ? \"b\" : \"c\") n++; print(n);", "2"},
      {"local a = 0, b = 5; local x = a || b; local y = a && b; print(x + \" \" + y);", "5 0"},
      {"local t = [1, 2]; local x = 0; if (t[0] == 1) x = t[1]; else x = t[0];\nprint(x);", "2"},
      {"local i = 0, s = \"\"; while (i < 3) { s += i; i++; } print(s);", "012"},
  };
  for (auto& c : cases) {
    g_out.clear();
    EXPECT_EQ(Run(c.src), "") << c.src;
    EXPECT_EQ(g_out, c.out) << c.src;
  }
}

}  // namespace

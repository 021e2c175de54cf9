// The script host's VM for a test, with helpers to run script text and read results, and the
// message-box log. The stack top is checked with EXPECT_TOP after operations of the layer.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "framework/script/script_host.h"
#include "framework/script/sqrat_script.h"
#include "support/msgbox_log.h"

#define EXPECT_TOP(v, n) EXPECT_EQ(sq_gettop(v), (n)) << "stack top"

class ScriptFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    boxes.Clear();
    v = CreateScriptVM();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(sq_gettop(v), 0);
  }
  void TearDown() override {
    if (GetScriptVM()) {
      EXPECT_EQ(sq_gettop(v), 0) << "a test left values on the stack";
      CloseScriptVM();
    }
  }

  // Runs src in the root table; "" on success, else the VM's last error.
  std::string Run(const std::string& src) {
    try {
      Sqrat::Script s(v);
      s.CompileString(src);
      s.Run();
    } catch (const Sqrat::Exception& e) {
      return e.Message();
    }
    return "";
  }

  // The text of "return <expr>", or "error: ..." when it fails.
  std::string Eval(const std::string& expr) {
    Sqrat::StackGuard guard(v);
    std::string src = "return " + expr + ";";
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "eval", SQFalse)))
      return "compile: " + Sqrat::GetLastScriptError(v);
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return "error: " + Sqrat::GetLastScriptError(v);
    sq_tostring(v, -1);
    const SQChar* s = "";
    sq_getstring(v, -1, &s);
    return std::string(s, static_cast<size_t>(sq_getsize(v, -1)));
  }

  test_support::MsgBoxLog boxes;
  HSQUIRRELVM v = nullptr;
};

// A VM with the standard libraries registered, for tests that drive it through the raw API. Each
// test checks the stack top after every API call it makes (EXPECT_TOP).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "squirrel.h"
#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"

#define EXPECT_TOP(v, n) EXPECT_EQ(sq_gettop(v), (n)) << "stack top"

class ApiHost : public ::testing::Test {
 protected:
  static std::string& Out() {
    static std::string out;
    return out;
  }
  static void Print(HSQUIRRELVM, const SQChar* fmt, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Out() += buf;
  }

  void SetUp() override {
    Out().clear();
    v = sq_open(1024);
    sq_setprintfunc(v, Print);
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sqstd_register_systemlib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
    sqstd_seterrorhandlers(v);
    ASSERT_EQ(sq_gettop(v), 0);
  }
  void TearDown() override {
    if (v) sq_close(v);
  }

  // Runs src with the root table as `this`; "" on success, else the error text. Leaves the stack.
  std::string Run(const std::string& src, bool raise = false) {
    SQInteger top = sq_gettop(v);
    std::string res;
    if (SQ_FAILED(
            sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "test", raise ? SQTrue : SQFalse))) {
      res = "compile: " + LastError();
    } else {
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, SQFalse, raise ? SQTrue : SQFalse))) res = LastError();
    }
    sq_settop(v, top);
    return res;
  }

  // Evaluates "return <expr>" and gives its tostring text (or "error: ...").
  std::string Eval(const std::string& expr) {
    SQInteger top = sq_gettop(v);
    std::string src = "return " + expr + ";";
    std::string res;
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "eval", SQFalse))) {
      res = "compile: " + LastError();
    } else {
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
        res = "error: " + LastError();
      } else {
        sq_tostring(v, -1);
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        res.assign(s, static_cast<size_t>(sq_getsize(v, -1)));
      }
    }
    sq_settop(v, top);
    return res;
  }

  std::string LastError() {
    sq_getlasterror(v);
    std::string r;
    if (sq_gettype(v, -1) == OT_STRING) {
      const SQChar* s = "";
      sq_getstring(v, -1, &s);
      r = s;
    } else {
      r = "<non-string error>";
    }
    sq_pop(v, 1);
    return r;
  }

  // root[name] <- native closure (with nfree free variables popped from the stack first).
  void BindNative(const char* name, SQFUNCTION f, SQInteger nparams = 0, const char* mask = nullptr) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, f, 0);
    if (nparams || mask) sq_setparamscheck(v, nparams, mask);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
  }

  HSQUIRRELVM v = nullptr;
};

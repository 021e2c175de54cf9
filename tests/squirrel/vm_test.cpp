// VM behaviour the reference probes do not pin: arithmetic faults turned into errors, stack limits,
// release hooks and cycle collection, API iteration order, rounding-mode independence, compile errors.
#include <cfenv>
#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "squirrel.h"

namespace {

std::string g_out;
// Appends, so the output of several prints and several Run calls adds up until a test clears
// g_out. One call contributes at most 4095 characters.
void Print(HSQUIRRELVM, const SQChar* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_out += buf;
}

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v = sq_open(1024);
    sq_setprintfunc(v, Print);
    g_out.clear();
  }
  void TearDown() override {
    // Tests that close the VM themselves set v to null, which keeps it from being closed twice.
    if (v) sq_close(v);
  }
  // Runs src; returns "" on success or the error message.
  std::string Run(const std::string& src) {
    // The saved top is restored on both paths, dropping the closure and whatever a failed call
    // left. Script locals end with each Run, while functions, classes and :: slots stay in the
    // root table for the next one.
    SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test", SQFalse))) {
      std::string e = LastError();
      sq_settop(v, top);
      // The prefix lets a test tell a compile error from a runtime error with the same text.
      return "compile: " + e;
    }
    sq_pushroottable(v);
    std::string res;
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) res = LastError();
    sq_settop(v, top);
    return res;
  }
  // Removes only the value it pushed itself, and copies the text before doing so.
  std::string LastError() {
    sq_getlasterror(v);
    const SQChar* s = "";
    if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &s);
    std::string r = s;
    sq_pop(v, 1);
    return r;
  }
  HSQUIRRELVM v = nullptr;
};

TEST_F(VmTest, ArithmeticFaultsRaiseScriptErrors) {
  struct Case {
    const char *expr, *error;
  } cases[] = {
      {"1 % 0", "division by zero"},
      {"1 / 0", "division by zero"},
      {"(-2147483647 - 1) / -1", "division by zero"},
      {"(-2147483647 - 1) % -1", "division by zero"},
      {"\"abc\"[-1]", "the index '-1' does not exist"},
      {"\"abc\"[3]", "the index '3' does not exist"},
  };
  // The lowest integer divided by -1 would be 2147483648, which does not fit in 32 bits, so it
  // reports the same error as a zero divisor. For "abc" the valid indices are 0 to 2, so 3 is the
  // first one past the end.
  for (auto& c : cases) EXPECT_EQ(Run(std::string("local x = ") + c.expr + ";"), c.error) << c.expr;
  // The remainder takes the sign of the left operand, giving 1, and the quotient is cut towards
  // zero, giving -3 and not -4.
  EXPECT_EQ(Run("print(7 % -3 + \" \" + (-7 / 2));"), "");
  EXPECT_EQ(g_out, "1 -3");
}

// Increments of a free variable work on the closure's copy and leave the variable as it was; postfix
// yields the new value there, while on a local or a slot it yields the old one.
TEST_F(VmTest, PostfixIncrementOfAFreeVariableYieldsTheNewValue) {
  EXPECT_EQ(Run("local q = 5;\n"
                "local f = function() : (q) { local a = q++; local b = q--; local c = ++q; return a + \" \" + b + \" "
                "\" + c + \" \" + q; }\n"
                "local x = 5; local y = x++;\n"
                "local t = {v = 1}\n"
                "local w = t.v++;\n"
                "print(f() + \" | \" + y + \" \" + x + \" | \" + w + \" \" + t.v);"),
            "");
  // Inside f every step starts again from 5: q++ gives 6, q-- gives 4, ++q gives 6, and q still
  // reads 5. The local y gets the old 5 while x becomes 6; the slot gives 1 and becomes 2.
  EXPECT_EQ(g_out, "6 4 6 5 | 5 6 | 1 2");
}

TEST_F(VmTest, TooFewArgumentsForTheDefaultsIsAnArityError) {
  // Only c has a default, so b is missing and no default can stand in for it.
  EXPECT_EQ(Run("function f(a, b, c = 3) { return a + b + c; } f(1);"), "wrong number of parameters");
  EXPECT_EQ(Run("function f(a, b = 2, c = 3) { print(a + b + c); } f(1); f(1, 1); f(1, 1, 1);"), "");
  // The three sums are 1+2+3, 1+1+3 and 1+1+1, printed without separators.
  EXPECT_EQ(g_out, "653");
}

TEST_F(VmTest, DeepRecursionIsAScriptError) {
  // The addition after the call keeps it from being a tail call, which would reuse the frame and
  // never reach the limit.
  EXPECT_EQ(Run("function f(n) { return 1 + f(n + 1); } f(0);"), "stack overflow");
  // the VM stays usable afterwards
  EXPECT_EQ(Run("print(\"ok\");"), "");
  EXPECT_EQ(g_out, "ok");
  // Each level passes through the native pcall, so nested native calls run out before the script
  // stack does.
  EXPECT_EQ(Run("function g() { return g.pcall(this); } g();"), "Native stack overflow");
  // Every frame catches the error and throws it again, so the message has to survive unwinding
  // through all the handlers.
  EXPECT_EQ(Run("function h(x) { try { return h(x + 1); } catch (e) { throw e; } } h(0);"), "stack overflow");
}

int g_released = 0;
SQInteger CountRelease(SQUserPointer, SQInteger) {
  g_released++;
  return 0;
}
// Stack index 1 is `this`, so index 2 is the script's first argument. Returning 0 means the call
// has no result.
SQInteger SetHook(HSQUIRRELVM v) {
  sq_setreleasehook(v, 2, CountRelease);
  return 0;
}

TEST_F(VmTest, ReleaseHooksRunWhenTheLastReferenceGoes) {
  g_released = 0;
  // The new slot takes the key and the closure off the stack, leaving the root table for the final
  // pop.
  sq_pushroottable(v);
  sq_pushstring(v, "sethook", -1);
  sq_newclosure(v, SetHook, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(Run("class C { other = null; } local a = C(); sethook(a); a = null;"), "");
  EXPECT_EQ(g_released, 1);
  // a cycle survives reference counting and goes with the collector
  EXPECT_EQ(Run("local a = C(), b = C(); sethook(a); sethook(b); a.other = b; b.other = a;"), "");
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(Run("print(collectgarbage() >= 2);"), "");
  // The count was 1 before the cycle, and its two instances add one each.
  EXPECT_EQ(g_released, 3);
  // whatever is still alive at close gets its hook too
  EXPECT_EQ(Run("::keep <- C(); sethook(::keep); ::keep.other = ::keep;"), "");
  // The root slot and the object's own field both keep it alive until here. Closing by hand lets
  // the count be checked before TearDown.
  sq_close(v);
  v = nullptr;
  EXPECT_EQ(g_released, 4);
}

TEST_F(VmTest, ReferencesFromNativeCodeKeepObjectsAlive) {
  g_released = 0;
  sq_pushroottable(v);
  sq_pushstring(v, "sethook", -1);
  sq_newclosure(v, SetHook, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  ASSERT_EQ(Run("class C { self = null; } ::obj <- C(); sethook(::obj); ::obj.self = ::obj;"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "obj", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  HSQOBJECT held;
  sq_getstackobj(v, -1, &held);
  // The handle copied from the stack holds no reference of its own; without this the native side
  // would not keep the object alive after the pop.
  sq_addref(v, &held);
  sq_pop(v, 2);
  // With the slot gone, only the object's own field and the native reference remain, so the
  // collector has to treat the latter as a root.
  ASSERT_EQ(Run("delete ::obj; collectgarbage();"), "");
  EXPECT_EQ(g_released, 0);            // still referenced from here
  EXPECT_FALSE(sq_release(v, &held));  // the object's own field still points at it
  ASSERT_EQ(Run("collectgarbage();"), "");
  EXPECT_EQ(g_released, 1);
}

TEST_F(VmTest, AHandleReleasedAfterCloseIsHarmless) {
  // native holders can outlive the VM; releasing them late must not touch the freed state
  ASSERT_EQ(Run("::held <- { list = [1, 2], name = \"x\" };"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "held", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  HSQOBJECT held;
  sq_getstackobj(v, -1, &held);
  sq_addref(v, &held);
  sq_pop(v, 2);
  sq_close(v);
  v = nullptr;
  // No VM is left to pass, so the release must work from the handle alone.
  sq_release(nullptr, &held);
}

TEST_F(VmTest, ApiIterationVisitsSlotsInScriptOrder) {
  ASSERT_EQ(Run("::t <- {}\nforeach (k in [\"alpha\", \"b\", \"c3\", 17, \"delta\", 2, \"e\"]) ::t[k] <- 1;"
                "delete ::t.b; ::order <- \"\"; foreach (k, v in ::t) ::order += k + \",\";"),
            "");
  sq_pushroottable(v);
  sq_pushstring(v, "t", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  std::string order;
  // The null starts the iteration; sq_next then keeps its position in that stack slot, with the
  // table just below it.
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    // Some keys are integers, so the key is converted first; this pushes a string above the key
    // and value. Popping three leaves the iterator on top for the next round.
    sq_tostring(v, -2);
    const SQChar* s;
    sq_getstring(v, -1, &s);
    order += s;
    order += ",";
    sq_pop(v, 3);
  }
  // Drops the iterator, the table and the root table.
  sq_pop(v, 3);
  sq_pushroottable(v);
  sq_pushstring(v, "order", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  const SQChar* script;
  sq_getstring(v, -1, &script);
  EXPECT_EQ(order, script);
  // Two empty strings would also compare equal. The length shows that six keys were visited and
  // the deleted one was not; their order is the table's own affair.
  EXPECT_EQ(order.size(), std::string("alpha,c3,17,delta,2,e,").size());
  sq_pop(v, 2);
}

TEST_F(VmTest, NumberTextIgnoresTheRoundingMode) {
  int saved = fegetround();
  fesetround(FE_UPWARD);
  // The binary value nearest to 0.1 lies slightly above it, so rounding upwards to six digits
  // would print 0.100001.
  std::string err = Run("print(0.1 + \" \" + 1.0e-5 + \" \" + (2.0 / 3.0) + \" \" + \"0.1\".tofloat());");
  // Restored before the checks, so that neither the test framework nor a later test runs with
  // upward rounding.
  fesetround(saved);
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_out, "0.1 1e-05 0.666667 0.1");
  fesetround(FE_UPWARD);
  EXPECT_EQ(Run("print(0.1 == \"0.1\".tofloat());"), "");
  fesetround(saved);
  // The earlier output is still in g_out, so only its last four characters belong to this print.
  EXPECT_EQ(g_out.substr(g_out.size() - 4), "true");
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

TEST_F(VmTest, HostileNestingIsACompileError) {
  // Each text nests through a different construct: parentheses, arrays, prefix operators and
  // blocks. The parser has to stop at its own limit before the native stack runs out.
  const std::string deep[] = {std::string(100000, '(') + "1", std::string(100000, '[') + "1",
                              "local x = " + std::string(100000, '-') + "1;", std::string(50000, '{'),
                              "local x = " + std::string(60000, '+') + "x;"};
  for (auto& src : deep) EXPECT_EQ(Run(src), "compile: script too deeply nested") << src.substr(0, 12);
  // each nested conditional holds a register, and the frame runs out of those first
  EXPECT_EQ(Run(Repeat("1 ? ", 20000) + "1"), "compile: internal compiler error: too many locals");
  // ordinary nesting is far below the limit
  EXPECT_EQ(Run("local x = " + std::string(100, '(') + "1" + std::string(100, ')') + "; print(x);"), "");
  EXPECT_EQ(g_out, "1");
}

TEST_F(VmTest, CompileErrorsLeaveNoClosure) {
  SQInteger top = sq_gettop(v);
  const char* src = "local x = ;";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "bad", SQFalse)));
  // A failed compile pushes nothing, so a caller must not pop a closure after one; the message is
  // still available from the VM.
  EXPECT_EQ(sq_gettop(v), top);
  EXPECT_EQ(LastError(), "expression expected");
}

TEST_F(VmTest, ThreadsSuspendAndWakeUp) {
  EXPECT_EQ(Run("local th = newthread(function(a) { local b = suspend(a + 1); return b * 2; });"
                "print(th.call(1) + \" \" + th.getstatus() + \" \" + th.wakeup(10) + \" \" + th.getstatus());"),
            "");
  // call(1) runs up to suspend(2), which hands 2 to the caller. wakeup(10) makes 10 the result of
  // suspend, so the function returns 20 and the thread is idle again.
  EXPECT_EQ(g_out, "2 suspended 20 idle");
  EXPECT_EQ(Run("local th = newthread(function() { return 1; }); th.wakeup(1);"), "cannot wakeup a idle thread");
}

}  // namespace

namespace {

TEST_F(VmTest, DroppingLongChainsDoesNotExhaustTheNativeStack) {
  // Freeing each link from inside the release of the one before would take native stack for all
  // 300000 levels. The first chain goes through tables that each own an array as well, the second
  // through arrays alone.
  EXPECT_EQ(Run("local head = null; for (local i = 0; i < 300000; i++) head = { next = head, n = [i] }\nhead = null;"
                "local a = null; for (local i = 0; i < 300000; i++) a = [a]; a = null; print(\"done\");"),
            "");
  EXPECT_EQ(g_out, "done");
}

TEST_F(VmTest, OutOfMemoryIsAScriptError) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer aborts on a failed allocation instead of throwing";
#endif
  // The script catches the error itself, so Run reports success and the message arrives through
  // print.
  EXPECT_EQ(Run("try { local a = array(0x7FFFFFFF); } catch (e) { print(e); }"), "");
  EXPECT_EQ(g_out, "out of memory");
}

}  // namespace

TEST_F(VmTest, ConcatenationInternsToTheSameStringAsALiteral) {
  // strings compare by identity, so a concatenation must hash and intern exactly like the whole text;
  // past 32 characters the hash samples a prefix, which the split point must not change
  std::string longtext = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-long-key";
  // Splits 0 and 71 leave one operand empty, 1 and 70 leave a single character, and 33 falls just
  // past the 32-character mark.
  for (size_t split : {size_t(0), size_t(1), size_t(5), size_t(33), longtext.size() - 1, longtext.size()}) {
    std::string a = longtext.substr(0, split), b = longtext.substr(split);
    g_out.clear();
    ASSERT_EQ(Run("local t = { [\"" + longtext + "\"] = 7 }\nlocal k = \"" + a + "\" + \"" + b + "\"; print((k == \"" +
                  longtext + "\") + \" \" + t[k]);"),
              "")
        << split;
    EXPECT_EQ(g_out, "true 7") << split;
  }
  g_out.clear();
  // Integers joined to strings must intern alike: "k" + 12 has to find slot k12, so the sum is 1 +
  // 2. The lowest integer is included because its absolute value does not fit in 32 bits.
  ASSERT_EQ(Run("local t = {k12 = 1, k7 = 2}\nprint(t[\"k\" + 12] + t[\"k\" + 7] + \" \" + (\"\" + (-2147483647 - 1)) "
                "+ \" \" + (-5 + \"x\") + (0 + \"\"));"),
            "");
  EXPECT_EQ(g_out, "3 -2147483648 -5x0");
}

TEST_F(VmTest, StackInfoSeesTheLineOfEveryFrame) {
  // frames keep their position while calls run, whichever way the call and the callee go
  ASSERT_EQ(Run("function where(level) { return getstackinfos(level).line; }\n"
                "function inner() {\n"
                "  local a = 1, b = a + 2;\n"
                "  return where(2) + \",\" + where(3);\n"
                "}\n"
                "function outer() {\n"
                "  local t = { x = 1 };\n"
                "  t.x += 1;\n"
                "  local r = inner();\n"
                "  r = r + \"\";\n"
                "  return r;\n"
                "}\n"
                "print(outer() + \",\" + where(2));\n"),
            "");
  EXPECT_EQ(g_out, "4,9,13");
}

// The closure reader must refuse damaged or hostile streams with an error: never read past the end,
// never trust a count, never let an instruction index outside its function's registers or tables.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "squirrel.h"

namespace {

// A small writer of the stream layout: one function, given literals and instructions.
struct StreamWriter {
  std::string out;
  // Emits the four bytes in the host's own order, so the byte offsets poked by the tests below
  // hold only while every integer takes exactly four bytes.
  void Int(int32_t i) { out.append(reinterpret_cast<const char*>(&i), 4); }
  void Str(const std::string& s) {
    Int(0x08000010);
    Int((int32_t)s.size());
    out += s;
  }
  // An instruction takes eight bytes in the stream. Initialisers follow this field order: {5,
  // 0x01, 1, 0, 0} has a1 = 5, op = 0x01 and a0 = 1.
  struct Ins {
    int32_t a1;
    uint8_t op, a0, a2, a3;
  };
  // Builds the whole stream from scratch on each call, so one writer can serve many cases. The
  // counts are written as given and never checked here, which is what lets a caller describe a
  // function that cannot be valid.
  std::string Function(const std::vector<Ins>& code, int32_t stacksize, int32_t nliterals = 1) {
    out.clear();
    out += "\xFA\xFA";
    Int(0x53514952);
    Int(1);
    Int(0x50415254);
    Str("fixture");
    Str("main");
    Int(0x50415254);
    // Eight counts: the first matches the literals below, the second the single parameter name,
    // the seventh the instructions. The others are zero, yet their sections still need their tags.
    for (int32_t n : {nliterals, 1, 0, 0, 0, 0, (int32_t)code.size(), 0}) Int(n);
    Int(0x50415254);
    for (int32_t i = 0; i < nliterals; i++) Str("lit");
    Int(0x50415254);
    Str("this");
    // Five tags in a row enclose the four empty sections between the parameter names and the
    // instructions.
    for (int i = 0; i < 5; i++) Int(0x50415254);
    for (auto& c : code) {
      Int(c.a1);
      out += (char)c.op;
      out += (char)c.a0;
      out += (char)c.a2;
      out += (char)c.a3;
    }
    Int(0x50415254);
    Int(stacksize);
    out += '\0';
    out += '\0';
    Int(0x5441494C);
    return out;
  }
};

struct Mem {
  const std::string* s;
  size_t pos = 0;
};
// Hands out at most what is left, so a request crossing the end gets a short count and the reader
// can notice the truncation. With 3 bytes left and n = 4 it copies 3 and returns 3.
SQInteger ReadMem(SQUserPointer up, SQUserPointer dst, SQInteger n) {
  Mem* m = static_cast<Mem*>(up);
  size_t left = m->s->size() - m->pos;
  size_t k = (size_t)n < left ? (size_t)n : left;
  memcpy(dst, m->s->data() + m->pos, k);
  m->pos += k;
  return (SQInteger)k;
}
SQInteger WriteMem(SQUserPointer up, SQUserPointer src, SQInteger n) {
  static_cast<std::string*>(up)->append(static_cast<const char*>(src), (size_t)n);
  return n;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { v = sq_open(1024); }
  void TearDown() override { sq_close(v); }
  // Loads the stream; "" if it loaded, else the error text. The stack is left as it was.
  std::string Load(const std::string& s) {
    // Success leaves a closure on the stack and failure an error value; restoring the top drops
    // either, so Load can run in a loop without growing the stack.
    SQInteger top = sq_gettop(v);
    Mem m{&s};
    std::string err;
    if (SQ_FAILED(sq_readclosure(v, ReadMem, &m))) {
      sq_getlasterror(v);
      const SQChar* e = "";
      sq_getstring(v, -1, &e);
      err = e;
      // An empty result means success, so a failure without text has to be turned into something
      // else.
      if (err.empty()) err = "?";
    }
    sq_settop(v, top);
    return err;
  }
  std::string Compiled(const char* src) {
    std::string out;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "x.nut", SQFalse)));
    // Writing leaves the closure on the stack, hence the pop that follows.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteMem, &out)));
    sq_pop(v, 1);
    return out;
  }
  HSQUIRRELVM v;
};

const char* kTruncated = "io error, read function failure, the origin stream could be corrupted/trucated";
const char* kCorrupt = "invalid or corrupted closure stream";

TEST_F(StreamTest, EveryTruncationIsRefused) {
  // The source mixes a default parameter, a free variable, a local and a class, so that the cuts
  // fall into many kinds of section.
  std::string s = Compiled("function f(a, b = 2) : (x) { return a + b; } local x = 1; class C { y = 1; }");
  ASSERT_EQ(Load(s), "");
  for (size_t n = 0; n < s.size(); n++) {
    std::string err = Load(s.substr(0, n));
    EXPECT_FALSE(err.empty()) << "prefix of " << n << " bytes loaded";
    // The two-byte stream tag is read on its own and fails with a different message; only cuts
    // after it reach the common truncation error.
    if (n >= 2) {
      EXPECT_EQ(err, kTruncated) << n;
    }
  }
}

TEST_F(StreamTest, DamagedHeadersAreRefused) {
  std::string s = Compiled("return 1;");
  struct Case {
    size_t off;
    char byte;
    const char* err;
  } cases[] = {
      {0, 'x', "invalid stream"},  // stream tag
      {2, 'x', kCorrupt},          // head tag
      {6, 2, kCorrupt},            // two-byte characters
      {10, 'x', kCorrupt},         // first section tag
  };
  for (auto& c : cases) {
    // Each case starts from an intact copy, so the expected error can come only from its own byte.
    std::string d = s;
    d[c.off] = c.byte;
    EXPECT_EQ(Load(d), c.err) << "offset " << c.off;
  }
  // Half of the stream tag: there is nothing to compare yet, so this is a read error and not an
  // invalid stream.
  EXPECT_EQ(Load(s.substr(0, 1)), "io error");
}

TEST_F(StreamTest, HostileCountsAndOperandsAreRefused) {
  StreamWriter w;
  using I = StreamWriter::Ins;
  // Ends most of the bad functions, so that falling off the end is not the reason they are
  // refused.
  const I ret = {0, 0x13, 0xFF, 0, 0};
  // a well-formed function loads and runs
  std::string good = w.Function({{0, 0x01, 1, 0, 0}, {0, 0x13, 1, 1, 0}}, 2);
  ASSERT_EQ(Load(good), "");
  struct Case {
    const char* what;
    std::vector<I> code;
    int32_t stacksize;
  } cases[] = {
      {"register past the frame", {{0, 0x01, 9, 0, 0}, ret}, 2},
      {"literal past the pool", {{5, 0x01, 1, 0, 0}, ret}, 2},
      {"jump out of the function", {{100, 0x18, 0, 0, 0}, ret}, 2},
      {"jump before the start", {{-5, 0x18, 0, 0, 0}, ret}, 2},
      {"jump just past the last instruction", {{1, 0x18, 0, 0, 0}, ret}, 2},
      {"unknown opcode", {{0, 0x3D, 0, 0, 0}, ret}, 2},
      {"table size hint beyond the function", {{0x7FFFFFFF, 0x1E, 1, 0, 0}, ret}, 2},
      {"array size hint beyond the function", {{0x7FFFFFFF, 0x1F, 1, 0, 0}, ret}, 2},
      {"nested function that does not exist", {{0, 0x30, 1, 0, 0}, ret}, 2},
      {"free variable that does not exist", {{0, 0x1B, 1, 0, 0}, ret}, 2},
      {"call arguments past the frame", {{1, 0x06, 1, 1, 40}, ret}, 2},
      {"falls off the end", {{0, 0x01, 1, 0, 0}}, 2},
      {"no instructions", {}, 2},
      {"stack larger than a frame can be", {ret}, 100000},
      {"no stack at all", {ret}, 0},
  };
  // The literal count stays at its default of 1, so index 5 lies past the pool. Jumps count from
  // the following instruction: offset 1 at index 0 lands on 2, one past the last of two
  // instructions.
  for (auto& c : cases) EXPECT_EQ(Load(w.Function(c.code, c.stacksize)), kCorrupt) << c.what;
  // a count far larger than the stream must fail at the end of the data, not allocate first
  std::string huge = good;
  int32_t big = 0x00FFFFFF;
  // The counts start at byte 45: 2 for the stream tag, 12 for three integers, 15 for "fixture", 12
  // for "main" and 4 for a section tag. The instruction count is the seventh, 24 bytes further on.
  memcpy(&huge[45 + 6 * 4], &big, 4);  // instruction count
  EXPECT_EQ(Load(huge), kTruncated);
  int32_t neg = -1;
  memcpy(&huge[45], &neg, 4);  // literal count
  // The oversized instruction count is still in place, so the negative one must be refused before
  // any data is read for either.
  EXPECT_EQ(Load(huge), kCorrupt);
}

TEST_F(StreamTest, OurClosuresReloadAndRunTheSame) {
  const char* src =
      "local out = \"\"; function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }"
      "class P { x = 0; constructor(v) { x = v; } function get() { return x * 1.5; } }"
      "foreach (i, v in [fib(10), P(4).get(), \"s\", 0xFFFFFFFF]) out += i + \"=\" + v + \";\";"
      "return out;";
  std::string s = Compiled(src);
  std::string results[2];
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 0) {
      ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "x.nut", SQFalse)));
    } else {
      Mem m{&s};
      ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadMem, &m)));
    }
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    const SQChar* r;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(v, -1, &r)));
    // Copies the text before the pop, since r points into a string owned by the VM. The pop
    // removes the result and the closure.
    results[pass] = r;
    sq_pop(v, 2);
  }
  // fib(10) is 55, 4 * 1.5 prints as 6, and 0xFFFFFFFF wraps to -1 in a 32-bit integer.
  EXPECT_EQ(results[0], "0=55;1=6;2=s;3=-1;");
  EXPECT_EQ(results[1], results[0]);
  // writing again what was read gives the same bytes
  Mem m{&s};
  ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadMem, &m)));
  std::string again;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteMem, &again)));
  EXPECT_EQ(again, s);
}

}  // namespace

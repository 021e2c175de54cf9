// Allocation failures while a script uses every standard library: every allocation a library native
// makes, then every allocation of the whole run, is made to fail in turn; each run must end with the
// script's result or a script error, never an exception escaping the VM, a crash or (under ASan) a leak.
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "squirrel.h"
#include "squirrel/stdlib/sqstd_internal.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "support/temp_dir.h"

namespace {

long g_failAt = -1;  // the failing allocation, counted from 1 while armed; -1 when disarmed
long g_count = 0;
bool g_nativesOnly = true;  // count only allocations made while a library native runs

void* Allocate(std::size_t n) {
  if (g_failAt > 0 && (!g_nativesOnly || sqstd::tl_nativeDepth > 0) && ++g_count == g_failAt) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

void RunUnderEveryFailure(bool nativesOnly) {
  g_nativesOnly = nativesOnly;
  TempDir dir;
  std::string file = dir / "f.bin";
  const std::string src =
      "local out = format(\"%s %5.2f %d\", \"x\", 1.5, 7);\n"
      "local r = regexp(\"([a-z]+)-(\\\\d+)\");\n"
      "local c = r.capture(\"id abc-12\");\n"
      "out += r.search(\"zz q-1\").begin + c.len();\n"
      "local parts = split(\"a,b;c\", \",;\");\n"
      "out += strip(\"  s  \") + parts.len();\n"
      "local b = blob(2);\n"
      "b.writen(0x01020304, 'i'); b.writen(2.5, 'd'); b.seek(0);\n"
      "local part = b.readblob(6);\n"
      "out += part.len() + b.readn('s');\n"
      "local f = file(\"" +
      file +
      "\", \"wb+\");\n"
      "f.writeblob(part); f.seek(0);\n"
      "out += f.readblob(100).len();\n"
      "out += sqrt(16) + abs(-3) + castf2i(1.0);\n"
      "return out;\n";
  long points = 0;
  for (long n = 1;; ++n) {
    HSQUIRRELVM v = sq_open(1024);
    sq_pushroottable(v);
    sqstd_register_iolib(v);
    sqstd_register_bloblib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "alloc", SQFalse))) {
      ADD_FAILURE() << "the script does not compile";
      sq_close(v);
      return;
    }
    sq_pushroottable(v);
    g_count = 0;
    g_failAt = n;
    SQRESULT r;
    try {
      r = sq_call(v, 1, SQTrue, SQFalse);
    } catch (...) {
      g_failAt = -1;
      ADD_FAILURE() << "an exception escaped the VM at allocation " << n;
      sq_close(v);
      return;
    }
    bool reached = g_count >= n;
    g_failAt = -1;
    if (SQ_FAILED(r)) {
      sq_getlasterror(v);
      const SQChar* e = "";
      sq_getstring(v, -1, &e);
      EXPECT_TRUE(reached) << "a failure without an injected one: " << e;
    }
    sq_close(v);
    if (!reached) {
      EXPECT_TRUE(SQ_SUCCEEDED(r));
      break;
    }
    ++points;
  }
  EXPECT_GT(points, 20) << "the script should allocate inside the libraries";
  g_nativesOnly = true;
}

TEST(AllocFailure, EveryLibraryAllocationFailsCleanly) { RunUnderEveryFailure(true); }

// Also every allocation of the VM while the script runs (it was compiled beforehand).
TEST(AllocFailure, EveryAllocationOfTheRunFailsCleanly) { RunUnderEveryFailure(false); }

}  // namespace

// Helpers shared by the standard libraries (not part of the public API).
// Everything here is called on the VM's own thread; nothing holds global state except the registry
// entries each library creates in its own VM.
#pragma once

#include <cfenv>
#include <cstdint>
#include <new>
#include <string>

#include "squirrel.h"

namespace sqstd {

// Number text must not depend on the thread's rounding mode (the game thread rounds upward).
class RoundToNearest {
 public:
  RoundToNearest() : saved_(std::fegetround()) {
    if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~RoundToNearest() {
    if (saved_ != FE_TONEAREST) std::fesetround(saved_);
  }
  RoundToNearest(const RoundToNearest &) = delete;
  RoundToNearest &operator=(const RoundToNearest &) = delete;

 private:
  int saved_;
};

// sq_getinteger with a defined result for floats outside the integer range (and NaN): the smallest
// integer, as the x86 truncating conversion gives.
inline SQRESULT GetInteger(HSQUIRRELVM v, SQInteger idx, SQInteger *out) {
  if (sq_gettype(v, idx) == OT_FLOAT) {
    SQFloat f = 0;
    sq_getfloat(v, idx, &f);
    *out = (f >= -2147483648.0f && f < 2147483648.0f) ? static_cast<SQInteger>(f) : INT32_MIN;
    return SQ_OK;
  }
  return sq_getinteger(v, idx, out);
}

// Scripts write Windows paths: '\' separates components.
std::string SlashPath(const char *path);

// The path to open for reading: as written when it exists, otherwise the first match found component
// by component without regard to case, otherwise as written (so the open fails as usual).
std::string ResolveReadPath(const char *path);

// True for modes that only open an existing file.
bool IsReadMode(const char *mode);

// Class of the shared stream methods (creates and registers it on first use); pushes it.
void PushStreamClass(HSQUIRRELVM v);

// Creates `name` as a class derived from the stream class with the given type tag and methods, stores
// it in the registry under regkey and as slot `name` of the table at the top of the stack.
SQRESULT DeclareStreamClass(HSQUIRRELVM v, const char *name, SQUserPointer typetag, const char *regkey,
                            const SQRegFunction *methods, const SQRegFunction *globals);

// How many library natives are running on this thread; the allocation-failure tests fail only
// allocations made while one runs.
extern thread_local int tl_nativeDepth;

// A native that turns an allocation failure inside it into the script error "out of memory" instead
// of unwinding through the VM.
template <SQFUNCTION F>
SQInteger Safe(HSQUIRRELVM v) {
  struct Depth {
    Depth() { ++tl_nativeDepth; }
    ~Depth() { --tl_nativeDepth; }
  };
  try {
    Depth d;
    return F(v);
  } catch (const std::bad_alloc &) {
    return sq_throwerror(v, "out of memory");
  }
}

// Registers each function of a null-terminated list in the table at idx.
void RegisterFunctions(HSQUIRRELVM v, SQInteger idx, const SQRegFunction *fns, bool isStatic = false);

}  // namespace sqstd

// Whole-text match of a counted string (zero bytes allowed).
bool sqstd_rex_matchrange(struct SQRex *exp, const SQChar *text, SQInteger len);

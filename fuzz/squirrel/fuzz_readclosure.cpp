// Feeds arbitrary bytes to the closure reader: it must refuse or load, never read out of bounds, and
// whatever it accepts must run on the interpreter without breaking it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_budget.h"
#include "squirrel.h"

namespace {
struct Mem {
  const uint8_t* p;
  size_t size, pos;
};
SQInteger ReadMem(SQUserPointer up, SQUserPointer dst, SQInteger n) {
  Mem* m = static_cast<Mem*>(up);
  size_t k = std::min((size_t)n, m->size - m->pos);
  memcpy(dst, m->p + m->pos, k);
  m->pos += k;
  return (SQInteger)k;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(1024);
  Mem m{data, size, 0};
  if (SQ_SUCCEEDED(sq_readclosure(v, ReadMem, &m))) RunWithBudget(v, 20000);
  sq_close(v);
  return 0;
}

// Feeds arbitrary text to the compiler; whatever compiles must survive a write/read round trip and
// then runs, briefly, on the interpreter.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_budget.h"
#include "squirrel.h"

namespace {
SQInteger WriteMem(SQUserPointer up, SQUserPointer src, SQInteger n) {
  static_cast<std::string*>(up)->append(static_cast<const char*>(src), (size_t)n);
  return n;
}
struct Mem {
  const std::string* s;
  size_t pos;
};
SQInteger ReadMem(SQUserPointer up, SQUserPointer dst, SQInteger n) {
  Mem* m = static_cast<Mem*>(up);
  size_t k = std::min((size_t)n, m->s->size() - m->pos);
  memcpy(dst, m->s->data() + m->pos, k);
  m->pos += k;
  return (SQInteger)k;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(1024);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const char*>(data), (SQInteger)size, "fuzz", SQFalse))) {
    std::string out;
    if (SQ_SUCCEEDED(sq_writeclosure(v, WriteMem, &out))) {
      Mem m{&out, 0};
      if (SQ_FAILED(sq_readclosure(v, ReadMem, &m))) __builtin_trap();  // our own output must load
      sq_pop(v, 1);
    }
    RunWithBudget(v, 20000);
  }
  sq_close(v);
  return 0;
}

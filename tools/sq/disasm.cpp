// Listing of a compiled closure stream. The stream is parsed here on its own rather than loaded into a
// VM, so that a file the VM would refuse can still be inspected; every read is bounds-checked.
#include "disasm.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A name's position is its opcode. The literal and jump tests in Proto compare raw numbers, such
// as 0x18 for JMP, so they must change along with the order here.
const char* const kOpNames[] = {
    "LINE",        "LOAD",      "LOADINT",    "LOADFLOAT",   "DLOAD",       "TAILCALL",      "CALL",     "PREPCALL",
    "PREPCALLK",   "GETK",      "MOVE",       "NEWSLOT",     "DELETE",      "SET",           "GET",      "EQ",
    "NE",          "ARITH",     "BITW",       "RETURN",      "LOADNULLS",   "LOADROOTTABLE", "LOADBOOL", "DMOVE",
    "JMP",         "JNZ",       "JZ",         "LOADFREEVAR", "VARGC",       "GETVARGV",      "NEWTABLE", "NEWARRAY",
    "APPENDARRAY", "GETPARENT", "COMPARITH",  "COMPARITHL",  "INC",         "INCL",          "PINC",     "PINCL",
    "CMP",         "EXISTS",    "INSTANCEOF", "AND",         "OR",          "NEG",           "NOT",      "BWNOT",
    "CLOSURE",     "YIELD",     "RESUME",     "FOREACH",     "POSTFOREACH", "DELEGATE",      "CLONE",    "TYPEOF",
    "PUSHTRAP",    "POPTRAP",   "THROW",      "CLASS",       "NEWSLOTA"};
constexpr int kNumOps = (int)(sizeof kOpNames / sizeof kOpNames[0]);

constexpr uint32_t kTagHead = 0x53514952, kTagPart = 0x50415254, kTagTail = 0x5441494C;
constexpr uint32_t kMaxCount = 1u << 24;
// Proto calls itself for nested functions; the limit keeps a damaged file from exhausting the
// stack.
constexpr int kMaxDepth = 200;

struct Bad {
  const char* what;
};

// Reads the stream once from front to back and prints as it goes. pos_ never passes the end of
// data_, which is why the checks can subtract it from size() without wrapping. The string is held
// by reference and must outlive the object. A failed check throws Bad, which ends the whole
// listing.
class Lister {
 public:
  Lister(const std::string& d, FILE* o) : data_(d), out_(o) {}

  void Run() {
    if (data_.size() < 2 || (uint8_t)data_[0] != 0xFA || (uint8_t)data_[1] != 0xFA) throw Bad{"not a compiled closure"};
    pos_ = 2;
    Tag(kTagHead);
    if (Int() != 1) throw Bad{"unsupported character size"};
    Proto("main", 0);
    Tag(kTagTail);
    if (pos_ != data_.size()) throw Bad{"trailing bytes after the closure"};
  }

 private:
  uint32_t U32() {
    if (data_.size() - pos_ < 4) throw Bad{"truncated stream"};
    uint32_t v;
    memcpy(&v, data_.data() + pos_, 4);
    pos_ += 4;
    return v;
  }
  int32_t Int() { return (int32_t)U32(); }
  uint8_t Byte() {
    if (pos_ >= data_.size()) throw Bad{"truncated stream"};
    return (uint8_t)data_[pos_++];
  }
  uint32_t Count() {
    uint32_t n = U32();
    if (n > kMaxCount) throw Bad{"implausible count"};
    return n;
  }
  void Tag(uint32_t t) {
    if (U32() != t) throw Bad{"bad section tag"};
  }
  // One serialised object, as text: strings quoted with escapes, numbers as written.
  std::string Object() {
    // The type word decides how much follows: nothing for null, 4 bytes for a number, a length and
    // that many bytes for a string. Other types have no known size here, so reading cannot
    // continue past them.
    uint32_t type = U32();
    char buf[64];
    switch (type) {
      case 0x01000001: return "null";
      case 0x05000002: snprintf(buf, sizeof buf, "%d", Int()); return buf;
      case 0x05000004: {
        uint32_t bits = U32();
        float f;
        memcpy(&f, &bits, 4);
        snprintf(buf, sizeof buf, "%.9g", (double)f);
        return buf;
      }
      case 0x08000010: {
        uint32_t len = Count();
        // Checked once for the whole string, so the loop can index data_ directly.
        if (data_.size() - pos_ < len) throw Bad{"truncated stream"};
        std::string s = "\"";
        for (uint32_t i = 0; i < len; i++) {
          unsigned char c = (unsigned char)data_[pos_ + i];
          if (c == '"' || c == '\\')
            s += '\\', s += (char)c;
          else if (c == '\n')
            s += "\\n";
          else if (c == '\t')
            s += "\\t";
          else if (c < 0x20 || c >= 0x7F) {
            // Bytes outside printable ASCII become two hex digits, 0x1B as \x1b, so the listing
            // stays plain ASCII whatever the string's encoding.
            snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
          } else
            s += (char)c;
        }
        pos_ += len;
        return s + "\"";
      }
      default: throw Bad{"object of a type a closure stream cannot hold"};
    }
  }

  // Lists one function, then the functions nested in it. A tag stands before each section up to
  // the nested functions, so a count that does not fit its section usually shows at the next tag.
  // path gives the place in the tree: "main.0.2" is the third function inside the first one of
  // main.
  void Proto(const std::string& path, int depth) {
    if (depth > kMaxDepth) throw Bad{"functions nested too deeply"};
    Tag(kTagPart);
    std::string source = Object(), name = Object();
    Tag(kTagPart);
    // These reads must happen in stream order. Declarators of one declaration are evaluated left
    // to right, which the arguments of a single call would not guarantee.
    uint32_t nlit = Count(), nparam = Count(), nouter = Count(), nlocal = Count(), nline = Count(), ndef = Count(),
             ninstr = Count(), nfunc = Count();
    fprintf(out_, "function %s %s (%s)\n", path.c_str(), name.c_str(), source.c_str());
    Tag(kTagPart);
    std::vector<std::string> lits;
    for (uint32_t i = 0; i < nlit; i++) lits.push_back(Object());
    for (uint32_t i = 0; i < nlit; i++) fprintf(out_, "  literal %u %s\n", i, lits[i].c_str());
    Tag(kTagPart);
    for (uint32_t i = 0; i < nparam; i++) fprintf(out_, "  parameter %u %s\n", i, Object().c_str());
    Tag(kTagPart);
    for (uint32_t i = 0; i < nouter; i++) {
      int32_t kind = Int();
      std::string src = Object();
      std::string oname = Object();
      fprintf(out_, "  outer %u %s kind %d src %s\n", i, oname.c_str(), kind, src.c_str());
    }
    Tag(kTagPart);
    for (uint32_t i = 0; i < nlocal; i++) {
      std::string lname = Object();
      uint32_t p = U32(), s = U32(), e = U32();
      fprintf(out_, "  local %s r%u %u..%u\n", lname.c_str(), p, s, e);
    }
    Tag(kTagPart);
    for (uint32_t i = 0; i < nline; i++) {
      int32_t line = Int(), op = Int();
      fprintf(out_, "  line %d at %d\n", line, op);
    }
    Tag(kTagPart);
    for (uint32_t i = 0; i < ndef; i++) fprintf(out_, "  default %u from r%d\n", i, Int());
    Tag(kTagPart);
    for (uint32_t i = 0; i < ninstr; i++) {
      int32_t a1 = Int();
      // An instruction takes 8 bytes: the 32-bit a1 first, then the opcode and three byte
      // operands.
      uint8_t op = Byte(), a0 = Byte(), a2 = Byte(), a3 = Byte();
      char opname[16];
      if (op < kNumOps)
        snprintf(opname, sizeof opname, "%s", kOpNames[op]);
      else
        snprintf(opname, sizeof opname, "op%02x", op);
      fprintf(out_, "  [%4u] %-13s %3u %11d %3u %3u", i, opname, a0, a1, a2, a3);
      // the literal an instruction names, so a listing reads without looking the index up
      bool lit =
          op == 0x01 || op == 0x04 || op == 0x08 || op == 0x09 || ((op == 0x0F || op == 0x10 || op == 0x20) && a3 != 0);
      // The index comes from the file, so one outside the literal table is printed as a bare
      // number without its text.
      if (lit && a1 >= 0 && (uint32_t)a1 < nlit) fprintf(out_, "  ; %s", lits[(uint32_t)a1].c_str());
      if (op == 0x04 && a3 < nlit) fprintf(out_, ", %s", lits[a3].c_str());
      // jumps are relative to the next instruction; show where they land
      if (op == 0x18 || op == 0x19 || op == 0x1A || op == 0x2B || op == 0x2C || op == 0x33 || op == 0x38)
        fprintf(out_, "  ; -> %lld", (long long)i + 1 + a1);
      // a1 carries the float's bit pattern, so its bytes are copied and not converted: 0x3F800000
      // prints as 1.
      if (op == 0x03) {
        float f;
        memcpy(&f, &a1, 4);
        fprintf(out_, "  ; %.9g", (double)f);
      }
      fprintf(out_, "\n");
    }
    Tag(kTagPart);
    // children are listed after the parent's trailer, so read them first and print in order
    std::string children;
    {
      // Nested functions precede the stack size in the stream but are printed after it, so out_
      // points to a memory stream during the recursion. Each level keeps the previous target in
      // saved, which lets the levels nest.
      FILE* saved = out_;
      char* buf = nullptr;
      size_t len = 0;
      FILE* mem = open_memstream(&buf, &len);
      if (!mem) throw Bad{"out of memory"};
      out_ = mem;
      try {
        for (uint32_t i = 0; i < nfunc; i++) Proto(path + "." + std::to_string(i), depth + 1);
      } catch (...) {
        // Closing brings buf up to date and must come before free. out_ is put back so that
        // nothing is left pointing at the closed stream.
        fclose(mem);
        free(buf);
        out_ = saved;
        throw;
      }
      // buf and len are dependable only after a flush or close, so the text is copied after this.
      fclose(mem);
      children.assign(buf, len);
      free(buf);
      out_ = saved;
    }
    int32_t stacksize = Int();
    uint8_t gen = Byte(), varargs = Byte();
    fprintf(out_, "  stacksize %d generator %u varargs %u\n", stacksize, gen, varargs);
    fputs(children.c_str(), out_);
  }

  const std::string& data_;
  FILE* out_;
  size_t pos_ = 0;
};

}  // namespace

// On failure, out keeps what was listed before the bad spot, except the text of nested functions
// still held in memory, which is dropped. err is set only then and stays untouched on success.
bool ListClosure(const std::string& data, FILE* out, std::string& err) {
  try {
    Lister(data, out).Run();
    return true;
  } catch (Bad& b) {
    err = b.what;
    return false;
  }
}

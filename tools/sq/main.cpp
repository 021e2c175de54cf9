// Command-line interpreter: `sq [-d] [-c [-o out]] file [args...]` runs a script source or compiled
// closure with `this` = the root table, or writes the compiled closure of a source file; `sq -l file.cnut`
// lists a compiled file. Single-threaded.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disasm.h"
#include "squirrel.h"
#ifdef SQ_HAVE_STDLIB
#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#endif

namespace {

// Registered in main as the VM's print function. It writes to the same stdout as the printf
// reports below, so script output and error reports keep their order.
void PrintFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stdout, fmt, ap);
  va_end(ap);
}

// Gives the position of a compile error. LoadFile then returns false and main also prints the VM's
// last error, so a failed compile is reported in two parts.
void CompileErrorHandler(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  printf("%s line = (%d) column = (%d) : error %s\n", source, (int)line, (int)column, desc);
}

// Shows the value on top of the stack and leaves it there; the caller pops it. Containers and
// functions are shown by type alone, so nothing is followed into nested or cyclic data.
void PrintValue(HSQUIRRELVM v, const char* name) {
  switch (sq_gettype(v, -1)) {
    case OT_NULL: printf("[%s] NULL\n", name); break;
    case OT_INTEGER: {
      SQInteger i;
      sq_getinteger(v, -1, &i);
      printf("[%s] %d\n", name, (int)i);
      break;
    }
    case OT_FLOAT: {
      SQFloat f;
      sq_getfloat(v, -1, &f);
      printf("[%s] %.14g\n", name, (double)f);
      break;
    }
    case OT_STRING: {
      const SQChar* s;
      sq_getstring(v, -1, &s);
      // The characters belong to the VM and are used only while the value is still on the stack.
      printf("[%s] \"%s\"\n", name, s);
      break;
    }
    case OT_BOOL: {
      SQBool b;
      sq_getbool(v, -1, &b);
      printf("[%s] %s\n", name, b ? "true" : "false");
      break;
    }
    case OT_TABLE: printf("[%s] TABLE\n", name); break;
    case OT_ARRAY: printf("[%s] ARRAY\n", name); break;
    case OT_CLOSURE: printf("[%s] CLOSURE\n", name); break;
    case OT_NATIVECLOSURE: printf("[%s] NATIVECLOSURE\n", name); break;
    case OT_GENERATOR: printf("[%s] GENERATOR\n", name); break;
    case OT_USERDATA: printf("[%s] USERDATA\n", name); break;
    case OT_USERPOINTER: printf("[%s] USERPOINTER\n", name); break;
    case OT_THREAD: printf("[%s] THREAD\n", name); break;
    case OT_CLASS: printf("[%s] CLASS\n", name); break;
    case OT_INSTANCE: printf("[%s] INSTANCE\n", name); break;
    case OT_WEAKREF: printf("[%s] WEAKREF\n", name); break;
    default: printf("[%s] UNKNOWN\n", name); break;
  }
}

// Reports an uncaught runtime error: message, call stack (innermost first) and the locals of each frame.
SQInteger RuntimeErrorHandler(HSQUIRRELVM v) {
  // In a native closure slot 1 is `this` and slot 2 the first argument, here the error value. A
  // thrown value that is not a string leaves the text at "unknown".
  const SQChar* msg = "unknown";
  if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING) sq_getstring(v, 2, &msg);
  printf("\nAN ERROR HAS OCCURED [%s]\n", msg);
  printf("\nCALLSTACK\n");
  SQStackInfos si;
  // Level 0 would be this handler itself, so the walk starts at its caller and ends when the VM
  // has no further frame.
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
    const char* fn = si.funcname ? si.funcname : "unknown";
    printf("*FUNCTION [%s()] %s line [%d]\n", fn, si.source ? si.source : "unknown", (int)si.line);
  }
  printf("\nLOCALS\n");
  // levels 0-9, the handler's own level 0 included though a native shows no locals
  for (SQInteger level = 1; level < 10; level++) {
    // Levels 1 to 9 are shown at most; a shallower stack ends the loop here.
    if (SQ_FAILED(sq_stackinfos(v, level, &si))) break;
    const SQChar* name;
    // sq_getlocal pushes the value when it returns a name and pushes nothing when it returns null,
    // so exactly one pop belongs to each pass.
    for (SQUnsignedInteger seq = 0; (name = sq_getlocal(v, (SQUnsignedInteger)level, seq)); seq++) {
      PrintValue(v, name);
      sq_pop(v, 1);
    }
  }
  return 0;
}

// Appends to out, so callers hand in an empty string. Binary mode keeps the bytes of compiled
// closures and byte-order marks as they are on disk.
bool ReadFile(const char* path, std::string& out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return true;
}

// A read cursor over a string it does not own; the string must outlive the sq_readclosure call
// that uses it. pos never passes the string's size.
struct MemReader {
  const std::string* data;
  size_t pos;
};

// Stream callback for sq_readclosure. At the end it hands out what is left: with 10 bytes, pos 8
// and a request for 4, it copies 2 and returns 2, and the next call returns 0. The short count is
// how the VM notices a truncated stream.
SQInteger ReadMem(SQUserPointer up, SQUserPointer dest, SQInteger size) {
  MemReader* r = static_cast<MemReader*>(up);
  size_t left = r->data->size() - r->pos;
  size_t n = (size_t)size < left ? (size_t)size : left;
  memcpy(dest, r->data->data() + r->pos, n);
  r->pos += n;
  return (SQInteger)n;
}

// Stream callback for sq_writeclosure. The VM compares the returned count with the size it asked
// for, so a short write makes the whole call fail.
SQInteger WriteFile(SQUserPointer up, SQUserPointer src, SQInteger size) {
  return (SQInteger)fwrite(src, 1, (size_t)size, static_cast<FILE*>(up));
}

// Text files may carry a byte-order mark; the script sees one byte per character either way.
bool DecodeText(const std::string& raw, std::string& text, std::string& err) {
  // UTF-16 little-endian: the low byte comes first and is the one kept, so 41 00 becomes 41. The
  // loop condition needs a full pair, so an odd last byte is dropped.
  if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFF && (unsigned char)raw[1] == 0xFE) {
    for (size_t i = 2; i + 1 < raw.size(); i += 2) text += raw[i];
    return true;
  }
  // UTF-16 big-endian: the low byte is the second of each pair.
  if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFE && (unsigned char)raw[1] == 0xFF) {
    for (size_t i = 2; i + 1 < raw.size(); i += 2) text += raw[i + 1];
    return true;
  }
  // UTF-8 is decoded only behind its mark; text without a mark falls through to the end and is
  // taken byte for byte.
  if (raw.size() >= 3 && (unsigned char)raw[0] == 0xEF && (unsigned char)raw[1] == 0xBB &&
      (unsigned char)raw[2] == 0xBF) {
    for (size_t i = 3; i < raw.size();) {
      unsigned char c = (unsigned char)raw[i];
      unsigned cp;
      size_t n;
      // The lead byte gives both the sequence length and the top bits of the code point.
      if (c < 0x80)
        cp = c, n = 1;
      else if ((c & 0xE0) == 0xC0)
        cp = c & 0x1F, n = 2;
      else if ((c & 0xF0) == 0xE0)
        cp = c & 0x0F, n = 3;
      else if ((c & 0xF8) == 0xF0)
        cp = c & 0x07, n = 4;
      else {
        err = "Invalid character";
        return false;
      }
      // The sequence would run past the end of the file; this check must precede the loop that
      // reads its remaining bytes.
      if (i + n > raw.size()) {
        err = "Invalid character";
        return false;
      }
      // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, which fits one
      // byte. E2 82 AC gives 0x20AC and is refused below, since a script character here is a
      // single byte.
      for (size_t k = 1; k < n; k++) cp = (cp << 6) | ((unsigned char)raw[i + k] & 0x3F);
      if (cp > 0xFF) {
        err = "Invalid character";
        return false;
      }
      text += (char)cp;
      i += n;
    }
    return true;
  }
  text = raw;
  return true;
}

// Pushes the closure of a source or compiled file.
bool LoadFile(HSQUIRRELVM v, const char* path) {
  std::string raw;
  // The comma drops sq_throwerror's result and returns false; the message stays in the VM as its
  // last error, where PrintLastError finds it.
  if (!ReadFile(path, raw)) return sq_throwerror(v, "cannot open the file"), false;
  // FA FA is the tag that opens a compiled closure stream, so the content decides how a file is
  // loaded, not its extension.
  if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFA && (unsigned char)raw[1] == 0xFA) {
    MemReader r{&raw, 0};
    return SQ_SUCCEEDED(sq_readclosure(v, ReadMem, &r));
  }
  std::string text, err;
  if (!DecodeText(raw, text, err)) return sq_throwerror(v, err.c_str()), false;
  // path becomes the source name shown in error reports, and SQTrue lets the compiler call
  // CompileErrorHandler.
  return SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), (SQInteger)text.size(), path, SQTrue));
}

// sq_getlasterror pushes the error, and the pop balances it whatever its type. An error that is
// not a string prints nothing.
void PrintLastError(HSQUIRRELVM v) {
  sq_getlasterror(v);
  const SQChar* err;
  if (sq_gettype(v, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -1, &err))) printf("Error [%s]\n", err);
  sq_pop(v, 1);
}

void Usage() {
  printf("%s\n", SQUIRREL_VERSION);
  printf(
      "usage: sq <options> <scriptpath [args]>.\n"
      "Available options are:\n"
      "   -c              compiles the file to bytecode(default output 'out.cnut')\n"
      "   -o              output file for the -c option\n"
      "   -d              generates debug infos\n"
      "   -l              lists the instructions, literals and locals of a compiled file\n"
      "   -v              displays version infos\n"
      "   -h              prints help\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool compileonly = false;
  bool debuginfo = false;
  bool list = false;
  const char* output = "out.cnut";
  int arg = 1;
  // Options end at the first argument without a dash, so in `sq a.nut -x` the -x goes to the
  // script. A trailing -o with no name after it matches no branch and shows the usage.
  for (; arg < argc && argv[arg][0] == '-'; arg++) {
    const char* o = argv[arg];
    if (!strcmp(o, "-c"))
      compileonly = true;
    else if (!strcmp(o, "-d"))
      debuginfo = true;
    else if (!strcmp(o, "-l"))
      list = true;
    else if (!strcmp(o, "-o") && arg + 1 < argc)
      output = argv[++arg];
    else if (!strcmp(o, "-v")) {
      printf("%s\n", SQUIRREL_VERSION);
      return 0;
    } else {
      Usage();
      return 0;
    }
  }
  if (arg >= argc) {
    Usage();
    return 0;
  }
  // Listing works on the raw bytes alone, so it is done before a VM is opened.
  if (list) {
    std::string raw, err;
    if (!ReadFile(argv[arg], raw)) {
      printf("Error [cannot open the file]\n");
      return 1;
    }
    if (!ListClosure(raw, stdout, err)) {
      printf("Error [%s]\n", err.c_str());
      return 1;
    }
    return 0;
  }
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, PrintFunc);
  // The root table stays on the stack: the library registrations and the ARGS slot below both
  // write into it.
  sq_pushroottable(v);
#ifdef SQ_HAVE_STDLIB
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  sqstd_register_systemlib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
#endif
  sq_setcompilererrorhandler(v, CompileErrorHandler);
  sq_newclosure(v, RuntimeErrorHandler, 0);
  sq_seterrorhandler(v);
  // Has to come before LoadFile, because debug information is generated while compiling.
  if (debuginfo) sq_enabledebuginfo(v, SQTrue);

  const char* file = argv[arg++];
  // `sq a.nut x y` gives the script ARGS = ["x", "y"], without the script's own name.
  sq_pushstring(v, "ARGS", -1);
  sq_newarray(v, 0);
  for (; arg < argc; arg++) {
    sq_pushstring(v, argv[arg], -1);
    sq_arrayappend(v, -2);
  }
  // The array is at -1, its key at -2 and the root table at -3; the call pops key and value.
  sq_createslot(v, -3);

  if (LoadFile(v, file)) {
    if (compileonly) {
      FILE* f = fopen(output, "wb");
      if (!f || SQ_FAILED(sq_writeclosure(v, WriteFile, f))) PrintLastError(v);
      if (f) fclose(f);
    } else {
      // The closure is already on the stack. The root table pushed here is its `this`, which
      // sq_call counts as the one parameter; SQTrue makes a runtime error reach
      // RuntimeErrorHandler.
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) PrintLastError(v);
    }
  } else {
    PrintLastError(v);
  }
  fflush(stdout);
  sq_close(v);
  return 0;
}

// io library: the `file` class over C streams, stdin/stdout/stderr, and loading, running and writing
// script files. A file instance owns its SQFile (deleted by the release hook), which closes the C
// stream when it was opened by the instance.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "sqstd_internal.h"
#include "sqstdio.h"

namespace {

// Binds C streams to the VM in two halves: native functions that take script arguments from the
// stack, and an extern "C" API that they share with host code. Opening goes through sqstd_fopen,
// which checks the mode and picks the path. Loading reads the whole file into memory, then treats
// it as a serialized closure or as source text according to its first bytes; running adds a call,
// and writing streams a closure out through FileWrite. sqstd_register_iolib has to run before
// sqstd_createfile, which looks the class up in the registry under kFileKey.
constexpr uintptr_t kFileTag = SQSTD_STREAM_TYPE_TAG | 1;
constexpr const char *kFileKey = "std_file";

// The tag is a number dressed as a pointer, for comparison only: sq_getinstanceup fails for an
// instance whose class does not carry it.
SQUserPointer FileTag() { return reinterpret_cast<SQUserPointer>(kFileTag); }

// fopen modes as scripts write them: r, w or a, then any of b, + and t (text mode means nothing here).
bool ValidMode(const char *mode, std::string &out) {
  // strchr also finds the terminating zero of "rwa", so an empty mode needs its own test.
  if (!mode || !std::strchr("rwa", mode[0]) || mode[0] == 0) return false;
  out = mode[0];
  for (const char *p = mode + 1; *p; ++p) {
    if (*p == 'b' || *p == '+') {
      // Repeated flags collapse and t is dropped: "rb+b" gives "rb+", "rt" gives "r".
      if (out.find(*p) == std::string::npos) out += *p;
    } else if (*p != 't') {
      return false;
    }
  }
  return true;
}

class SQFile : public SQStream {
 public:
  SQFile(FILE *f, bool own) : file_(f), own_(own) {}
  ~SQFile() override {
    if (file_ && own_) std::fclose(file_);
  }

  SQInteger Read(void *buffer, SQInteger size) override {
    // The size test comes before the cast, which would turn a negative size into a huge count.
    return size <= 0 ? 0 : static_cast<SQInteger>(std::fread(buffer, 1, static_cast<size_t>(size), file_));
  }
  SQInteger Write(const void *buffer, SQInteger size) override {
    return size <= 0 ? 0 : static_cast<SQInteger>(std::fwrite(buffer, 1, static_cast<size_t>(size), file_));
  }
  SQInteger Flush() override { return std::fflush(file_) == 0 ? 0 : -1; }
  SQInteger Tell() override { return sqstd_ftell(file_); }
  // Measures by seeking to the end and back, so a stream that cannot seek gives -1. A successful
  // seek also clears the end-of-file flag, so EOS() turns false until another read hits the end.
  SQInteger Len() override {
    long pos = std::ftell(file_);
    if (pos < 0 || std::fseek(file_, 0, SEEK_END) != 0) return -1;
    long len = std::ftell(file_);
    std::fseek(file_, pos, SEEK_SET);
    return static_cast<SQInteger>(len);
  }
  SQInteger Seek(SQInteger offset, SQInteger origin) override { return sqstd_fseek(file_, offset, origin); }
  bool IsValid() override { return file_ != nullptr; }
  // Becomes true once a read has run into the end, not when the position merely reaches it.
  bool EOS() override { return std::feof(file_) != 0; }

  FILE *Handle() { return file_; }

 private:
  FILE *file_;
  bool own_;
};

// Deletes through SQStream, the type file_constructor stored; the virtual destructor then reaches
// ~SQFile.
SQInteger file_release(SQUserPointer p, SQInteger) {
  delete static_cast<SQStream *>(p);
  return 1;
}

// Accepts (name, mode) from scripts or (user pointer, own) from sqstd_createfile. Slot 1 is the
// new instance, so arguments start at slot 2.
SQInteger file_constructor(HSQUIRRELVM v) {
  SQUserPointer old = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &old, FileTag()))) return sq_throwerror(v, "invalid type tag");
  // A second constructor call on the same instance would replace the pointer and leak the first
  // SQFile.
  if (old) return sq_throwerror(v, "the file is already open");
  FILE *f = nullptr;
  bool own = true;
  if (sq_gettop(v) >= 3 && sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_STRING) {
    const SQChar *name, *mode;
    sq_getstring(v, 2, &name);
    sq_getstring(v, 3, &mode);
    f = static_cast<FILE *>(sqstd_fopen(name, mode));
    if (!f) return sq_throwerror(v, "cannot open file");
  } else if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_USERPOINTER) {
    SQUserPointer up;
    sq_getuserpointer(v, 2, &up);
    f = static_cast<FILE *>(up);
    // A handed-in stream stays the caller's unless the third argument says otherwise.
    own = false;
    if (sq_gettop(v) >= 3) {
      SQBool b = SQFalse;
      sq_tobool(v, 3, &b);
      own = b != SQFalse;
    }
    if (!f) return sq_throwerror(v, "cannot open file");
  } else {
    return sq_throwerror(v, "wrong parameter");
  }
  // The non-throwing form keeps the failure here, where an owned stream can still be closed.
  SQFile *file = new (std::nothrow) SQFile(f, own);
  if (!file) {
    if (own) std::fclose(f);
    return sq_throwerror(v, "out of memory");
  }
  // The cast to SQStream fixes which pointer goes into the void slot; file_release and
  // sqstd_getfile cast back through the same type.
  sq_setinstanceup(v, 1, static_cast<SQStream *>(file));
  sq_setreleasehook(v, 1, file_release);
  return 0;
}

SQInteger file__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "file", -1);
  return 1;
}

// Reads a whole file; false when it cannot be opened or read.
bool ReadAll(const SQChar *filename, std::string &out) {
  FILE *f = static_cast<FILE *>(sqstd_fopen(filename, "rb"));
  if (!f) return false;
  char buf[16384];
  size_t n;
  bool ok = true;
  // append can throw; catching it here lets fclose run below.
  try {
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  // fread returns 0 both at the end and on an error, and ferror tells them apart.
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

// A read cursor over a borrowed string, which must outlive it. pos stays at or below the size, so
// the subtraction in ReadMemory cannot wrap.
struct MemoryReader {
  const std::string *data;
  size_t pos;
};

// Read callback for sq_readclosure. It hands over what is left when less than size remains: with
// 10 bytes and pos 8, a request for 4 yields 2, and the next one yields 0.
SQInteger ReadMemory(SQUserPointer up, SQUserPointer dst, SQInteger size) {
  auto *r = static_cast<MemoryReader *>(up);
  if (size <= 0) return 0;
  size_t left = r->data->size() - r->pos;
  size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
  std::memcpy(dst, r->data->data() + r->pos, n);
  r->pos += n;
  return static_cast<SQInteger>(n);
}

// Source text as the compiler takes it: UTF-16 units cut to one byte, UTF-8 decoded to code points
// (which must fit in one byte), anything else passed through. False with *error set on bad text.
bool DecodeSource(const std::string &raw, std::string &text, const char *&error) {
  auto b = reinterpret_cast<const unsigned char *>(raw.data());
  size_t n = raw.size();
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    // Low byte first, so b[i] is kept and the high byte dropped: 41 00 becomes 'A'. The i + 1
    // bound ignores an odd last byte.
    for (size_t i = 2; i + 1 < n; i += 2) text += static_cast<char>(b[i]);
    return true;
  }
  if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    for (size_t i = 2; i + 1 < n; i += 2) text += static_cast<char>(b[i + 1]);
    return true;
  }
  // Two bytes are enough to commit to UTF-8; a wrong or absent third byte is then an error, not
  // plain text.
  if (n >= 2 && b[0] == 0xEF && b[1] == 0xBB) {
    if (n < 3 || b[2] != 0xBF) {
      error = "Unrecognozed ecoding";
      return false;
    }
    for (size_t i = 3; i < n;) {
      unsigned c = b[i];
      unsigned cp;
      size_t len;
      if (c < 0x80) {
        cp = c;
        len = 1;
      } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        len = 2;
      } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        len = 3;
      } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        len = 4;
      } else {
        error = "Invalid character";
        return false;
      }
      // Checked before the continuation bytes are read, so a sequence cut off by the end of the
      // file cannot index past the buffer.
      if (i + len > n) {
        error = "Invalid character";
        return false;
      }
      for (size_t k = 1; k < len; ++k) {
        if ((b[i + k] & 0xC0) != 0x80) {
          error = "Invalid character";
          return false;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9, which fits. E2 82 AC becomes 0x20AC and is refused below.
        cp = (cp << 6) | (b[i + k] & 0x3F);
      }
      if (cp > 0xFF) {
        error = "Invalid character";
        return false;
      }
      text += static_cast<char>(cp);
      i += len;
    }
    return true;
  }
  // UTF-8 without a byte order mark also lands here and keeps its multi-byte sequences as separate
  // bytes.
  text = raw;
  return true;
}

SQInteger FileWrite(SQUserPointer file, SQUserPointer p, SQInteger size) {
  return size <= 0 ? 0
                   : static_cast<SQInteger>(std::fwrite(p, 1, static_cast<size_t>(size), static_cast<FILE *>(file)));
}

// The ".sb" mask in kIoGlobals has already checked the argument types, so the getters' results go
// untested. On success the compiled closure is on top and is returned.
SQInteger io_loadfile(HSQUIRRELVM v) {
  const SQChar *filename;
  SQBool printerror = SQFalse;
  sq_getstring(v, 2, &filename);
  if (sq_gettop(v) >= 3) sq_getbool(v, 3, &printerror);
  if (SQ_SUCCEEDED(sqstd_loadfile(v, filename, printerror))) return 1;
  return SQ_ERROR;
}

SQInteger io_dofile(HSQUIRRELVM v) {
  const SQChar *filename;
  SQBool printerror = SQFalse;
  sq_getstring(v, 2, &filename);
  if (sq_gettop(v) >= 3) sq_getbool(v, 3, &printerror);
  sq_push(v, 1);  // the caller's `this` becomes the script's
  if (SQ_SUCCEEDED(sqstd_dofile(v, filename, SQTrue, printerror))) return 1;
  return SQ_ERROR;
}

SQInteger io_writeclosuretofile(HSQUIRRELVM v) {
  const SQChar *filename;
  sq_getstring(v, 2, &filename);
  // sqstd_writeclosuretofile takes the closure from the top of the stack.
  sq_push(v, 3);
  if (SQ_SUCCEEDED(sqstd_writeclosuretofile(v, filename))) return 0;
  return SQ_ERROR;
}

// Argument counts include `this`; a negative count is a minimum. The null entry ends the table.
const SQRegFunction kFileMethods[] = {
    {"constructor", sqstd::Safe<file_constructor>, -1, "x"},
    {"_typeof", sqstd::Safe<file__typeof>, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kIoGlobals[] = {
    {"loadfile", sqstd::Safe<io_loadfile>, -2, ".sb"},
    {"dofile", sqstd::Safe<io_dofile>, -2, ".sb"},
    {"writeclosuretofile", sqstd::Safe<io_writeclosuretofile>, 3, ".sc"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

// Returns null for a null name, a bad mode and a failed open alike, so callers need one test.
// fopen gets the cleaned mode, not the script's text.
SQFILE sqstd_fopen(const SQChar *filename, const SQChar *mode) {
  std::string m;
  if (!filename || !ValidMode(mode, m)) return nullptr;
  std::string path = sqstd::IsReadMode(m.c_str()) ? sqstd::ResolveReadPath(filename) : sqstd::SlashPath(filename);
  return std::fopen(path.c_str(), m.c_str());
}

// Counts whole items, not bytes: with size 4, count 3 and 10 bytes left, the result is 2.
SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
  if (size <= 0 || count <= 0) return 0;
  return static_cast<SQInteger>(
      std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), static_cast<FILE *>(file)));
}

SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
  if (size <= 0 || count <= 0) return 0;
  return static_cast<SQInteger>(
      std::fwrite(buffer, static_cast<size_t>(size), static_cast<size_t>(count), static_cast<FILE *>(file)));
}

// Translates the library's own origin constants to C's; an unknown origin gives -1 and leaves the
// stream alone.
SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin) {
  int whence;
  switch (origin) {
    case SQ_SEEK_CUR: whence = SEEK_CUR; break;
    case SQ_SEEK_END: whence = SEEK_END; break;
    case SQ_SEEK_SET: whence = SEEK_SET; break;
    default: return -1;
  }
  return std::fseek(static_cast<FILE *>(file), offset, whence) == 0 ? 0 : -1;
}

SQInteger sqstd_ftell(SQFILE file) { return static_cast<SQInteger>(std::ftell(static_cast<FILE *>(file))); }
SQInteger sqstd_fflush(SQFILE file) { return std::fflush(static_cast<FILE *>(file)); }
SQInteger sqstd_fclose(SQFILE file) { return std::fclose(static_cast<FILE *>(file)); }
SQInteger sqstd_feof(SQFILE file) { return std::feof(static_cast<FILE *>(file)); }

// Leaves the new instance on top on success; on failure the stack returns to its old height.
SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own) {
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, kFileKey, -1);
  if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_CLASS) {
    sq_remove(v, -2);
    // Fills the `this` slot of the call. Calling a class puts the new instance there, so the
    // pointer and flag reach file_constructor in slots 2 and 3.
    sq_pushroottable(v);
    sq_pushuserpointer(v, file);
    sq_pushbool(v, own);
    if (SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse))) {
      sq_remove(v, -2);
      return SQ_OK;
    }
  }
  sq_settop(v, top);
  return SQ_ERROR;
}

SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE *file) {
  SQUserPointer p = nullptr;
  // The matching tag is what justifies the downcast to SQFile. A null pointer means the
  // constructor never completed, and *file is then left untouched.
  if (SQ_SUCCEEDED(sq_getinstanceup(v, idx, &p, FileTag())) && p) {
    *file = static_cast<SQFile *>(static_cast<SQStream *>(p))->Handle();
    return SQ_OK;
  }
  return sq_throwerror(v, "not a file");
}

static SQRESULT LoadFile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror) {
  std::string raw;
  if (!filename || !ReadAll(filename, raw)) return sq_throwerror(v, "cannot open the file");
  auto b = reinterpret_cast<const unsigned char *>(raw.data());
  // Tested before DecodeSource, which would pass these bytes through as source. The reader starts
  // at 0, so sq_readclosure sees the two marker bytes as well.
  if (raw.size() >= 2 && b[0] == 0xFA && b[1] == 0xFA) {
    MemoryReader r{&raw, 0};
    return SQ_SUCCEEDED(sq_readclosure(v, ReadMemory, &r)) ? SQ_OK : SQ_ERROR;
  }
  std::string text;
  const char *error = nullptr;
  if (!DecodeSource(raw, text, error)) return sq_throwerror(v, error);
  return SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), static_cast<SQInteger>(text.size()), filename, printerror))
             ? SQ_OK
             : SQ_ERROR;
}

SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror) {
  // Keeps an allocation failure from crossing the C interface as an exception.
  try {
    return LoadFile(v, filename, printerror);
  } catch (const std::bad_alloc &) {
    return sq_throwerror(v, "out of memory");
  }
}

// The stack goes from [this] to [this, closure, this]; the call consumes the last, leaving [this,
// closure] plus the result if retval is set. The caller's own `this` stays in place.
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar *filename, SQBool retval, SQBool printerror) {
  if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
  sq_push(v, -2);  // `this` for the script: the value the caller left on top
  if (SQ_SUCCEEDED(sq_call(v, 1, retval, SQTrue))) {
    sq_remove(v, retval ? -2 : -1);  // the closure
    return SQ_OK;
  }
  sq_pop(v, 1);
  return SQ_ERROR;
}

SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar *filename) {
  FILE *f = static_cast<FILE *>(sqstd_fopen(filename, "wb+"));
  if (!f) return sq_throwerror(v, "cannot open the file");
  // The "c" mask also admits native functions, which have no bytecode to write; both kinds are
  // called 'function' in scripts, hence the odd message.
  if (sq_gettype(v, -1) != OT_CLOSURE) {
    std::fclose(f);
    return sq_throwerror(v, "wrong argument type, expected 'function' got 'function'");
  }
  SQRESULT r = sq_writeclosure(v, FileWrite, f);
  // Buffered data may reach the disk only at fclose, so its result counts as part of the write.
  // Closing before testing r releases the stream on both outcomes.
  bool flushed = std::fclose(f) == 0;
  if (SQ_FAILED(r)) return SQ_ERROR;
  if (!flushed) return sq_throwerror(v, "io error");
  return SQ_OK;
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
  // The table to fill is expected on top; its absolute index stays valid while keys and values are
  // pushed.
  SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sqstd::DeclareStreamClass(v, "file", FileTag(), kFileKey, kFileMethods, kIoGlobals))) return SQ_ERROR;
  const struct {
    const char *name;
    FILE *f;
  } standard[] = {{"stdout", stdout}, {"stdin", stdin}, {"stderr", stderr}};
  for (const auto &s : standard) {
    sq_pushstring(v, s.name, -1);
    // Not owned: releasing one of these instances must not close the process's standard stream.
    if (SQ_FAILED(sqstd_createfile(v, s.f, SQFalse))) {
      sq_settop(v, top);
      return SQ_ERROR;
    }
    sq_newslot(v, top, SQFalse);
  }
  sq_settop(v, top);
  return SQ_OK;
}

}  // extern "C"

// The `stream` base class shared by file and blob, the path rule for plain files and the registration
// helpers of the standard libraries.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sqstd_internal.h"
#include "sqstdblob.h"
#include "sqstdio.h"

namespace sqstd {

thread_local int tl_nativeDepth = 0;

std::string SlashPath(const char *path) {
  std::string s = path ? path : "";
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

namespace {

// A stat that fails for a reason other than a missing file, such as a directory that may not be
// searched, also gives false.
bool Exists(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to case; empty when there is none.
std::string FindNoCase(const std::string &dir, const std::string &name) {
  // An empty dir stands for the current directory, which is where the first component of a
  // relative path is looked up.
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent *e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      // The name is copied because the entry belongs to the directory stream and is gone after
      // closedir. If two names differ only by case, the first one readdir returns wins.
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

// An exact path wins; otherwise the path is walked one component at a time and only the components
// missing as spelled are replaced. With data/img/a.txt on disk, "Data\IMG\a.txt" becomes
// "Data/IMG/a.txt" and then "data/img/a.txt". When a component has no match, the slashed input is
// returned, so the caller's own file call reports the failure.
std::string ResolveReadPath(const char *path) {
  std::string p = SlashPath(path);
  if (p.empty() || Exists(p)) return p;
  std::string out;
  size_t i = 0;
  if (p[0] == '/') {
    out = "/";
    i = 1;
  }
  // The bound includes p.size() so that a trailing slash ends in an empty component, which is
  // skipped. "a//b" gives "a/b" in the same way, while "a/" keeps its slash because "a" was not
  // the last component.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string comp = p.substr(i, j - i);
    bool last = j >= p.size();
    if (!comp.empty()) {
      std::string candidate = out + comp;
      // Dot components are left for the file system to interpret. The others are searched for in
      // `out`, which by now holds the corrected spelling of the parent.
      if (comp != "." && comp != ".." && !Exists(candidate)) {
        std::string real = FindNoCase(out, comp);
        if (real.empty()) return p;
        candidate = out + real;
      }
      out = candidate;
      if (!last) out += '/';
    }
    i = j + 1;
  }
  return out;
}

// "r" and "rb" pass, while "r+", "w" and a null mode do not, since a plus sign makes the file
// writable.
bool IsReadMode(const char *mode) { return mode && mode[0] == 'r' && !std::strchr(mode, '+'); }

void RegisterFunctions(HSQUIRRELVM v, SQInteger idx, const SQRegFunction *fns, bool isStatic) {
  // The pushes below move the top, so a relative index would soon point at something else. With
  // three values on the stack, -1 becomes 3 and stays right for the whole loop.
  if (idx < 0) idx = sq_gettop(v) + idx + 1;
  for (; fns && fns->name; ++fns) {
    sq_pushstring(v, fns->name, -1);
    sq_newclosure(v, fns->f, 0);
    // The parameter check and the name apply to the closure on top of the stack, so both must come
    // before sq_newslot, which pops the key and the closure.
    sq_setparamscheck(v, fns->nparamscheck, fns->typemask);
    sq_setnativeclosurename(v, -1, fns->name);
    sq_newslot(v, idx, isStatic ? SQTrue : SQFalse);
  }
}

namespace {

// Stack slot 1 is `this`. On failure the result is null and error holds the text for SETUP_STREAM
// to throw. The cast needs the instance's user pointer to have been stored as an SQStream pointer,
// not as a pointer to a derived type at another address.
SQStream *GetStream(HSQUIRRELVM v, const char *&error) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, reinterpret_cast<SQUserPointer>(SQSTD_STREAM_TYPE_TAG)))) {
    error = "invalid type tag";
    return nullptr;
  }
  auto *s = static_cast<SQStream *>(p);
  if (!s || !s->IsValid()) {
    error = "the stream is invalid";
    return nullptr;
  }
  return s;
}

// Declares `self` and leaves the enclosing function with a script error when there is no usable
// stream, so it belongs at the top of a native method, once.
#define SETUP_STREAM(v)                      \
  const char *setupError = nullptr;          \
  SQStream *self = GetStream(v, setupError); \
  if (!self) return sq_throwerror(v, setupError);

constexpr SQInteger kReadChunk = 64 * 1024;

SQInteger stream_readblob(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger size;
  sqstd::GetInteger(v, 2, &size);
  // a count of zero or less reads nothing, which is the same as finding nothing left
  if (size <= 0) return sq_throwerror(v, "no data left to read");
  // Read in pieces so that a huge count from a script costs only what the stream really holds.
  std::vector<unsigned char> data;
  try {
    // Asking for 100000 bytes of a stream that holds 70000 reads 65536, then wants 34464 and gets
    // 4464; that short read ends the loop and the blob has 70000 bytes.
    while (static_cast<SQInteger>(data.size()) < size) {
      SQInteger want = std::min<SQInteger>(kReadChunk, size - static_cast<SQInteger>(data.size()));
      size_t old = data.size();
      data.resize(old + static_cast<size_t>(want));
      SQInteger got = self->Read(data.data() + old, want);
      if (got < 0) got = 0;
      // Cuts off the part of the piece that was not filled, so data.size() stays the number of
      // bytes really read.
      data.resize(old + static_cast<size_t>(got));
      if (got < want) break;
    }
  } catch (const std::bad_alloc &) {
    return sq_throwerror(v, "out of memory");
  }
  if (data.empty()) return sq_throwerror(v, "no data left to read");
  // The new blob is left on top of the stack, which makes it the return value once its bytes are
  // copied in.
  SQUserPointer blob = sqstd_createblob(v, static_cast<SQInteger>(data.size()));
  if (!blob) return sq_throwerror(v, "out of memory");
  std::memcpy(blob, data.data(), data.size());
  return 1;
}

// Takes the bytes in the machine's own order. A value cut short by the end of the stream counts as
// a failure.
template <typename T>
bool ReadValue(SQStream *s, T &out) {
  return s->Read(&out, sizeof(T)) == static_cast<SQInteger>(sizeof(T));
}

// The format is a character code that fixes the width and the sign: the byte 0xFF reads as -1 with
// 'c' and as 255 with 'b'. 'l' and 'i' both mean 32 bits.
SQInteger stream_readn(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger format;
  sqstd::GetInteger(v, 2, &format);
  bool ok;
  switch (format) {
    case 'l':
    case 'i': {
      int32_t x;
      ok = ReadValue(self, x);
      if (ok) sq_pushinteger(v, x);
      break;
    }
    case 's': {
      int16_t x;
      ok = ReadValue(self, x);
      if (ok) sq_pushinteger(v, x);
      break;
    }
    case 'w': {
      uint16_t x;
      ok = ReadValue(self, x);
      if (ok) sq_pushinteger(v, x);
      break;
    }
    case 'c': {
      int8_t x;
      ok = ReadValue(self, x);
      if (ok) sq_pushinteger(v, x);
      break;
    }
    case 'b': {
      uint8_t x;
      ok = ReadValue(self, x);
      if (ok) sq_pushinteger(v, x);
      break;
    }
    case 'f': {
      float x;
      ok = ReadValue(self, x);
      if (ok) sq_pushfloat(v, x);
      break;
    }
    case 'd': {
      double x;
      ok = ReadValue(self, x);
      if (ok) sq_pushfloat(v, static_cast<SQFloat>(x));
      break;
    }
    default: return sq_throwerror(v, "invalid format");
  }
  if (!ok) return sq_throwerror(v, "io error");
  return 1;
}

SQInteger stream_writeblob(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQUserPointer data;
  // The parameter mask lets any instance through, so this is where an instance that is not a blob
  // is refused.
  if (SQ_FAILED(sqstd_getblob(v, 2, &data))) return sq_throwerror(v, "invalid parameter");
  SQInteger size = sqstd_getblobsize(v, 2);
  if (size > 0 && self->Write(data, size) != size) return sq_throwerror(v, "io error");
  sq_pushinteger(v, size);
  return 1;
}

// T alone decides how many bytes go out, so callers cast to the exact width first.
template <typename T>
bool WriteValue(SQStream *s, T value) {
  return s->Write(&value, sizeof(T)) == static_cast<SQInteger>(sizeof(T));
}

SQInteger stream_writen(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger format;
  sqstd::GetInteger(v, 3, &format);
  SQInteger i = 0;
  SQFloat f = 0;
  // The value is fetched both as an integer and as a float because the format decides which one is
  // used. Integers are cut to the width written: 300 with 'b' stores 44.
  sqstd::GetInteger(v, 2, &i);
  sq_getfloat(v, 2, &f);
  bool ok;
  switch (format) {
    case 'l':
    case 'i': ok = WriteValue(self, static_cast<int32_t>(i)); break;
    case 's': ok = WriteValue(self, static_cast<int16_t>(i)); break;
    case 'w': ok = WriteValue(self, static_cast<uint16_t>(i)); break;
    case 'c': ok = WriteValue(self, static_cast<int8_t>(i)); break;
    case 'b': ok = WriteValue(self, static_cast<uint8_t>(i)); break;
    case 'f': ok = WriteValue(self, f); break;
    case 'd': ok = WriteValue(self, static_cast<double>(f)); break;
    default: return sq_throwerror(v, "invalid format");
  }
  if (!ok) return sq_throwerror(v, "io error");
  return 0;
}

SQInteger stream_seek(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger offset, origin = SQ_SEEK_SET;
  sqstd::GetInteger(v, 2, &offset);
  if (sq_gettop(v) > 2) {
    SQInteger o;
    sqstd::GetInteger(v, 3, &o);
    switch (o) {
      case 'e': origin = SQ_SEEK_END; break;
      case 'c': origin = SQ_SEEK_CUR; break;
      case 'b': origin = SQ_SEEK_SET; break;
      default: return sq_throwerror(v, "invalid origin");
    }
  }
  // The result of Seek goes to the script as it is; a failed seek is not turned into a thrown
  // error.
  sq_pushinteger(v, self->Seek(offset, origin));
  return 1;
}

SQInteger stream_tell(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Tell());
  return 1;
}

SQInteger stream_len(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Len());
  return 1;
}

SQInteger stream_flush(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  // Zero from Flush means success. The script gets 1 for that and null otherwise, so the result
  // can be tested directly.
  if (self->Flush() == 0) {
    sq_pushinteger(v, 1);
    return 1;
  }
  return 0;
}

SQInteger stream_eos(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  if (self->EOS()) {
    sq_pushinteger(v, 1);
    return 1;
  }
  return 0;
}

// The number counts `this`: a positive one is exact, a negative one is a minimum. In the mask 'x'
// is an instance and 'n' a number. The row with a null name ends the loop in RegisterFunctions.
const SQRegFunction kStreamMethods[] = {
    {"readblob", sqstd::Safe<stream_readblob>, 2, "xn"},
    {"readn", sqstd::Safe<stream_readn>, 2, "xn"},
    {"writeblob", sqstd::Safe<stream_writeblob>, -2, "xx"},
    {"writen", sqstd::Safe<stream_writen>, 3, "xnn"},
    {"seek", sqstd::Safe<stream_seek>, -2, "xnn"},
    {"tell", sqstd::Safe<stream_tell>, 1, "x"},
    {"len", sqstd::Safe<stream_len>, 1, "x"},
    {"eos", sqstd::Safe<stream_eos>, 1, "x"},
    {"flush", sqstd::Safe<stream_flush>, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char *kStreamKey = "std_stream";

}  // namespace

// Leaves exactly one new value on the stack, the class. It is created once per VM and then taken
// from the registry, so file and blob share the same base.
void PushStreamClass(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, kStreamKey, -1);
  if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_CLASS) {
    sq_remove(v, -2);
    return;
  }
  sq_settop(v, top);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, reinterpret_cast<SQUserPointer>(SQSTD_STREAM_TYPE_TAG));
  // A derived class copies the members of its base when it is created, so the stream methods must
  // be in place before DeclareStreamClass derives from this class.
  RegisterFunctions(v, -1, kStreamMethods);
  sq_pushregistrytable(v);
  sq_pushstring(v, kStreamKey, -1);
  // The stack is class, registry, key, so -3 is the class. After the slot is stored and the
  // registry popped, the class is on top again.
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

// Expects the target table on top of the stack and leaves the stack at the same height. The class
// is stored twice: in the registry under regkey for native code, and in the table under name for
// scripts.
SQRESULT DeclareStreamClass(HSQUIRRELVM v, const char *name, SQUserPointer typetag, const char *regkey,
                            const SQRegFunction *methods, const SQRegFunction *globals) {
  if (sq_gettype(v, -1) != OT_TABLE) return sq_throwerror(v, "table expected");
  SQInteger top = sq_gettop(v);
  PushStreamClass(v);
  // The base class is reachable by scripts as `stream` (for instanceof).
  sq_pushstring(v, "stream", -1);
  // A copy is pushed because sq_newslot consumes it, while the original must stay on top as the
  // base that sq_newclass takes next.
  sq_push(v, -2);
  sq_newslot(v, top, SQFalse);
  sq_newclass(v, SQTrue);
  // The derived class has its own tag, yet the inherited methods still accept its instances,
  // because sq_getinstanceup also compares the tags of the base classes.
  sq_settypetag(v, -1, typetag);
  RegisterFunctions(v, -1, methods);
  sq_pushregistrytable(v);
  sq_pushstring(v, regkey, -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  sq_pushstring(v, name, -1);
  sq_push(v, -2);
  sq_newslot(v, top, SQFalse);
  sq_settop(v, top);
  RegisterFunctions(v, top, globals);
  sq_settop(v, top);
  return SQ_OK;
}

}  // namespace sqstd

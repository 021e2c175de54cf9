// Blob library: a byte buffer that is a stream, indexable by byte, plus the bit-cast and swap globals.
// A blob instance owns its SQBlob through the instance's user pointer; the release hook deletes it.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "sqstd_internal.h"
#include "sqstdblob.h"
#include "sqstdio.h"

namespace {

// Keeps script-visible byte buffers in memory and offers bit casts and byte swaps on plain
// numbers. Registration ties the type tag, registry key and native tables to a stream-derived
// class; the constructor then hangs a buffer on each instance, and later natives fetch it back
// through the tag check. Script indexing, stream calls and host access work on the same bytes,
// bounded by length rather than capacity. Host code can create blobs only after registration,
// because creation looks the class up in the registry.
constexpr uintptr_t kBlobTag = SQSTD_STREAM_TYPE_TAG | 2;
constexpr const char *kBlobKey = "std_blob";
constexpr int64_t kMaxBlob = 0x7FFFFFFF;

SQUserPointer BlobTag() { return reinterpret_cast<SQUserPointer>(kBlobTag); }

// Capacity and length are kept apart: resize sets the capacity and only ever shortens the length,
// writes past the end lengthen it.
class SQBlob : public SQStream {
 public:
  // The buffer never has zero bytes, so Data() is never null.
  explicit SQBlob(SQInteger size) : data_(static_cast<size_t>(size > 0 ? size : 1), 0), len_(size) {}

  SQInteger Read(void *buffer, SQInteger size) override {
    // Reads stop at the length, not the capacity: with length 10 and position 8, asking for 5
    // bytes yields 2.
    if (size <= 0 || pos_ >= len_) return 0;
    SQInteger n = size < len_ - pos_ ? size : len_ - pos_;
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }

  // All or nothing: a refused write returns 0 and leaves position and length alone. The source
  // must not point into this blob's own bytes, since growing may move them.
  SQInteger Write(const void *buffer, SQInteger size) override {
    if (size <= 0) return 0;
    // Summed in 64 bits so that position plus size cannot wrap before the limit check.
    int64_t end = static_cast<int64_t>(pos_) + size;
    if (end > kMaxBlob) return 0;
    if (end > static_cast<int64_t>(data_.size())) {
      try {
        int64_t grown = static_cast<int64_t>(data_.size()) * 2;
        // Doubling keeps repeated small appends cheap. From capacity 4 at position 4, writing 3
        // bytes grows to 8, while writing 10 needs 14 and gets exactly that.
        data_.resize(static_cast<size_t>(grown > end && grown <= kMaxBlob ? grown : end), 0);
      } catch (const std::bad_alloc &) {
        return 0;
      }
    }
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(size));
    pos_ = static_cast<SQInteger>(end);
    if (pos_ > len_) len_ = pos_;
    return size;
  }

  bool Resize(SQInteger n) {
    try {
      data_.resize(static_cast<size_t>(n > 0 ? n : 1), 0);
    } catch (const std::bad_alloc &) {
      return false;
    }
    // Runs only after the vector has resized, so a failed allocation changes nothing. The length
    // is clamped before the position, which depends on it: length 10, position 8, resized to 4
    // gives 4 and 4.
    if (len_ > n) len_ = n;
    if (pos_ > len_) pos_ = len_;
    return true;
  }

  SQInteger Seek(SQInteger offset, SQInteger origin) override {
    int64_t base = origin == SQ_SEEK_CUR ? pos_ : origin == SQ_SEEK_END ? len_ : 0;
    int64_t p = base + offset;
    // The end itself is a valid position, but nothing beyond it, so a later write cannot leave a
    // gap. With length 10, offset -3 from the end gives 7 and offset 1 is refused.
    if (p < 0 || p > len_) return -1;
    pos_ = static_cast<SQInteger>(p);
    return 0;
  }

  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return pos_; }
  SQInteger Len() override { return len_; }
  bool IsValid() override { return true; }
  bool EOS() override { return pos_ >= len_; }

  // The pointer goes stale once a write or resize reallocates the buffer.
  unsigned char *Data() { return data_.data(); }

 private:
  std::vector<unsigned char> data_;
  SQInteger len_;
  SQInteger pos_ = 0;
};

SQBlob *GetBlob(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, BlobTag()))) return nullptr;
  // The user pointer was stored as a SQStream pointer, so it must be cast back through that type
  // first. An instance whose constructor has not run yields null.
  return static_cast<SQBlob *>(static_cast<SQStream *>(p));
}

// Declares self and returns from the enclosing native on failure, so it belongs at the top of a
// function returning SQInteger.
#define SETUP_BLOB(v)           \
  SQBlob *self = GetBlob(v, 1); \
  if (!self) return sq_throwerror(v, "the blob is invalid");

SQInteger blob_release(SQUserPointer p, SQInteger) {
  delete static_cast<SQStream *>(p);
  return 1;
}

SQInteger blob_constructor(HSQUIRRELVM v) {
  SQUserPointer old = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &old, BlobTag()))) return sq_throwerror(v, "invalid type tag");
  // A second constructor call would overwrite the pointer and leak the first buffer.
  if (old) return sq_throwerror(v, "the blob is already constructed");
  SQInteger size = 0;
  if (sq_gettop(v) > 1) sqstd::GetInteger(v, 2, &size);
  // Also catches floats too large for an integer, which arrive as the smallest integer.
  if (size < 0) return sq_throwerror(v, "cannot create blob with negative size");
  SQBlob *b;
  try {
    b = new SQBlob(size);
  } catch (const std::bad_alloc &) {
    return sq_throwerror(v, "out of memory");
  }
  sq_setinstanceup(v, 1, static_cast<SQStream *>(b));
  sq_setreleasehook(v, 1, blob_release);
  return 0;
}

SQInteger blob_resize(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger size;
  sqstd::GetInteger(v, 2, &size);
  if (size < 0) return sq_throwerror(v, "negative size");
  if (!self->Resize(size)) return sq_throwerror(v, "out of memory");
  return 0;
}

SQInteger blob_swap2(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  unsigned char *d = self->Data();
  // A trailing odd byte stays where it is; swap4 likewise leaves the last one to three bytes
  // untouched.
  for (SQInteger i = 0; i + 1 < self->Len(); i += 2) std::swap(d[i], d[i + 1]);
  return 0;
}

SQInteger blob_swap4(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  unsigned char *d = self->Data();
  for (SQInteger i = 0; i + 3 < self->Len(); i += 4) {
    std::swap(d[i], d[i + 3]);
    std::swap(d[i + 1], d[i + 2]);
  }
  return 0;
}

// Index of b[i] reads and writes (a float index is truncated); false when i is not a number inside the blob.
bool GetIndex(HSQUIRRELVM v, SQBlob *self, SQInteger &i) {
  if (sq_gettype(v, 2) != OT_INTEGER && sq_gettype(v, 2) != OT_FLOAT) return false;
  // Truncation is toward zero, so 1.9 selects byte 1 and -0.5 selects byte 0.
  sqstd::GetInteger(v, 2, &i);
  return i >= 0 && i < self->Len();
}

SQInteger blob__set(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger i, val;
  if (!GetIndex(v, self, i)) return sq_throwerror(v, "index out of range");
  sqstd::GetInteger(v, 3, &val);
  self->Data()[i] = static_cast<unsigned char>(val & 0xFF);
  // The expression's value is the one assigned, not the byte stored: b[0] = 300 stores 44 but
  // yields 300.
  sq_push(v, 3);
  return 1;
}

SQInteger blob__get(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger i;
  if (!GetIndex(v, self, i)) return sq_throwerror(v, "index out of range");
  sq_pushinteger(v, self->Data()[i]);
  return 1;
}

SQInteger blob__nexti(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger next = 0;
  // A null key starts the iteration. For length 2 the keys run null to 0, 0 to 1, and then nothing
  // is returned, which ends it.
  if (sq_gettype(v, 2) != OT_NULL) {
    if (sq_gettype(v, 2) != OT_INTEGER) return sq_throwerror(v, "internal error (_nexti) wrong argument type");
    sqstd::GetInteger(v, 2, &next);
    ++next;
  }
  if (next < self->Len()) {
    sq_pushinteger(v, next);
    return 1;
  }
  return 0;
}

SQInteger blob__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "blob", -1);
  return 1;
}

SQInteger bl_casti2f(HSQUIRRELVM v) {
  SQInteger i;
  sqstd::GetInteger(v, 2, &i);
  SQFloat f;
  // Copies the bit pattern instead of converting the value: 0x3F800000 becomes 1.0.
  std::memcpy(&f, &i, sizeof f);
  sq_pushfloat(v, f);
  return 1;
}

SQInteger bl_castf2i(HSQUIRRELVM v) {
  SQFloat f;
  sq_getfloat(v, 2, &f);
  SQInteger i;
  std::memcpy(&i, &f, sizeof i);
  sq_pushinteger(v, i);
  return 1;
}

// A 16-bit swap that keeps the shifted-up low byte above the result (swap2(0x1234) is 0x123412);
// scripts see this value, so it stays.
SQInteger bl_swap2(HSQUIRRELVM v) {
  SQInteger i;
  sqstd::GetInteger(v, 2, &i);
  // The narrowing sign-extends, so 0xFF00 gives 0xFFFF00FF. Shifting is done unsigned to keep it
  // defined for negative values.
  int16_t s = static_cast<int16_t>(i);
  uint32_t r = (static_cast<uint32_t>(static_cast<int32_t>(s)) << 8) | ((static_cast<uint32_t>(s) >> 8) & 0xFF);
  sq_pushinteger(v, static_cast<SQInteger>(r));
  return 1;
}

// Reverses the four bytes: 0x12345678 becomes 0x78563412.
uint32_t Swap32(uint32_t x) { return (x >> 24) | ((x >> 8) & 0xFF00) | ((x << 8) & 0xFF0000) | (x << 24); }

SQInteger bl_swap4(HSQUIRRELVM v) {
  SQInteger i;
  sqstd::GetInteger(v, 2, &i);
  sq_pushinteger(v, static_cast<SQInteger>(Swap32(static_cast<uint32_t>(i))));
  return 1;
}

SQInteger bl_swapfloat(HSQUIRRELVM v) {
  SQFloat f;
  sq_getfloat(v, 2, &f);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits = Swap32(bits);
  std::memcpy(&f, &bits, sizeof f);
  sq_pushfloat(v, f);
  return 1;
}

// Argument counts include the instance itself; -1 means at least one, which makes the
// constructor's size optional. The _get mask admits any key type, so GetIndex has to reject
// non-numbers.
const SQRegFunction kBlobMethods[] = {
    {"constructor", sqstd::Safe<blob_constructor>, -1, "xn"},
    {"resize", sqstd::Safe<blob_resize>, 2, "xn"},
    {"swap2", sqstd::Safe<blob_swap2>, 1, "x"},
    {"swap4", sqstd::Safe<blob_swap4>, 1, "x"},
    {"_set", sqstd::Safe<blob__set>, 3, "xnn"},
    {"_get", sqstd::Safe<blob__get>, 2, "x."},
    {"_typeof", sqstd::Safe<blob__typeof>, 1, "x"},
    {"_nexti", sqstd::Safe<blob__nexti>, 2, "x."},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kBlobGlobals[] = {
    {"casti2f", sqstd::Safe<bl_casti2f>, 2, ".n"},     {"castf2i", sqstd::Safe<bl_castf2i>, 2, ".n"},
    {"swap2", sqstd::Safe<bl_swap2>, 2, ".n"},         {"swap4", sqstd::Safe<bl_swap4>, 2, ".n"},
    {"swapfloat", sqstd::Safe<bl_swapfloat>, 2, ".n"}, {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer *ptr) {
  SQBlob *b = GetBlob(v, idx);
  // On success the pointer is non-null even for an empty blob, so callers need the size before
  // touching bytes.
  if (!b) return SQ_ERROR;
  *ptr = b->Data();
  return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
  SQBlob *b = GetBlob(v, idx);
  return b ? b->Len() : -1;
}

// On success the new instance stays on the stack, keeping the returned bytes alive; on failure the
// stack is restored and null returned.
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, kBlobKey, -1);
  if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_CLASS) {
    // Drops the registry table, leaving the class to be called with the root table as its this and
    // the size as argument.
    sq_remove(v, -2);
    sq_pushroottable(v);
    sq_pushinteger(v, size);
    if (SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse))) {
      // The call leaves the class beneath its result; removing it leaves just the instance.
      sq_remove(v, -2);
      SQUserPointer data;
      if (SQ_SUCCEEDED(sqstd_getblob(v, -1, &data))) return data;
    }
  }
  sq_settop(v, top);
  return nullptr;
}

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
  return sqstd::DeclareStreamClass(v, "blob", BlobTag(), kBlobKey, kBlobMethods, kBlobGlobals);
}

}  // extern "C"

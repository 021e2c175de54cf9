// String library: format, strip, lstrip, rstrip, split and the regexp class.
// format validates every conversion itself (flags, two-digit width and precision, the conversion
// letter, the argument's type) and hands the C library only a conversion it rebuilt from what it
// checked, for one value, under round-to-nearest.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "sqstd_internal.h"
#include "sqstdstring.h"

namespace {

// a conversion from '%' to its letter may take at most this many characters
constexpr SQInteger kMaxConversionLen = 20;

// One conversion, rebuilt from what was checked.
struct Conversion {
  std::string flags;
  // -1 means not given. This differs from zero: "%.0f" asks for no decimals, while "%f" gets the C
  // default of six.
  int width = -1;
  int precision = -1;
  char conv = 0;

  std::string Build() const {
    std::string s = "%" + flags;
    if (width >= 0) s += std::to_string(width);
    if (precision >= 0) s += "." + std::to_string(precision);
    s += conv;
    return s;
  }
};

// Drops the flags whose meaning C leaves undefined for the conversion.
std::string UsableFlags(const std::string &flags, char conv) {
  // conv must not be zero, since strchr would then find the terminator and report a match. Format
  // rejects such a letter before calling.
  bool numeric = std::strchr("diouxXeEfgG", conv) != nullptr;
  bool alternate = std::strchr("oxXeEfgG", conv) != nullptr;
  std::string out;
  for (char f : flags) {
    if (f == '0' && !numeric) continue;
    if (f == '#' && !alternate) continue;
    if ((f == '+' || f == ' ') && !numeric) continue;
    // A repeated flag is kept once. For "%-0-5s" the zero is dropped and one '-' remains, giving
    // "%-5s".
    if (out.find(f) == std::string::npos) out += f;
  }
  return out;
}

// spec must hold exactly one conversion and T must be the type that it reads, because snprintf
// cannot check either.
template <typename T>
void AppendFormatted(std::string &out, const std::string &spec, T value) {
  char buf[512];
  int n;
  {
    sqstd::RoundToNearest guard;
    n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
  }
  if (n < 0) return;
  // n leaves out the terminator, so 511 characters still fit and 512 do not. Widths and precisions
  // stop at 99, and even the largest double with 99 decimals needs about 410 characters, so the
  // longer path serves long strings.
  if (static_cast<size_t>(n) < sizeof buf) {
    // Appending by length keeps a zero byte, which "%c" with the value 0 produces.
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  // The extra byte is for the terminator that snprintf writes; it is not appended to the result.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  {
    sqstd::RoundToNearest guard;
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
  }
  out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

namespace {

// Copies plain text and turns each conversion into one AppendFormatted call with the next stack
// value. Values left over after the last conversion are ignored. On success *output points into
// the VM's scratchpad, so the caller must use it before the pad is used again.
SQRESULT Format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen, SQChar **output) {
  const SQChar *fmt = nullptr;
  if (SQ_FAILED(sq_getstring(v, nformatstringidx, &fmt))) return SQ_ERROR;
  // the format is C text: a zero byte inside it ends it
  SQInteger fmtlen = (SQInteger)std::strlen(fmt);
  // The arguments are found by counting up from the format, so its index must be absolute: with
  // four values on the stack, -3 becomes 2 and the first argument is at 3.
  if (nformatstringidx < 0) nformatstringidx = sq_gettop(v) + nformatstringidx + 1;
  SQInteger nparam = nformatstringidx + 1;
  std::string out;
  SQInteger i = 0;
  while (i < fmtlen) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < fmtlen && fmt[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    SQInteger start = i++;
    Conversion spec;
    while (i < fmtlen && std::strchr("-+ #0", fmt[i]) && fmt[i] != 0) spec.flags += fmt[i++];
    int digits = 0;
    while (i < fmtlen && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
      if (++digits > 2) return sq_throwerror(v, "width format too long");
      // The first digit replaces the -1 and later ones shift it: "12" gives 1, then 12. A third
      // digit is refused.
      spec.width = (spec.width < 0 ? 0 : spec.width * 10) + (fmt[i++] - '0');
    }
    if (i < fmtlen && fmt[i] == '.') {
      ++i;
      // A dot without digits means precision zero, as in C.
      spec.precision = 0;
      digits = 0;
      while (i < fmtlen && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
        if (++digits > 2) return sq_throwerror(v, "precision format too long");
        spec.precision = spec.precision * 10 + (fmt[i++] - '0');
      }
    }
    // Width and precision are already limited to two digits, so it is repeated flags that reach
    // this limit. '%', 18 flags and a letter make 20 characters and pass; one more flag fails.
    if (i + 1 - start > kMaxConversionLen) return sq_throwerror(v, "format too long");
    if (i >= fmtlen) return sq_throwerror(v, "invalid format");
    spec.conv = fmt[i++];
    if (!std::strchr("dicouxXfgGeEs", spec.conv) || spec.conv == 0) return sq_throwerror(v, "invalid format");
    if (nparam > sq_gettop(v)) return sq_throwerror(v, "not enough paramters for the given format string");
    spec.flags = UsableFlags(spec.flags, spec.conv);
    switch (spec.conv) {
      case 'd':
      case 'i':
      case 'c':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        SQInteger n;
        if (SQ_FAILED(sqstd::GetInteger(v, nparam, &n)))
          return sq_throwerror(v, "integer expected for the specified format");
        // C defines no precision for 'c', so a given one is dropped rather than passed on.
        if (spec.conv == 'c') spec.precision = -1;
        // The rebuilt conversion has no length modifier, so C reads an int or an unsigned int and
        // the argument is narrowed to match. -1 with "%x" prints ffffffff.
        if (spec.conv == 'd' || spec.conv == 'i' || spec.conv == 'c')
          AppendFormatted(out, spec.Build(), static_cast<int>(n));
        else
          AppendFormatted(out, spec.Build(), static_cast<unsigned int>(n));
        break;
      }
      case 'f':
      case 'g':
      case 'G':
      case 'e':
      case 'E': {
        SQFloat f;
        if (SQ_FAILED(sq_getfloat(v, nparam, &f))) return sq_throwerror(v, "float expected for the specified format");
        AppendFormatted(out, spec.Build(), static_cast<double>(f));
        break;
      }
      case 's': {
        const SQChar *s;
        if (sq_gettype(v, nparam) != OT_STRING || SQ_FAILED(sq_getstring(v, nparam, &s)))
          return sq_throwerror(v, "string expected for the specified format");
        AppendFormatted(out, spec.Build(), s);
        break;
      }
    }
    // Reached once for each conversion. "%%" continues the loop earlier and uses no argument.
    ++nparam;
  }
  SQChar *dest = sq_getscratchpad(v, static_cast<SQInteger>(out.size()) + 1);
  if (!dest) return sq_throwerror(v, "out of memory");
  std::memcpy(dest, out.data(), out.size());
  dest[out.size()] = 0;
  *outlen = static_cast<SQInteger>(out.size());
  *output = dest;
  return SQ_OK;
}

}  // namespace

// Callers may be C code, which an exception must not cross, so a failed allocation becomes a
// script error here.
extern "C" SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen, SQChar **output) {
  try {
    return Format(v, nformatstringidx, outlen, output);
  } catch (const std::bad_alloc &) {
    return sq_throwerror(v, "out of memory");
  }
}

namespace {

SQInteger str_format(HSQUIRRELVM v) {
  SQChar *dest = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &len, &dest))) return SQ_ERROR;
  sq_pushstring(v, dest, len);
  return 1;
}

// The length comes from the string object, so zero bytes inside the text count. Neither call is
// checked: the parameter mask must already have ensured a string at idx.
void GetString(HSQUIRRELVM v, SQInteger idx, const SQChar *&s, SQInteger &len) {
  sq_getstring(v, idx, &s);
  len = sq_getsize(v, idx);
}

// isspace is undefined for negative values other than EOF, so a char above 127 has to be made
// unsigned first.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// For "  ab " b stops at 2 and e at 4, so two characters are pushed. In an all-blank text the two
// ends meet and the result is an empty string.
SQInteger str_strip_impl(HSQUIRRELVM v, bool left, bool right) {
  const SQChar *s;
  SQInteger len;
  GetString(v, 2, s, len);
  SQInteger b = 0, e = len;
  if (left)
    while (b < e && IsSpace(s[b])) ++b;
  if (right)
    while (e > b && IsSpace(s[e - 1])) --e;
  sq_pushstring(v, s + b, e - b);
  return 1;
}

SQInteger str_strip(HSQUIRRELVM v) { return str_strip_impl(v, true, true); }
SQInteger str_lstrip(HSQUIRRELVM v) { return str_strip_impl(v, true, false); }
SQInteger str_rstrip(HSQUIRRELVM v) { return str_strip_impl(v, false, true); }

// Each character of the second argument is a separator by itself, and runs of them count as one:
// "a,,b" split at "," gives "a" and "b", with no empty piece between them.
SQInteger str_split(HSQUIRRELVM v) {
  const SQChar *s, *seps;
  SQInteger len, nseps;
  GetString(v, 2, s, len);
  GetString(v, 3, seps, nseps);
  if (nseps == 0) return sq_throwerror(v, "empty separators string");
  std::string sepset(seps, static_cast<size_t>(nseps));
  sq_newarray(v, 0);
  SQInteger i = 0;
  while (i < len) {
    while (i < len && sepset.find(s[i]) != std::string::npos) ++i;
    SQInteger start = i;
    while (i < len && sepset.find(s[i]) == std::string::npos) ++i;
    // After trailing separators start equals len, and without this test an empty string would be
    // added at the end.
    if (i > start) {
      sq_pushstring(v, s + start, i - start);
      sq_arrayappend(v, -2);
    }
  }
  return 1;
}

// regexp class

int g_rexTag;  // its address tags the class, so a method refuses any other `this`
SQUserPointer RexTag() { return &g_rexTag; }

SQInteger rex_release(SQUserPointer p, SQInteger) {
  sqstd_rex_free(static_cast<SQRex *>(p));
  return 1;
}

// Null means either an instance of another class or a regexp whose constructor has not stored a
// pattern yet. SETUP_REX reports both the same way.
SQRex *GetRex(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, RexTag()))) return nullptr;
  return static_cast<SQRex *>(p);
}

#define SETUP_REX(v)       \
  SQRex *self = GetRex(v); \
  if (!self) return sq_throwerror(v, "invalid type tag");

SQInteger rex_constructor(HSQUIRRELVM v) {
  SQUserPointer old = nullptr;
  // GetRex does not fit here: on a fresh instance the pointer is still null, which is normal,
  // while a wrong `this` must be refused.
  if (SQ_FAILED(sq_getinstanceup(v, 1, &old, RexTag()))) return sq_throwerror(v, "invalid type tag");
  const SQChar *pattern;
  sq_getstring(v, 2, &pattern);
  const SQChar *error = nullptr;
  SQRex *rex = sqstd_rex_compile(pattern, &error);
  if (!rex) return sq_throwerror(v, error);
  // The old pattern is freed only after the new one has compiled, so calling the constructor again
  // with a bad pattern leaves the object as it was.
  if (old) sqstd_rex_free(static_cast<SQRex *>(old));
  sq_setinstanceup(v, 1, rex);
  sq_setreleasehook(v, 1, rex_release);
  return 0;
}

// Leaves a table with begin and end on the stack, where end is one past the last character. Key
// and value lie above the table, hence index -3.
void PushRange(HSQUIRRELVM v, SQInteger begin, SQInteger end) {
  sq_newtable(v);
  sq_pushstring(v, "begin", -1);
  sq_pushinteger(v, begin);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "end", -1);
  sq_pushinteger(v, end);
  sq_newslot(v, -3, SQFalse);
}

// The text and start offset of search and capture; false when the start lies outside the text.
bool GetSearchArgs(HSQUIRRELVM v, const SQChar *&s, SQInteger &len, SQInteger &start) {
  GetString(v, 2, s, len);
  start = 0;
  if (sq_gettop(v) > 2) sqstd::GetInteger(v, 3, &start);
  // A start equal to the length is allowed and searches an empty range, where a pattern that can
  // match nothing may still succeed.
  return start >= 0 && start <= len;
}

SQInteger rex_search(HSQUIRRELVM v) {
  SETUP_REX(v);
  const SQChar *s, *b, *e;
  SQInteger len, start;
  if (GetSearchArgs(v, s, len, start) && sqstd_rex_searchrange(self, s + start, s + len, &b, &e)) {
    // Offsets count from the start of the whole text, not from start: searching "abcabc" for "b"
    // from 2 gives begin 4 and end 5. A failed search returns null.
    PushRange(v, static_cast<SQInteger>(b - s), static_cast<SQInteger>(e - s));
    return 1;
  }
  return 0;
}

SQInteger rex_capture(HSQUIRRELVM v) {
  SETUP_REX(v);
  const SQChar *s, *b, *e;
  SQInteger len, start;
  if (!GetSearchArgs(v, s, len, start) || !sqstd_rex_searchrange(self, s + start, s + len, &b, &e)) return 0;
  SQInteger n = sqstd_rex_getsubexpcount(self);
  sq_newarray(v, 0);
  for (SQInteger i = 0; i < n; ++i) {
    SQRexMatch m;
    sqstd_rex_getsubexp(self, i, &m);
    // A group that took no part in the match has no begin. It still gets an entry, 0 to 0, so that
    // array positions keep matching group numbers.
    if (m.begin) {
      SQInteger mb = static_cast<SQInteger>(m.begin - s);
      PushRange(v, mb, mb + m.len);
    } else {
      PushRange(v, 0, 0);
    }
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger rex_match(HSQUIRRELVM v) {
  SETUP_REX(v);
  const SQChar *s;
  SQInteger len;
  GetString(v, 2, s, len);
  sq_pushbool(v, sqstd_rex_matchrange(self, s, len) ? SQTrue : SQFalse);
  return 1;
}

SQInteger rex_subexpcount(HSQUIRRELVM v) {
  SETUP_REX(v);
  sq_pushinteger(v, sqstd_rex_getsubexpcount(self));
  return 1;
}

SQInteger rex_typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "regexp", -1);
  return 1;
}

const SQRegFunction kRexMethods[] = {
    {"constructor", sqstd::Safe<rex_constructor>, 2, ".s"},
    {"search", sqstd::Safe<rex_search>, -2, "xsn"},
    {"match", sqstd::Safe<rex_match>, 2, "xs"},
    {"capture", sqstd::Safe<rex_capture>, -2, "xsn"},
    {"subexpcount", sqstd::Safe<rex_subexpcount>, 1, "x"},
    {"_typeof", sqstd::Safe<rex_typeof>, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kStringFunctions[] = {
    {"format", sqstd::Safe<str_format>, -2, ".s"}, {"strip", sqstd::Safe<str_strip>, 2, ".s"},
    {"lstrip", sqstd::Safe<str_lstrip>, 2, ".s"},  {"rstrip", sqstd::Safe<str_rstrip>, 2, ".s"},
    {"split", sqstd::Safe<str_split>, 3, ".ss"},   {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Expects the target table on top of the stack. RegisterFunctions leaves the stack level, so the
// name and the class are still the top two values when sq_newslot stores them in the table at -3.
extern "C" SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  sq_pushstring(v, "regexp", -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, RexTag());
  sqstd::RegisterFunctions(v, -1, kRexMethods);
  sq_newslot(v, -3, SQFalse);
  sqstd::RegisterFunctions(v, -1, kStringFunctions);
  sq_settop(v, top);
  return SQ_OK;
}

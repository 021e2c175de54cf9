// Regular-expression engine of the string library.
// Repetitions are greedy but look one element ahead: a repetition stops at the first point where the
// element after it matches, that element is then taken as matched, and nothing is ever retried. Scripts
// depend on exactly these results (including a capture group that directly follows a repetition staying
// unrecorded), so the engine keeps them. The text is a [begin, end) range and is never read outside it.
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "sqstdstring.h"

namespace {

// Deeper nesting of groups is refused at compile time, deeper chains of look-aheads fail the match:
// both bound the native stack a hostile pattern can take.
constexpr int kMaxGroupDepth = 64;
constexpr int kMaxMatchDepth = 400;

enum class NodeKind { Char, Any, Set, Class, Bol, Eol, WordBoundary, NotWordBoundary, Group, Repeat };

struct Alternation;

struct SetItem {
  unsigned char lo, hi;  // a range; a class escape when cls != 0
  char cls;
};

struct Node {
  NodeKind kind;
  unsigned char ch = 0;              // Char
  char cls = 0;                      // Class: the escape letter (upper case negates)
  bool negate = false;               // Set
  std::vector<SetItem> set;          // Set
  int capture = -1;                  // Group: capture index, -1 for (?:)
  std::unique_ptr<Alternation> alt;  // Group
  int min = 0, max = -1;             // Repeat (max -1 = unbounded)
  std::unique_ptr<Node> child;       // Repeat
};

using Seq = std::vector<std::unique_ptr<Node>>;

struct Alternation {
  std::vector<Seq> alts;
};

bool ClassMatches(char cls, unsigned char c) {
  bool r;
  switch (cls | 0x20) {
    case 'w': r = std::isalnum(c) || c == '_'; break;
    case 's': r = std::isspace(c); break;
    case 'd': r = std::isdigit(c); break;
    case 'x': r = std::isxdigit(c); break;
    case 'a': r = std::isalpha(c); break;
    case 'c': r = std::iscntrl(c); break;
    case 'p': r = std::ispunct(c); break;
    case 'l': r = std::islower(c); break;
    case 'u': r = std::isupper(c); break;
    default: r = false; break;
  }
  // Upper case negates (\l and \u have no negated form).
  return (cls >= 'A' && cls <= 'Z') ? !r : r;
}

bool IsClassLetter(char c) { return c != 0 && std::strchr("wWsSdDxXaAcCpPlu", c) != nullptr; }

class Parser {
 public:
  explicit Parser(const char *p) : p_(reinterpret_cast<const unsigned char *>(p)), start_(p_) {}
  const char *error = nullptr;
  int ncaptures = 1;  // group 0 is the whole match

  std::unique_ptr<Alternation> ParseAll() {
    auto a = ParseAlternation(0);
    if (a && *p_ != 0) Fail("unexpected character");
    return error ? nullptr : std::move(a);
  }

 private:
  const unsigned char *p_;
  const unsigned char *start_;

  void Fail(const char *msg) {
    if (!error) error = msg;
  }

  std::unique_ptr<Alternation> ParseAlternation(int depth) {
    if (depth > kMaxGroupDepth) {
      Fail("too many nested groups");
      return nullptr;
    }
    auto a = std::make_unique<Alternation>();
    for (;;) {
      Seq s = ParseSeq(depth);
      if (error) return nullptr;
      if (s.empty()) {
        Fail(depth > 0 ? "expected paren" : "unexpected character");
        return nullptr;
      }
      a->alts.push_back(std::move(s));
      if (*p_ != '|') break;
      ++p_;
    }
    return a;
  }

  Seq ParseSeq(int depth) {
    Seq s;
    while (*p_ && *p_ != '|' && (*p_ != ')' || p_ == start_)) {
      auto atom = ParseAtom(depth);
      if (error) return {};
      const unsigned char *q = p_;
      atom = ParseQuantifier(std::move(atom));
      if (error) return {};
      // a second quantifier is refused, except `?`, which then stands for itself
      if (p_ != q && (*p_ == '*' || *p_ == '+')) {
        Fail("unexpected character");
        return {};
      }
      s.push_back(std::move(atom));
    }
    return s;
  }

  std::unique_ptr<Node> ParseQuantifier(std::unique_ptr<Node> atom) {
    int min, max;
    switch (*p_) {
      case '*':
        min = 0;
        max = -1;
        ++p_;
        break;
      case '+':
        min = 1;
        max = -1;
        ++p_;
        break;
      case '?':
        min = 0;
        max = 1;
        ++p_;
        break;
      case '{': {
        ++p_;
        if (!std::isdigit(*p_)) {
          Fail("number expected");
          return nullptr;
        }
        min = ReadNumber();
        max = min;
        if (*p_ == ',') {
          ++p_;
          max = std::isdigit(*p_) ? ReadNumber() : -1;
          if (error) return nullptr;
          if (*p_ != '}') {
            Fail("expected paren");
            return nullptr;
          }
        }
        if (error) return nullptr;
        if (*p_ != '}') {
          Fail(", or } expected");
          return nullptr;
        }
        ++p_;
        if (max != -1 && max < min) {
          Fail("invalid repetition count");
          return nullptr;
        }
        break;
      }
      default: return atom;
    }
    auto r = std::make_unique<Node>();
    r->kind = NodeKind::Repeat;
    r->min = min;
    r->max = max;
    r->child = std::move(atom);
    return r;
  }

  int ReadNumber() {
    int n = 0;
    while (std::isdigit(*p_)) {
      n = n * 10 + (*p_ - '0');
      if (n > 0xFFFF) {
        Fail("repetition count too large");
        return 0;
      }
      ++p_;
    }
    return n;
  }

  // A control character (tab, newline...) or a byte outside ASCII has to be escaped.
  bool CheckLiteral(unsigned char c) {
    if (c < 0x20 || c >= 0x80) {
      Fail("letter expected");
      return false;
    }
    return true;
  }

  static unsigned char EscapedChar(unsigned char c) {
    switch (c) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'f': return '\f';
      case 'v': return '\v';
      default: return c;
    }
  }

  std::unique_ptr<Node> ParseAtom(int depth) {
    auto n = std::make_unique<Node>();
    unsigned char c = *p_;
    switch (c) {
      case '(': {
        ++p_;
        if (*p_ == 0) {
          Fail("letter expected");
          return nullptr;
        }
        if (p_[0] == '?') {
          if (p_[1] != ':') {
            Fail("expected paren");
            return nullptr;
          }
          p_ += 2;
        } else {
          n->capture = ncaptures++;
        }
        n->kind = NodeKind::Group;
        n->alt = ParseAlternation(depth + 1);
        if (error) return nullptr;
        if (*p_ != ')') {
          Fail("expected paren");
          return nullptr;
        }
        ++p_;
        return n;
      }
      case '[': return ParseSet();
      case '.':
        ++p_;
        n->kind = NodeKind::Any;
        return n;
      case '^':
        // an anchor only at the very start of the pattern; elsewhere the character itself
        n->kind = p_ == start_ ? NodeKind::Bol : NodeKind::Char;
        n->ch = '^';
        ++p_;
        return n;
      case '$':
        ++p_;
        n->kind = NodeKind::Eol;
        return n;
      case '\\': {
        ++p_;
        unsigned char e = *p_;
        if (e == 0) {
          Fail("letter expected");
          return nullptr;
        }
        ++p_;
        if (e == 'b' || e == 'B') {
          n->kind = e == 'b' ? NodeKind::WordBoundary : NodeKind::NotWordBoundary;
        } else if (IsClassLetter(static_cast<char>(e))) {
          n->kind = NodeKind::Class;
          n->cls = static_cast<char>(e);
        } else {
          n->kind = NodeKind::Char;
          n->ch = EscapedChar(e);
        }
        return n;
      }
      default:
        // Also a quantifier character where no element precedes it (pattern start, or right after
        // another quantifier): it stands for itself.
        if (!CheckLiteral(c)) return nullptr;
        ++p_;
        n->kind = NodeKind::Char;
        n->ch = c;
        return n;
    }
  }

  std::unique_ptr<Node> ParseSet() {
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Set;
    ++p_;
    if (*p_ == '^') {
      n->negate = true;
      ++p_;
    }
    while (*p_ && *p_ != ']') {
      unsigned char c = *p_;
      if (c == '\\') {
        ++p_;
        unsigned char e = *p_;
        if (e == 0) {
          Fail("letter expected");
          return nullptr;
        }
        ++p_;
        if (IsClassLetter(static_cast<char>(e))) {
          n->set.push_back({0, 0, static_cast<char>(e)});
          continue;
        }
        c = EscapedChar(e);
      } else {
        if (!CheckLiteral(c)) return nullptr;
        ++p_;
      }
      if (p_[0] == '-') {
        ++p_;
        unsigned char hi = *p_;
        if (hi == ']' || hi == 0) {
          Fail("letter expected");
          return nullptr;
        }
        if (hi == '\\') {
          ++p_;
          if (*p_ == 0) {
            Fail("letter expected");
            return nullptr;
          }
          hi = EscapedChar(*p_);
        } else if (!CheckLiteral(hi)) {
          return nullptr;
        }
        ++p_;
        // a reversed range is accepted and matches nothing
        n->set.push_back({c, hi, 0});
      } else {
        n->set.push_back({c, c, 0});
      }
    }
    if (*p_ != ']') {
      Fail("letter expected");
      return nullptr;
    }
    ++p_;
    if (n->set.empty()) {
      Fail("empty class");
      return nullptr;
    }
    return n;
  }
};

}  // namespace

struct SQRex {
  std::unique_ptr<Alternation> root;
  int ncaptures = 1;
  std::vector<SQRexMatch> matches;
};

namespace {

// Where a sequence goes on once its last element matched: the element after the enclosing group.
struct Cont {
  const Seq *seq;
  size_t idx;
  const Cont *up;
};

class Matcher {
 public:
  Matcher(SQRex &rex, const unsigned char *begin, const unsigned char *end) : rex_(rex), begin_(begin), end_(end) {}

  // Matches the whole expression at pos; returns the end of the match or -1.
  long MatchAt(long pos) {
    skip_ = {};
    for (auto &m : rex_.matches) m = {nullptr, 0};
    long r = MatchAlternation(*rex_.root, pos, nullptr, 0);
    if (r >= 0) rex_.matches[0] = {Ptr(pos), static_cast<SQInteger>(r - pos)};
    return r;
  }

 private:
  struct Skip {
    const Seq *seq = nullptr;
    size_t idx = 0;
    long end = 0;
  };

  SQRex &rex_;
  const unsigned char *begin_, *end_;
  Skip skip_;

  long Len() const { return end_ - begin_; }
  const SQChar *Ptr(long pos) const { return reinterpret_cast<const SQChar *>(begin_ + pos); }

  bool IsSpaceAt(long pos) const { return pos < 0 || pos >= Len() || std::isspace(begin_[pos]); }
  // past the end reads as the terminating zero, which is no space
  bool IsCharSpace(long pos) const { return pos < Len() && std::isspace(begin_[pos]); }

  long MatchAlternation(const Alternation &a, long pos, const Cont *cont, int depth) {
    for (const Seq &s : a.alts) {
      long r = MatchSeq(s, 0, pos, cont, depth);
      if (r >= 0) return r;
    }
    return -1;
  }

  long MatchSeq(const Seq &s, size_t i, long pos, const Cont *cont, int depth) {
    while (i < s.size()) {
      long r = MatchNode(s, i, pos, cont, depth);
      if (r < 0) return -1;
      pos = r;
      if (skip_.seq == &s && skip_.idx == i + 1) {
        pos = skip_.end;
        skip_ = {};
        i += 2;
      } else {
        ++i;
      }
    }
    return pos;
  }

  // The element that follows s[i], looking out of enclosing groups; false at the end of the pattern.
  static bool NextElement(const Seq &s, size_t i, const Cont *cont, const Seq *&nseq, size_t &nidx,
                          const Cont *&ncont) {
    if (i + 1 < s.size()) {
      nseq = &s;
      nidx = i + 1;
      ncont = cont;
      return true;
    }
    for (const Cont *c = cont; c; c = c->up) {
      if (c->idx < c->seq->size()) {
        nseq = c->seq;
        nidx = c->idx;
        ncont = c->up;
        return true;
      }
    }
    return false;
  }

  long MatchNode(const Seq &s, size_t i, long pos, const Cont *cont, int depth) {
    if (depth > kMaxMatchDepth) return -1;
    const Node &n = *s[i];
    if (n.kind == NodeKind::Repeat) return MatchRepeat(s, i, pos, cont, depth);
    if (n.kind == NodeKind::Group) {
      Cont after{&s, i + 1, cont};
      long r = MatchAlternation(*n.alt, pos, &after, depth + 1);
      if (r >= 0 && n.capture >= 0) rex_.matches[n.capture] = {Ptr(pos), static_cast<SQInteger>(r - pos)};
      return r;
    }
    return MatchSimple(n, pos);
  }

  long MatchSimple(const Node &n, long pos) {
    switch (n.kind) {
      case NodeKind::Char: return pos < Len() && begin_[pos] == n.ch ? pos + 1 : -1;
      case NodeKind::Any: return pos < Len() ? pos + 1 : -1;
      case NodeKind::Class: return pos < Len() && ClassMatches(n.cls, begin_[pos]) ? pos + 1 : -1;
      case NodeKind::Set: {
        if (pos >= Len()) return -1;
        unsigned char c = begin_[pos];
        bool in = false;
        for (const SetItem &it : n.set) {
          if (it.cls ? ClassMatches(it.cls, c) : (c >= it.lo && c <= it.hi)) {
            in = true;
            break;
          }
        }
        return in != n.negate ? pos + 1 : -1;
      }
      case NodeKind::Bol: return pos == 0 ? pos : -1;
      case NodeKind::Eol: return pos == Len() ? pos : -1;
      case NodeKind::WordBoundary:
      case NodeKind::NotWordBoundary: {
        // at the ends the text counts as bounded by spaces; inside it the gap tested is the one after
        // the current character
        bool boundary =
            pos == 0 || pos == Len() ? IsSpaceAt(pos - 1) != IsSpaceAt(pos) : IsCharSpace(pos) != IsCharSpace(pos + 1);
        return boundary == (n.kind == NodeKind::WordBoundary) ? pos : -1;
      }
      default: return -1;
    }
  }

  // Runs one element for a look-ahead: nothing it records survives.
  long Probe(const Seq &s, size_t i, long pos, const Cont *cont, int depth) {
    std::vector<SQRexMatch> saved = rex_.matches;
    Skip savedSkip = skip_;
    long r = MatchNode(s, i, pos, cont, depth);
    rex_.matches = std::move(saved);
    skip_ = savedSkip;
    return r;
  }

  long MatchRepeat(const Seq &s, size_t i, long pos, const Cont *cont, int depth) {
    const Node &n = *s[i];
    const Seq *nseq = nullptr;
    size_t nidx = 0;
    const Cont *ncont = nullptr;
    bool hasNext = NextElement(s, i, cont, nseq, nidx, ncont);
    // The repeated element is matched on its own: a group inside it does not look past the repetition.
    // The look-ahead runs only after an element was taken, so a repetition that matched nothing leaves
    // the next element to the sequence.
    long count = 0;
    for (;;) {
      if (n.max != -1 && count >= n.max) break;
      long q;
      if (n.child->kind == NodeKind::Group) {
        q = MatchAlternation(*n.child->alt, pos, nullptr, depth + 1);
        if (q >= 0 && n.child->capture >= 0)
          rex_.matches[n.child->capture] = {Ptr(pos), static_cast<SQInteger>(q - pos)};
      } else {
        q = MatchSimple(*n.child, pos);
      }
      if (q < 0) break;
      ++count;
      bool progressed = q != pos;
      pos = q;
      if (count >= n.min && hasNext) {
        long r = Probe(*nseq, nidx, pos, ncont, depth + 1);
        if (r >= 0) {
          skip_ = {nseq, nidx, r};
          return pos;
        }
      }
      if (!progressed) break;  // an empty repetition would never end
    }
    return count >= n.min ? pos : -1;
  }
};

}  // namespace

extern "C" {

SQRex *sqstd_rex_compile(const SQChar *pattern, const SQChar **error) {
  static const char kNull[] = "null pattern";
  if (!pattern) {
    if (error) *error = kNull;
    return nullptr;
  }
  try {
    Parser p(pattern);
    auto root = p.ParseAll();
    if (!root) {
      if (error) *error = p.error ? p.error : "unexpected character";
      return nullptr;
    }
    auto rex = std::make_unique<SQRex>();
    rex->root = std::move(root);
    rex->ncaptures = p.ncaptures;
    rex->matches.assign(static_cast<size_t>(p.ncaptures), SQRexMatch{nullptr, 0});
    if (error) *error = nullptr;
    return rex.release();
  } catch (const std::bad_alloc &) {
    if (error) *error = "out of memory";
    return nullptr;
  }
}

void sqstd_rex_free(SQRex *exp) { delete exp; }

SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end, const SQChar **out_begin,
                             const SQChar **out_end) {
  if (!exp || !text_begin || text_end < text_begin) return SQFalse;
  auto b = reinterpret_cast<const unsigned char *>(text_begin);
  auto e = reinterpret_cast<const unsigned char *>(text_end);
  Matcher m(*exp, b, e);
  long len = e - b;
  try {
    // a match starts on a character of the text: an empty text has none
    for (long start = 0; start < len; ++start) {
      long r = m.MatchAt(start);
      if (r >= 0) {
        if (out_begin) *out_begin = text_begin + start;
        if (out_end) *out_end = text_begin + r;
        return SQTrue;
      }
    }
  } catch (const std::bad_alloc &) {
    // Out of memory for the look-ahead's saved captures: no match.
  }
  for (auto &mm : exp->matches) mm = {nullptr, 0};
  return SQFalse;
}

SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin, const SQChar **out_end) {
  if (!text) return SQFalse;
  return sqstd_rex_searchrange(exp, text, text + std::strlen(text), out_begin, out_end);
}

SQBool sqstd_rex_match(SQRex *exp, const SQChar *text) {
  if (!exp || !text) return SQFalse;
  auto b = reinterpret_cast<const unsigned char *>(text);
  long len = static_cast<long>(std::strlen(text));
  Matcher m(*exp, b, b + len);
  try {
    return m.MatchAt(0) == len ? SQTrue : SQFalse;
  } catch (const std::bad_alloc &) {
    return SQFalse;
  }
}

SQInteger sqstd_rex_getsubexpcount(SQRex *exp) { return exp ? exp->ncaptures : 0; }

SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp) {
  if (!exp || n < 0 || n >= exp->ncaptures || !subexp) return SQFalse;
  *subexp = exp->matches[static_cast<size_t>(n)];
  return SQTrue;
}

}  // extern "C"

// Whole-text match on a counted string, for callers whose strings may hold zero bytes.
bool sqstd_rex_matchrange(SQRex *exp, const SQChar *text, SQInteger len) {
  if (!exp || !text || len < 0) return false;
  auto b = reinterpret_cast<const unsigned char *>(text);
  Matcher m(*exp, b, b + len);
  try {
    return m.MatchAt(0) == len;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// Interned strings and the string hash that table iteration order depends on.
#include "sq_object.h"

#include <cstdint>
#include <cstdlib>
#include <new>

// The hash of the concatenation a + b, without building it. Only the first len / step characters
// take part, so long strings hash in bounded time.
static inline SQHash HashMix(SQHash h, const char *s, SQInteger count) {
  for (SQInteger i = 0; i < count; i++) {
    // characters are sign extended to 16 bits before they are added
    SQHash c = (SQHash)(uint16_t)(int16_t)(signed char)s[i];
    h = h ^ ((h << 5) + (h >> 2) + c);
  }
  return h;
}

static SQHash HashParts(const char *a, SQInteger alen, const char *b, SQInteger blen) {
  SQInteger len = alen + blen;
  SQInteger step = (len >> 5) | 1;
  SQInteger n = len / step;
  SQHash h = HashMix((SQHash)len, a, n < alen ? n : alen);
  return n > alen ? HashMix(h, b, n - alen) : h;
}

SQHash HashString(const char *s, SQInteger len) { return HashParts(s, len, nullptr, 0); }

// The interned string with content a + b: the existing one, or a new one built in a single copy.
static SQString *Intern(SQSharedState *ss, const char *a, SQInteger alen, const char *b, SQInteger blen) {
  if (alen > INT32_MAX - 1 - (SQInteger)sizeof(SQString) - blen) throw std::bad_alloc();
  SQInteger len = alen + blen;
  SQHash h = HashParts(a, alen, b, blen);
  if (!ss->strtab.empty())
    for (SQString *p = ss->strtab[h & (ss->strtab.size() - 1)]; p; p = p->nextintern)
      if (p->len == len && memcmp(p->val, a, alen) == 0 && (blen == 0 || memcmp(p->val + alen, b, blen) == 0)) return p;
  void *mem = malloc(sizeof(SQString) + len);
  if (!mem) throw std::bad_alloc();
  SQString *str = new (mem) SQString();
  str->ss = ss;
  str->len = len;
  str->hash = h;
  memcpy(str->val, a, alen);
  if (blen) memcpy(str->val + alen, b, blen);
  str->val[len] = 0;
  ss->AddString(str);
  return str;
}

SQString *SQString::Create(SQSharedState *ss, const char *s, SQInteger len) {
  if (len < 0) len = (SQInteger)strlen(s);
  return Intern(ss, s, len, nullptr, 0);
}

SQString *SQString::Concat(SQSharedState *ss, const char *a, SQInteger alen, const char *b, SQInteger blen) {
  return Intern(ss, a, alen, b, blen);
}

void SQString::Destroy() {
  ss->RemoveString(this);
  this->~SQString();
  free(this);
}

void SQSharedState::AddString(SQString *s) {
  if ((size_t)strcount >= strtab.size()) {
    std::vector<SQString *> old;
    old.swap(strtab);
    strtab.assign(old.empty() ? 256 : old.size() * 2, nullptr);
    for (SQString *p : old)
      while (p) {
        SQString *next = p->nextintern;
        SQString *&slot = strtab[p->hash & (strtab.size() - 1)];
        p->nextintern = slot;
        slot = p;
        p = next;
      }
  }
  SQString *&slot = strtab[s->hash & (strtab.size() - 1)];
  s->nextintern = slot;
  slot = s;
  strcount++;
}

void SQSharedState::RemoveString(SQString *s) {
  SQString **pp = &strtab[s->hash & (strtab.size() - 1)];
  while (*pp && *pp != s) pp = &(*pp)->nextintern;
  if (*pp) {
    *pp = s->nextintern;
    strcount--;
  }
}

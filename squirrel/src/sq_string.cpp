// Interned strings and the string hash that table iteration order depends on.
#include "sq_object.h"

#include <cstdlib>
#include <new>

SQHash HashString(const char *s, SQInteger len) {
  SQHash h = (SQHash)len;
  SQInteger step = (len >> 5) | 1;
  for (SQInteger l1 = len; l1 >= step; l1 -= step) {
    // characters are sign extended to 16 bits before they are added
    SQHash c = (SQHash)(uint16_t)(int16_t)(signed char)*s++;
    h = h ^ ((h << 5) + (h >> 2) + c);
  }
  return h;
}

SQString *SQString::Create(SQSharedState *ss, const char *s, SQInteger len) {
  if (len < 0) len = (SQInteger)strlen(s);
  SQHash h = HashString(s, len);
  if (SQString *found = ss->FindString(s, len, h)) return found;
  void *mem = malloc(sizeof(SQString) + len);
  SQString *str = new (mem) SQString();
  str->ss = ss;
  str->len = len;
  str->hash = h;
  memcpy(str->val, s, len);
  str->val[len] = 0;
  ss->AddString(str);
  return str;
}

void SQString::Destroy() {
  ss->RemoveString(this);
  this->~SQString();
  free(this);
}

SQString *SQSharedState::FindString(const char *s, SQInteger len, SQHash h) const {
  if (strtab.empty()) return nullptr;
  for (SQString *p = strtab[h & (strtab.size() - 1)]; p; p = p->nextintern)
    if (p->len == len && memcmp(p->val, s, len) == 0) return p;
  return nullptr;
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


// Interned byte strings: one object per distinct content in a shared state, so identity is equality.
// The shared state's intern table owns no reference; a string unlinks itself when it dies.
#pragma once

#include "sq_value.h"

struct SQString : SQRefCounted {
  SQSharedState *ss;
  SQString *nextintern;
  SQInteger len;
  SQHash hash;
  char val[1];
  static SQString *Create(SQSharedState *ss, const char *s, SQInteger len = -1);
  // The interned string with content a + b, built in one copy.
  static SQString *Concat(SQSharedState *ss, const char *a, SQInteger alen, const char *b, SQInteger blen);
  void Destroy() override;
};

SQHash HashString(const char *s, SQInteger len);

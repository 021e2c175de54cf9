/* Standard string library of the script VM: format, strip, lstrip, rstrip, split and the `regexp`
 * class, plus the regular-expression engine itself for native callers. A compiled SQRex belongs to its
 * caller and holds the captures of its last match, so one SQRex must not be used by two threads at once. */
#ifndef SQSTDSTRING_H
#define SQSTDSTRING_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int SQRexBool;
typedef struct SQRex SQRex;

typedef struct {
  const SQChar *begin; /* null when the group took no part in the match */
  SQInteger len;
} SQRexMatch;

/* Returns null and points *error at a static message when the pattern does not compile. */
SQUIRREL_API SQRex *sqstd_rex_compile(const SQChar *pattern, const SQChar **error);
SQUIRREL_API void sqstd_rex_free(SQRex *exp);
SQUIRREL_API SQBool sqstd_rex_match(SQRex *exp, const SQChar *text);
SQUIRREL_API SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin, const SQChar **out_end);
SQUIRREL_API SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end,
                                          const SQChar **out_begin, const SQChar **out_end);
SQUIRREL_API SQInteger sqstd_rex_getsubexpcount(SQRex *exp);
SQUIRREL_API SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp);

/* Formats with the string at nformatstringidx and the values after it; the output lives in the VM's
 * scratch pad until the next call that uses it. */
SQUIRREL_API SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen, SQChar **output);

SQUIRREL_API SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDSTRING_H */

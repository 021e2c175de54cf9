/* Standard math library of the script VM (single-precision functions, abs, rand, PI, RAND_MAX).
 * Call on the VM's own thread; no lock is taken. */
#ifndef SQSTDMATH_H
#define SQSTDMATH_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDMATH_H */

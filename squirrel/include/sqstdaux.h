/* Standard error handlers of the script VM: a compile-error printer and a runtime handler that print
 * the error, the call stack and the locals through the VM's print function (nothing when it is null).
 * Call on the VM's own thread. */
#ifndef SQSTDAUX_H
#define SQSTDAUX_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API void sqstd_seterrorhandlers(HSQUIRRELVM v);
SQUIRREL_API void sqstd_printcallstack(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDAUX_H */

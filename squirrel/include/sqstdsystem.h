/* Standard system library of the script VM (getenv, system, clock, time, date, remove, rename), as the
 * command-line interpreter registers it; the engine does not. Call on the VM's own thread. */
#ifndef SQSTDSYSTEM_H
#define SQSTDSYSTEM_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API SQInteger sqstd_register_systemlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDSYSTEM_H */

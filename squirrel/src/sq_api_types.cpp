// Compile-time checks that the public data model matches the script-visible one.
#include "squirrel.h"

static_assert(sizeof(SQInteger) == 4, "script integers are 32-bit");
static_assert(sizeof(SQFloat) == 4, "script floats are single precision");
static_assert(sizeof(SQChar) == 1, "script characters are bytes");
static_assert(OT_INSTANCE == 0x0A008000, "type tags are part of the stream format");

// Downward includes only: no breach.
#include "device/graphics/texture_manager.h"
#include "framework/script/sqrat_object.h"

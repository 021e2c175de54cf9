#include "device/sound/sound_world.h"
#include "framework/app/logo.h"

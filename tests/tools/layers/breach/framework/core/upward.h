// A framework header that reaches up into the devices.
#pragma once
#include "device/graphics/texture_manager.h"
#include "framework/core/handle_manager.h"

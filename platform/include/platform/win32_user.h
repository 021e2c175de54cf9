// User stand-in on SDL2: window class and window, message queue, message boxes, cursor, metrics, display modes.
#pragma once

#include "platform/win32_types.h"

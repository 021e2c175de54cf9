// The Win32 subset the engine calls, implemented on Linux (POSIX, SDL2, FreeType).
// Each family lives in its own header so that each stand-in can grow on its own.
#pragma once

#include "platform/win32_types.h"
#include "platform/win32_kernel.h"
#include "platform/win32_msgbox.h"
#include "platform/win32_user.h"
#include "platform/win32_gdi.h"

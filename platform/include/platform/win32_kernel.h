// Kernel stand-in: files, threads, events, critical sections, time, module path, named mutex, CP932 text.
#pragma once

#include "platform/win32_types.h"

// The window that owns the message boxes the framework shows (null until the main window exists).
// Written once by the application's start-up on the main thread; read by any thread.
#pragma once

#include "platform/win32_types.h"

void SetMessageBoxOwner(HWND window);
HWND GetMessageBoxOwner();

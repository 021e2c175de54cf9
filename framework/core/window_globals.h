// The main window and the process instance, published once by Application::Init on the main
// thread and read by any thread afterwards: the owner of message boxes, the window input and the
// IME work with.
#pragma once

#include "platform/win32.h"

void SetWindowGlobals(HWND window, HINSTANCE instance);
HWND GetMainWindow();
HINSTANCE GetMainInstance();

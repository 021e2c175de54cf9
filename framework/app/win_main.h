// Program entry: the single-instance and CD-ROM checks, the main window, the package set, and the
// hand-over to the application. Main thread only.
#pragma once

#include <string>

#include "platform/win32.h"

// The extension Act scripts are read under (".cv4" once WinMain has set it; empty before).
extern std::string ActScriptExtension;

// The window procedure of the class "orvastelle": every message goes to the application.
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns the process exit code: 1 when another instance (or the settings tool) runs, else 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);

/*
 * Keeps the main window and instance in two separate atomics and passes the window on as the
 * message box owner.
 */
#include "framework/core/window_globals.h"

#include <atomic>

#include "framework/core/message_owner.h"

namespace {
std::atomic<HWND> g_mainWindow{nullptr};
std::atomic<HINSTANCE> g_mainInstance{nullptr};
}  // namespace

void SetWindowGlobals(HWND window, HINSTANCE instance) {
  g_mainWindow = window;
  g_mainInstance = instance;
  SetMessageBoxOwner(window);
}

HWND GetMainWindow() { return g_mainWindow; }
HINSTANCE GetMainInstance() { return g_mainInstance; }

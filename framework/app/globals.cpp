// The framework's static objects, defined in one place so that they are built in this order and
// destroyed in the reverse one: the frame clock (the only thread before WinMain) stops first.
#include "framework/app/application.h"
#include "framework/app/frame_timer.h"

Application g_Application;
FrameTimer g_FrameTimer;

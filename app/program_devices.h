// The devices the program hands to the application: each call goes straight to the device layer
// (graphics device and renderer, input devices, sound device, IME).
// Main, game and drawing threads call it as the application's steps say.
#pragma once

#include "framework/app/application.h"

IAppDevices& GetProgramDevices();

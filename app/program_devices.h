// The devices the program hands to the application. Each call goes to the device layer; until a
// device's subsystem is built, its calls are least implementations (see each one).
// Main, game and drawing threads call it as the application's steps say.
#pragma once

#include "framework/app/application.h"

IAppDevices& GetProgramDevices();

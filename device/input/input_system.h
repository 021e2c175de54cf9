// The global Input object and the polled devices as the game scene and its key and controller
// script globals reach them. One process-wide instance; game thread (main thread at start and end).
#pragma once

#include "framework/app/game_subsystems.h"

IInputSystem& GetInputSystem();

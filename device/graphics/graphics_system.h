// The Direct3D device as the game scene asks about it. One process-wide instance.
#pragma once

#include "framework/app/game_subsystems.h"

// DeviceUsable: the device's last cooperative-level result; ToggleFullscreen: the device's own.
IGraphicsSystem& GetGraphicsSystem();

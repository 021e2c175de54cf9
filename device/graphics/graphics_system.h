// The Direct3D device as the game scene asks about it, and the render manager's end. One
// process-wide instance of each.
#pragma once

#include "framework/app/game_subsystems.h"

// DeviceUsable: the device's last cooperative-level result; ToggleFullscreen: the device's own.
IGraphicsSystem& GetGraphicsSystem();
// Least render manager until the render manager exists: its end stops the texture threads that the
// debug font's start-up started, before the VM and the sound go down.
IRenderManager& GetTextureThreadRenderManager();

// The game services the program installs for the game scene: the parts of the subsystems above the
// framework that exist so far (input); the others keep the scene's default no-op services.
// Called on the threads the game scene names (main thread at start-up and shutdown, game thread
// per pass).
#pragma once

#include "framework/app/game_services.h"

IGameServices& GetProgramServices();

// The program's game services: what the game scene drives in the devices, the script API and the
// World. One process-wide instance, installed before WinMain.
#pragma once

#include "framework/app/game_services.h"

IGameServices& GetProgramGameServices();

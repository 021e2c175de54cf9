// The program's wiring: which subsystem stands behind each of the game scene's seams and which
// devices the application drives. Subsystems that are not built yet keep their null (the mesh
// system) or least (the render manager, the Acts) stand-ins named in their own folders.
// Main thread, before WinMain.
#pragma once

#include "framework/app/game_subsystems.h"

// The program's record of seams (every slot filled).
const GameSubsystems& ProgramSubsystems();
// Installs the World's view for the sound players, the program's seams and its devices.
void WireProgram();

// The debug font and the scripts' debug draws as the game scene drives them. One process-wide instance.
#pragma once

#include "framework/app/game_subsystems.h"

// Init: InitDebugFont; ReleaseTexture: ReleaseDebugFontTexture; EndUpdate: EndDebugDrawUpdate.
IDebugFont& GetDebugFont();

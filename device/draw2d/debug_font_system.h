// The debug font and the scripts' debug draws as the game scene drives them, and the 2D scene that
// stands in for the Acts until the Act player lands. One process-wide instance of each.
#pragma once

#include "framework/app/game_subsystems.h"

// Init: InitDebugFont; ReleaseTexture: ReleaseDebugFontTexture; EndUpdate: EndDebugDrawUpdate.
IDebugFont& GetDebugFont();
// Least Act system until the Act player lands: no Act runs; its draw is the frame's 2D scene with
// nothing but the scripts' debug overlay, over a cleared back buffer.
IActSystem& GetDebugOverlayActs();

// CLogo: the game scene (scene 0). Its constructor starts the whole game, its Update drives one
// frame of game logic, its Draw one frame of drawing, and its destructor takes the game down. It
// keeps no state of its own: what it drives lives in globals (the World pointer below, the script
// VM, the input, sound and render managers, the running Acts) reached through the installed game
// subsystems. The fixed orders of the game's start, pass, draw and end are kept here, in one place.
// Built on the main thread inside Application::Init, updated on the game thread, drawn by the
// drawing thread, deleted by Application::Shutdown under the scene lock.
#pragma once

#include <atomic>

#include "framework/app/game_subsystems.h"
#include "framework/app/scene.h"
#include "framework/core/critical_section.h"

class CLogo : public IScene {
 public:
  CLogo();
  ~CLogo() override;
  // 0, or -1 once ExitGame was called.
  int Update() override;
  // True when a frame was drawn and may be presented.
  bool Draw() override;
};

// The game start, in its fixed order; the last step runs "data/script/boot.nut" on this thread.
void StartGame();
void InitInput();

// The one World, or null. Replaced only on the game thread (or the main thread while the boot
// script runs); the drawing thread reads it under WorldLock.
extern IWorld* g_World;
extern QV::CCriticalSection WorldLock;
// Set by ExitGame and never cleared: every later Update returns -1.
extern std::atomic<bool> g_ExitRequested;

// Replaces any World by a new one built from the record (under WorldLock).
void CreateWorld(const WorldProperty& property);
// Shuts the World down and destroys it; nothing when there is none.
void ReleaseWorld();
// The World's current update handler, then its frame count + 1. Takes no lock: only the game
// thread creates, releases and updates the World. A World that its own handler released or
// replaced is freed after the handler returns, and no frame is counted.
void UpdateWorld();
// Under WorldLock: the World's draw, or true with no World (so that the Acts are drawn).
bool DrawWorld();

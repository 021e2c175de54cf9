// The running Acts: CreateAct loads an Act document, gives it the image "hTargetColor0" of the 3D
// picture, makes a player for it, attaches the player to the game's script VM and appends it to the
// list of running Acts. The game scene steps every running Act once per tick (UpdateActs) and draws
// them once per frame (DrawActs) in creation order, later Acts over earlier ones, with black bands
// above and below the picture when the back buffer is taller than it. An Act stays in the list until
// the game scene ends (ReleaseAllActs).
//
// Threads: CreateAct and UpdateActs run on the game thread (the boot script on the main thread
// before the other threads start), DrawActs on the drawing thread. The list has a lock of its own;
// the walks take it only to copy the list, so a script creating an Act from an Act's callback or
// while the frame is drawn is safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "act/doc/act.h"
#include "act/player/act_player.h"
#include "framework/app/game_subsystems.h"

namespace NamespaceGlobal {
struct ActData {
  std::int32_t refCount = 1;
  std::uint32_t handle = 0;
  std::unique_ptr<CAct> act;         // the Act as loaded
  std::unique_ptr<CAct*> actHolder;  // the player reaches the loaded Act through it
  std::unique_ptr<CActPlayer> player;
};
}  // namespace NamespaceGlobal

// The screen the Acts are drawn on: the game's picture (the window's client size) inside a back
// buffer that may be taller, and the height of the region handed to Present.
struct ActScreen {
  int clientWidth = 1280;
  int clientHeight = 720;
  int backBufferHeight = 720;
  int presentHeight = 720;
};
// (present height - client height) / 2, truncating toward zero.
int LetterboxOffset(const ActScreen& screen);
// The device's present parameters as ActScreen.
ActScreen CurrentActScreen();

// Always 1; a missing or damaged file gives an Act whose only resource is "hTargetColor0" (logged).
int CreateAct(const std::string& fileName, HSQUIRRELVM vm);
int CreateAct(const std::string& fileName);
void UpdateActs();
// False only when the scene could not begin.
bool DrawActs();
bool DrawActs(const ActScreen& screen);
void ReleaseAllActs();
void DestroyActData(NamespaceGlobal::ActData* record);
void DeleteActPlayer(std::unique_ptr<CActPlayer>* player);

// The running Acts in creation order (records stay owned by the list).
std::vector<NamespaceGlobal::ActData*> RunningActs();

// Binds the global function "CreateAct" and the script class "C2DLayout" into vm's root table (this
// also keeps the image layout's binder in every program that can load an Act).
void RegisterActScriptApi(HSQUIRRELVM vm);

// The game scene's Act system. The Acts are drawn over the World's frame when a World exists and
// over a cleared back buffer otherwise; the scripts' debug overlay is drawn over the Acts.
IActSystem& GetActSystem();

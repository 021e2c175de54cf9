#include "framework/app/logo.h"

#include <cstring>

#include "framework/app/game_settings.h"
#include "framework/app/game_script_api.h"
#include "framework/script/script_host.h"

IWorld* g_World = nullptr;
QV::CCriticalSection WorldLock;
std::atomic<bool> g_ExitRequested{false};

namespace {

// The World whose update handler is running, and that World once a script inside the handler
// released or replaced it: the handler still runs on it, so it is freed when the handler returns.
IWorld* g_updatingWorld = nullptr;
IWorld* g_retiredWorld = nullptr;

// Shuts a World down and frees it; WorldLock is held by the caller.
void DestroyWorldLocked() {
  IWorld* world = g_World;
  if (!world) return;
  world->Shutdown();
  g_World = nullptr;
  if (world == g_updatingWorld)
    g_retiredWorld = world;
  else
    delete world;
}

}  // namespace

void InitInput() { GetGameSubsystems().input->Init(); }

void StartGame() {
  const GameSubsystems& s = GetGameSubsystems();
  SetDefaultGameSettings(g_GameSettings);
  DefaultFontFace = g_GameSettings.fontFace;
  s.voiceTable->Attach();
  s.meshSystem->Initialize();
  s.scriptApi->Register();
  s.sound->Init();
  s.debugFont->Init();
  InitInput();
  if (g_GameSettings.startFullscreen != 0) s.graphics->ToggleFullscreen();
  // A failing boot script has shown its box; the game runs with whatever it set up.
  RunScript("data/script/boot.nut");
}

CLogo::CLogo() { StartGame(); }

CLogo::~CLogo() {
  const GameSubsystems& s = GetGameSubsystems();
  ReleaseWorld();
  s.input->Delete();
  s.acts->ReleaseAll();
  s.renderManager->Finalize();
  s.debugFont->ReleaseTexture();
  // The global update function is a script value: it lets go of the VM before the VM closes.
  ReleaseGlobalUpdateFunction();
  CloseScriptVM();
  s.sound->Term();
}

int CLogo::Update() {
  if (g_ExitRequested.load()) return -1;
  const GameSubsystems& s = GetGameSubsystems();
  // While the device is lost or waiting for its reset, game time stands still.
  if (!s.graphics->DeviceUsable()) return 0;
  s.input->Update();
  CallGlobalUpdateFunction();
  s.acts->Update();
  UpdateWorld();
  s.debugFont->EndUpdate();
  return 0;
}

bool CLogo::Draw() {
  if (!DrawWorld()) return false;
  return GetGameSubsystems().acts->Draw();
}

void CreateWorld(const WorldProperty& property) {
  QV::ScopedLock guard(WorldLock);
  DestroyWorldLocked();
  g_World = GetGameSubsystems().worlds->NewWorld();
  if (!g_World) return;
  g_World->Init(property);
  g_World->Start();
}

void ReleaseWorld() {
  QV::ScopedLock guard(WorldLock);
  DestroyWorldLocked();
}

void UpdateWorld() {
  IWorld* world = g_World;
  if (!world) return;
  g_updatingWorld = world;
  world->Update();
  g_updatingWorld = nullptr;
  if (g_retiredWorld) {
    // The World's own script released or replaced it; a replacement has not run a frame yet.
    delete g_retiredWorld;
    g_retiredWorld = nullptr;
    return;
  }
  ++world->frameCount;
}

bool DrawWorld() {
  QV::ScopedLock guard(WorldLock);
  return g_World ? g_World->Draw() : true;
}

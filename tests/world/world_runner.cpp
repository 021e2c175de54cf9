// The headless world runner: the real game scene (its start, its update and draw passes, its end)
// with the real script API, mesh system and World, and no window, device, sound or input. It runs
// "data/script/boot.nut" from the fixture folder given as its one argument, as plain files with
// converted data off, on the virtual clock (16 ms a tick), drawing after every tick as the
// signalled mode does, for at most the tick count given second (default 600). The script checks
// what it sees with TestExpect(name, bool), a global only this runner registers; each check is
// printed as "PASS name" or "FAIL name". Exit code 0 only when every check held, at least one
// was made, and the run ended through ExitGame. Worlds load their terrain and sky from the
// fixture's files named by the boot script's WorldProperty. With "draw" as the third argument the
// run has a headless device of the game's size and the render manager, the World and its actors
// draw through it, and every drawn frame is presented: the device's frame capture
// (ORV_CAPTURE_DIR, ORV_CAPTURE_FRAMES) then writes the frames asked for as PNG files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/graphics/graphics_device.h"
#include "device/graphics/graphics_system.h"
#include "device/graphics/renderer.h"
#include "framework/app/game_subsystems.h"
#include "framework/app/logo.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_system.h"
#include "model/render/render_manager.h"
#include "platform/frame_clock.h"
#include "platform/hooks/user.h"
#include "world/scriptapi/script_api.h"
#include "world/world/render_manager_adapters.h"
#include "world/world/world.h"

namespace {

int g_checks = 0;
int g_failures = 0;

SQInteger SqTestExpect(HSQUIRRELVM v) {
  std::string name = ScriptStringArgument(v, 2);
  SQBool ok = SQFalse;
  if (sq_gettop(v) >= 3) sq_tobool(v, 3, &ok);
  ++g_checks;
  if (!ok) ++g_failures;
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", name.c_str());
  std::fflush(stdout);
  return 0;
}

class CRunnerScriptApi : public IScriptApi {
 public:
  void Register() override {
    GetScriptApi().Register();
    Sqrat::RootTable().BindNative("TestExpect", &SqTestExpect, 3, nullptr);
  }
};

// The device and the render manager behind the World's and its actors' draws.
bool StartDrawing(GameSubsystems& subsystems) {
  if (!g_GraphicsDevice.Create(nullptr, 1280, 720) || !g_Renderer.Init()) return false;
  subsystems.graphics = &GetGraphicsSystem();
  subsystems.renderManager = &GetRenderManagerSystem();
  SetWorldRenderer(&RenderManagerWorldRenderer());
  SetTimeOfDayLighting(&RenderManagerTimeOfDay());
  SetCharacterRenderer(&RenderManagerCharacterRenderer());
  SetObjectRenderer(&RenderManagerObjectRenderer());
  SetMovieRenderer(&RenderManagerMovieRenderer());
  return true;
}

void StopDrawing() {
  SetWorldRenderer(nullptr);
  SetTimeOfDayLighting(nullptr);
  SetCharacterRenderer(nullptr);
  SetObjectRenderer(nullptr);
  SetMovieRenderer(nullptr);
  g_Renderer.ReleaseSurfaces();
  g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
  g_Renderer.device = nullptr;
  g_GraphicsDevice.Release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: world_runner FIXTURE_FOLDER [TICKS [draw]]\n");
    return 2;
  }
  const int ticks = argc > 2 ? std::atoi(argv[2]) : 600;
  const bool draw = argc > 3 && std::string(argv[3]) == "draw";
  // Static start-up may already have read the clock setting, so the switch is set directly too.
  setenv("ORV_VIRTUAL_CLOCK", "1", 1);
  OrvSetVirtualClockEnabled(true);
  SetConvertedData(false);
  SetSoundWorld(&GetWorldSoundView());
  CRunnerScriptApi api;
  GameSubsystems subsystems;
  subsystems.scriptApi = &api;
  subsystems.meshSystem = &GetMeshSystem();
  subsystems.worlds = &GetWorldFactory();
  if (draw && !StartDrawing(subsystems)) {
    std::fprintf(stderr, "world_runner: no headless device\n");
    return 2;
  }
  SetGameSubsystems(subsystems);
  // The debug font's start-up starts the render manager in the game; this run has no font.
  if (draw) subsystems.renderManager->Initialize();

  IFrameClock& clock = OrvFrameClock();
  bool exited = false;
  int tick = 0;
  {
    CLogo scene;
    for (; tick < ticks; ++tick) {
      clock.StepTo(clock.Now() + 16);
      if (scene.Update() == -1) {
        exited = true;
        break;
      }
      if (scene.Draw() && draw) g_GraphicsDevice.GetDevice()->Present(nullptr, nullptr, nullptr, nullptr);
    }
  }
  SetGameSubsystems();
  if (draw) StopDrawing();
  std::printf("ticks %d, checks %d, failures %d, %s\n", tick, g_checks, g_failures,
              exited ? "ended through ExitGame" : "did not end through ExitGame");
  return exited && g_checks > 0 && g_failures == 0 ? 0 : 1;
}

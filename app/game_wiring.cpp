/*
 * Connects the World, the game scene and the application to the subsystems and devices that serve
 * them. WireProgram passes each adapter's address to its setter, takes the subsystem record from
 * ProgramSubsystems and leaves the pass observer to the recorder's settings. Only addresses are
 * handed over, so everything wired here has to outlive the run.
 */
#include "app/game_wiring.h"

#include "act/player/act_manager.h"
#include "app/pass_recorder.h"
#include "app/program_devices.h"
#include "device/draw2d/debug_font_system.h"
#include "device/graphics/graphics_system.h"
#include "device/input/input_system.h"
#include "device/sound/sound_system.h"
#include "device/sound/sound_world.h"
#include "framework/app/application.h"
#include "model/mesh/mesh_system.h"
#include "model/render/render_manager.h"
#include "world/scriptapi/script_api.h"
#include "world/world/render_manager_adapters.h"
#include "world/world/world.h"

const GameSubsystems& ProgramSubsystems() {
  // Filled by position: a slot added to or moved in GameSubsystems needs the same change here.
  static const GameSubsystems subsystems{
      &GetVoiceTable(),          &GetMeshSystem(),     &GetScriptApi(),   &GetSoundSystem(), &GetDebugFont(),
      &GetRenderManagerSystem(), &GetGraphicsSystem(), &GetInputSystem(), &GetActSystem(),   &GetWorldFactory(),
  };
  return subsystems;
}

void WireProgram() {
  SetSoundWorld(&GetWorldSoundView());
  SetWorldRenderer(&RenderManagerWorldRenderer());
  SetTimeOfDayLighting(&RenderManagerTimeOfDay());
  SetCharacterRenderer(&RenderManagerCharacterRenderer());
  SetObjectRenderer(&RenderManagerObjectRenderer());
  SetMovieRenderer(&RenderManagerMovieRenderer());
  SetGameSubsystems(ProgramSubsystems());
  g_Application.SetDevices(&GetProgramDevices());
  InstallPassRecorder();
}

// The seam between the game scene and the subsystems above the framework (devices, meshes, the
// script API, the World, the Acts). The program installs its implementation before WinMain; until
// then, and in tests that install none, every service is a no-op that reports success. Each call
// comes from the thread the game scene names for it (main thread at start-up and shutdown, game
// thread for updates, the drawing thread for DrawActs).
#pragma once

#include <cstdint>

#include "framework/app/world_property.h"
#include "platform/win32.h"

// The World as the game scene drives it. One instance exists at a time, behind the World pointer.
class IWorld {
 public:
  virtual ~IWorld() = default;
  // Sets the World up from the record; the result is not looked at.
  virtual void Init(const WorldProperty& property) = 0;
  // Idle state, camera and light defaults, the world script's Init.
  virtual void Start() = 0;
  // Releases the World's contents before it is destroyed.
  virtual void Shutdown() = 0;
  // The World's current update handler (state-dependent), once per game-thread pass.
  virtual void Update() = 0;
  // Draws a frame; false when the frame was skipped (then nothing else is drawn or presented).
  virtual bool Draw() = 0;

  std::uint32_t frameCount = 0;  // passes since construction; UpdateWorld adds 1 after Update
};

class IGameServices {
 public:
  virtual ~IGameServices() = default;

  // Start-up, in the order the game start calls them (main thread).
  virtual void AttachVoiceNameTable() {}
  virtual void InitializeMeshSystem() {}
  // Creates the script VM and registers the whole script API in its root table.
  virtual void RegisterScriptApi() {}
  virtual void InitSound() {}
  // The debug font, which also starts the render manager and its texture threads.
  virtual void InitDebugFont() {}
  // Creates the global Input object, initialises it and publishes it as the root slot "input".
  virtual void InitInput() {}
  virtual void ToggleFullscreen() {}

  // Per pass (game thread, DrawActs on the drawing thread).
  // The device's last cooperative-level result is 0 (usable).
  virtual bool DeviceUsable() { return true; }
  virtual void UpdateInput() {}
  virtual void UpdateActs() {}
  virtual bool DrawActs() { return true; }
  // After the World's update: what the scripts queued for drawing during this update is complete.
  virtual void EndUpdate() {}

  // Shutdown, in the order the game scene's destructor calls them (main thread, scene lock held).
  virtual void DeleteInput() {}
  virtual void ReleaseAllActs() {}
  virtual void FinalizeRenderManager() {}
  virtual void ReleaseDebugFontTexture() {}
  virtual void TermSound() {}

  // The devices the key and controller script globals read (game thread).
  // The 256-byte keyboard state polled at the start of this pass, or null without a keyboard.
  virtual const BYTE* KeyboardState() { return nullptr; }
  virtual int JoystickCount() { return 0; }
  // Axis index 0..7 of a controller, -1..1.
  virtual float JoystickAxis(int joystick, int axis) {
    (void)joystick, (void)axis;
    return 0.0f;
  }
  // Whether a controller's digital input (button 0..31, threshold or hat code 512..528) is down.
  virtual bool JoystickButton(int joystick, int code) {
    (void)joystick, (void)code;
    return false;
  }

  // A new World (constructed, not yet initialised), or null when the program has none.
  virtual IWorld* NewWorld() { return nullptr; }
};

// The installed services (never null: a no-op set until the program installs its own).
IGameServices& GetGameServices();
// Installs services owned by the caller; null restores the no-op set.
void SetGameServices(IGameServices* services);

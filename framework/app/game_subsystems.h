// The seams between the game scene and the subsystems above the framework: one small interface per
// subsystem, each implemented in that subsystem's own folder, and GameSubsystems, the one record
// that holds them. The program wires its record before WinMain; tests install their own, and a
// slot nobody filled holds the named null subsystem (null_subsystems.h). Each call comes from the
// thread the game scene names for it: the main thread at start-up and shutdown, the game thread
// for updates and the script globals, the drawing thread for the Acts' and the World's draws.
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

// Makes the World that CreateWorld installs.
class IWorldFactory {
 public:
  virtual ~IWorldFactory() = default;
  // A new World (constructed, not yet initialised; the caller owns it), or null.
  virtual IWorld* NewWorld() = 0;
};

// The voice tables of the sound system: the name table is pointed at the voice handle table at
// start-up, before anything can load a voice.
class IVoiceTable {
 public:
  virtual ~IVoiceTable() = default;
  virtual void Attach() = 0;
};

// The mesh system: its managers' start-up.
class IMeshSystem {
 public:
  virtual ~IMeshSystem() = default;
  virtual void Initialize() = 0;
};

// The script API: creates the script VM and registers every subsystem's part in its root table.
class IScriptApi {
 public:
  virtual ~IScriptApi() = default;
  virtual void Register() = 0;
};

// Sound start-up with its threads, and its end (after the VM is closed).
class ISoundSystem {
 public:
  virtual ~ISoundSystem() = default;
  virtual void Init() = 0;
  virtual void Term() = 0;
};

// The debug font and the debug draws the scripts make.
class IDebugFont {
 public:
  virtual ~IDebugFont() = default;
  // The font and its sheet; this also starts the render manager's texture threads.
  virtual void Init() = 0;
  // Gives the character sheet back (game scene end).
  virtual void ReleaseTexture() = 0;
  // After the World's update: what the scripts queued for drawing during this update is complete.
  virtual void EndUpdate() = 0;
};

// The render manager: its start (by the debug font's start-up, which also starts the texture
// threads) and its end, which stops those threads before the VM and the sound go down.
class IRenderManager {
 public:
  virtual ~IRenderManager() = default;
  // Always true; the caller does not look at it.
  virtual bool Initialize() = 0;
  virtual void Finalize() = 0;
};

// The Direct3D device as the game scene asks about it.
class IGraphicsSystem {
 public:
  virtual ~IGraphicsSystem() = default;
  // The device's last cooperative-level result is 0 (usable).
  virtual bool DeviceUsable() = 0;
  // Switches between windowed and full screen directly (no other thread draws yet).
  virtual void ToggleFullscreen() = 0;
};

// The global Input object and the devices the key and controller script globals read.
class IInputSystem {
 public:
  virtual ~IInputSystem() = default;
  // Creates the global Input object, initialises it and publishes it as the root slot "input".
  virtual void Init() = 0;
  // Once per pass, before the global update function.
  virtual void Update() = 0;
  // Deletes the global Input object.
  virtual void Delete() = 0;
  // The 256-byte keyboard state polled at the start of this pass, or null without a keyboard.
  virtual const BYTE* KeyboardState() = 0;
  virtual int JoystickCount() = 0;
  // Axis index 0..7 of a controller, -1..1.
  virtual float JoystickAxis(int joystick, int axis) = 0;
  // Whether a controller's digital input (button 0..31, threshold or hat code 512..528) is down.
  virtual bool JoystickButton(int joystick, int code) = 0;
};

// The running Acts.
class IActSystem {
 public:
  virtual ~IActSystem() = default;
  virtual void Update() = 0;
  // Draws the Acts in a scene of their own; false when that scene could not begin.
  virtual bool Draw() = 0;
  virtual void ReleaseAll() = 0;
};

// Every seam the game scene uses. A null member means "the named null subsystem".
struct GameSubsystems {
  IVoiceTable* voiceTable = nullptr;
  IMeshSystem* meshSystem = nullptr;
  IScriptApi* scriptApi = nullptr;
  ISoundSystem* sound = nullptr;
  IDebugFont* debugFont = nullptr;
  IRenderManager* renderManager = nullptr;
  IGraphicsSystem* graphics = nullptr;
  IInputSystem* input = nullptr;
  IActSystem* acts = nullptr;
  IWorldFactory* worlds = nullptr;
};

// The installed record with every empty slot filled by its null subsystem (no member is null).
const GameSubsystems& GetGameSubsystems();
// Installs a copy of the record; its objects stay the caller's. Installing an empty record (or
// calling it with no argument) puts the whole null set back. Main thread, before the game scene
// exists or after it was deleted.
void SetGameSubsystems(const GameSubsystems& subsystems = GameSubsystems{});

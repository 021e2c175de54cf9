// The null subsystems: what the game scene meets in a slot the program left unwired (the framework
// cannot reach the device layers itself), and what tests start from. Each does nothing and answers
// as an absent subsystem would: no World is made, the device counts as usable, there is no keyboard
// and no controller, and the Acts' scene always draws. A test that records calls derives from the ones it watches.
#pragma once

#include "framework/app/game_subsystems.h"

class CNullVoiceTable : public IVoiceTable {
 public:
  void Attach() override {}
};

class CNullMeshSystem : public IMeshSystem {
 public:
  void Initialize() override {}
};

// No script API: no VM is made, so the boot script does not run.
class CNullScriptApi : public IScriptApi {
 public:
  void Register() override {}
};

class CNullSoundSystem : public ISoundSystem {
 public:
  void Init() override {}
  void Term() override {}
};

class CNullDebugFont : public IDebugFont {
 public:
  void Init() override {}
  void ReleaseTexture() override {}
  void EndUpdate() override {}
};

class CNullRenderManager : public IRenderManager {
 public:
  bool Initialize() override { return true; }
  void Finalize() override {}
};

class CNullGraphicsSystem : public IGraphicsSystem {
 public:
  bool DeviceUsable() override { return true; }
  void ToggleFullscreen() override {}
};

class CNullInputSystem : public IInputSystem {
 public:
  void Init() override {}
  void Update() override {}
  void Delete() override {}
  const BYTE* KeyboardState() override { return nullptr; }
  int JoystickCount() override { return 0; }
  float JoystickAxis(int, int) override { return 0.0f; }
  bool JoystickButton(int, int) override { return false; }
};

class CNullActSystem : public IActSystem {
 public:
  void Update() override {}
  bool Draw() override { return true; }
  void ReleaseAll() override {}
};

class CNullWorldFactory : public IWorldFactory {
 public:
  IWorld* NewWorld() override { return nullptr; }
};

// One process-wide instance of each null subsystem, every slot filled.
const GameSubsystems& NullGameSubsystems();

#include "app/game_services.h"

#include "device/draw2d/debug_text.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"
#include "device/input/input.h"
#include "device/input/input_device.h"
#include "device/sound/sound_settings.h"
#include "device/sound/sound_world.h"
#include "framework/app/game_settings.h"
#include "framework/app/logo.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_object.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

namespace {

// The World as the sound players see it. The game world has no camera or characters yet: while a
// World exists its eye is the origin, and no character is found by name.
class ProgramSoundWorld : public ISoundWorld {
 public:
  void LockWorld() override { WorldLock.Enter(); }
  void UnlockWorld() override { WorldLock.Leave(); }
  bool GetCameraEye(SoundVector& eye) override {
    eye = SoundVector{};
    return g_World != nullptr;
  }
  bool FindCharacterPosition(const char*, SoundVector&) override { return false; }
};

// Services whose subsystems have not landed yet keep the no-op defaults of IGameServices: the
// mesh system, the Acts and full screen.
class ProgramGameServices : public IGameServices {
 public:
  void RegisterScriptApi() override { ::RegisterScriptApi(); }

  void InitSound() override {
    SetSoundWorld(&soundWorld_);
    SetSoundMasterPercent(g_GameSettings.volume1);
    ::InitSound();
  }
  void TermSound() override { ::TermSound(); }

  // The message loop stores the device's cooperative level; anything but 0 stops game time.
  bool DeviceUsable() override { return g_GraphicsDevice.GetCooperativeLevel() == 0; }

  void InitDebugFont() override { ::InitDebugFont(); }
  // Least form of the render manager's end until the render manager exists: it stops the texture
  // threads that the debug font's start-up started, before the VM and the sound go down.
  void FinalizeRenderManager() override { g_TextureManager.StopThreads(); }
  void ReleaseDebugFontTexture() override { ::ReleaseDebugFontTexture(); }

  void InitInput() override {
    input_ = new Input;
    input_->Init();
    Sqrat::Object root;
    if (HSQUIRRELVM v = GetScriptVM()) {
      sq_pushroottable(v);
      root = Sqrat::Object::FromStack(v, -1);
      sq_poptop(v);
    }
    RegisterInputGlobal(root, input_);
  }
  void UpdateInput() override {
    if (input_) input_->Update();
  }
  void DeleteInput() override {
    ::DeleteInput(input_);
    input_ = nullptr;
  }

  // The debug draws the scripts made during this update become the ones the next frame shows.
  void EndUpdate() override { EndDebugDrawUpdate(); }

  const BYTE* KeyboardState() override { return g_InputDevice.keyboard ? g_InputDevice.keyState : nullptr; }
  int JoystickCount() override { return static_cast<int>(g_InputDevice.joyStates.size()); }
  float JoystickAxis(int joystick, int axis) override {
    return GetJoystickAxis(g_InputDevice.joyStates[static_cast<size_t>(joystick)], axis);
  }
  bool JoystickButton(int joystick, int code) override {
    return GetJoystickButton(g_InputDevice.joyStates[static_cast<size_t>(joystick)], code);
  }

  IWorld* NewWorld() override { return new World; }

 private:
  ProgramSoundWorld soundWorld_;
  Input* input_ = nullptr;
};

}  // namespace

IGameServices& GetProgramGameServices() {
  static ProgramGameServices services;
  return services;
}

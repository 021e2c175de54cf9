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
#include "model/mesh/mesh_system.h"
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

// Services whose subsystems have not landed yet keep the no-op defaults of IGameServices; the
// render manager's end has its least form below.
class ProgramGameServices : public IGameServices {
 public:
  void InitializeMeshSystem() override { ::InitializeMeshSystem(); }
  void RegisterScriptApi() override { ::RegisterScriptApi(); }
  void ToggleFullscreen() override { g_GraphicsDevice.ToggleFullscreen(); }
  bool DeviceUsable() override { return g_GraphicsDevice.GetCooperativeLevel() == D3D_OK; }

  // Least Act drawing until the Act system lands: the 2D scene of the frame with nothing but the
  // scripts' debug overlay, over a cleared back buffer (no World draws a frame under it yet).
  bool DrawActs() override {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    if (!device) return true;
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    if (FAILED(device->BeginScene())) return false;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(16, 24, 40), 1.0f, 0);
    DrawDebugOverlay();
    device->EndScene();
    return true;
  }

  void InitSound() override {
    SetSoundWorld(&soundWorld_);
    SetSoundMasterPercent(g_GameSettings.volume1);
    ::InitSound();
  }
  void TermSound() override { ::TermSound(); }

  void InitDebugFont() override { ::InitDebugFont(); }
  // Least form of the render manager's end until the render manager exists: it stops the texture
  // threads that the debug font's start-up started, before the VM and the sound go down.
  void FinalizeRenderManager() override { g_TextureManager.StopThreads(); }
  void ReleaseDebugFontTexture() override { ::ReleaseDebugFontTexture(); }

  void InitInput() override {
    g_Input = new Input;
    g_Input->Init();
    // The root slot "input" exists once the script API made the VM.
    if (HSQUIRRELVM v = GetScriptVM()) RegisterInputGlobal(Sqrat::RootTable(v), g_Input);
  }
  void UpdateInput() override {
    if (g_Input) g_Input->Update();
  }
  void DeleteInput() override {
    ::DeleteInput(g_Input);
    g_Input = nullptr;
  }

  // The debug draws the scripts made during this update become the ones the next frame shows.
  void EndUpdate() override { EndDebugDrawUpdate(); }

  const BYTE* KeyboardState() override { return g_InputDevice.keyboard ? g_InputDevice.keyState : nullptr; }
  int JoystickCount() override { return static_cast<int>(g_InputDevice.joyStates.size()); }
  float JoystickAxis(int joystick, int axis) override {
    if (joystick < 0 || joystick >= JoystickCount()) return 0.0f;
    return GetJoystickAxis(g_InputDevice.joyStates[static_cast<size_t>(joystick)], axis);
  }
  bool JoystickButton(int joystick, int code) override {
    if (joystick < 0 || joystick >= JoystickCount()) return false;
    return GetJoystickButton(g_InputDevice.joyStates[static_cast<size_t>(joystick)], code);
  }

  IWorld* NewWorld() override { return new World; }

 private:
  ProgramSoundWorld soundWorld_;
};

}  // namespace

IGameServices& GetProgramGameServices() {
  static ProgramGameServices services;
  return services;
}

// The program's devices.
#include "app/program_devices.h"

#include "device/draw2d/ime.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/sound/sound_device.h"
#include "device/input/input_device.h"

namespace {

// Holds no state of its own. Where a method shares its name with the free function it calls, the
// leading :: keeps it from calling itself.
class ProgramDevices : public IAppDevices {
 public:
  // Graphics: the Direct3D device and the renderer.
  bool CreateGraphics(HWND window, int width, int height) override {
    return g_GraphicsDevice.Create(window, width, height);
  }
  void InitRenderer() override { g_Renderer.Init(); }
  bool HasGraphics() override { return g_GraphicsDevice.GetDevice() != nullptr; }
  CooperativeLevel UpdateCooperativeLevel() override {
    const HRESULT hr = g_GraphicsDevice.TestCooperativeLevel();
    // D3DERR_DEVICENOTRESET means a Reset can be tried now. Every other failure, driver errors
    // included, is reported as Lost.
    if (hr == D3D_OK) return CooperativeLevel::Ok;
    return hr == D3DERR_DEVICENOTRESET ? CooperativeLevel::NotReset : CooperativeLevel::Lost;
  }
  bool ResetGraphics() override { return g_GraphicsDevice.Reset(); }
  bool IsWindowed() override { return g_GraphicsDevice.GetPresentParameters().Windowed != FALSE; }
  bool ToggleFullscreen() override {
    g_GraphicsDevice.ToggleFullscreen();
    // Says only that the request reached the device, not that the mode changed.
    return true;
  }
  void SetFrameReady(bool ready) override {
    // The flag changes under the device lock, so a thread holding that lock sees one value
    // throughout its work.
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    g_Renderer.frameReady = ready ? 1 : 0;
  }
  bool Present() override { return g_Renderer.Present(); }
  // The renderer lets go before the device does: its surfaces belong to the device, the listener
  // entry points at g_Renderer, and its device pointer would dangle after the final Release.
  void ReleaseGraphics() override {
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.device = nullptr;
    g_GraphicsDevice.Release();
  }

  // Input: DirectInput and its devices.
  bool CreateDirectInput(HWND window, HINSTANCE instance) override { return ::CreateDirectInput(window, instance); }
  bool CreateKeyboard() override { return CreateKeyboardDevice(); }
  bool CreateJoysticks() override { return CreateJoystickDevices(); }
  bool CreateMouse() override { return CreateMouseDevice(); }
  void PollInput() override {
    PollJoysticks();
    ReadKeyboardAndMouse();
  }
  void ReleaseDirectInput() override { ::ReleaseDirectInput(); }

  // Sound: DirectSound with its primary buffer and, when asked, the 3D listener.
  bool CreateDirectSound(HWND window, int sound3D) override { return ::CreateDirectSound(window, sound3D ? 1u : 0u); }
  void ReleaseDirectSound() override { ::ReleaseDirectSound(); }

  // IME text entry (off in this program's start-up record).
  void InitIme() override { ::InitIme(GetMainWindow()); }
  bool ImeHandleMessage(UINT message, WPARAM wParam, HWND window, LPARAM lParam) override {
    return ::ImeHandleMessage(message, wParam, window, lParam);
  }
  void ReleaseIme(HWND window) override { ::ReleaseIme(window); }
};

}  // namespace

IAppDevices& GetProgramDevices() {
  // Built on the first call and kept until the process exits, so the address given to the
  // application stays valid.
  static ProgramDevices devices;
  return devices;
}

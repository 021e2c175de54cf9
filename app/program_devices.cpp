// The program's devices.
#include "app/program_devices.h"

#include <atomic>

#include "device/draw2d/ime.h"
#include "device/input/input_device.h"

namespace {

class ProgramDevices : public IAppDevices {
 public:
  // Graphics: least implementation standing for the Direct3D device and renderer; replaced when
  // device/graphics lands. It keeps the presentation mode and counts presented frames.
  bool CreateGraphics(HWND, int, int) override {
    created_ = true;
    return true;
  }
  void InitRenderer() override {}
  bool HasGraphics() override { return created_; }
  CooperativeLevel UpdateCooperativeLevel() override { return CooperativeLevel::Ok; }
  bool ResetGraphics() override { return created_; }
  bool IsWindowed() override { return windowed_; }
  bool ToggleFullscreen() override {
    windowed_ = !windowed_;
    return true;
  }
  void SetFrameReady(bool ready) override { frameReady_ = ready; }
  bool Present() override { return frameReady_.exchange(false); }
  void ReleaseGraphics() override { created_ = false; }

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

  // Sound: least implementation standing for DirectSound; replaced when device/sound lands.
  bool CreateDirectSound(HWND, int) override { return true; }
  void ReleaseDirectSound() override {}

  // IME text entry (off in this program's start-up record).
  void InitIme() override { ::InitIme(GetMainWindow()); }
  bool ImeHandleMessage(UINT message, WPARAM wParam, HWND window, LPARAM lParam) override {
    return ::ImeHandleMessage(message, wParam, window, lParam);
  }
  void ReleaseIme(HWND window) override { ::ReleaseIme(window); }

 private:
  std::atomic<bool> created_{false};
  std::atomic<bool> windowed_{true};
  std::atomic<bool> frameReady_{false};
};

}  // namespace

IAppDevices& GetProgramDevices() {
  static ProgramDevices devices;
  return devices;
}

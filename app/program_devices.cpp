// The program's devices.
#include "app/program_devices.h"

#include <atomic>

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

  // Input: least implementation standing for DirectInput and its devices; replaced when
  // device/input lands.
  bool CreateDirectInput(HWND, HINSTANCE) override { return true; }
  bool CreateKeyboard() override { return true; }
  bool CreateJoysticks() override { return true; }
  bool CreateMouse() override { return true; }
  void PollInput() override {}
  void ReleaseDirectInput() override {}

  // Sound: least implementation standing for DirectSound; replaced when device/sound lands.
  bool CreateDirectSound(HWND, int) override { return true; }
  void ReleaseDirectSound() override {}

  // IME: least implementation standing for IME text entry (off in this program's start-up
  // record); replaced when the IME part of device/draw2d lands.
  void InitIme() override {}
  bool ImeHandleMessage(UINT, WPARAM, HWND, LPARAM) override { return false; }
  void ReleaseIme(HWND) override {}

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

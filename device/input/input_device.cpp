// DirectInput devices: creation with their error boxes, the per-pass poll, the input codes.
#include "device/input/input_device.h"

#include <algorithm>
#include <cstring>

// Defined ahead of g_releaseAtExit: objects of one file are destroyed in reverse order, so both
// vectors still exist when that object's destructor walks them.
CInputDevice g_InputDevice;

namespace {

// At process exit, after everything else of this file: devices still held are released.
struct ReleaseAtExit {
  ~ReleaseAtExit() { DestroyDirectInputGlobals(); }
} g_releaseAtExit;

constexpr DWORD kPovCentred = 0xFFFF;

// Only the low word is compared, so 0xFFFF and 0xFFFFFFFF both count as centred.
bool PovCentred(DWORD pov) { return (pov & 0xFFFF) == kPovCentred; }

// A controller that cannot be read (unplugged, or lost) reads as released and centred, so that no
// button or stick stays held while it is gone.
void SetNeutral(DIJOYSTATE& state) {
  std::memset(&state, 0, sizeof(state));
  // A hat value of 0 means up, so zeroing alone would leave the hat pressed; all ones reads as
  // centred.
  for (DWORD& pov : state.rgdwPOV) pov = 0xFFFFFFFFu;
}

// Called by EnumObjects for each axis of the controller passed as context. The range set here is
// what the 0.001 scale in GetJoystickAxis and the 500 thresholds in GetJoystickButton rely on;
// change them together.
BOOL CALLBACK EnumAxis(LPCDIDEVICEOBJECTINSTANCEA object, LPVOID context) {
  auto* device = static_cast<IDirectInputDevice8A*>(context);
  DIPROPRANGE range{};
  range.diph.dwSize = sizeof(range);
  range.diph.dwHeaderSize = sizeof(range.diph);
  // By id, the property applies to the one axis named in dwObj rather than to the whole device.
  range.diph.dwHow = DIPH_BYID;
  range.diph.dwObj = object->dwType;
  range.lMin = -1000;
  range.lMax = 1000;
  return FAILED(device->SetProperty(DIPROP_RANGE, &range.diph)) ? DIENUM_STOP : DIENUM_CONTINUE;
}

// Called for each attached controller. The position in the vector becomes the controller number
// that a mapping's device field and the joyStates index use, so the order must not change
// afterwards.
BOOL CALLBACK EnumController(LPCDIDEVICEINSTANCEA instance, LPVOID) {
  CInputDevice& d = g_InputDevice;
  if (!d.directInput) return DIENUM_STOP;
  IDirectInputDevice8A* device = nullptr;
  if (FAILED(d.directInput->CreateDevice(instance->guidInstance, &device, nullptr))) return DIENUM_STOP;
  device->SetDataFormat(&c_dfDIJoystick);
  device->SetCooperativeLevel(d.window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  device->EnumObjects(EnumAxis, device, DIDFT_AXIS);
  // The vector now holds the reference that CreateDevice returned; ReleaseDirectInput gives it
  // back.
  d.controllers.push_back(device);
  return DIENUM_CONTINUE;
}

// Takes the pointer by reference and nulls it, so releasing the same slot twice does nothing the
// second time.
void ReleaseDevice(IDirectInputDevice8A*& device) {
  if (!device) return;
  device->Unacquire();
  device->Release();
  device = nullptr;
}

}  // namespace

void ShowDirectInputError(const char* text) { MessageBoxA(g_InputDevice.window, text, "DInput-Error", MB_OK); }

bool CreateDirectInput(HWND window, HINSTANCE instance) {
  CInputDevice& d = g_InputDevice;
  // A repeated call succeeds at once and keeps the window of the first one.
  if (d.directInput) return true;
  // Stored before the first call that can fail, since the error box takes its owner from here.
  d.window = window;
  void* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_ALL, IID_IDirectInput8A, &object))) {
    ShowDirectInputError("DirectInputオブジェクトの作成に失敗#0");
    return false;
  }
  d.directInput = static_cast<IDirectInput8A*>(object);
  // CoCreateInstance only makes the object; it cannot create devices until Initialize has
  // succeeded.
  if (FAILED(d.directInput->Initialize(instance, 0x0800))) {
    ShowDirectInputError("DirectInputオブジェクトの作成に失敗#1");
    // An object that did not initialise is of no use: release it so that a later call starts anew.
    d.directInput->Release();
    d.directInput = nullptr;
    return false;
  }
  return true;
}

bool CreateKeyboardDevice() {
  CInputDevice& d = g_InputDevice;
  if (d.keyboard) return true;
  // A missing DirectInput object takes the same error path as a failed creation, so
  // CreateDirectInput has to come first.
  if (!d.directInput || FAILED(d.directInput->CreateDevice(GUID_SysKeyboard, &d.keyboard, nullptr))) {
    d.keyboard = nullptr;
    ShowDirectInputError("キーボードの初期化に失敗");
    return false;
  }
  if (FAILED(d.keyboard->SetDataFormat(&c_dfDIKeyboard))) {
    ShowDirectInputError("データフォーマットの設定に失敗");
    return false;
  }
  // Foreground access is lost whenever the window loses the focus; ReadKeyboardAndMouse takes the
  // keyboard back after a failed read.
  if (FAILED(d.keyboard->SetCooperativeLevel(d.window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY))) {
    ShowDirectInputError("協調レベルの設定に失敗");
    return false;
  }
  // The result is not checked: this fails while the window is in the background, and the polling
  // tries again.
  d.keyboard->Acquire();
  return true;
}

bool CreateMouseDevice() {
  CInputDevice& d = g_InputDevice;
  if (d.mouse) return true;
  if (!d.directInput || FAILED(d.directInput->CreateDevice(GUID_SysMouse, &d.mouse, nullptr))) {
    d.mouse = nullptr;
    ShowDirectInputError("マウスの初期化に失敗");
    return false;
  }
  // This format fills a DIMOUSESTATE2, the type of mouseState; the two must stay in step.
  if (FAILED(d.mouse->SetDataFormat(&c_dfDIMouse2))) {
    ShowDirectInputError("データフォーマットの設定に失敗");
    return false;
  }
  if (FAILED(d.mouse->SetCooperativeLevel(d.window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND))) {
    ShowDirectInputError("協調レベルの設定に失敗");
    return false;
  }
  DIPROPDWORD mode{};
  mode.diph.dwSize = sizeof(mode);
  mode.diph.dwHeaderSize = sizeof(mode.diph);
  mode.diph.dwHow = DIPH_DEVICE;
  // Relative mode reports the motion since the previous read, not a position.
  mode.dwData = DIPROPAXISMODE_REL;
  if (FAILED(d.mouse->SetProperty(DIPROP_AXISMODE, &mode.diph))) {
    ShowDirectInputError("プロパティの設定に失敗");
    return false;
  }
  d.mouse->Acquire();
  return true;
}

bool CreateJoystickDevices() {
  CInputDevice& d = g_InputDevice;
  // Without a DirectInput object this counts as success with no controllers, and no error box
  // appears.
  if (!d.directInput) return true;
  if (FAILED(d.directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, EnumController, nullptr, DIEDFL_ATTACHEDONLY))) {
    ShowDirectInputError("デバイスの列挙に失敗");
    return false;
  }
  // The mask keeps the count within 0..255, and joyStates gets exactly that many entries.
  d.controllerCount = static_cast<int>(d.controllers.size() & 0xFF);
  d.joyStates.assign(static_cast<size_t>(d.controllerCount), DIJOYSTATE{});
  return true;
}

// Devices go before the DirectInput object that made them. Pointers are nulled and the vectors
// emptied, so a second call finds nothing to release.
void ReleaseDirectInput() {
  CInputDevice& d = g_InputDevice;
  ReleaseDevice(d.mouse);
  ReleaseDevice(d.keyboard);
  for (IDirectInputDevice8A*& c : d.controllers) ReleaseDevice(c);
  d.controllers.clear();
  d.joyStates.clear();
  if (d.directInput) {
    d.directInput->Release();
    d.directInput = nullptr;
  }
}

void DestroyDirectInputGlobals() {
  ReleaseDirectInput();
  g_InputDevice.controllers.shrink_to_fit();
  g_InputDevice.joyStates.shrink_to_fit();
}

void PollJoysticks() {
  CInputDevice& d = g_InputDevice;
  if (!d.directInput) return;
  size_t n = std::min(d.controllers.size(), d.joyStates.size());
  for (size_t i = 0; i < n; ++i) {
    IDirectInputDevice8A* c = d.controllers[i];
    // EnumController leaves controllers unacquired, so the first pass normally fails here and
    // acquires them; the read below then follows in the same pass.
    if (FAILED(c->Poll())) c->Acquire();
    if (FAILED(c->GetDeviceState(sizeof(DIJOYSTATE), &d.joyStates[i]))) SetNeutral(d.joyStates[i]);
  }
}

void ReadKeyboardAndMouse() {
  CInputDevice& d = g_InputDevice;
  if (d.keyboard && FAILED(d.keyboard->GetDeviceState(sizeof(d.keyState), d.keyState))) {
    d.keyboard->Acquire();
    // Clearing the keys keeps none of them held while the keyboard is lost; the Acquire above
    // serves the next pass.
    std::memset(d.keyState, 0, sizeof(d.keyState));
  }
  if (d.mouse && FAILED(d.mouse->GetDeviceState(sizeof(d.mouseState), &d.mouseState))) d.mouse->Acquire();
}

// With the range set by EnumAxis, lX = -750 gives -0.75. Axes 6 and 7 decode the first hat, whose
// angle is in hundredths of a degree clockwise from up: 9000 is right, 18000 down, 27000 left.
float GetJoystickAxis(const DIJOYSTATE& s, int axis) {
  switch (axis) {
    case 0: return static_cast<float>(s.lX) * 0.001f;
    case 1: return static_cast<float>(s.lY) * 0.001f;
    case 2: return static_cast<float>(s.lZ) * 0.001f;
    case 3: return static_cast<float>(s.lRx) * 0.001f;
    case 4: return static_cast<float>(s.lRy) * 0.001f;
    case 5: return static_cast<float>(s.lRz) * 0.001f;
    case 6: {
      DWORD pov = s.rgdwPOV[0];
      if (PovCentred(pov)) return 0.0f;
      // A diagonal sets both hat axes: 4500 gives +1 here and -1 for axis 7. Exactly up or down
      // gives 0 here.
      if (pov > 18000) return -1.0f;
      if (pov > 0 && pov < 18000) return 1.0f;
      return 0.0f;
    }
    case 7: {
      DWORD pov = s.rgdwPOV[0];
      if (PovCentred(pov)) return 0.0f;
      if (pov < 9000 || pov > 27000) return -1.0f;
      if (pov > 9000 && pov < 27000) return 1.0f;
      return 0.0f;
    }
    default: return 0.0f;
  }
}

// Codes below 32 index the button array directly; the others are derived from axes and the hat.
// Half-axis limits are strict: 500 is not down, 501 is.
bool GetJoystickButton(const DIJOYSTATE& s, int code) {
  if (code >= 0 && code < 32) return s.rgbButtons[code] != 0;
  DWORD pov = s.rgdwPOV[0];
  bool centred = PovCentred(pov);
  switch (code) {
    case 512: return s.lX > 500;
    case 513: return s.lY > 500;
    case 514: return s.lZ > 500;
    case 515: return s.lX < -500;
    case 516: return s.lY < -500;
    case 517: return s.lZ < -500;
    case 518: return s.lRx > 500;
    case 519: return s.lRy > 500;
    case 520: return s.lRz > 500;
    case 521: return s.lRx < -500;
    case 522: return s.lRy < -500;
    case 523: return s.lRz < -500;
    // The centred test has to come first, because the centred value is greater than 27000 and
    // would read as up and left. At 31500 both 524 and 527 are down.
    case 524: return !centred && (pov < 9000 || pov > 27000);
    case 525: return !centred && pov > 0 && pov < 18000;
    case 526: return !centred && pov > 9000 && pov < 27000;
    case 527: return !centred && pov > 18000;
    default: return false;
  }
}

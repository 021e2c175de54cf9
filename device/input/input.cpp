// The script input object: managers, the flat script fields, the cursor confinement.
#include "device/input/input.h"

#include <algorithm>
#include <cmath>

#include "device/input/input_device.h"
#include "framework/core/window_globals.h"

namespace {

// A stick value this close to the centre reads as centred.
float DeadZone(float v) { return std::fabs(v) < 0.2f ? 0.0f : v; }

// Counts the updates in a row an input has been held: three held updates give 1, 2, 3, and the
// first released one gives 0.
void Count(bool held, int& counter) { counter = held ? counter + 1 : 0; }

}  // namespace

Input::Input() { keyboardManager = CInputManager(); }

void Input::Init() {
  controllerManagers.assign(static_cast<size_t>(g_InputDevice.controllerCount), CInputManager());
  // The cluster keeps raw pointers into controllerManagers, and the assign above can move its
  // elements, so a repeated Init has to collect them afresh.
  cluster.members.clear();
  for (size_t i = 0; i < controllerManagers.size(); ++i) {
    controllerManagers[i].map = ControllerDefaultMap(static_cast<int>(i));
    cluster.members.push_back(&controllerManagers[i]);
  }
  keyboardManager.map = KeyboardDefaultMap();
  cluster.members.push_back(&keyboardManager);
  ClearScriptFields();
  // ClearScriptFields leaves these two alone, so they get their start value here.
  x = y = 0;
  k3 = k4 = k5 = 0;
  rotateRatioMouse = 0.1f;
  rotateRatio = 1.0f;
  rotatePowerMax = 5.0f;
}

void Input::ClearScriptFields() {
  ax = ay = direction = power = 0.0f;
  dx = dy = 0;
  rx = ry = 0.0f;
  k1 = k2 = k3 = k4 = k5 = k6 = k7 = k8 = k9 = 0;
  space = ctrl = shift = z = kw = 0;
  s0 = s1 = s2 = s3 = s4 = s5 = s6 = s7 = s8 = s9 = 0;
}

void Input::SetDeviceAssign(const DEVICEMAP& map) {
  if (map.device < 0) {
    keyboardManager.map = map;
    return;
  }
  for (size_t i = 0; i < controllerManagers.size(); ++i) {
    controllerManagers[i].map = map;
    // Overwrites the device number copied from the map, so that each controller keeps reading its
    // own device.
    controllerManagers[i].map.device = static_cast<int32_t>(i);
  }
}

void Input::Update() {
  HWND window = GetMainWindow();
  // Without focus the managers are not polled and the cursor is set free; the hold counts restart
  // from 0 afterwards.
  if (GetForegroundWindow() != window) {
    ClipCursor(nullptr);
    ClearScriptFields();
    return;
  }
  for (CInputManager& m : controllerManagers) m.Update();
  keyboardManager.Update();
  cluster.Update();

  POINT cursor{};
  GetCursorPos(&cursor);
  ScreenToClient(window, &cursor);
  if (cursor.x < 0 || cursor.x > 1279 || cursor.y < 0 || cursor.y > 719) {
    ClearScriptFields();
    return;
  }

  float a = cluster.axisX, b = cluster.axisY;
  // Caps diagonals: a stick at (1, 1) has length 1.41 but gives power 1.
  float strength = std::min(1.0f, std::sqrt(a * a + b * b));
  power = strength;
  if (strength > 0.3f) {
    // The direction is that of the previous update's stick, as the game has always turned.
    direction = std::atan2(ay, ax) * 180.0f * 0.31830987f;
    // Must follow the direction step, which still needs the old pair. After a centred stick that
    // pair is (0, 0), so the first push gives direction 0.
    ax = DeadZone(a);
    ay = DeadZone(b);
  } else {
    ax = ay = 0.0f;
  }

  const DIMOUSESTATE2& mouse = g_InputDevice.mouseState;
  dx = mouse.lX;
  dy = mouse.lY;
  x = cluster.horizontal;
  y = cluster.vertical;
  z = mouse.lZ;

  // Any mouse movement overrides the stick for this update: lX = 30 at the starting factors gives
  // rx = 30 * 0.1 * 1 = 3.
  if (mouse.lX == 0 && mouse.lY == 0) {
    rx = DeadZone(cluster.rotateX);
    ry = DeadZone(cluster.rotateY);
  } else {
    rx = static_cast<float>(mouse.lX) * rotateRatioMouse;
    ry = static_cast<float>(mouse.lY) * rotateRatioMouse;
  }
  rx *= rotateRatio;
  ry *= rotateRatio;

  // Either source keeps the count running, so changing from mouse button to pad button without a
  // gap does not restart it.
  Count(mouse.rgbButtons[0] != 0 || cluster.buttons[0] != 0, k1);
  Count(mouse.rgbButtons[1] != 0 || cluster.buttons[1] != 0, k2);
  Count(mouse.rgbButtons[2] != 0 || cluster.buttons[2] != 0, kw);
  k6 = space = cluster.buttons[5];
  k7 = cluster.buttons[6];
  k8 = cluster.buttons[7];
  k9 = cluster.buttons[8];
  ctrl = cluster.buttons[4];
  shift = cluster.buttons[3];
  s0 = s1 = s2 = s3 = s4 = s5 = s6 = s7 = s8 = s9 = 0;

  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  // Screen coordinates, 16 pixels inside a 1280 by 720 client area; set again on each update that
  // gets here, so it follows a moved window.
  RECT confine{origin.x + 16, origin.y + 16, origin.x + 1264, origin.y + 704};
  ClipCursor(&confine);
}

Input* g_Input = nullptr;

// Accepts null. g_Input is left unchanged, even when it points to the freed object.
void DeleteInput(Input* input) {
  if (!input) return;
  input->cluster.members.clear();
  delete input;
}

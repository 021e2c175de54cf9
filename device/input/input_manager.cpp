// Hold counters and release flags per control, and the merge of several devices.
#include "device/input/input_manager.h"

#include <algorithm>
#include <cmath>

#include "device/input/input_device.h"

namespace {

// One digital control: counts while held, flags the update in which it was let go.
void Step(bool held, int& counter, bool& released) {
  if (held) {
    released = false;
    ++counter;
  } else {
    // Read before the counter is reset. Held for three updates and let go, a control gives 1, 2,
    // 3, then 0 with the flag set; the next update clears the flag.
    released = counter > 0;
    counter = 0;
  }
}

// A signed direction pair: the negative side counts down, the positive up; a reversal restarts at
// -1 or +1 without a release.
void StepNegative(int& counter, bool& released) {
  released = false;
  // The clamp drops a positive count first: +5 becomes -1, while -2 becomes -3.
  counter = std::min(counter, 0) - 1;
}
void StepPositive(int& counter, bool& released) {
  released = false;
  counter = std::max(counter, 0) + 1;
}
// The flag lasts one update, because the next call already finds the counter at 0.
void StepNone(int& counter, bool& released) {
  released = counter != 0;
  counter = 0;
}

// The mask keeps the index inside the 256-byte table, but it would turn -1 into 255, so callers
// test for a negative code first.
bool KeyHeld(int code) { return (g_InputDevice.keyState[code & 0xFF] & 0x80) != 0; }

// Codes 256..263 become axes 0..7; others, including unassigned ones, read as 0.
float Axis(const DIJOYSTATE& s, int code) {
  if (code < 256 || code > 263) return 0.0f;
  return GetJoystickAxis(s, code - 256);
}

// The negative side wins when both are down. Unlike KeyboardPair, a pair with only one side
// assigned still works on that side.
void ControllerPair(const DIJOYSTATE& s, int negative, int positive, int& counter, bool& released) {
  if (negative >= 0 && GetJoystickButton(s, negative)) {
    StepNegative(counter, released);
  } else if (positive < 0) {
    StepNone(counter, released);
  } else if (GetJoystickButton(s, positive)) {
    StepPositive(counter, released);
  } else {
    StepNone(counter, released);
  }
}

// On the keyboard a pair counts only when both sides are assigned. A pair that lost a side (a
// mapping changed while a key was held) is let go, so that its counter never keeps running.
void KeyboardPair(int negative, int positive, int& counter, bool& released, float& value) {
  // The negative side is tested first, so left or up wins when both keys are held. The value
  // stands in for an analog axis, at full deflection only.
  if (negative >= 0 && positive >= 0 && KeyHeld(negative)) {
    StepNegative(counter, released);
    value = -1.0f;
  } else if (negative >= 0 && positive >= 0 && KeyHeld(positive)) {
    StepPositive(counter, released);
    value = 1.0f;
  } else {
    StepNone(counter, released);
    value = 0.0f;
  }
}

// Compares magnitudes, so -3 beats 2. The test is strict: between -3 and 3 the member merged first
// stays.
template <class T>
bool Weaker(T cluster, T member) {
  return std::fabs(static_cast<float>(cluster)) < std::fabs(static_cast<float>(member));
}

}  // namespace

// Values follow the field order of DEVICEMAP. The four analog codes are not read for a keyboard
// mapping.
DEVICEMAP KeyboardDefaultMap() {
  return {-1, 17, 31, 30, 32, 0, 0, 0, 0, {255, 255, 0, 42, 29, 57, 46, 33, 0, 0, 0, 0}};
}

// Directions are half-axes: up is lY below -500 (516), right is lX above 500 (512). The analog
// codes 256, 257, 259 and 260 select lX, lY, lRx and lRy.
DEVICEMAP ControllerDefaultMap(int controller) {
  return {controller, 516, 513, 515, 512, 256, 257, 259, 260, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
}

void CInputManager::ClearState() {
  horizontal = vertical = 0;
  horizontalReleased = verticalReleased = false;
  for (int i = 0; i < 12; ++i) {
    buttons[i] = 0;
    buttonReleased[i] = false;
  }
  axisX = axisY = z = rotateX = rotateY = rz = 0.0f;
}

void CInputManager::Update() {
  const CInputDevice& d = g_InputDevice;
  if (map.device >= 0) {
    // The second test matters after ReleaseDirectInput, which empties joyStates but leaves
    // controllerCount as it was.
    if (map.device >= d.controllerCount || static_cast<size_t>(map.device) >= d.joyStates.size()) return;
    const DIJOYSTATE& s = d.joyStates[static_cast<size_t>(map.device)];
    ControllerPair(s, map.left, map.right, horizontal, horizontalReleased);
    ControllerPair(s, map.up, map.down, vertical, verticalReleased);
    axisX = Axis(s, map.analog_x);
    axisY = Axis(s, map.analog_y);
    z = 0.0f;
    rotateX = Axis(s, map.rotate_x);
    rotateY = Axis(s, map.rotate_y);
    rz = 0.0f;
    for (int i = 0; i < 12; ++i)
      if (map.b[i] >= 0) Step(GetJoystickButton(s, map.b[i]), buttons[i], buttonReleased[i]);
  } else if (map.device == -1) {
    KeyboardPair(map.left, map.right, horizontal, horizontalReleased, axisX);
    KeyboardPair(map.up, map.down, vertical, verticalReleased, axisY);
    for (int i = 0; i < 12; ++i)
      if (map.b[i] >= 0) Step(KeyHeld(map.b[i]), buttons[i], buttonReleased[i]);
    // A keyboard mapping fills only axisX and axisY, so the rest are cleared in case the mapping
    // was a controller's before.
    z = rotateX = rotateY = rz = 0.0f;
  } else {
    ClearState();
  }
}

void CInputManagerCluster::Update() {
  ClearState();
  for (const CInputManager* m : members) {
    // A member that is held overrides a release noted from an earlier one. If one member lets go
    // while another holds right for 3 updates, the result is 3 without a release, in either order.
    if (Weaker(horizontal, m->horizontal)) {
      horizontal = m->horizontal;
      horizontalReleased = false;
    } else if (horizontal == 0 && m->horizontalReleased) {
      horizontalReleased = true;
    }
    if (Weaker(vertical, m->vertical)) {
      vertical = m->vertical;
      verticalReleased = false;
    } else if (vertical == 0 && m->verticalReleased) {
      verticalReleased = true;
    }
    for (int i = 0; i < 12; ++i) {
      // Button counters are never negative, so a plain comparison finds the longest hold.
      if (buttons[i] < m->buttons[i]) {
        buttons[i] = m->buttons[i];
        buttonReleased[i] = false;
      } else if (buttons[i] == 0 && m->buttonReleased[i]) {
        buttonReleased[i] = true;
      }
    }
    // The value of greatest magnitude wins with its sign: 0.3 and -0.8 merge to -0.8.
    if (Weaker(axisX, m->axisX)) axisX = m->axisX;
    if (Weaker(axisY, m->axisY)) axisY = m->axisY;
    if (Weaker(z, m->z)) z = m->z;
    if (Weaker(rotateX, m->rotateX)) rotateX = m->rotateX;
    if (Weaker(rotateY, m->rotateY)) rotateY = m->rotateY;
    if (Weaker(rz, m->rz)) rz = m->rz;
  }
}

// DEVICEMAP assigns input codes of one device (the keyboard or one controller) to the game's
// controls; CInputManager applies a mapping to the polled device states once per update and keeps
// hold counters, release flags and analog values; CInputManagerCluster merges several managers
// (which it does not own) into the strongest input of all. Game thread only.
#pragma once

#include <cstdint>
#include <deque>

// Input codes: keyboard 0..255; controller buttons 0..31, axes 256..263, half-axes 512..523, hat
// directions 524..527; a negative code is unassigned.
struct DEVICEMAP {
  int32_t device;  // -1 keyboard, 0..n-1 controller, below -1 disabled
  int32_t up;
  int32_t down;
  int32_t left;
  int32_t right;
  int32_t analog_x;
  int32_t analog_y;
  int32_t rotate_x;
  int32_t rotate_y;
  int32_t b[12];
};
static_assert(sizeof(DEVICEMAP) == 84);

DEVICEMAP KeyboardDefaultMap();
DEVICEMAP ControllerDefaultMap(int controller);

class CInputManager {
 public:
  CInputManager() = default;
  virtual ~CInputManager() = default;
  CInputManager(const CInputManager&) = default;
  CInputManager& operator=(const CInputManager&) = default;

  virtual void Update();
  // Counters, released flags and the six values back to 0 (the mapping stays).
  void ClearState();

  DEVICEMAP map{};
  int horizontal = 0;  // -n: left held n updates; +n: right
  int vertical = 0;    // -n: up; +n: down
  int buttons[12] = {};
  bool horizontalReleased = false;
  bool verticalReleased = false;
  bool buttonReleased[12] = {};
  float axisX = 0, axisY = 0, z = 0;
  float rotateX = 0, rotateY = 0, rz = 0;
};

class CInputManagerCluster : public CInputManager {
 public:
  // Merges the members' current values; update the members first.
  void Update() override;

  std::deque<CInputManager*> members;
};

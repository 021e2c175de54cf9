// Input: what scripts read of the player's input. It owns a manager for the keyboard, one per
// controller and a cluster that merges them, and turns the merged state and the mouse into flat
// script fields once per update; it also confines the cursor to the window while it is in front.
// The owner (the game scene, or a character) makes it with the constructor and Init, updates it
// once per game update and frees it with DeleteInput. Game thread only.
#pragma once

#include <vector>

#include "device/input/input_manager.h"
#include "framework/script/sqrat_object.h"

class Input {
 public:
  // Clears the keyboard manager; no controller managers yet. Init must follow.
  Input();
  // Builds the managers and the cluster and sets the script fields to their start values.
  void Init();
  // One update: managers, cluster, then the script fields and the cursor confinement.
  void Update();
  // A negative device remaps the keyboard; any other maps every controller (device = its index).
  void SetDeviceAssign(const DEVICEMAP& map);
  // Registers the script classes "Input" and "DeviceMapping" in the VM's root table.
  static void RegisterScriptClass(HSQUIRRELVM v);

  CInputManager keyboardManager;
  std::vector<CInputManager> controllerManagers;  // sized once: the cluster points into it
  CInputManagerCluster cluster;

  float ax = 0, ay = 0, direction = 0, power = 0;
  int x = 0, y = 0, dx = 0, dy = 0;
  float rx = 0, ry = 0;
  float rotateRatioMouse = 0, rotateRatio = 0, rotatePowerMax = 0;
  int k1 = 0, k2 = 0, k3 = 0, k4 = 0, k5 = 0, k6 = 0, k7 = 0, k8 = 0, k9 = 0;
  int space = 0, ctrl = 0, shift = 0, z = 0, kw = 0;
  int s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0, s8 = 0, s9 = 0;

 private:
  // Every script field but x and y (and the three factors) back to 0.
  void ClearScriptFields();
};

void DeleteInput(Input* input);
// The root-table slot "input": a script instance referring to the object (not owning it).
void RegisterInputGlobal(const Sqrat::Object& rootTable, Input* input);
// A new script instance referring to the object, for a caller that keeps it in a script table.
Sqrat::Object PushInputInstance(HSQUIRRELVM v, Input* input);

// The script class "DeviceMapping"'s allocator (a zeroed mapping the instance owns) and its copy.
SQInteger DeviceMappingAlloc(HSQUIRRELVM v);
SQInteger DeviceMappingCopy(HSQUIRRELVM v, SQInteger idx, const void* mapping);

// The global Input object: made, updated and freed by the game scene (null outside its life).
extern Input* g_Input;

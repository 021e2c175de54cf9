/*
 * Presents the global Input object and the polled DirectInput states through IInputSystem, with
 * one function-local static instance. Init creates g_Input and, if a script VM exists, publishes
 * it there; Update forwards to it, and Delete drops it and nulls the pointer, after which Update
 * does nothing. The state queries bypass g_Input and read g_InputDevice directly, answering 0 or
 * false for a joystick index out of range.
 */
#include "device/input/input_system.h"

#include "device/input/input.h"
#include "device/input/input_device.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_object.h"

namespace {

class CInputSystem : public IInputSystem {
 public:
  void Init() override {
    g_Input = new Input;
    g_Input->Init();
    // The root slot "input" exists once the script API made the VM.
    if (HSQUIRRELVM v = GetScriptVM()) RegisterInputGlobal(Sqrat::RootTable(v), g_Input);
  }
  void Update() override {
    if (g_Input) g_Input->Update();
  }
  void Delete() override {
    DeleteInput(g_Input);
    g_Input = nullptr;
  }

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
};

}  // namespace

IInputSystem& GetInputSystem() {
  static CInputSystem input;
  return input;
}

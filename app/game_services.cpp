#include "app/game_services.h"

#include "device/input/input_device.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

namespace {

// Services whose subsystems have not landed yet keep the no-op defaults of IGameServices: the
// mesh system, sound, the debug font and render manager, the Input object, the Acts and full screen.
class ProgramGameServices : public IGameServices {
 public:
  void RegisterScriptApi() override { ::RegisterScriptApi(); }

  const BYTE* KeyboardState() override { return g_InputDevice.keyboard ? g_InputDevice.keyState : nullptr; }
  int JoystickCount() override { return static_cast<int>(g_InputDevice.joyStates.size()); }
  float JoystickAxis(int joystick, int axis) override {
    return GetJoystickAxis(g_InputDevice.joyStates[static_cast<size_t>(joystick)], axis);
  }
  bool JoystickButton(int joystick, int code) override {
    return GetJoystickButton(g_InputDevice.joyStates[static_cast<size_t>(joystick)], code);
  }

  IWorld* NewWorld() override { return new World; }
};

}  // namespace

IGameServices& GetProgramGameServices() {
  static ProgramGameServices services;
  return services;
}

#include "world/scriptapi/script_api.h"

#include "device/draw2d/debug_text.h"
#include "device/input/input.h"
#include "device/sound/sound_script_api.h"
#include "framework/app/game_script_api.h"
#include "framework/script/script_host.h"
#include "framework/script/script_tables.h"
#include "framework/script/sqrat_class.h"
#include "world/world/world.h"

// The functions are bound in the order scripts and tools see them listed. The vector and Act
// functions and the classes of the meshes and actors join this list as those parts land.
void RegisterScriptApi() {
  CreateScriptVM();
  Sqrat::RootTable root;
  Sqrat::BindFunction(root, "ExitGame", &GameScriptApi::ExitGame);
  RegisterDebugTextFunctions(root);
  root.BindNative("SetGlobalUpdateFunction", &GameScriptApi::SetGlobalUpdateFunction, 2, nullptr);
  BindScriptHostFunctions(root);
  BindScriptTableFunctions(root);
  Sqrat::BindFunction(root, "CreateWorld", &GameScriptApi::CreateWorld);
  Sqrat::BindFunction(root, "ReleaseWorld", &GameScriptApi::ReleaseWorld);
  Sqrat::BindFunction(root, "IsKeyDown", &GameScriptApi::IsKeyDown);
  Sqrat::BindFunction(root, "GetKeyboardState", &GameScriptApi::GetKeyboardState);
  Sqrat::BindFunction(root, "GetJoyAxisState", &GameScriptApi::GetJoyAxisState);
  Sqrat::BindFunction(root, "GetJoyButtonState", &GameScriptApi::GetJoyButtonState);
  Sqrat::BindFunction(root, "SetMouseSpeed", &GameScriptApi::SetMouseSpeed);
  Sqrat::BindFunction(root, "SetReverseCameraH", &GameScriptApi::SetReverseCameraH);
  Sqrat::BindFunction(root, "SetReverseCameraV", &GameScriptApi::SetReverseCameraV);
  RegisterSoundScriptApi(root.GetVM());
  RegisterWorldClasses();
  Input::RegisterScriptClass(root.GetVM());
}

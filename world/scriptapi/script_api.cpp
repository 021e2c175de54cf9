#include "world/scriptapi/script_api.h"

#include "act/player/act_manager.h"
#include "device/draw2d/debug_text.h"
#include "device/input/input.h"
#include "device/sound/sound_script_api.h"
#include "framework/app/game_script_api.h"
#include "framework/script/script_host.h"
#include "framework/script/script_tables.h"
#include "framework/script/sqrat_class.h"
#include "world/world/world.h"

// The functions are bound by family (a table's slot order does not follow the binding order). The
// vector and Act functions and the classes of the meshes and actors join as those parts land.
void RegisterScriptApi() {
  CreateScriptVM();
  Sqrat::RootTable root;
  GameScriptApi::BindGameSceneFunctions(root);
  RegisterDebugTextFunctions(root);
  BindScriptHostFunctions(root);
  BindScriptTableFunctions(root);
  RegisterSoundScriptApi(root.GetVM());
  RegisterWorldClasses();
  Input::RegisterScriptClass(root.GetVM());
  RegisterActScriptApi(root.GetVM());
}

namespace {

class CScriptApi : public IScriptApi {
 public:
  void Register() override { RegisterScriptApi(); }
};

}  // namespace

IScriptApi& GetScriptApi() {
  static CScriptApi api;
  return api;
}

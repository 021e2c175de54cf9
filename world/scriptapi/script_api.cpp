/*
 * Builds the script environment at game start: it creates the VM, collects the global bindings in
 * a staging table, moves them to the real root table in a fixed order, and then registers the
 * remaining classes directly. The VM's current root table is the shared state that steers this,
 * since registrations that look up the root land in whichever table is set at that moment. The
 * swap to staging and the swap back must therefore enclose exactly the bindings that are to be
 * reordered.
 */
#include "world/scriptapi/script_api.h"

#include <iterator>

#include "act/player/act_manager.h"
#include "device/draw2d/debug_text.h"
#include "device/input/input.h"
#include "device/sound/sound_script_api.h"
#include "framework/app/game_script_api.h"
#include "framework/script/script_host.h"
#include "framework/script/script_tables.h"
#include "framework/script/sqrat_class.h"
#include "model/mesh/mesh_script.h"
#include "world/actor/camera.h"
#include "world/actor/time.h"
#include "world/character/character_script.h"
#include "world/scriptapi/global_functions.h"
#include "world/scriptapi/mesh_point_vectors.h"
#include "world/item/item.h"
#include "world/vehicle/vehicle.h"
#include "world/world/character_reach.h"
#include "world/object/object.h"
#include "world/scriptapi/vector.h"
#include "world/world/world.h"

namespace {

// The root table's value classes and global functions, in the order they are registered.
constexpr const char* kRootOrder[] = {
    "D3DXVECTOR3",
    "Vector3",
    "EventVoiceProperty",
    "LightData",
    "QV_025_102",
    "ExitGame",
    "DrawString",
    "DrawInteger",
    "DrawFloat",
    "DrawGage",
    "SetGlobalUpdateFunction",
    "timeGetTime",
    "MessageBox",
    "ClearConsole",
    "SetConsolePos",
    "GetUserName",
    "ShowCallStack",
    "CompileFile",
    "GetStackTop",
    "CreateCSV",
    "SaveCSV",
    "LoadTable",
    "SaveTable",
    "CreateWorld",
    "ReleaseWorld",
    "IsKeyDown",
    "GetKeyboardState",
    "GetJoyAxisState",
    "GetJoyButtonState",
    "SetMouseSpeed",
    "SetReverseCameraH",
    "SetReverseCameraV",
    "GetVolumeBgm",
    "GetVolumeSE",
    "SetVolumeBgm",
    "SetVolumeSE",
    "PlayBgm",
    "PlayBgmOnce",
    "FadeBgm",
    "StopBgm",
    "PlayEnvSound",
    "FadeEnvSound",
    "StopEnvSound",
    "PlaySE3D",
    "PlaySE",
    "CreateEventVoice",
    "ReleaseEventVoice",
    "PlayEventVoice",
    "PlayEventVoice3D",
    "GetEventText",
    "UpdateEventVoicePosition",
    "GetEventVoiceProperty",
    "Vec3Set",
    "Vec3Get",
    "Vec3Add",
    "Vec3Sub",
    "Vec3Mul",
    "Vec3Div",
    "Vec3Normalize",
    "Vec3Length",
    "Vec3LengthSq",
    "Vec3LengthXY",
    "Vec3LengthXYSq",
    "CreateAct",
    "SetRenderStateShadow",
    "SetRenderStateOutline",
};

// root[name] <- staging[name], when the staging table has the slot.
void MoveSlot(HSQUIRRELVM v, const Sqrat::Object& staging, const Sqrat::Object& root, const char* name) {
  // No path below pops what it pushes; the stack is left to this guard.
  Sqrat::StackGuard guard(v);
  staging.Push(v);
  sq_pushstring(v, name, -1);
  // On success the key is replaced by the value; on failure the name is skipped, so a listed name
  // that nobody bound causes no error.
  if (SQ_FAILED(sq_rawget(v, -2))) return;
  Sqrat::Object value = Sqrat::Object::FromStack(v, -1);
  Sqrat::TableBase(root).Bind(name, value);
  // The value now lies above the first push of staging, so the table is pushed again to stand at
  // -2 under the key. Deleting the slot keeps MoveRest from binding it a second time.
  staging.Push(v);
  sq_pushstring(v, name, -1);
  sq_deleteslot(v, -2, SQFalse);
}

// Every slot still in the staging table, so that no binding is lost.
void MoveRest(HSQUIRRELVM v, const Sqrat::Object& staging, const Sqrat::Object& root) {
  Sqrat::StackGuard guard(v);
  staging.Push(v);
  // A null iterator starts the walk at the first slot.
  sq_pushnull(v);
  // Each step leaves table, iterator, key and value on the stack, so the key is at -2 and the
  // value at -1. Popping two brings the iterator back to the top for the next step. The slots are
  // not deleted here, so the table does not change during the walk, and they arrive in the table's
  // own order.
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    const SQChar* name = nullptr;
    if (SQ_SUCCEEDED(sq_getstring(v, -2, &name)) && name)
      Sqrat::TableBase(root).Bind(name, Sqrat::Object::FromStack(v, -1));
    sq_pop(v, 2);
  }
}

}  // namespace

// The array has no end marker, so callers must stop at count. It is static and stays valid for the
// whole run.
const char* const* ScriptApiRootOrder(int& count) {
  count = static_cast<int>(std::size(kRootOrder));
  return kRootOrder;
}

void RegisterScriptApi() {
  HSQUIRRELVM v = CreateScriptVM();
  // Taken before the swap below, so it goes on naming the real root table while staging stands in
  // for it.
  Sqrat::RootTable root(v);
  // Each family binds into a staging table that stands in as the root table; the slots then enter
  // the real root table in their fixed order.
  Sqrat::Table staging(v);
  staging.Push(v);
  // Pops the staging table and makes it the VM's root. Registrations without a table argument,
  // such as RegisterVectorClasses, bind through the current root and so land in staging too.
  sq_setroottable(v);
  RegisterVectorClasses();
  RegisterSoundScriptApi(v);
  RegisterLightDataClass();
  BindScriptGlobals(staging);
  GameScriptApi::BindGameSceneFunctions(staging);
  RegisterDebugTextFunctions(staging);
  BindScriptHostFunctions(staging);
  BindScriptTableFunctions(staging);
  BindVectorFunctions(staging);
  RegisterActScriptApi(v);
  // The real root must be back before the class registrations further down, or their classes would
  // end up in staging after it has been emptied into the root.
  root.Push(v);
  sq_setroottable(v);
  for (const char* name : kRootOrder) MoveSlot(v, staging, root, name);
  MoveRest(v, staging, root);

  RegisterMeshControllerClasses(v);
  // Has to follow the line above: it returns without binding anything while the mesh controller
  // class is not initialized.
  BindMeshControllerVectors(v);
  RegisterWorldClasses();
  RegisterCharacterClasses();
  RegisterCharacterReachMethods();
  RegisterItemClass();
  RegisterObjectClass();
  RegisterVehicleClass();
  Input::RegisterScriptClass(v);
  RegisterCameraClass();
  RegisterTimeClass();
  RegisterPointClass();
}

namespace {

class CScriptApi : public IScriptApi {
 public:
  void Register() override { RegisterScriptApi(); }
};

}  // namespace

IScriptApi& GetScriptApi() {
  // Built on the first call; later calls return the same object.
  static CScriptApi api;
  return api;
}

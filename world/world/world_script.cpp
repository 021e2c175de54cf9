// The script classes of the World's own records: "World", "WorldProperty", "LightData" and "Point",
// and the World's factory and sound view.
#include "framework/app/logo.h"
#include "framework/script/script_host.h"
#include "world/actor/record_class.h"
#include "world/world/world.h"

namespace {

// The factory keeps no copy of the pointer it returns, so releasing the World falls to the caller.
class CWorldFactory : public IWorldFactory {
 public:
  IWorld* NewWorld() override { return new World; }
};

// Lets the sound code read positions without knowing World or Character. The two getters take no
// lock themselves, so a caller brackets them with LockWorld and UnlockWorld. They look up g_World
// on every call instead of keeping it, so a replaced World is picked up at once, and they copy
// plain coordinates out, leaving no pointer into the World after the unlock.
class CWorldSoundView : public ISoundWorld {
 public:
  void LockWorld() override { WorldLock.Enter(); }
  void UnlockWorld() override { WorldLock.Leave(); }
  bool GetCameraEye(SoundVector& eye) override {
    // The cast gives null both when there is no World and when g_World is some other kind of
    // IWorld, so the one test below covers the two cases.
    World* world = dynamic_cast<World*>(g_World);
    if (!world) return false;
    eye = SoundVector{world->camera.vEye.x, world->camera.vEye.y, world->camera.vEye.z};
    return true;
  }
  bool FindCharacterPosition(const char* name, SoundVector& position) override {
    World* world = dynamic_cast<World*>(g_World);
    // A missing World, a null name and an unknown name all end as a null character; the function
    // then returns false and leaves position as the caller had it.
    Character* c = world && name ? world->characters.FindByName(name) : nullptr;
    if (!c) return false;
    position = SoundVector{c->vPos.x, c->vPos.y, c->vPos.z};
    return true;
  }
};

HSQUIRRELVM VM() { return Sqrat::DefaultVM(); }

// Takes the coordinates by value, so the point does not move when the script later changes the
// vector it passed in.
EventPoint MakePoint(const D3DXVECTOR3* position, float radius, float direction, int kind, int tag) {
  EventPoint p;
  p.x = position->x, p.y = position->y, p.z = position->z;
  p.radius = radius;
  p.direction = direction;
  p.kind = kind;
  p.tag = tag;
  return p;
}

void ScriptReset(World& w) { w.Reset(); }

// The creation methods take updateLock (re-entrant: the World's own update already holds it), so an
// actor made from the global update function does not change a manager's lists while the draw pass
// walks them.
// The character's script instance, or null when its definition, body mesh or body takes do not
// load. The start position may be null (the character then stands at the origin).
SQInteger SqCreateCharacter(HSQUIRRELVM v) {
  bool wrongClass = false;
  // Resolve has two ways to fail. An object of another class sets wrongClass and becomes a script
  // error; a null World without that flag ends the call quietly, and the script receives null.
  World* w = record_class::Resolve<World>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the method is called on an object that is not of its class");
  if (!w) return 0;
  if (sq_gettop(v) < 5) return sq_throwerror(v, "wrong number of parameters");
  // Released by scope, so the error return below does not leave updateLock held.
  QV::ScopedLock guard(w->updateLock);
  const D3DXVECTOR3* position = nullptr;
  // Null is tested by type first because GetNative also answers null for a value of the wrong
  // class, and only that second case is an error. The message counts as the script does: stack
  // slot 4 is parameter 3, since slot 1 holds the World.
  if (sq_gettype(v, 4) != OT_NULL) {
    position = Sqrat::GetNative<D3DXVECTOR3>(v, 4);
    if (!position) return sq_throwerror(v, "parameter 3: D3DXVECTOR3 or null expected");
  }
  Character* c = w->characters.CreateCharacter(ScriptStringArgument(v, 2), ScriptStringArgument(v, 3), position,
                                               Sqrat::Object::FromStack(v, 5));
  if (c)
    c->ScriptObject().Push(v);
  else
    sq_pushnull(v);
  return 1;
}
// Position and rotation are optional: null, or left out with everything after them, and the object
// starts at the origin unturned. The three script values after them may be left out too (null).
SQInteger SqCreateObject(HSQUIRRELVM v) {
  bool wrongClass = false;
  World* w = record_class::Resolve<World>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the method is called on an object that is not of its class");
  if (!w) return 0;
  // The bound data sits above the arguments.
  const SQInteger top = sq_gettop(v) - 1;
  // Slots are counted with the World itself: 3 is World, name and template id, and 8 adds
  // position, rotation and the three script values. A call with just a name and an id has
  // sq_gettop 4, so top is 3 and passes.
  if (top < 3 || top > 8) return sq_throwerror(v, "wrong number of parameters");
  ObjectArgs args;
  const char* error = nullptr;
  if (!Sqrat::ReadText(v, 2, args.name, error)) return Sqrat::ThrowArgError(v, 2, error);
  SQInteger templateId = 0;
  if (SQ_FAILED(sq_getinteger(v, 3, &templateId))) return Sqrat::ThrowArgError(v, 3, "integer expected");
  // Where SQInteger is 64 bits wide, only the low 32 bits of the id are kept.
  args.templateId = static_cast<std::int32_t>(templateId);
  // Pointers to the two fields let one loop fill both: slot 4 goes to position and slot 5 to
  // rotation. A skipped slot leaves its field at the ObjectArgs default.
  const D3DXVECTOR3** vectors[] = {&args.position, &args.rotation};
  for (SQInteger i = 0; i < 2; ++i) {
    const SQInteger idx = 4 + i;
    if (idx > top || sq_gettype(v, idx) == OT_NULL) continue;
    if (!(*vectors[i] = Sqrat::GetNative<D3DXVECTOR3>(v, idx)))
      return Sqrat::ThrowArgError(v, idx, "instance of the bound class expected");
  }
  // The bound check does more than allow short calls. With name, id, position and rotation given,
  // top is 5 and slot 6 holds the bound data, which would otherwise be taken for the init
  // function.
  const auto value = [&](SQInteger idx) { return idx <= top ? Sqrat::Object::FromStack(v, idx) : Sqrat::Object(); };
  args.initFunction = value(6);
  args.updateFunction = value(7);
  args.initArgument = value(8);
  QV::ScopedLock guard(w->updateLock);
  Object* object = w->objects.CreateObject(args);
  // Returning 0 means no result was pushed, which the script sees as null.
  if (!object) return 0;
  object->self.Push(v);
  return 1;
}
// A null position places the item at the origin. When no item is made, the empty Sqrat::Object
// reaches the script as null instead of raising an error.
Sqrat::Object ScriptCreateItem(World& w, std::string name, int number, D3DXVECTOR3* position) {
  const D3DXVECTOR3 at = position ? *position : D3DXVECTOR3(0, 0, 0);
  QV::ScopedLock guard(w.updateLock);
  Item* item = w.items.CreateItem(name, number, at);
  return item ? item->ScriptObject() : Sqrat::Object();
}
// The name is not passed on: vehicles have none.
Sqrat::Object ScriptCreateVehicle(World& w, std::string, int number, D3DXVECTOR3* position) {
  const D3DXVECTOR3 at = position ? *position : D3DXVECTOR3(0, 0, 0);
  QV::ScopedLock guard(w.updateLock);
  Vehicle* vehicle = w.vehicles.CreateVehicle(number, at);
  return vehicle ? vehicle->ScriptObject() : Sqrat::Object();
}

// Colour is taken alpha first (a, r, g, b) and handed on in that order. RecordObject wraps the
// light the World returns, so the script gets a LightData instance for that record.
Sqrat::Object ScriptCreatePointLight(World& w, D3DXVECTOR3* position, float a, float r, float g, float b,
                                     float radius) {
  return RecordObject<LightData>(VM(), w.CreatePointLight(*position, a, r, g, b, radius));
}

// Direction and angle go to the World exactly as the script gave them; nothing is normalised or
// converted here.
Sqrat::Object ScriptCreateSpotLight(World& w, D3DXVECTOR3* position, D3DXVECTOR3* direction, float a, float r, float g,
                                    float b, float radius, float angle) {
  return RecordObject<LightData>(VM(), w.CreateSpotLight(*position, *direction, a, r, g, b, radius, angle));
}

// A light instance whose record is gone, or one a script made, names no light of the list.
SQInteger SqReleaseLight(HSQUIRRELVM v) {
  bool wrongClass = false;
  World* w = record_class::Resolve<World>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the method is called on an object that is not of its class");
  if (!w) return 0;
  // Three slots for one parameter: the World, the light and the bound data above them.
  if (sq_gettop(v) < 3) return sq_throwerror(v, "wrong number of parameters");
  SQUserPointer p = nullptr;
  // The class tag makes this fail for values that are not instances as well as for instances of
  // other classes, so the cast below only sees a RecordRef<LightData>.
  if (SQ_FAILED(sq_getinstanceup(v, 2, &p, Sqrat::ClassTag<RecordRef<LightData>>::Get())))
    return sq_throwerror(v, "parameter 1: LightData expected");
  const auto* ref = static_cast<RecordRef<LightData>*>(p);
  // An owned instance is passed over without a script error. For the others the handle is looked
  // up at this moment, so no light pointer has to be kept in the script instance.
  if (ref && !ref->owned) w->ReleaseLight(RecordTable<LightData>::Get(ref->handle));
  return 0;
}

// Writing goes through World::SetState, while the getter below reads the field directly.
void ScriptSetState(World& w, int state) { w.SetState(state); }
int ScriptGetState(World& w) { return w.state; }
// A null position makes the call do nothing. The ban flag is passed straight on, so true and false
// share this one method.
void ScriptBanNavigation(World& w, bool ban, D3DXVECTOR3* position) {
  if (position) SetNavigationBan(*position, w.navigation, ban);
}

// The script passes hit first, but World::RayTest takes it last. It is an output: the pointer
// leads to the script's own vector, so a hit point is written there and the return value carries
// only the yes or no.
bool ScriptRayTest(World& w, D3DXVECTOR3* hit, D3DXVECTOR3* from, D3DXVECTOR3* to, int mask) {
  return w.RayTest(*from, *to, mask, hit);
}

// Same call as PlayMovieFade, with both the fade-in and the fade-out fixed at 1000.
bool ScriptPlayMovie(World& w, std::string movie, std::string music) {
  return w.PlayMovieFade(movie, music, 1000, 1000);
}
bool ScriptPlayMovieFade(World& w, std::string movie, std::string music, int fadeIn, int fadeOut) {
  return w.PlayMovieFade(movie, music, fadeIn, fadeOut);
}
bool ScriptStopMovie(World& w) { return w.StopMovie(); }

// An unknown node name leaves the vector as it is.
void ScriptGetPoint(World& w, std::string name, int, D3DXVECTOR3* out) { w.GetPoint(name, out); }
Sqrat::Object ScriptGetMeshController(World& w, int id) { return w.GetMeshController(id); }

// null drops the camera target; a "Character" instance makes the camera follow that character
// while it exists (the World keeps its manager handle, a weak reference).
SQInteger SqSetCameraTarget(HSQUIRRELVM v) {
  bool wrongClass = false;
  World* w = record_class::Resolve<World>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the method is called on an object that is not of its class");
  if (!w) return 0;
  if (sq_gettop(v) < 3) return sq_throwerror(v, "wrong number of parameters");
  // Handle 0 stands for no target.
  if (sq_gettype(v, 2) == OT_NULL) {
    w->cameraTarget = 0;
    return 0;
  }
  bool notCharacter = false;
  Character* c = record_class::Resolve<Character>(v, 2, notCharacter);
  if (notCharacter) return sq_throwerror(v, "parameter 1: Character or null expected");
  // A Character instance whose character no longer exists resolves to null without setting
  // notCharacter, so it clears the target just as null does.
  w->cameraTarget = c ? c->handle : 0;
  return 0;
}

void ScriptSetPause(World& w, bool pause) { w.SetPause(pause); }

// The name travels beside the point, not inside it. The local EventPoint is only the input; the
// instance handed to the script wraps what World::CreatePoint returns.
Sqrat::Object ScriptCreatePoint(World& w, std::string name, D3DXVECTOR3* position, float radius, float direction,
                                int kind, int tag) {
  return RecordObject<EventPoint>(VM(), w.CreatePoint(name, MakePoint(position, radius, direction, kind, tag)));
}

// Takes the same arguments as ScriptCreatePoint but goes through the World's separate calls for
// temporary points.
Sqrat::Object ScriptCreatePointTemp(World& w, std::string name, D3DXVECTOR3* position, float radius, float direction,
                                    int kind, int tag) {
  return RecordObject<EventPoint>(VM(), w.CreatePointTemp(name, MakePoint(position, radius, direction, kind, tag)));
}

// Points are released by name, unlike lights, which are released by instance.
void ScriptReleasePoint(World& w, std::string name) { w.ReleasePoint(name); }
void ScriptReleasePointTemp(World& w, std::string name) { w.ReleasePointTemp(name); }

// Scripts cannot construct a World; they work on instances handed to them. Most methods go through
// RecordMethod, which works from the C++ function's own signature, while the four Sq functions are
// bound raw because they read the Squirrel stack themselves.
void BindWorldClass() {
  RecordClassNoConstructor<World> cls;
  RecordVar<&World::red>(cls, "red");
  RecordVar<&World::green>(cls, "green");
  RecordVar<&World::blue>(cls, "blue");
  RecordVar<&World::alpha>(cls, "alpha");
  RecordVar<&World::luminanceAjustRatio>(cls, "luminanceAjustRatio");
  RecordVar<&World::enableAnaglyph>(cls, "enableAnaglyph");
  RecordVar<&World::count>(cls, "count");
  // Binds the field itself; the SetPause method below goes through World::SetPause instead.
  RecordVar<&World::pause>(cls, "pause");
  RecordVar<&World::movieTime>(cls, "movieTime");
  RecordVar<&World::isPlayingMovie>(cls, "isPlayingMovie");
  RecordMethod<&ScriptReset>(cls, "Reset");
  cls.BindFunc("CreateCharacter", &record_class::kNoData, 1, &SqCreateCharacter);
  // Bound raw so that the handler can count its arguments and let trailing ones be left out.
  cls.BindFunc("CreateObject", &record_class::kNoData, 1, &SqCreateObject);
  RecordMethod<&ScriptCreateItem>(cls, "CreateItem");
  RecordMethod<&ScriptCreateVehicle>(cls, "CreateVehicle");
  RecordMethod<&ScriptCreatePointLight>(cls, "CreatePointLight");
  RecordMethod<&ScriptCreateSpotLight>(cls, "CreateSpotLight");
  // The one byte of kNoData is not read by the handler, yet it occupies a stack slot above the
  // arguments, so the handler's count check has to include it.
  cls.BindFunc("ReleaseLight", &record_class::kNoData, 1, &SqReleaseLight);
  RecordMethod<&ScriptSetState>(cls, "SetState");
  RecordMethod<&ScriptGetState>(cls, "GetState");
  RecordMethod<&ScriptBanNavigation>(cls, "BanNavigation");
  RecordMethod<&ScriptRayTest>(cls, "RayTest");
  RecordMethod<&ScriptGetPoint>(cls, "GetPoint");
  RecordMethod<&ScriptGetMeshController>(cls, "GetMeshController");
  cls.BindFunc("SetCameraTarget", &record_class::kNoData, 1, &SqSetCameraTarget);
  RecordMethod<&ScriptSetPause>(cls, "SetPause");
  RecordMethod<&ScriptCreatePoint>(cls, "CreatePoint");
  RecordMethod<&ScriptCreatePointTemp>(cls, "CreatePointTemp");
  RecordMethod<&ScriptReleasePoint>(cls, "ReleasePoint");
  RecordMethod<&ScriptReleasePointTemp>(cls, "ReleasePointTemp");
  RecordMethod<&ScriptPlayMovie>(cls, "PlayMovie");
  RecordMethod<&ScriptPlayMovieFade>(cls, "PlayMovieFade");
  RecordMethod<&ScriptStopMovie>(cls, "StopMovie");
  Sqrat::RootTable().Bind("World", cls);
}

// Uses a plain Sqrat::Class, not a record class: an instance holds its own WorldProperty and is
// not tied to a record by handle, so a script can create one and fill it in.
void BindWorldPropertyClass() {
  Sqrat::Class<WorldProperty> property;
  property.Var("scriptName", &WorldProperty::scriptName)
      .Var("terrainRootName", &WorldProperty::terrainRootName)
      .Var("terrainName", &WorldProperty::terrainName)
      .Var("skyName", &WorldProperty::skyName)
      .Var("timeTableName", &WorldProperty::timeTableName)
      .Var("mapPointName", &WorldProperty::mapPointName)
      .Var("cameraName", &WorldProperty::cameraName)
      .Var("objectName", &WorldProperty::objectName)
      .Var("itemName", &WorldProperty::itemName)
      .Var("massMin", &WorldProperty::massMin)
      .Var("useDynamicMaterial", &WorldProperty::useDynamicMaterial);
  Sqrat::RootTable().Bind("WorldProperty", property);
}

}  // namespace

// The static is built on the first call and the same object is returned from then on; it holds no
// state.
IWorldFactory& GetWorldFactory() {
  static CWorldFactory factory;
  return factory;
}

ISoundWorld& GetWorldSoundView() {
  static CWorldSoundView view;
  return view;
}

// Sqrat::RootTable works on the default VM, so that VM must be set up before this runs. The light
// and point classes have their own registration functions below.
void RegisterWorldClasses() {
  BindWorldClass();
  BindWorldPropertyClass();
}

// Unlike World, this class has a constructor, so scripts can make their own LightData; those are
// the owned instances SqReleaseLight passes over. Position, direction and colour are bound as
// single numbers, so a script writes x, y and z separately.
void RegisterLightDataClass() {
  RecordClass<LightData> cls;
  RecordVar<&LightData::x>(cls, "x");
  RecordVar<&LightData::y>(cls, "y");
  RecordVar<&LightData::z>(cls, "z");
  RecordVar<&LightData::xDir>(cls, "xDir");
  RecordVar<&LightData::yDir>(cls, "yDir");
  RecordVar<&LightData::zDir>(cls, "zDir");
  RecordVar<&LightData::r>(cls, "r");
  RecordVar<&LightData::g>(cls, "g");
  RecordVar<&LightData::b>(cls, "b");
  RecordVar<&LightData::a>(cls, "a");
  RecordVar<&LightData::radius>(cls, "radius");
  RecordVar<&LightData::angle>(cls, "angle");
  Sqrat::RootTable().Bind("LightData", cls);
}

// Only the position, radius and direction are bound. The kind and tag given to CreatePoint have no
// member here, so a script cannot read them back from the instance.
void RegisterPointClass() {
  RecordClass<EventPoint> cls;
  RecordVar<&EventPoint::x>(cls, "x");
  RecordVar<&EventPoint::y>(cls, "y");
  RecordVar<&EventPoint::z>(cls, "z");
  RecordVar<&EventPoint::radius>(cls, "radius");
  RecordVar<&EventPoint::direction>(cls, "direction");
  // A script-only member, null on every new instance.
  cls.Bind("val", Sqrat::Object());
  Sqrat::RootTable().Bind("Point", cls);
}

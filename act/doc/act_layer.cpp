/*
 * Implements the layer: its place in the parent tree, its keys, its stored form and its face in
 * Squirrel. Playback calls SetFrame, which picks the key holding a frame and takes over that key's
 * position and resource, while Update runs the layer's script callback. BindScript must come
 * before Update, because Update needs the script instance it creates. Lifetime rests on shared
 * handles: a layer owns itself through self_, shares its resource and owns its keys and timelines
 * outright, while parent and child pointers are plain links that the destructor undoes.
 */
#include "act/doc/act_layer.h"

#include <algorithm>
#include <new>
#include <typeinfo>

#include "act/doc/act_types.h"
#include "framework/script/sqrat_class.h"

using NamespaceProperty::CBinder;

namespace {

// Links are stored as IDs only: parentID and resourceID are in the record, the parent, child and
// resource pointers are not, and CAct restores them after reading. The script aliases are not
// stored here either.
void RegisterLayerProperties(TUserData<CActLayer>& table) {
  using L = CActLayer;
  table.AddProperty<bool>("debugOnly", &L::debugOnly);
  table.AddProperty<float>("dst_x", &L::dst_x);
  table.AddProperty<float>("dst_y", &L::dst_y);
  table.AddProperty<float>("dst_z", &L::dst_z);
  table.AddProperty<bool>("expand", &L::expand);
  table.AddProperty<std::int32_t>("layerID", &L::layerID);
  table.AddProperty<float>("ox", &L::ox);
  table.AddProperty<float>("oy", &L::oy);
  table.AddProperty<float>("oz", &L::oz);
  table.AddProperty<std::int32_t>("parentID", &L::parentID);
  table.AddProperty<float>("prev_x", &L::prev_x);
  table.AddProperty<float>("prev_y", &L::prev_y);
  table.AddProperty<float>("prev_z", &L::prev_z);
  table.AddProperty<std::int32_t>("resourceID", &L::resourceID);
  table.AddProperty<std::string>("stName", &L::stName);
  table.AddProperty<bool>("useKeyTimeline", &L::useKeyTimeline);
  table.AddProperty<bool>("visible", &L::visible);
}

CBinder<CActLayer> gLayerBinder(act_class::kLayer, RegisterLayerProperties);

// Accepts exactly class T and frees anything else. The object comes back with only its class id
// consumed; the caller still has to call Read on it.
template <class T>
T* ReadTagged(BoundedReader& stream) {
  NamespaceProperty::ISerializable* object = CreateTaggedObject(stream);
  if (!object) return nullptr;
  if (typeid(*object) != typeid(T)) {
    DestroyObject(object);
    return nullptr;
  }
  return static_cast<T*>(object);
}

// The getters below answer null when missing is set, while the setters raise an error whenever
// there is no layer.
CActLayer* Self(HSQUIRRELVM v, bool& missing) { return Sqrat::AccessorSelf<CActLayer>(v, missing); }

// Alias accessors: the free variable is the alias index. Reading gives null and writing does nothing
// while the layout has not bound the alias.
SQInteger GetFloatAlias(HSQUIRRELVM v) {
  int index = 0;
  bool missing = false;
  CActLayer* self = Self(v, missing);
  if (!Sqrat::LoadFreeVariable(v, index) || !self) return missing ? 0 : sq_throwerror(v, "not a layer");
  // The index was fixed when the accessor was registered and is the position of the name in
  // kFloatNames. The pointer leads into a layout, so the script reads the layout's own value.
  float* p = self->floatAlias[index];
  if (!p) return 0;
  sq_pushfloat(v, *p);
  return 1;
}

SQInteger SetFloatAlias(HSQUIRRELVM v) {
  int index = 0;
  bool missing = false;
  CActLayer* self = Self(v, missing);
  if (!Sqrat::LoadFreeVariable(v, index) || !self) return sq_throwerror(v, "not a layer");
  SQFloat f = 0;
  // The type is checked before the alias, so a value that is no number raises an error even while
  // the alias is unbound.
  if (SQ_FAILED(sq_getfloat(v, 2, &f))) return sq_throwerror(v, "float expected");
  if (float* p = self->floatAlias[index]) *p = f;
  return 0;
}

SQInteger GetIntAlias(HSQUIRRELVM v) {
  int index = 0;
  bool missing = false;
  CActLayer* self = Self(v, missing);
  if (!Sqrat::LoadFreeVariable(v, index) || !self) return missing ? 0 : sq_throwerror(v, "not a layer");
  std::int32_t* p = self->intAlias[index];
  if (!p) return 0;
  sq_pushinteger(v, *p);
  return 1;
}

SQInteger SetIntAlias(HSQUIRRELVM v) {
  int index = 0;
  bool missing = false;
  CActLayer* self = Self(v, missing);
  if (!Sqrat::LoadFreeVariable(v, index) || !self) return sq_throwerror(v, "not a layer");
  SQInteger i = 0;
  if (SQ_FAILED(sq_getinteger(v, 2, &i))) return sq_throwerror(v, "integer expected");
  // The target is 32 bits wide, so a wider script integer is narrowed.
  if (std::int32_t* p = self->intAlias[index]) *p = static_cast<std::int32_t>(i);
  return 0;
}

SQInteger GetWidthThunk(HSQUIRRELVM v) {
  bool missing = false;
  CActLayer* self = Self(v, missing);
  if (!self) return missing ? 0 : sq_throwerror(v, "not a layer");
  sq_pushfloat(v, self->GetWidth());
  return 1;
}

SQInteger GetHeightThunk(HSQUIRRELVM v) {
  bool missing = false;
  CActLayer* self = Self(v, missing);
  if (!self) return missing ? 0 : sq_throwerror(v, "not a layer");
  sq_pushfloat(v, self->GetHeight());
  return 1;
}

// "AssociateResource"(resource): an argument that is no resource instance counts as null.
SQInteger SqAssociateResource(HSQUIRRELVM v) {
  CActLayer* self = Sqrat::GetNative<CActLayer>(v, 1);
  if (!self) return sq_throwerror(v, "the method is called on an object that is not of its class");
  // Passing null does not detach the present resource: AssociateResource answers E_FAIL and leaves
  // the layer as it was. The script receives the HRESULT as an integer.
  CActResource* resource = sq_gettop(v) >= 2 ? GetScriptResource(v, 2) : nullptr;
  sq_pushinteger(v, self->AssociateResource(resource));
  return 1;
}

// Pushes the child's script instance, or a new one when the child is not bound.
void PushLayer(HSQUIRRELVM v, CActLayer* layer) {
  // An instance belongs to the VM that made it, so one bound in another VM cannot be pushed here.
  if (!layer->scriptInstance.IsNull() && layer->scriptInstance.GetVM() == v) {
    layer->scriptInstance.Push(v);
  } else {
    Sqrat::PushInstance<CActLayer>(v, layer, false);
    layer->RememberInstance(v);
  }
}

// "GetChild"(index): a new instance of the child, or null outside the child list.
SQInteger SqGetChild(HSQUIRRELVM v) {
  CActLayer* self = Sqrat::GetNative<CActLayer>(v, 1);
  if (!self) return sq_throwerror(v, "the method is called on an object that is not of its class");
  SQInteger index = 0;
  if (SQ_FAILED(sq_getinteger(v, 2, &index))) return sq_throwerror(v, "parameter 1: integer expected");
  // Negative and too large indexes come back as null from GetChild, which the script sees as null
  // and not as an error.
  CActLayer* child = self->GetChild(static_cast<int>(index));
  if (!child) {
    sq_pushnull(v);
    return 1;
  }
  // A new instance, unlike the child lookup by name, which answers the child's bound instance.
  Sqrat::PushInstance<CActLayer>(v, child, false);
  child->RememberInstance(v);
  return 1;
}

// "_get": a name that is no class member names a child layer first, then a bound variable.
SQInteger LayerGet(HSQUIRRELVM v) {
  CActLayer* self = Sqrat::GetNative<CActLayer>(v, 1);
  if (self && sq_gettype(v, 2) == OT_STRING) {
    const SQChar* key = nullptr;
    sq_getstring(v, 2, &key);
    const std::string name(key, static_cast<std::size_t>(sq_getsize(v, 2)));
    // Only direct children are searched, and the first of several with one name wins. Since this
    // comes before the variable lookup, a child named "width" hides the layer's width from
    // scripts.
    for (CActLayer* child : self->children) {
      if (child->stName == name) {
        PushLayer(v, child);
        return 1;
      }
    }
  }
  return Sqrat::sqVarGet(v);
}

// Walks from candidate up to the root and looks for layer, counting candidate itself. The loop
// ends because SetParent never lets a cycle form.
bool IsAncestorOrSelf(const CActLayer* candidate, const CActLayer* layer) {
  for (const CActLayer* p = candidate; p; p = p->parent)
    if (p == layer) return true;
  return false;
}

// Leaves parentID alone; SetParent sets it afterwards.
void Unlink(CActLayer* layer) {
  if (CActLayer* old = layer->parent) {
    auto& list = old->children;
    list.erase(std::remove(list.begin(), list.end(), layer), list.end());
  }
  layer->parent = nullptr;
}

}  // namespace

// The layer holds a shared_ptr to itself, so it lives until ResetSelfHandle takes that pointer out
// and no other holder is left. The deleter calls delete, so a layer has to be made with new.
CActLayer::CActLayer() : self_(this, [](CActLayer* l) { delete l; }) {}

CActLayer::~CActLayer() {
  // Script instances are detached first, before the links and keys they could reach are taken
  // apart.
  instances_.DetachAll();
  // Children and parent outlive the layer only when someone else holds them: they forget it.
  for (CActLayer* child : children)
    if (child->parent == this) child->parent = nullptr;
  children.clear();
  Unlink(this);
  ClearKeysAndTimelines();
  scriptInstance.Release();
}

void CActLayer::ClearKeysAndTimelines() {
  for (CActKey* key : keys) DestroyObject(key);
  keys.clear();
  for (CActTimeLine* timeline : timelines) DestroyObject(timeline);
  timelines.clear();
  // A key index means nothing once the list is empty; with a stale one, SelectKey could take a new
  // key for the one already shown.
  currentKey_ = -1;
}

void CActLayer::ResetSelfHandle(CActLayer* layer) {
  if (!layer) return;
  // The handle is moved to a local so that the member is already empty when the destructor runs at
  // the end of this function. The layer may be gone on return, so the caller must not use the
  // pointer again.
  std::shared_ptr<CActLayer> last = std::move(layer->self_);
}

// The cycle test comes before Unlink, so a refused call leaves the old parent, the child lists and
// parentID unchanged. Example: with A above B above C, making C the parent of A is refused,
// because the walk up from C reaches A.
bool CActLayer::SetParent(CActLayer* layer, CActLayer* parent) {
  if (!layer) return false;
  if (parent && IsAncestorOrSelf(parent, layer)) return false;
  Unlink(layer);
  if (!parent) {
    layer->parentID = -1;
    return true;
  }
  parent->children.push_back(layer);
  layer->parent = parent;
  layer->parentID = parent->layerID;
  return true;
}

bool CActLayer::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  // Cleared so that a record that does not set this property takes the old-file step at the end,
  // whatever value the layer had before.
  useKeyTimeline = false;
  if (!gLayerBinder.ReadRecord(stream, *this)) return false;

  std::int32_t count = 0;
  if (!stream.ReadI32(count)) return false;
  if (count > 0 && !stream.CheckCount(static_cast<std::uint64_t>(count), 4)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    CActKey* key = ReadTagged<CActKey>(stream);
    // Keys already in the list stay with the layer and are freed by its destructor; a key whose
    // own Read fails is not listed yet and must be destroyed here.
    if (!key) return false;
    if (!key->Read(stream, version)) {
      DestroyObject(key);
      return false;
    }
    keys.push_back(key);
    // Attached here because the key does not know its layer while it is being read.
    if (key->layout) key->layout->Attach(this);
  }

  if (!stream.ReadI32(count)) return false;
  if (count > 0 && !stream.CheckCount(static_cast<std::uint64_t>(count), 4)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    CActTimeLine* timeline = ReadTagged<CActTimeLine>(stream);
    if (!timeline) return false;
    if (!timeline->Read(stream, version)) {
      DestroyObject(timeline);
      return false;
    }
    timelines.push_back(timeline);
  }

  if (!script.Read(stream, version)) return false;

  // Files written before keys had their own frame ranges: every key shows at frame 0 where the layer is.
  if (!useKeyTimeline) {
    // With the range 0 to 1 every key holds frame 0, so SetFrame(0) picks the first one, and at
    // frame 1 it reports the end. Setting the flag afterwards makes Write store these ranges as
    // real ones, so a later read does not overwrite them.
    for (CActKey* key : keys) {
      key->beginFrame = 0;
      key->activeLength = 1;
      key->layerX = dst_x;
      key->layerY = dst_y;
      key->layerZ = dst_z;
    }
    useKeyTimeline = true;
  }
  return true;
}

bool CActLayer::Write(ByteWriter& stream) {
  gLayerBinder.WriteRecord(stream, *this);
  // One id serves the whole list, since ReadTagged accepts no class but CActKey here. Timelines
  // work the same way.
  const std::uint32_t keyId = BinderClassId(CBinder<CActKey>::Get());
  stream.WriteU32(static_cast<std::uint32_t>(keys.size()));
  for (CActKey* key : keys) {
    stream.WriteU32(keyId);
    if (!key->Write(stream)) return false;
  }
  const std::uint32_t timelineId = BinderClassId(CBinder<CActTimeLine>::Get());
  stream.WriteU32(static_cast<std::uint32_t>(timelines.size()));
  for (CActTimeLine* timeline : timelines) {
    stream.WriteU32(timelineId);
    if (!timeline->Write(stream)) return false;
  }
  return script.Write(stream);
}

// The copy has no parent and no children, and parentID and the current key are not carried over;
// CAct::Clone restores the parentID and the links. The resource is shared with the source layer,
// not copied.
CActLayer* CActLayer::Clone() const {
  auto* copy = new (std::nothrow) CActLayer();
  if (!copy) return nullptr;
  copy->expand = expand;
  copy->resourceID = resourceID;
  copy->resource = resource;
  copy->layerID = layerID;
  copy->stName = stName;
  copy->visible = visible;
  copy->debugOnly = debugOnly;
  copy->useKeyTimeline = useKeyTimeline;
  copy->dst_x = dst_x, copy->dst_y = dst_y, copy->dst_z = dst_z;
  copy->ox = ox, copy->oy = oy, copy->oz = oz;
  copy->prev_x = prev_x, copy->prev_y = prev_y, copy->prev_z = prev_z;
  // Refers to the source layer's script instance until BindScript gives the copy its own.
  copy->scriptInstance = scriptInstance;
  // The copy keeps the code itself, compiled or not, so that its callbacks exist in every stage.
  copy->script = script;
  // The aliases stay null: they would point into this layer's layouts, not the copy's.
  for (CActKey* key : keys) {
    CActKey* k = key->Clone();
    if (!k) {
      // A layer owns itself, so a partial copy is given up through its handle; the destructor then
      // frees the keys cloned so far.
      ResetSelfHandle(copy);
      return nullptr;
    }
    copy->keys.push_back(k);
    if (k->layout) k->layout->Attach(copy);
  }
  for (CActTimeLine* timeline : timelines) {
    CActTimeLine* t = timeline->Clone();
    if (!t) {
      ResetSelfHandle(copy);
      return nullptr;
    }
    copy->timelines.push_back(t);
  }
  return copy;
}

HRESULT CActLayer::AssociateResource(CActResource* r) {
  if (!r) return E_FAIL;
  // Associating the resource already held succeeds without touching resourceID, even if a script
  // has changed that ID meanwhile.
  if (r != resource.get()) {
    std::shared_ptr<CActResource> handle = r->SelfHandle();
    if (!handle) return E_FAIL;  // already dropped by its list: nothing to keep alive
    // Sharing the handle keeps the resource alive for this layer after the Act has dropped it from
    // its list.
    resource = std::move(handle);
    resourceID = r->resourceID;
  }
  return S_OK;
}

// Adds the offsets up to the root: a layer at x 10 in a parent at 100 under a root at 5 gives 115.
// If any of the pointers is null, nothing is written.
void CActLayer::GetWorldPosition(float* x, float* y, float* z) const {
  if (!x || !y || !z) return;
  float sx = 0, sy = 0, sz = 0;
  for (const CActLayer* p = this; p; p = p->parent) {
    sx += p->dst_x;
    sy += p->dst_y;
    sz += p->dst_z;
  }
  *x = sx, *y = sy, *z = sz;
}

// Returns 1 when there are no keys or the frame is past the last one, E_FAIL without a resource,
// and 0 otherwise. With keys for frames 0 to 9 and 20 to 29, frame 15 falls in the gap and gives 0
// with the layer unchanged; frame 30 gives 1. The end is taken from the last key in the list, so
// the list should be in time order. Where keys overlap, the earlier entry wins.
int CActLayer::SetFrame(std::int32_t frame, const std::vector<CActResource*>& resources) {
  if (keys.empty()) return 1;
  if (!resource) return E_FAIL;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i]->Holds(frame)) return SelectKey(static_cast<std::int32_t>(i), resources);
  return frame >= keys.back()->EndFrame() ? 1 : 0;
}

int CActLayer::SelectKey(std::int32_t index, const std::vector<CActResource*>& resources) {
  if (index < 0 || static_cast<std::size_t>(index) >= keys.size()) return 1;
  // A key places the layer only on entry. Without this return, each frame of the key would undo
  // the movement a script has made since.
  if (index == currentKey_) return 0;
  const CActKey* key = keys[static_cast<std::size_t>(index)];
  // The previous position is set as well, so the jump to the key does not look like movement from
  // the old place.
  dst_x = ox = prev_x = key->layerX;
  dst_y = oy = prev_y = key->layerY;
  dst_z = oz = prev_z = key->layerZ;
  currentKey_ = index;
  // The first resource with the key's ID is taken. If there is none, or its handle is already
  // gone, the layer moves but keeps the resource it had.
  for (CActResource* r : resources) {
    if (!r || r->resourceID != key->resourceID) continue;
    if (std::shared_ptr<CActResource> handle = r->SelfHandle()) {
      resourceID = r->resourceID;
      resource = std::move(handle);
    }
    break;
  }
  return 0;
}

HRESULT CActLayer::Update() {
  HSQUIRRELVM v = scriptInstance.GetVM();
  if (scriptInstance.IsNull() || !v) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  // Saved before the callback so that prev_ holds the position before this step: if the script
  // adds 4 to an x of 10, prev_x is 10 and dst_x is 14.
  prev_x = dst_x, prev_y = dst_y, prev_z = dst_z;
  script.Update.ExecuteIfSet();
  return S_OK;
}

CActLayer* CActLayer::GetChild(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return nullptr;
  return children[static_cast<std::size_t>(index)];
}

// Measured on the first key's layout, whichever key is current; without keys or without that
// layout the size is 0. GetHeight does the same.
float CActLayer::GetWidth() const {
  if (keys.empty() || !keys.front()->layout) return 0.0f;
  return keys.front()->layout->LayerWidth(*this);
}

float CActLayer::GetHeight() const {
  if (keys.empty() || !keys.front()->layout) return 0.0f;
  return keys.front()->layout->LayerHeight(*this);
}

// The slot is filled by BindScript; an unbound layer gives an empty object.
Sqrat::Object CActLayer::GetScriptTable() const {
  if (scriptInstance.IsNull()) return Sqrat::Object();
  return scriptInstance.GetSlot("script");
}

HRESULT CActLayer::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(vm);
  Sqrat::FlexibleClass<CActLayer, Sqrat::NoConstructor> cls(vm);
  Sqrat::ClassData& data = Sqrat::ClassStore<CActLayer>::For(vm);
  cls.BindNative("AssociateResource", SqAssociateResource);
  cls.Func("GetChildCount", &CActLayer::GetChildCount);
  // The mask demands exactly two arguments, the instance itself and a number.
  cls.BindNative("GetChild", SqGetChild, 2, "xn");
  cls.Var("resourceID", &CActLayer::resourceID)
      .Var("layerID", &CActLayer::layerID)
      .Var("parentID", &CActLayer::parentID)
      .Var("stName", &CActLayer::stName)
      .Var("visible", &CActLayer::visible)
      .Var("debugOnly", &CActLayer::debugOnly)
      .Var("dst_x", &CActLayer::dst_x)
      .Var("dst_y", &CActLayer::dst_y)
      .Var("dst_z", &CActLayer::dst_z)
      .Var("x", &CActLayer::dst_x)
      .Var("y", &CActLayer::dst_y)
      .Var("z", &CActLayer::dst_z)
      .Var("prev_x", &CActLayer::prev_x)
      .Var("prev_y", &CActLayer::prev_y)
      .Var("prev_z", &CActLayer::prev_z)
      .Var("xPrev", &CActLayer::prev_x)
      .Var("yPrev", &CActLayer::prev_y)
      .Var("zPrev", &CActLayer::prev_z)
      .Var("ox", &CActLayer::ox)
      .Var("oy", &CActLayer::oy)
      .Var("oz", &CActLayer::oz);
  // The position of a name is its index in floatAlias, so "alpha" is 12. Reordering the list would
  // connect script names to other aliases.
  static const char* const kFloatNames[kFloatAliasCount] = {"roll_x", "roll_y",  "roll_z",  "cor_x",   "cor_y",
                                                            "cor_z",  "scale_x", "scale_y", "scale_z", "cos_x",
                                                            "cos_y",  "cos_z",   "alpha"};
  static const char* const kIntNames[kIntAliasCount] = {"blend", "colorR", "colorG", "colorB"};
  for (int i = 0; i < kFloatAliasCount; ++i) {
    // The index becomes the accessor's free variable, which LoadFreeVariable gives back in
    // GetFloatAlias and SetFloatAlias.
    cls.BindAccessor(kFloatNames[i], &i, sizeof i, GetFloatAlias, data.getTable);
    cls.BindAccessor(kFloatNames[i], &i, sizeof i, SetFloatAlias, data.setTable);
  }
  for (int i = 0; i < kIntAliasCount; ++i) {
    cls.BindAccessor(kIntNames[i], &i, sizeof i, GetIntAlias, data.getTable);
    cls.BindAccessor(kIntNames[i], &i, sizeof i, SetIntAlias, data.setTable);
  }
  int unused = 0;
  // Width and height are registered for reading only, and their thunks ignore the free variable.
  cls.BindAccessor("width", &unused, sizeof unused, GetWidthThunk, data.getTable);
  cls.BindAccessor("height", &unused, sizeof unused, GetHeightThunk, data.getTable);
  {
    Sqrat::StackGuard guard(vm);
    cls.Push(vm);
    // A Squirrel instance cannot gain slots after it is made, so members that binding fills in
    // later must be declared in the class now.
    for (const char* member : {"script", "layout", "resource"}) {
      sq_pushstring(vm, member, -1);
      sq_pushnull(vm);
      sq_newslot(vm, -3, SQFalse);
    }
    // The child lookup replaces the plain variable lookup of the class.
    sq_pushstring(vm, "_get", -1);
    // The getter table becomes the closure's one free variable; the fallback to sqVarGet in
    // LayerGet needs it there.
    data.getTable.Push(vm);
    sq_newclosure(vm, LayerGet, 1);
    sq_newslot(vm, -3, SQFalse);
  }
  Sqrat::RootTable(vm).Bind("CActLayer", cls);
  return S_OK;
}

// Builds the layer's script table and binds the subtree below it. Its instance is entered under
// stName in the table passed in, which is the parent's layer table for a child, so "thisAct" in a
// child's table is the parent's table and not the Act's.
HRESULT CActLayer::BindScript(const Sqrat::Object& actTable, const Sqrat::Object& extra) {
  HSQUIRRELVM v = actTable.GetVM();
  if (actTable.IsNull() || !v) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  ox = dst_x, oy = dst_y, oz = dst_z;
  // The class is registered once per VM, by the first layer bound there.
  if (!RootHasSlot(v, "CActLayer") && RegisterScriptClass(v) != S_OK) return E_FAIL;

  Sqrat::Object instance;
  {
    Sqrat::StackGuard guard(v);
    Sqrat::PushInstance<CActLayer>(v, this, false);
    RememberInstance(v);
    // The object takes its reference before the guard restores the stack.
    instance = Sqrat::Object::FromStack(v, -1);
  }
  if (instance.IsNull()) return E_FAIL;
  Sqrat::TableBase(actTable).Bind(stName.c_str(), instance);
  scriptInstance = instance;

  Sqrat::Table layerTable(v);
  // Puts the new table into the instance's "script" slot, where GetScriptTable looks for it.
  layerTable.RawSetValue(instance, "script");
  layerTable.SetValue("thisAct", actTable);

  for (CActLayer* child : children) {
    // Children are bound before this layer's own script is set up, so their instances are already
    // in its table by name. A child that fails does not stop the others or this layer.
    child->BindScript(layerTable, extra);
    // Follows the child's BindScript because that call creates the child's scriptInstance. Only
    // the first key's layout is bound.
    if (!child->keys.empty() && child->keys.front()->layout) child->keys.front()->layout->BindScript(child);
  }

  {
    Sqrat::StackGuard guard(v);
    // A second instance of the same layer: it shares the native fields, but slots such as "script"
    // set on scriptInstance do not show on it.
    Sqrat::PushInstance<CActLayer>(v, this, false);
    RememberInstance(v);
    layerTable.SetValue("layer", Sqrat::Object::FromStack(v, -1));
  }
  CActScript::Setup(&script, layerTable);
  if (resource) {
    // The resource is reachable under the same name from the instance and from the script table.
    resource->BindScriptAs(scriptInstance, "resource");
    resource->BindScript(layerTable, "resource");
  }
  return S_OK;
}

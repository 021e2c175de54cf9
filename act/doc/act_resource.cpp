/*
 * Implements ownership, texture loading, cloning and script binding for the resources an act draws
 * from. A resource holds the first handle to itself and goes when that one and the copies others
 * took are gone. Image resources read their record, then load a texture by name from a folder;
 * clones share that texture without owning it. Script instances are turned back into resources by
 * a list of reader functions, filled during static initialisation.
 */
#include "act/doc/act_resource.h"

#include <new>
#include <vector>

#include "act/doc/act_types.h"
#include "device/graphics/texture_manager.h"

using NamespaceProperty::CBinder;

namespace {

void Register2DProperties(TUserData<CActResource2D>& table) {
  using R = CActResource2D;
  // These two are declared in CActResource, so their value types are given explicitly; the members
  // below belong to this class and need no help.
  table.AddProperty<std::int32_t>("resourceID", &R::resourceID);
  table.AddProperty<std::string>("stName", &R::stName);
  table.AddProperty("stTextureName", &R::stTextureName);
  table.AddProperty("image_width", &R::image_width);
  table.AddProperty("image_height", &R::image_height);
  table.AddProperty("src_x", &R::src_x);
  table.AddProperty("src_y", &R::src_y);
  table.AddProperty("src_width", &R::src_width);
  table.AddProperty("src_height", &R::src_height);
}

CBinder<CActResource2D> gResource2DBinder(act_class::kResource2D, Register2DProperties);

// Built on first use, so a registrar in another file can add its reader whatever order the files
// are initialised in.
std::vector<CActResource* (*)(HSQUIRRELVM, SQInteger)>& ResourceReaders() {
  static std::vector<CActResource* (*)(HSQUIRRELVM, SQInteger)> readers;
  return readers;
}

CActResource* Read2DInstance(HSQUIRRELVM v, SQInteger idx) { return Sqrat::GetNative<CActResource2D>(v, idx); }

struct Register2DReader {
  Register2DReader() { AddScriptResourceReader(&Read2DInstance); }
} gRegister2DReader;

}  // namespace

// The object keeps itself alive through this handle, with a count of 1 from birth. If a layer
// copies it the count is 2, ResetSelfHandle brings it to 1, and the object goes when the layer
// lets go.
CActResource::CActResource() : self_(this, [](CActResource* r) { delete r; }) {}

void CActResource::ResetSelfHandle(CActResource* resource) {
  if (!resource) return;
  // Moved out first: the object may be destroyed when the local handle goes.
  std::shared_ptr<CActResource> last = std::move(resource->self_);
}

// The first match wins, and the order of readers from different files is not fixed, so a reader
// must return null for instances it does not know.
CActResource* GetScriptResource(HSQUIRRELVM v, SQInteger idx) {
  for (auto reader : ResourceReaders())
    if (CActResource* r = reader(v, idx)) return r;
  return nullptr;
}

void AddScriptResourceReader(CActResource* (*reader)(HSQUIRRELVM v, SQInteger idx)) {
  ResourceReaders().push_back(reader);
}

bool RootHasSlot(HSQUIRRELVM v, const char* name) {
  Sqrat::StackGuard guard(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  // A slot holding null counts as missing. The type is looked at after a successful get, since a
  // failed one pushes no value.
  return SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) != OT_NULL;
}

std::string WithTrailingSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
  return folder + "/";
}

CActResource2D::~CActResource2D() { Release(); }

NamespaceProperty::IPropertyBinder* CActResource2D::GetBinder() const { return &gResource2DBinder; }

bool CActResource2D::Release() {
  if (!borrowed && texture != 0) g_TextureManager.Release(texture);
  texture = {};
  return true;
}

bool CActResource2D::LoadTexture(const char* basePath) {
  if (stTextureName.empty()) return false;
  const std::string folder = WithTrailingSeparator(basePath && *basePath ? basePath : "./");
  // The old texture goes before the search, so a load that finds no file leaves handle 0. borrowed
  // is cleared afterwards: a clone must not release the texture it shares, but owns what it loads.
  Release();
  borrowed = false;
  const std::string stem = folder + stTextureName;
  // Folder img and name cat give img/cat.dds, img/cat.bmp, img/cat.png and at last img/cat, which
  // serves names that carry their own extension.
  for (const char* extension : {".dds", ".bmp", ".png", ""}) {
    const std::string name = stem + extension;
    texture = g_TextureManager.Load(name.c_str());
    if (texture == 0) continue;
    const CTextureManager::TEXTURE_INFO* info = g_TextureManager.Get(texture);
    image_width = info ? info->width : 0;
    image_height = info ? info->height : 0;
    if (wholeImage) {
      src_x = src_y = 0.0f;
      src_width = static_cast<float>(image_width);
      src_height = static_cast<float>(image_height);
    }
    return true;
  }
  return false;
}

bool CActResource2D::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  if (!gResource2DBinder.ReadRecord(stream, *this)) return false;
  // The source rectangle of the record has to survive the LoadTexture that follows.
  wholeImage = false;
  return true;
}

bool CActResource2D::Write(ByteWriter& stream) {
  gResource2DBinder.WriteRecord(stream, *this);
  return true;
}

void CActResource2D::CopyInto(CActResource2D& copy) const {
  copy.resourceID = resourceID;
  copy.stName = stName;
  copy.stTextureName = stTextureName;
  // The bare handle is copied without taking a reference, so the copy depends on the owner keeping
  // the texture.
  copy.texture = texture;
  copy.image_width = image_width;
  copy.image_height = image_height;
  copy.src_x = src_x;
  copy.src_y = src_y;
  copy.src_width = src_width;
  copy.src_height = src_height;
  copy.wholeImage = wholeImage;
  copy.borrowed = true;
}

CActResource* CActResource2D::Clone() {
  auto* copy = new (std::nothrow) CActResource2D();
  if (copy) CopyInto(*copy);
  return copy;
}

HRESULT CActResource2D::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(vm);
  Sqrat::FlexibleClass<CActResource2D, Sqrat::NoConstructor> cls(vm);
  cls.Func("LoadTexture", &CActResource2D::LoadTextureScript)
      .Var("resourceID", &CActResource2D::resourceID)
      .Var("stName", &CActResource2D::stName)
      .Var("image_width", &CActResource2D::image_width)
      .Var("image_height", &CActResource2D::image_height)
      .Var("src_x", &CActResource2D::src_x)
      .Var("src_y", &CActResource2D::src_y)
      .Var("src_width", &CActResource2D::src_width)
      .Var("src_height", &CActResource2D::src_height);
  Sqrat::RootTable(vm).Bind("CActResource2D", cls);
  return S_OK;
}

HRESULT CActResource2D::BindScript(const Sqrat::Object& table, const char* name) {
  HSQUIRRELVM v = table.GetVM();
  if (table.IsNull() || !v) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "CActResource2D") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  // A null or empty name falls back to stName; if that is empty too, PutResourceInstance fails.
  return PutResourceInstance(this, table, name && *name ? name : stName.c_str(), false);
}

HRESULT CActResource2D::BindScriptAs(const Sqrat::Object& object, const char* name) {
  HSQUIRRELVM v = object.GetVM();
  // A missing name is an error here, with no fallback to stName, because the raw set overwrites
  // what the slot held.
  if (object.IsNull() || !v || !name || !*name) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "CActResource2D") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  return PutResourceInstance(this, object, name, true);
}

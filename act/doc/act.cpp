/*
 * Moves an Act document between bytes and memory, copies it, and takes its textures through
 * loading and device loss. Loading runs from the file through a header check into the property
 * record, the script, the layers and then the resources. Layers refer to parents and resources by
 * ID in the stream, so objects are created first and linked through ID maps once their list is
 * complete; cloning uses the same two steps. LoadResources is a separate, later call that stores
 * the base path, and OnResetDevice reloads textures from that path. The deviceLost flag pairs each
 * loss with one reset.
 */
#include "act/doc/act.h"

#include <map>
#include <memory>
#include <new>
#include <typeinfo>

#include "act/doc/act_render_target.h"
#include "act/doc/act_resource_chip.h"
#include "act/doc/act_types.h"
#include "framework/io/bounded_reader.h"
#include "framework/io/file_reader.h"

using NamespaceProperty::CBinder;

namespace {

constexpr std::uint32_t kActMagic = 0x31544341;  // "ACT1"

// basePath and deviceLost are not registered, so they are no part of the stored record: the first
// comes from LoadResources, the second belongs to the running device.
void RegisterActProperties(TUserData<CAct>& table) {
  table.AddProperty("canvasB", &CAct::canvasB);
  table.AddProperty("canvasG", &CAct::canvasG);
  table.AddProperty("canvasR", &CAct::canvasR);
  table.AddProperty("loop", &CAct::loop);
  table.AddProperty("marginBottom", &CAct::marginBottom);
  table.AddProperty("marginLeft", &CAct::marginLeft);
  table.AddProperty("marginRight", &CAct::marginRight);
  table.AddProperty("marginTop", &CAct::marginTop);
  table.AddProperty("offsetX", &CAct::offsetX);
  table.AddProperty("offsetY", &CAct::offsetY);
  table.AddProperty("resolutionMs", &CAct::resolutionMs);
  table.AddProperty("screenHeight", &CAct::screenHeight);
  table.AddProperty("screenWidth", &CAct::screenWidth);
  table.AddProperty("stName", &CAct::stName);
  table.AddProperty("templateLayerID", &CAct::templateLayerID);
  table.AddProperty("visible", &CAct::visible);
}

CBinder<CAct> gActBinder(act_class::kAct, RegisterActProperties);

bool IsResourceClass(const NamespaceProperty::ISerializable& object) {
  // Render targets derive from the image resource; every resource class derives from CActResource.
  return dynamic_cast<const CActResource*>(&object) != nullptr;
}

// A borrowed texture without a name of its own (the 3D colour target every Act gets) belongs to an
// owner that keeps its handle valid across device resets; released here it could never come back.
bool KeepsBorrowedTexture(const CActResource2D& image) { return image.borrowed && image.stTextureName.empty(); }

}  // namespace

CAct::~CAct() { ReleaseChildren(); }

// Dropping a self handle frees the object only if nobody else shares it. A resource that some
// layer outside this Act still holds therefore survives the clearing of the list.
void CAct::ReleaseChildren() {
  for (CActLayer* layer : layers) CActLayer::ResetSelfHandle(layer);
  layers.clear();
  for (CActResource* resource : resources) CActResource::ResetSelfHandle(resource);
  resources.clear();
}

bool CAct::Read(BoundedReader& stream, std::uint32_t version) {
  // A failed read leaves no layer or resource behind: a half-linked tree is of no use to anyone.
  if (ReadBody(stream, version)) return true;
  // Only the children are undone. Properties and script that were read before the failure stay in
  // the Act.
  ReleaseChildren();
  return false;
}

bool CAct::ReadBody(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  if (!gActBinder.ReadRecord(stream, *this)) return false;
  // The player divides by the frame length.
  if (resolutionMs <= 0) return false;
  if (!script.Read(stream, version)) return false;

  std::int32_t count = 0;
  if (!stream.ReadI32(count)) return false;
  // A negative count passes as an empty list: it skips this check and the loop does not run. The 4
  // is the least an entry can take, its u32 class id, so a count of 1000 needs at least 4000
  // bytes.
  if (count > 0 && !stream.CheckCount(static_cast<std::uint64_t>(count), 4)) return false;
  std::map<std::int32_t, CActLayer*> layerById;
  for (std::int32_t i = 0; i < count; ++i) {
    NamespaceProperty::ISerializable* object = CreateTaggedObject(stream);
    if (!object) return false;
    if (!object->Read(stream, version)) {
      // The object is in no list yet, so ReleaseChildren would not reach it.
      DestroyObject(object);
      return false;
    }
    // Only the exact layer class is kept. An object of another class is dropped after its Read,
    // not before, because the stream must stand at the next entry.
    if (typeid(*object) != typeid(CActLayer)) {
      DestroyObject(object);
      continue;
    }
    auto* layer = static_cast<CActLayer*>(object);
    layers.push_back(layer);
    // emplace keeps the first entry for an ID. If two layers carry ID 3, both stay in the list,
    // but a parentID of 3 links to the earlier one.
    layerById.emplace(layer->layerID, layer);
  }

  // A parent link that would close a cycle makes the file unusable: the position and visibility
  // walks follow the links to the root.
  for (CActLayer* layer : layers) {
    if (layer->parentID < 0) continue;
    auto it = layerById.find(layer->parentID);
    if (it == layerById.end()) {
      // A parent that is not in the file makes the layer a root, and SetParent also writes -1 to
      // its parentID.
      CActLayer::SetParent(layer, nullptr);
    } else if (!CActLayer::SetParent(layer, it->second)) {
      // Example: layer 1 names 2 as parent and layer 2 names 1. The first link is made; for the
      // second, the walk up from layer 1 meets layer 2 and SetParent refuses. A layer that names
      // itself is refused as well.
      return false;
    }
  }

  if (!stream.ReadI32(count)) return false;
  if (count > 0 && !stream.CheckCount(static_cast<std::uint64_t>(count), 4)) return false;
  std::map<std::int32_t, CActResource*> resourceById;
  for (std::int32_t i = 0; i < count; ++i) {
    NamespaceProperty::ISerializable* object = CreateTaggedObject(stream);
    if (!object) return false;
    // Stricter than the layer list: an object of a foreign class fails the whole read, and it is
    // rejected before its body is touched.
    if (!IsResourceClass(*object) || !object->Read(stream, version)) {
      DestroyObject(object);
      return false;
    }
    auto* resource = static_cast<CActResource*>(dynamic_cast<CActResource*>(object));
    resources.push_back(resource);
    resourceById.emplace(resource->resourceID, resource);
  }

  for (CActLayer* layer : layers) {
    auto it = resourceById.find(layer->resourceID);
    // A layer whose resourceID matches nothing keeps that ID and has no resource; the read still
    // succeeds.
    if (it != resourceById.end()) layer->AssociateResource(it->second);
  }
  return true;
}

// Must keep the order of ReadBody. The magic, the version and the skipped block that ReadActStream
// expects in front are not written here.
bool CAct::Write(ByteWriter& stream) {
  gActBinder.WriteRecord(stream, *this);
  if (!script.Write(stream)) return false;
  const std::uint32_t layerId = BinderClassId(CBinder<CActLayer>::Get());
  stream.WriteU32(static_cast<std::uint32_t>(layers.size()));
  for (CActLayer* layer : layers) {
    stream.WriteU32(layerId);
    if (!layer->Write(stream)) return false;
  }
  stream.WriteU32(static_cast<std::uint32_t>(resources.size()));
  for (CActResource* resource : resources) {
    // Resources differ in class, so the id is taken from each object, while one id serves the
    // whole layer list.
    stream.WriteU32(BinderClassId(resource->GetBinder()));
    if (!resource->Write(stream)) return false;
  }
  return true;
}

// Resources are copied before layers so that each new layer can be linked to the new resources. On
// an early return the unique_ptr destroys the partial copy, and the destructor releases the
// children already listed.
CAct* CAct::Clone() const {
  std::unique_ptr<CAct> copy(new (std::nothrow) CAct());
  if (!copy) return nullptr;
  copy->resolutionMs = resolutionMs;
  copy->screenWidth = screenWidth;
  copy->screenHeight = screenHeight;
  copy->stName = stName;
  copy->offsetX = offsetX;
  copy->offsetY = offsetY;
  copy->marginLeft = marginLeft;
  copy->marginTop = marginTop;
  copy->marginRight = marginRight;
  copy->marginBottom = marginBottom;
  copy->visible = visible;
  copy->loop = loop;
  // The code itself is copied, compiled or not, so a compiled Act script keeps its callbacks.
  copy->script = script;

  std::map<std::int32_t, CActResource*> resourceById;
  for (CActResource* resource : resources) {
    CActResource* r = resource->Clone();
    if (!r) return nullptr;
    copy->resources.push_back(r);
    resourceById.emplace(r->resourceID, r);
  }
  std::map<std::int32_t, CActLayer*> layerById;
  for (CActLayer* layer : layers) {
    CActLayer* l = layer->Clone();
    if (!l) return nullptr;
    // CActLayer::Clone leaves parentID out; it is carried over here for the linking loop below.
    l->parentID = layer->parentID;
    copy->layers.push_back(l);
    layerById.emplace(l->layerID, l);
  }
  for (CActLayer* layer : copy->layers) {
    auto r = resourceById.find(layer->resourceID);
    // Until this call the cloned layer shares the source layer's resource. Where no ID matches, it
    // goes on sharing it.
    if (r != resourceById.end()) layer->AssociateResource(r->second);
    if (layer->parentID < 0) continue;
    auto p = layerById.find(layer->parentID);
    if (p == layerById.end()) continue;
    // A parentID that a script changed may name a descendant; such a layer stays a root (its ID kept).
    const std::int32_t keptID = layer->parentID;
    if (!CActLayer::SetParent(layer, p->second)) layer->parentID = keptID;
  }
  return copy.release();
}

// A null path keeps the base path of an earlier call. One failure does not stop the loop: the
// remaining resources are still loaded and the result is false.
bool CAct::LoadResources(const char* path) {
  if (path) basePath = path;
  bool result = true;
  for (CActResource* resource : resources) {
    const std::type_info& type = typeid(*resource);
    // Exact types are compared because a render target is also an image resource; a dynamic_cast
    // would send it to LoadTexture instead of Create.
    if (type == typeid(CActResource2D)) {
      if (!static_cast<CActResource2D*>(resource)->LoadTexture(basePath.c_str())) result = false;
    } else if (type == typeid(CActResourceChip)) {
      if (!static_cast<CActResourceChip*>(resource)->Load(basePath.c_str())) result = false;
    } else if (type == typeid(CActRenderTarget)) {
      auto* target = static_cast<CActRenderTarget*>(resource);
      if (!target->Create(target->image_width, target->image_height)) result = false;
    } else {
      result = false;
    }
  }
  // Comes after the resource loop, since these layouts are rebuilt from what has just been loaded.
  for (CActLayer* layer : layers)
    for (CActKey* key : layer->keys)
      if (key->layout && key->layout->RebuildsOnResourceLoad()) key->layout->Update();
  return result;
}

bool CAct::OnLostDevice() {
  // A repeated loss returns false and touches nothing, so textures are released once per loss.
  if (deviceLost) return false;
  deviceLost = true;
  bool result = true;
  for (CActResource* resource : resources) {
    const std::type_info& type = typeid(*resource);
    if (type == typeid(CActResource2D)) {
      auto* image = static_cast<CActResource2D*>(resource);
      // OnResetDevice applies the same test. The two must agree, or an image would be released
      // without being reloaded.
      if (!KeepsBorrowedTexture(*image) && !image->Release()) result = false;
    } else if (type != typeid(CActResourceChip) && type != typeid(CActRenderTarget)) {
      result = false;
    }
  }
  return result;
}

bool CAct::OnResetDevice() {
  if (!deviceLost) return false;
  // Cleared before the reload, so a further call returns false without another attempt, even if a
  // texture failed here.
  deviceLost = false;
  bool result = true;
  for (CActResource* resource : resources) {
    const std::type_info& type = typeid(*resource);
    if (type == typeid(CActResource2D)) {
      auto* image = static_cast<CActResource2D*>(resource);
      if (!KeepsBorrowedTexture(*image) && !image->LoadTexture(basePath.c_str())) result = false;
    } else if (type != typeid(CActResourceChip) && type != typeid(CActRenderTarget)) {
      result = false;
    }
  }
  return result;
}

bool ReadActStream(BoundedReader& stream, CAct* act) {
  if (!act) return false;
  std::uint32_t magic = 0, version = 0, skipped = 0;
  if (!stream.ReadU32(magic) || magic != kActMagic) return false;
  if (!stream.ReadU32(version) || version != kActFileVersion) return false;
  // The value is the length of a block that is passed over unread; the Act record starts right
  // behind it.
  if (!stream.ReadU32(skipped) || !stream.Skip(skipped)) return false;
  return act->Read(stream, version);
}

// The Act should be fresh because reading appends to its lists. No texture is loaded here; that
// takes a later LoadResources call.
bool LoadActFile(const char* name, CAct* act) {
  if (!name || !*name || !act) return false;
  TextBuffer buffer;
  if (!ReadWholeFile(buffer, name)) return false;
  BoundedReader stream(buffer.c_str(), buffer.length);
  return ReadActStream(stream, act);
}

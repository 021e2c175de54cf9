// The player's creation of script-made text layers ("CreateLayerString").
#include <algorithm>
#include <memory>
#include <new>

#include "act/doc/act_key.h"
#include "act/layout/string_layout.h"
#include "act/player/act_player.h"
#include "device/graphics/graphics_device.h"
#include "framework/script/sqrat_class.h"

namespace {
bool IsTableObject(const Sqrat::Object& o) { return !o.IsNull() && sq_istable(o.GetObject()); }
}  // namespace

CActLayer* CActPlayer::CreateLayerString(const std::string& name, bool front) {
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  QV::ScopedLock layers(layerLock_);
  if (!vm_) return nullptr;
  Sqrat::FlexibleScope scope(vm_);
  CAct* act = stagedAct_.get();
  if (!staging || !act) return nullptr;
  CActLayer* layer = new (std::nothrow) CActLayer();
  if (!layer) return nullptr;
  std::int32_t largest = -1;
  for (const CActLayer* l : act->layers)
    if (l) largest = std::max(largest, l->layerID);
  layer->layerID = largest < 0 ? 1 : largest + 1;
  layer->stName = name;
  if (front)
    act->layers.insert(act->layers.begin(), layer);
  else
    act->layers.push_back(layer);
  // Undone when anything after the insertion fails: the layer leaves the copy and is destroyed.
  const auto drop = [&] {
    act->layers.erase(std::find(act->layers.begin(), act->layers.end(), layer));
    if (layer->layerID == act->templateLayerID) act->templateLayerID = -1;
    CActLayer::ResetSelfHandle(layer);
    return nullptr;
  };
  auto* key = new (std::nothrow) CActKey();
  if (!key) return drop();
  layer->keys.push_back(key);
  auto* layout = new (std::nothrow) CStringLayout();
  if (!layout) return drop();
  key->layout = layout;
  layout->Attach(layer);
  if (!IsTableObject(scriptTable_)) return drop();
  const Sqrat::Object actTable = scriptTable_.GetSlot(actName_.c_str());
  if (!IsTableObject(actTable)) return drop();
  Sqrat::Object root;
  {
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    root = Sqrat::Object::FromStack(vm_, -1);
  }
  if (FAILED(layer->BindScript(actTable, root))) return drop();
  layout->BindScript(layer);
  return layer;
}

// CActLayer: one node of an Act's layer tree: a position relative to its parent, keys (frame ranges
// with a start position, a resource and a layout), timelines, a layer script, and the resource its
// current key shows. The Act owns every layer through the layer's shared self handle; the parent and
// child links are plain pointers that form a forest (a link that would close a cycle is refused).
// Stepping, binding and scripts run on the script thread under the player's locks; the draw side
// reads positions, visibility and keys under the layer-list lock and the device lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "act/doc/act_key.h"
#include "act/doc/act_resource.h"
#include "act/doc/act_script.h"
#include "act/doc/script_instances.h"
#include "framework/property/property_binder.h"
#include "framework/script/sqrat_object.h"
#include "platform/win32_types.h"

// Pointers into the layout bound to the layer, through which the layer's script variables of the
// same names reach the layout's values; all null until a layout binds itself.
struct AliasPtr {
  enum FloatAlias {
    kRollX,
    kRollY,
    kRollZ,
    kCorX,
    kCorY,
    kCorZ,
    kScaleX,
    kScaleY,
    kScaleZ,
    kCosX,
    kCosY,
    kCosZ,
    kAlpha,
    kFloatAliasCount
  };
  enum IntAlias { kBlend, kColorR, kColorG, kColorB, kIntAliasCount };
  float* floatAlias[kFloatAliasCount] = {};
  std::int32_t* intAlias[kIntAliasCount] = {};
};

class CActLayer;

struct LayerData {
  std::vector<CActLayer*> children;  // not owned
  CActLayer* parent = nullptr;       // not owned
  bool expand = true;
  std::int32_t resourceID = -1;
  std::shared_ptr<CActResource> resource;
  std::int32_t layerID = -1;
  std::int32_t parentID = -1;
  std::string stName = "Layer_";
  bool visible = true;
  bool debugOnly = false;
  bool useKeyTimeline = true;
  float dst_x = 0.0f, dst_y = 0.0f, dst_z = 0.0f;
  float ox = 0.0f, oy = 0.0f, oz = 0.0f;
  float prev_x = 0.0f, prev_y = 0.0f, prev_z = 0.0f;
  std::vector<CActKey*> keys;            // owned
  std::vector<CActTimeLine*> timelines;  // owned
  CActScript script;
  Sqrat::Object scriptInstance;  // the layer's instance in the table it was bound into
};

// Always made with new (the self handle deletes it); dropped with ResetSelfHandle or Delete.
class CActLayer : public NamespaceProperty::ISerializable, public AliasPtr, public LayerData {
 public:
  CActLayer();
  ~CActLayer() override;
  CActLayer(const CActLayer&) = delete;
  CActLayer& operator=(const CActLayer&) = delete;

  bool Write(ByteWriter& stream) override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  // Drops the self handle: the layer goes as soon as no other copy of the handle remains.
  void Delete() override { ResetSelfHandle(this); }

  // A new layer (own self handle) with copies of the fields, cloned keys and timelines, no parent
  // and no children; null on failure.
  CActLayer* Clone() const;
  HRESULT AssociateResource(CActResource* resource);
  void GetWorldPosition(float* x, float* y, float* z) const;
  // Binds the layer and its subtree into the act table (see the script class in the source).
  HRESULT BindScript(const Sqrat::Object& actTable, const Sqrat::Object& extra);

  // 0: a key holds the frame or the frame lies before the end of the last key; 1: no keys or past
  // the last key; E_FAIL: keys but no resource.
  int SetFrame(std::int32_t frame, const std::vector<CActResource*>& resources);
  // 0 selected (or already current), 1 index out of range.
  int SelectKey(std::int32_t index, const std::vector<CActResource*>& resources);
  HRESULT Update();

  int GetChildCount() const { return static_cast<int>(children.size()); }
  CActLayer* GetChild(int index) const;
  float GetWidth() const;
  float GetHeight() const;
  // The layer table (the instance's "script" member); a null handle when the layer is not bound.
  Sqrat::Object GetScriptTable() const;
  std::int32_t CurrentKey() const { return currentKey_; }

  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);
  // Moves the layer under the parent (or makes it a root with parentID -1 for null). False, with
  // nothing changed, when the parent is the layer itself or one of its descendants.
  static bool SetParent(CActLayer* layer, CActLayer* parent);
  static void ResetSelfHandle(CActLayer* layer);

  std::shared_ptr<CActLayer> SelfHandle() const { return self_; }
  // Remembers the instance of this layer on the top of v's stack, to cut it loose when the layer goes.
  void RememberInstance(HSQUIRRELVM v) { instances_.AddTop(v); }
  // Cuts every script instance of this layer loose (the layer left its Act): a script that kept one
  // gets an error instead of reaching the layer.
  void DetachInstances() { instances_.DetachAll(); }

 private:
  void ClearKeysAndTimelines();

  std::shared_ptr<CActLayer> self_;
  ScriptInstanceList instances_;
  std::int32_t currentKey_ = -1;
};

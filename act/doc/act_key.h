// CActKey: one entry of a layer's key list (a frame range, the position the layer jumps to, the
// resource it then shows, and the layout it draws, which the key owns). CActTimeLine: a record kept
// in a layer's timeline list that the system reads, copies and writes but does not interpret.
// Both belong to their layer and are used on the script thread (and read by the draw side under the
// player's locks).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "act/layout/act_layer_layout.h"
#include "framework/property/property_binder.h"

class CActKey : public NamespaceProperty::ISerializable {
 public:
  CActLayerLayout* layout = nullptr;  // owned
  std::string scriptFunction;         // stored and copied; nothing calls it
  std::int32_t resourceID = -1;
  std::int32_t beginFrame = 0;
  std::int32_t activeLength = 1;  // the key holds beginFrame .. beginFrame + activeLength - 1
  float layerX = 0.0f;
  float layerY = 0.0f;
  float layerZ = 0.0f;

  CActKey() = default;
  ~CActKey() override;
  CActKey(const CActKey&) = delete;
  CActKey& operator=(const CActKey&) = delete;

  bool Write(ByteWriter& stream) override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  // A new key owned by the caller with a clone of the layout (attached to no layer); null on failure.
  CActKey* Clone() const;
  bool Holds(std::int32_t frame) const;
  // The first frame past the key, computed without overflow.
  std::int64_t EndFrame() const { return static_cast<std::int64_t>(beginFrame) + activeLength; }
};

class CActTimeLine : public NamespaceProperty::ISerializable {
 public:
  std::int32_t beginTime = 0;
  std::int32_t timeLength = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  std::int32_t keyIndex = 0;

  bool Write(ByteWriter& stream) override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  CActTimeLine* Clone() const;
};

// Reads a u32 class id and creates the object through the binder of that id; null when the id is
// unreadable or unknown or the object cannot be made. The caller owns the object.
NamespaceProperty::ISerializable* CreateTaggedObject(BoundedReader& stream);
// Frees an object a binder made (layers and resources drop their self handle instead).
void DestroyObject(NamespaceProperty::ISerializable* object);
// The class id of the binder's class.
std::uint32_t BinderClassId(const NamespaceProperty::IPropertyBinder* binder);

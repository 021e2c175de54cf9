// CActLayerLayout: the contract of what a key shows (image, text or map-chip layout). A key owns its
// layout; the layer it belongs to attaches the layout to itself after reading or cloning the key.
// Layouts are read, cloned, attached and bound on the script thread under the player's locks;
// Update and Draw run on the drawing thread under the device lock and the player's layer-list lock.
// Results are 0 for success and E_FAIL for failure.
#pragma once

#include <cstdint>

#include "framework/property/property_binder.h"
#include "platform/win32_types.h"

class CActLayer;

class CActLayerLayout : public NamespaceProperty::ISerializable {
 public:
  // The binder of the layout's own class; its raw type name gives the class id a key stores.
  virtual NamespaceProperty::IPropertyBinder* GetBinder() const = 0;
  // A new layout with the same properties, owned by the caller, attached to no layer; null on failure.
  virtual CActLayerLayout* Clone() const = 0;
  virtual HRESULT Attach(CActLayer* layer) = 0;
  // Brings what will be drawn up to date with the layer and the layout's properties.
  virtual HRESULT Update() = 0;
  // Draws at the screen offset (x, y); drawing thread, device lock held, inside a scene.
  virtual HRESULT Draw(float x, float y) = 0;
  // Binds the layout into the script of the layer it is attached to.
  virtual HRESULT BindScript(CActLayer* layer) = 0;

  // True for the image layout, whose sprite must be rebuilt once the Act's textures are loaded.
  virtual bool RebuildsOnResourceLoad() const { return false; }
  // The size a layer reports while this layout is its first key's (0 for layouts without one).
  virtual float LayerWidth(const CActLayer& layer) const {
    (void)layer;
    return 0.0f;
  }
  virtual float LayerHeight(const CActLayer& layer) const {
    (void)layer;
    return 0.0f;
  }
  // The size of a snapshot of a layer showing this layout, after its Update: for the text layout
  // textAreaWidth by (completed height + the larger of fontHeight and lineHeight); 0 by 0 for the
  // others.
  virtual void SnapshotSize(std::int32_t* width, std::int32_t* height) const {
    *width = 0;
    *height = 0;
  }
};

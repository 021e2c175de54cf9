// C2DLayout: the image layout: one textured quad cut from its layer's image resource, scaled,
// rotated and moved to the layer's position, drawn in one of the six blend modes. The layout is the
// sprite it draws. It holds a plain pointer to its layer (which owns it through a key) and takes
// the texture handle of the layer's resource as it finds it: a resource whose texture changes (a
// reload after a device reset) is followed at the next Update. No lock of its own: Update and Draw
// run on the drawing thread under the player's locks, script writes to its variables take effect
// at the next Update.
#pragma once

#include <cstdint>

#include "act/layout/act_layer_layout.h"
#include "device/draw2d/sprite.h"
#include "framework/script/sqrat_object.h"

class CActResource2D;

class C2DLayout : public CActLayerLayout, public CSpriteEx {
 public:
  float roll_x = 0.0f, roll_y = 0.0f, roll_z = 0.0f;  // degrees
  float cor_x = 0.0f, cor_y = 0.0f, cor_z = 0.0f;     // pivot of the rotation, quad pixels
  float scale_x = 1.0f, scale_y = 1.0f, scale_z = 1.0f;
  float cos_x = 0.0f, cos_y = 0.0f, cos_z = 0.0f;  // pivot of the scaling, quad pixels
  float alpha = 1.0f;
  std::int32_t blend = 1;  // BLEND_ALPHA
  std::int32_t colorR = 255, colorG = 255, colorB = 255;
  CActLayer* layer = nullptr;   // not owned
  TextureHandle layoutTexture;  // the resource's texture as last taken; 0 none
  bool centred = false;         // pivots placed on the image centre, or read from a file

  C2DLayout() = default;
  ~C2DLayout() override = default;
  C2DLayout(const C2DLayout&) = default;
  C2DLayout& operator=(const C2DLayout&) = delete;

  bool Write(ByteWriter& stream) override;
  // Version 1 only; the layout counts as centred afterwards (it keeps the file's pivots).
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  NamespaceProperty::IPropertyBinder* GetBinder() const override;
  CActLayerLayout* Clone() const override;
  HRESULT Attach(CActLayer* layer) override;
  HRESULT Update() override;
  HRESULT Draw(float x, float y) override;
  HRESULT BindScript(CActLayer* layer) override;
  bool RebuildsOnResourceLoad() const override { return true; }
  // The image width and height of the layer's resource when it is a plain image (not a render
  // target), else 0.
  float LayerWidth(const CActLayer& layer) const override;
  float LayerHeight(const CActLayer& layer) const override;

  // Takes the layer's image: centres the pivots on it the first time, keeps its texture handle.
  HRESULT CentreOnImage();

  std::int32_t GetColorR() const { return colorR; }
  std::int32_t GetColorG() const { return colorG; }
  std::int32_t GetColorB() const { return colorB; }
  // Stored clamped to 0..255.
  void SetColorR(std::int32_t value);
  void SetColorG(std::int32_t value);
  void SetColorB(std::int32_t value);
  // The vertex colour Update writes: alpha byte (alpha x 255, truncated, clamped) and the colours'
  // low bytes.
  D3DCOLOR VertexColor() const;

  // Registers the script class "C2DLayout" (no constructor) in vm's root table.
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

 private:
  // The layer's resource when it is an image (render targets included), else null.
  CActResource2D* LayerImage() const;
};

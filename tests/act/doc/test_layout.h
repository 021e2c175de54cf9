// A layout class of the tests' own, registered under a class id of its own, so that keys with
// layouts can be read, cloned, attached and written before the real layouts exist.
#pragma once

#include <string>

#include "act/doc/act_layer.h"
#include "framework/property/property_binder.h"

class TestLayout : public CActLayerLayout {
 public:
  static constexpr const char* kTypeName = ".?AVTestLayout@@";
  static std::uint32_t ClassId() { return NamespaceProperty::ClassIdOf(kTypeName); }

  std::int32_t value = 0;
  CActLayer* attached = nullptr;
  int updates = 0;
  int binds = 0;

  bool Write(ByteWriter& stream) override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  NamespaceProperty::IPropertyBinder* GetBinder() const override;
  CActLayerLayout* Clone() const override {
    auto* copy = new TestLayout();
    copy->value = value;
    return copy;
  }
  HRESULT Attach(CActLayer* layer) override {
    attached = layer;
    return S_OK;
  }
  HRESULT Update() override {
    ++updates;
    return S_OK;
  }
  HRESULT Draw(float, float) override { return S_OK; }
  HRESULT BindScript(CActLayer* layer) override {
    (void)layer;
    ++binds;
    return S_OK;
  }
  bool RebuildsOnResourceLoad() const override { return true; }
  float LayerWidth(const CActLayer&) const override { return 64.0f; }
  float LayerHeight(const CActLayer&) const override { return 32.0f; }
};

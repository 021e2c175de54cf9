// Curves: CurveElement<T>, a vector of key lists stored behind a class id and made by its
// binder, as camera animations hold their named tracks. A curve's record is only its key
// lists (no property block). A loaded curve is not changed afterwards; holders share it by
// shared pointer and any thread may read it.
#pragma once

#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/property/property_binder.h"
#include "framework/property/serializable.h"
#include "model/anim/curve_key.h"

struct ICurveElement : NamespaceProperty::ISerializable {
  // Asked for TCurveKey<T> of the curve's own T: true, out = the first key list (null when the
  // curve has none). Asked for std::vector<TCurveKey<T>>: true, out = the lists. Else false.
  virtual bool QueryKeys(const std::type_info& type, void** out) = 0;
  virtual NamespaceProperty::IPropertyBinder* GetBinder() const = 0;
};

template <class T>
class CurveElement final : public ICurveElement {
 public:
  // u32 list count, then the lists; any damaged list fails the read and keeps the old lists.
  bool Read(BoundedReader& stream, std::uint32_t /*version*/) override {
    std::uint32_t n = 0;
    // Smallest list: both counts, one time and one value.
    if (!stream.ReadU32(n) || !stream.CheckCount(n, 12 + sizeof(T))) return false;
    std::vector<TCurveKey<T>> lists(n);
    for (auto& keys : lists)
      if (!ReadCurveKeys(stream, keys)) return false;
    keyLists = std::move(lists);
    return true;
  }

  bool Write(ByteWriter& stream) override {
    if (!stream.WriteU32(static_cast<std::uint32_t>(keyLists.size()))) return false;
    for (const auto& keys : keyLists) WriteCurveKeys(stream, keys);
    return true;
  }

  bool QueryKeys(const std::type_info& type, void** out) override {
    if (!out) return false;
    *out = nullptr;
    if (type == typeid(TCurveKey<T>)) {
      if (!keyLists.empty()) *out = &keyLists.front();
      return true;
    }
    if (type == typeid(std::vector<TCurveKey<T>>)) {
      *out = &keyLists;
      return true;
    }
    return false;
  }

  NamespaceProperty::IPropertyBinder* GetBinder() const override;

  std::vector<TCurveKey<T>> keyLists;
};

// Typed form of QueryKeys.
template <class T>
TCurveKey<T>* FirstKeys(ICurveElement& curve) {
  void* out = nullptr;
  return curve.QueryKeys(typeid(TCurveKey<T>), &out) ? static_cast<TCurveKey<T>*>(out) : nullptr;
}

// True once the three curve binders are registered by static construction. Readers that make
// curves only through the registry call it, which also keeps the binders linked into the program.
bool CurveBindersRegistered();
// Build each curve binder and enter it in the binder registry (once; static initialisation does it).
void RegisterCurveBinderVector3();
void RegisterCurveBinderQuaternion();
void RegisterCurveBinderFloat();

// Raw type names the curve classes are registered under.
inline constexpr char kCurveVector3TypeName[] = ".?AV?$CurveElement@UD3DXVECTOR3@@@@";
inline constexpr char kCurveQuaternionTypeName[] = ".?AV?$CurveElement@UD3DXQUATERNION@@@@";
inline constexpr char kCurveFloatTypeName[] = ".?AV?$CurveElement@M@@";

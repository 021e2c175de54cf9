#include "model/anim/curve_element.h"

#include "platform/d3dx9.h"

using NamespaceProperty::CBinder;

namespace {

// The binder of one curve class, built on its first registration and removed from the registry at
// exit. The curve binders register no properties: a curve's record is only its key lists.
template <class T>
CBinder<CurveElement<T>>& RegisterCurveBinder(const char* rawTypeName) {
  static CBinder<CurveElement<T>> binder(rawTypeName);
  return binder;
}

// Built by static initialisation in this order: vector, quaternion, float.
struct RegisterAtStart {
  RegisterAtStart() {
    RegisterCurveBinderVector3();
    RegisterCurveBinderQuaternion();
    RegisterCurveBinderFloat();
  }
} registerAtStart;

}  // namespace

void RegisterCurveBinderVector3() { RegisterCurveBinder<D3DXVECTOR3>(kCurveVector3TypeName); }
void RegisterCurveBinderQuaternion() { RegisterCurveBinder<D3DXQUATERNION>(kCurveQuaternionTypeName); }
void RegisterCurveBinderFloat() { RegisterCurveBinder<float>(kCurveFloatTypeName); }

bool CurveBindersRegistered() {
  return CBinder<CurveElement<D3DXVECTOR3>>::Get() && CBinder<CurveElement<D3DXQUATERNION>>::Get() &&
         CBinder<CurveElement<float>>::Get();
}

template <class T>
NamespaceProperty::IPropertyBinder* CurveElement<T>::GetBinder() const {
  return CBinder<CurveElement<T>>::Get();
}

template class CurveElement<D3DXVECTOR3>;
template class CurveElement<D3DXQUATERNION>;
template class CurveElement<float>;

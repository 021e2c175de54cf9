#include "model/anim/curve_element.h"

#include "platform/d3dx9.h"

using NamespaceProperty::CBinder;

namespace {

// Built in this order: vector, quaternion, float. The curve binders register no properties: a
// curve's record is only its key lists.
CBinder<CurveElement<D3DXVECTOR3>> gCurveBinderVector3(kCurveVector3TypeName);
CBinder<CurveElement<D3DXQUATERNION>> gCurveBinderQuaternion(kCurveQuaternionTypeName);
CBinder<CurveElement<float>> gCurveBinderFloat(kCurveFloatTypeName);

}  // namespace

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

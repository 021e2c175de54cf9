#include "model/anim/curve_element.h"

using NamespaceProperty::CBinder;

namespace {

// The curve binders register no properties: a curve's record is only its key lists.
CBinder<CurveElement<float>> gCurveBinderFloat(kCurveFloatTypeName);

}  // namespace

template <>
NamespaceProperty::IPropertyBinder* CurveElement<float>::GetBinder() const {
    return CBinder<CurveElement<float>>::Get();
}

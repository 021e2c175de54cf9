// The indices of the 3D frame's pass records. A mesh node's technique index is one of them, and
// every push and draw of a frame names its pass by it. Header only: the mesh nodes choose their
// technique with these values and the render manager indexes its records with them.
#pragma once

#include <cstdint>

namespace pass {

enum Index : std::int32_t {
  kNone = -1,  // a node without technique is not drawn
  // Effect 0, static meshes.
  kGeneral = 0,
  kGeneralWithShadow = 1,
  kToonWithShadow = 2,
  kAlpha = 3,
  kAlphaLightMap = 4,
  kAdd = 5,
  kMulti = 6,
  kLightMap = 7,
  kLightMapWithShadow = 8,
  kLightMapWithReflect = 9,
  kEmpty10 = 10,
  kMultiLightMap = 11,
  kMultiLightMapWithShadow = 12,
  kVolumeFog = 13,
  kVolumeLight = 14,
  kVolumeCCW = 15,
  kWire = 16,
  kWire2 = 17,
  kOutlineNormal = 18,
  kShadowMap = 19,
  kShadowMap2 = 20,
  // Effect 1, skinned meshes.
  kSkinGeneral = 21,
  kSkinAdd = 22,
  kSkinToon = 23,
  kSkinToonOutlined = 24,  // the same pass as 23, drawn after the outline post-process
  kSkinToonWithReflection = 25,
  kSkinToonWithReflectionOutlined = 26,  // the same pass as 25, drawn after the outline
  kSkinOutlineNormal = 27,
  kSkinOutlineShadowMap = 28,  // chained to the skin effect's "ShadowMap"
  kSkinNormal = 29,
  kSkinWire = 30,
  // Effect 2, sky.
  kSky = 31,
  kSkyDome = 32,
  // Effect 0, billboards.
  kBillboardGeneral = 33,
  kBillboardAlpha = 34,
  kBillboardAdd = 35,
  kBillboardSub = 36,
  kBillboardModulate = 37,
  kEmpty38 = 38,
  kLightScattering = 39,
  // Effect 3, screen passes.
  kScreenOutline = 40,
  kScreenFill = 41,
  kScreenLuminance = 42,
  kScreenHighBrightness = 43,
  kScreenTone = 44,
  kScreenAdd = 45,
  kScreenGaussX = 46,
  kScreenGaussY = 47,
  kScreenPointLight = 48,
  kScreenSpotLight = 49,
  kScreenFinalize = 50,
  kScreenAnaglyph = 51,
  kCount = 52,
};

}  // namespace pass

// Technique flags of a mesh node: extra passes it is also drawn in.
constexpr std::uint32_t kTechniqueOutline = 2;   // an outline pass
constexpr std::uint32_t kTechniqueLuminous = 8;  // an additive pass

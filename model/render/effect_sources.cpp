/*
 * Looks up one of the four embedded effect sources by index, pairing each name with bytes and a
 * size defined elsewhere in the build.
 */
#include "model/render/effect_sources.h"

// Written by embed_effect.cmake from the files under effects/.
extern const unsigned char kEmbeddedEffectMesh[];
extern const std::size_t kEmbeddedEffectMeshSize;
extern const unsigned char kEmbeddedEffectSkin[];
extern const std::size_t kEmbeddedEffectSkinSize;
extern const unsigned char kEmbeddedEffectSky[];
extern const std::size_t kEmbeddedEffectSkySize;
extern const unsigned char kEmbeddedEffectScreen[];
extern const std::size_t kEmbeddedEffectScreenSize;

const EmbeddedEffect& RenderEffectSource(int index) {
  static const EmbeddedEffect sources[] = {
      {"EffectMesh", kEmbeddedEffectMesh, kEmbeddedEffectMeshSize},
      {"EffectSkin", kEmbeddedEffectSkin, kEmbeddedEffectSkinSize},
      {"EffectSky", kEmbeddedEffectSky, kEmbeddedEffectSkySize},
      {"EffectScreen", kEmbeddedEffectScreen, kEmbeddedEffectScreenSize},
  };
  // Any index outside 0 to 3, negatives included, yields this entry, so callers can test data for
  // null instead of checking the range.
  static const EmbeddedEffect none{"", nullptr, 0};
  return index >= 0 && index < 4 ? sources[index] : none;
}

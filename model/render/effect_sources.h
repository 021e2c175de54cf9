// The render manager's four effect files, compiled into the program at build time (and checked by
// the build, which fails on an effect that does not parse or compile).
#pragma once

#include <cstddef>

struct EmbeddedEffect {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

// Index 0 EffectMesh, 1 EffectSkin, 2 EffectSky, 3 EffectScreen.
const EmbeddedEffect& RenderEffectSource(int index);

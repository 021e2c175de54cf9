// LightData: the record the render manager takes for one light, as the World keeps it in its light
// list and scripts change it through "LightData" instances.
#pragma once

#include <cstdint>

struct LightData {
  static constexpr std::uint8_t kPoint = 0;
  static constexpr std::uint8_t kSpot = 1;
  static constexpr std::uint8_t kNone = 255;  // a record a script made: neither point nor spot

  std::uint8_t kind = kNone;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float w = 1.0f;
  float xDir = 0.0f, yDir = 0.0f, zDir = 0.0f;  // spot lights only
  float r = 0.0f, g = 0.0f, b = 0.0f;
  float a = 0.0f;  // a light with a <= 0 is not drawn
  float radius = 0.0f;
  float angle = 0.0f;  // spot cone; 0 for a point light
};
static_assert(sizeof(LightData) == 56, "the render manager takes the light record as it is");

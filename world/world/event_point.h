// EventPoint: a named marker of the map (spawn places, trigger areas, destinations) with a radius,
// a direction and two integers from the map-point table. Scripts see it as "Point".
#pragma once

#include <cstdint>

struct EventPoint {
  std::int32_t tag = 0;  // the eighth column of the map-point table
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float radius = 0.0f;
  float direction = 0.0f;
  std::int32_t kind = 0;  // the seventh column
};

// Bytes of a map-chip layout record (the part a key stores after the layout's class id): the
// property record, the placement count and record size, and the placements, each padded or cut to
// the record size. Written field by field from the record layout, independently of the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/act_writer.h"

namespace act_fixture {

struct PlacementFixture {
  std::int32_t chipID = 0, left = 0, top = 0;
  float screenLeft = 0.0f, screenTop = 0.0f;  // written when the record size reaches them
};

struct MapLayoutFixture {
  Record record;
  std::vector<PlacementFixture> placements;
  std::uint32_t recordSize = 12;
  std::optional<std::int32_t> countOverride;
};

std::vector<std::uint8_t> WriteMapLayout(const MapLayoutFixture& layout);

}  // namespace act_fixture

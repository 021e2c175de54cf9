/*
 * Builds each placement in its own buffer, so resizing it leaves earlier output intact.
 */
#include "tests/support/map_layout_writer.h"

namespace act_fixture {

std::vector<std::uint8_t> WriteMapLayout(const MapLayoutFixture& layout) {
  LeBytes out;
  layout.record.WriteTo(out);
  // An override may disagree with the number of placements written below.
  out.I32(layout.countOverride.value_or(static_cast<std::int32_t>(layout.placements.size())));
  out.U32(layout.recordSize);
  for (const PlacementFixture& p : layout.placements) {
    LeBytes one;
    one.I32(p.chipID).I32(p.left).I32(p.top).Float(p.screenLeft).Float(p.screenTop);
    std::vector<std::uint8_t> bytes = one.Bytes();
    // Size 12 drops both floats; 24 appends four 0xAB bytes.
    bytes.resize(layout.recordSize, 0xAB);
    out.Append(bytes);
  }
  return out.Bytes();
}

}  // namespace act_fixture

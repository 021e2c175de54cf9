// The record of a text layout as a key stores it after the layout's class id: a property record of
// the 29 text-layout properties (written from the file layout, independently of the reader).
#pragma once

#include <string>

#include "tests/support/act_writer.h"

namespace act_fixture {

// Every property at the value a new layout has (face "ＭＳ ゴシック"), then the given changes.
Record StringLayoutRecord();
LayoutFixture StringLayout(const Record& record = StringLayoutRecord());
// A layer with one key [begin, begin + length) at (x, y) showing a text layout with that record.
LayerFixture StringLayer(std::int32_t layerID, const std::string& name, float x, float y, const Record& record,
                         std::int32_t begin = 0, std::int32_t length = 1 << 30);

}  // namespace act_fixture

/*
 * Builds text-layout fixtures in three steps: a record of default properties, that record
 * serialized behind the layout's class id, and a layer whose single key carries the layout. A
 * caller changes the record before passing it on, because the layout holds bytes and not the
 * record.
 */
#include "tests/support/string_layout_writer.h"

namespace act_fixture {

Record StringLayoutRecord() {
  Record r;
  // The names run in alphabetical order, and each literal carries the type of its property: alpha
  // is the float 1.0f, blend the integer 1.
  r.Set("addEdge", false).Set("alignment", 0).Set("alpha", 1.0f).Set("baseB", 255).Set("baseG", 255);
  r.Set("baseR", 255).Set("blend", 1).Set("charactorSpace", 0).Set("colorB", 0).Set("colorB2", -1);
  r.Set("colorG", 0).Set("colorG2", -1).Set("colorR", 0).Set("colorR2", -1).Set("fontHeight", 16);
  r.Set("fontWeight", 1).Set("lineSpace", 2).Set("plotCharPerFrame", -1).Set("plotSliceTime", -1);
  r.Set("priorDefaultFont", true).Set("scaleX", 1.0f).Set("scaleY", 1.0f).Set("shadowOffsetX", 0.0f);
  r.Set("shadowOffsetY", 0.0f).Set("stBackQueue", std::string()).Set("stFontFaceName", std::string("ＭＳ ゴシック"));
  r.Set("stText", std::string()).Set("useShadow", false).Set("wordBreakWidth", -1);
  return r;
}

LayoutFixture StringLayout(const Record& record) {
  LeBytes bytes;
  record.WriteTo(bytes);
  return {kStringLayoutId, bytes.Bytes()};
}

LayerFixture StringLayer(std::int32_t layerID, const std::string& name, float x, float y, const Record& record,
                         std::int32_t begin, std::int32_t length) {
  LayerFixture layer;
  // A layer without a resource never selects its key: its own position is where the text stands.
  layer.record = LayerRecord(layerID, -1, name).Set("dst_x", x).Set("dst_y", y);
  KeyFixture key;
  // The key repeats the layer's position and names no resource (-1), as the layer does.
  key.record = KeyRecord(begin, length, -1, x, y);
  key.layout = StringLayout(record);
  layer.keys.push_back(key);
  return layer;
}

}  // namespace act_fixture

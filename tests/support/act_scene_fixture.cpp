#include "tests/support/act_scene_fixture.h"

#include "tests/support/image_files.h"

namespace act_fixture {

std::string QuadBitmap() {
  std::vector<std::string> rows;
  for (int y = 0; y < 32; ++y) {
    std::string row;
    for (int x = 0; x < 64; ++x) {
      const std::uint32_t c = kQuadColors[(y >= 16 ? 2 : 0) + (x >= 32 ? 1 : 0)];
      row += static_cast<char>(c & 0xFF);
      row += static_cast<char>((c >> 8) & 0xFF);
      row += static_cast<char>((c >> 16) & 0xFF);
    }
    rows.push_back(row);
  }
  return test_support::BmpFile(64, 32, 24, rows);
}

Record SpriteLayoutRecord() {
  Record r;
  r.Set("alpha", 1.0f).Set("blend", 1).Set("colorB", 255).Set("colorG", 255).Set("colorR", 255);
  r.Set("cor_x", 0.0f).Set("cor_y", 0.0f).Set("cor_z", 0.0f).Set("cos_x", 0.0f).Set("cos_y", 0.0f);
  r.Set("cos_z", 0.0f).Set("roll.x", 0.0f).Set("roll.y", 0.0f).Set("roll.z", 0.0f);
  r.Set("scale.x", 1.0f).Set("scale.y", 1.0f).Set("scale.z", 1.0f);
  return r;
}

LayoutFixture SpriteLayout(const Record& record) {
  LeBytes bytes;
  record.WriteTo(bytes);
  return {k2DLayoutId, bytes.Bytes()};
}

ResourceFixture QuadImage(std::int32_t resourceID, const std::string& name, const std::string& textureName) {
  ResourceFixture r;
  r.record = ImageRecord(resourceID, name, textureName);
  r.record.Set("image_width", 64).Set("image_height", 32).Set("src_width", 64.0f).Set("src_height", 32.0f);
  return r;
}

LayerFixture SpriteLayer(std::int32_t layerID, std::int32_t parentID, const std::string& name, float x, float y,
                         std::int32_t begin, std::int32_t length) {
  LayerFixture layer;
  layer.record = LayerRecord(layerID, parentID, name, 1);
  KeyFixture key;
  key.record = KeyRecord(begin, length, 1, x, y);
  key.layout = SpriteLayout();
  layer.keys.push_back(key);
  return layer;
}

}  // namespace act_fixture

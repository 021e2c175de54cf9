/*
 * Builds the picture and Act bytes of a small scene out of the four colours in kQuadColors. The 64
 * x 32 bitmap and the 128 x 64 PNG pick a colour by quadrant in the same way but store its
 * channels in different orders. SpriteLayer wraps a SpriteLayout in a key and the key in a layer,
 * and DemoTitleAct puts layers, an image resource and a script into one ActFixture that WriteAct
 * turns into bytes. Layers find their picture by number, so the resource they show has to carry id
 * 1.
 */
#include "tests/support/act_scene_fixture.h"

#include <png.h>

#include "tests/support/image_files.h"

namespace act_fixture {

std::string QuadBitmap() {
  std::vector<std::string> rows;
  for (int y = 0; y < 32; ++y) {
    std::string row;
    for (int x = 0; x < 64; ++x) {
      // The bottom half adds 2 and the right half adds 1: x = 40, y = 20 gives index 3, the colour
      // 0xFFFF00.
      const std::uint32_t c = kQuadColors[(y >= 16 ? 2 : 0) + (x >= 32 ? 1 : 0)];
      // A 24-bit bitmap keeps its channels as blue, green, red, so the low byte goes first:
      // 0xFF0000 becomes 00 00 FF.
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
  // ImageRecord leaves a 256 x 256 image with an empty source rectangle, so both sizes are set to
  // cover the bitmap.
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

namespace act_fixture {

std::string DemoLogoPng() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 128;
  image.height = 64;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      const std::uint32_t c = kQuadColors[(y >= 32 ? 2 : 0) + (x >= 64 ? 1 : 0)];
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c), 0xFF});
    }
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size it needs; the second call encodes into a
  // string of that size. A row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> DemoTitleAct() {
  ActFixture act;
  act.record = ActRecord().Set("stName", "title");
  act.script = SourceScript(
      "function Init() {\n"
      "  ::titleSepia <- pl.CreatePixelShader(\"ps_2_0\\n\"\n"
      "    + \"def c1, 0.393, 0.769, 0.189, 0\\ndef c2, 0.349, 0.686, 0.168, 0\\n\"\n"
      "    + \"def c3, 0.272, 0.534, 0.131, 1\\n\"\n"
      "    + \"dcl t0.xy\\ndcl_2d s0\\ntexld r0, t0, s0\\n\"\n"
      "    + \"m3x3 r1.xyz, r0, c1\\nmov r1.w, r0.w\\nmov_sat oC0, r1\\n\");\n"
      "}\n"
      "function Update() {\n"
      "  local x = 40 + (pl.GetCurrentFrame() * 4) % 1100;\n"
      "  pl.BitBlt(x, 630, 128, 64, resource.logo, 0, 0, 1, 0.5);\n"
      "  pl.SetBlend(1, 1.0);\n"
      "  pl.BitBltPS(576, 300, 128, 64, resource.logo, 0, 0, ::titleSepia);\n"
      "}\n");
  ResourceFixture logo;
  logo.record = ImageRecord(1, "logo", "data/act/logo");
  logo.record.Set("image_width", 128).Set("image_height", 64).Set("src_width", 128.0f).Set("src_height", 64.0f);
  act.resources.push_back(logo);
  act.layers.push_back(SpriteLayer(1, -1, "logo", 576, 200, 0, 240));
  LayerFixture mover;
  mover.record = LayerRecord(2, -1, "mover", 1);
  for (int k = 0; k < 8; ++k) {
    KeyFixture key;
    // Keys join without a gap: key 7 starts at frame 210, ends at 240 and stands at x = 996.
    key.record = KeyRecord(k * 30, 30, 1, 100.0f + 128.0f * k, 420.0f);
    Record small = SpriteLayoutRecord();
    small.Set("scale.x", 0.5f).Set("scale.y", 0.5f);
    key.layout = SpriteLayout(small);
    mover.keys.push_back(key);
  }
  act.layers.push_back(mover);
  return WriteAct(act);
}

}  // namespace act_fixture

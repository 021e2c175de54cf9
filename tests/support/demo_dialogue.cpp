#include "tests/support/demo_dialogue.h"

#include <png.h>

#include "tests/support/map_layout_writer.h"
#include "tests/support/string_layout_writer.h"

namespace act_fixture {

namespace {

ChipFixture Tile(std::int32_t id, std::int16_t left) {
  ChipFixture c;
  c.chipID = id;
  c.textureID = 1;
  c.left = left;
  c.width = c.height = 32;
  c.visible = 1;
  return c;
}

}  // namespace

std::vector<std::uint8_t> DemoDialogueChips() {
  ChipFileFixture f;
  // Chip 0 is a filler: the lowest id stands for no chip in the layouts' sprite cache.
  f.chips = {Tile(0, 0), Tile(1, 0), Tile(2, 32)};
  f.textures = {{1, "data/act/tiles"}};
  return WriteChipFile(f);
}

std::string DemoDialogueTilesPng() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 64;
  image.height = 32;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool edge = x % 32 == 0 || y == 0;
      const std::uint32_t c = kDialogueTileColors[edge ? 2 : x / 32];
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c), 0xFF});
    }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> DemoDialogueAct() {
  ActFixture act;
  act.record = ActRecord().Set("stName", "dialogue");
  // The script types the line out itself: a short wait after every character (found with the
  // layout's GetCharacterBytes), longer ones between the sentences, and the place name in red.
  act.script = SourceScript(
      "function Typed(text, ms) {\n"
      "  local out = \"\", i = 0;\n"
      "  while (i < text.len()) {\n"
      "    local n = message.layout.GetCharacterBytes(text.slice(i));\n"
      "    out += text.slice(i, i + n) + \"\\\\w[\" + ms + \"]\";\n"
      "    i += n;\n"
      "  }\n"
      "  return out;\n"
      "}\n"
      "function Init() {\n"
      "  message.layout.PushBack(Typed(\"ようこそ、\", 50) + \"\\\\c[255,96,64]\" + Typed(\"霧の森\", 50) +\n"
      "      \"\\\\c[255,255,255]\" + Typed(\"へ。\", 50) + \"\\\\w[700]\" + Typed(\"この先は道が細くなります。\", 50) "
      "+\n"
      "      \"\\\\w[500]\\\\n\" + Typed(\"どうか、足元にお気をつけて。\", 50));\n"
      "}\n"
      "function Update() {\n"
      "  ground.dst_x = -((pl.GetCurrentFrame() * 2) % 64).tofloat();\n"
      "}\n");
  ResourceFixture tiles;
  tiles.classId = kResourceChipId;
  tiles.record = ChipResourceRecord(1, "tiles", "data/act/tiles.chp");
  act.resources.push_back(tiles);

  // Layers earlier in the list are drawn later, on top: the text first, the band under it after it.
  Record text = StringLayoutRecord();
  text.Set("fontHeight", 28).Set("colorR", 255).Set("colorG", 255).Set("colorB", 255);
  text.Set("useShadow", true).Set("shadowOffsetX", 2.0f).Set("shadowOffsetY", 2.0f);
  text.Set("lineSpace", 8);
  act.layers.push_back(
      StringLayer(2, "message", static_cast<float>(kDialogueTextX), static_cast<float>(kDialogueTextY), text));
  LayerFixture ground;
  ground.record = LayerRecord(1, -1, "ground", 1);
  KeyFixture key;
  key.record = KeyRecord(0, 1 << 30, 1, 0.0f, static_cast<float>(kDialogueBandTop));
  MapLayoutFixture map;
  // Two tiles wider than the screen, so the band stays covered while it scrolls by a tile pair.
  for (std::int32_t row = 0; row < kDialogueBandHeight / 32; ++row)
    for (std::int32_t column = 0; column < 1280 / 32 + 2; ++column)
      map.placements.push_back({1 + (row + column) % 2, column * 32, row * 32});
  key.layout = LayoutFixture{k2DMapLayoutId, WriteMapLayout(map)};
  ground.keys.push_back(key);
  act.layers.push_back(ground);
  return WriteAct(act);
}

}  // namespace act_fixture

// A small Act scene shared by the player's tests and benchmark: a 64 x 32 bitmap of four coloured
// quadrants, and Act files whose layers show it through image layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/act_writer.h"

namespace act_fixture {

// Quadrant colours of the bitmap (0xRRGGBB): top-left, top-right, bottom-left, bottom-right (no
// pure green: a bitmap's pure green is transparent).
inline constexpr std::uint32_t kQuadColors[4] = {0xFF0000, 0x00C000, 0x0000FF, 0xFFFF00};
// A 24-bit bitmap file, 64 x 32, of the four quadrants.
std::string QuadBitmap();

// The property record of an image layout with its defaults, then the given changes.
Record SpriteLayoutRecord();
LayoutFixture SpriteLayout(const Record& record = SpriteLayoutRecord());

// An image resource over the whole 64 x 32 bitmap named textureName.
ResourceFixture QuadImage(std::int32_t resourceID, const std::string& name, const std::string& textureName);

// A layer with one key [begin, begin + length) at (x, y) showing resource 1 through an image layout.
LayerFixture SpriteLayer(std::int32_t layerID, std::int32_t parentID, const std::string& name, float x, float y,
                         std::int32_t begin = 0, std::int32_t length = 1000);

}  // namespace act_fixture

namespace act_fixture {

// The demo's title Act ("data/act/title.act" over "data/act/logo.png"): a logo layer, a layer that
// its keys move across the screen every 30 frames (the Act loops after 240 frames), and an Act
// script whose Update blits the logo at half opacity along the bottom, one step per frame, and a
// sepia copy of it through a pixel shader below the logo layer at (576, 300).
std::vector<std::uint8_t> DemoTitleAct();
// The demo's 128 x 64 logo as a PNG file (the game reads bitmaps only in their converted form):
// the four quadrant colours, one per 64 x 32 quadrant.
std::string DemoLogoPng();

}  // namespace act_fixture

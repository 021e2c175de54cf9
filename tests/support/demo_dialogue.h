// The demo's dialogue Act ("data/act/dialogue.act"): a band of map chips from "data/act/tiles.chp"
// over "data/act/tiles.png" that scrolls left two pixels a frame, and a text layer on it whose Act
// script types out a line of Japanese dialogue with waits and a colour change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace act_fixture {

// Where the band lies and the text starts on the 1280 x 720 screen.
inline constexpr int kDialogueBandTop = 472;
inline constexpr int kDialogueBandHeight = 128;
inline constexpr int kDialogueTextX = 64;
inline constexpr int kDialogueTextY = 484;
// The two tiles' colours and the darker line along their top and left edges (0xRRGGBB).
inline constexpr std::uint32_t kDialogueTileColors[3] = {0x2A4060, 0x36587A, 0x1C2C40};

std::vector<std::uint8_t> DemoDialogueAct();
std::vector<std::uint8_t> DemoDialogueChips();
// 64 x 32: the two 32 x 32 tiles side by side.
std::string DemoDialogueTilesPng();

}  // namespace act_fixture

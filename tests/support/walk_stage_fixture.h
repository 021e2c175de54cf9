// A generated flat stage for walking characters: a ground part (flags 0x22, top at z = 0), a wall
// part (flags 0x22) whose face is the plane x = 300, and two hidden navigation meshes of one
// triangle each that share the edge x = 100, y -200..200, their material's collision attribute
// 100 joining them. Pure: the caller writes the files where its World reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct WalkStageLayout {
  static constexpr float kGroundHalf = 3000;
  static constexpr float kWallX = 300;  // the wall's face; the wall is 40 thick behind it
  static constexpr float kEdgeX = 100;  // the shared navigation edge, y from -200 to 200
  static constexpr float kEdgeY0 = -200, kEdgeY1 = 200;
  static constexpr float kFarX = 150, kFarY = 0;  // a point on the far navigation mesh
};

// "walk.msh" (nodes "ground", "wall", "nav_near", "nav_far") and "link.mat" (collision attribute 100).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> WalkStageFiles();

}  // namespace test_support

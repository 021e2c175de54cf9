// A generated flat stage for walking characters: a ground part (flags 0x22, top at z = 0), a wall
// part (flags 0x22) whose face is the plane x = 300, a 70° ramp, and two hidden navigation meshes of one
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
  // A ramp too steep to stand on (70°) rising from x -1600 (z 0) to x -1500, y -200..200.
  static constexpr float kRampX0 = -1600, kRampX1 = -1500;
};

// "walk.msh" (nodes "ground", "wall", "ramp", "nav_near", "nav_far") and "link.mat" (collision attribute 100).
// The mesh names its material materialFolder + "link": empty for a mesh loaded with the material
// folder, the folder's path for one whose materials are loaded with none.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> WalkStageFiles(const std::string& materialFolder = "");

}  // namespace test_support

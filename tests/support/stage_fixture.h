// The generated test and demo stage: a mesh file of collision parts (the ground, a camera wall, a
// dynamic rock, a door of two boxes, a gate that waits for the script, a ground-row patch) and its
// two materials. Pure: the caller writes the files where its World reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Where the parts stand (z is up; the ground's top is z = 0).
struct DemoStageLayout {
  static constexpr float kGroundHalf = 3000;  // the ground spans x and y from -3000 to 3000
  static constexpr float kWallX = -700;       // the camera wall: a plane x = -700, y -2000..2000, z 0..1000
  static constexpr float kRockX = 0, kRockY = 500, kRockZ = 300, kRockRadius = 20;
  static constexpr float kDoorX = 700, kDoorY = 0;  // two 100-wide leaves either side of x = 700
  static constexpr float kGateY = -1000;            // a 100 x 20 x 200 gate at x = 0, scaled 2 in the file
  static constexpr float kPatchX0 = 2000, kPatchX1 = 2400, kPatchY0 = -200, kPatchY1 = 200, kPatchZ = 1;
};

// File name (relative) and bytes: "stage.msh", "dirt.mat" (collision attribute 3), "grass.mat" (20).
// The patch's first triangle (x + y below its diagonal) is grass, its second dirt. Node names:
// "ground" (flags 0x22), "wall" (0x21), "rock_dynamic_sphere" (0x22), "door_compound" (0x22)
// with "door_left_box" and "door_right_box" (0x20), "gate_nonactive" (0x60), "patch" (0x220).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> DemoStageFiles();

}  // namespace test_support

// The demo's World data, generated: a drawn and light-mapped terrain with its collision parts
// (ground, a wall the walker stops at, a camera wall, a dynamic rock, a two-leaf door) and two
// navigation meshes joined by an edge; a sky dome; their textures; the time-of-day table with its
// light-parameter files; the camera file; the map points; and a walking character (skinned body
// and head, looping idle, walk and run takes with key frames, a collision box) whose definition
// names the script "data/script/hero.nut". Pure: the caller writes the files below its package
// root. Text files are UTF-8 CSV; the packer turns them into the game's converted Shift-JIS form.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Where things stand (z is up, the ground's top is z = 0).
struct DemoWorldLayout {
  static constexpr float kGroundHalf = 4000;
  static constexpr float kWallX = 800;  // face of the walker's wall; 60 thick, y -600..600, 250 high
  static constexpr float kWallHalfY = 600, kWallHeight = 250;
  static constexpr float kCameraWallX = -1400;  // a camera wall along y, 400 high
  // The rock falls from low enough that no physics step carries its centre through the ground.
  static constexpr float kRockX = 300, kRockY = 500, kRockZ = 250, kRockHalf = 40;
  static constexpr float kDoorX = 0, kDoorY = 1200;  // two 100-wide leaves either side of x = 0
  // The navigation meshes: near over x -800..400, far over x 400..700, both y -400..400; they
  // share the edge x = 400.
  static constexpr float kNavX0 = -800, kEdgeX = 400, kNavX1 = 700, kNavHalfY = 400;
  static constexpr float kStartX = -300, kStartY = -100;  // the map point "start"
  static constexpr float kGoalX = 600, kGoalY = 200;      // the map point "goal", on the far mesh
};

// (path below the package root, bytes) of every generated world file. Paths:
//   data/stage/terrain.msh, sky.msh and their .mat files; data/stage/tex/*.bmp (as .cv2);
//   data/stage/lightmap/*_LightingMap.bmp (as .cv2); data/stage/time.csv; data/stage/light/*.csv;
//   data/stage/camera.csv; data/stage/points.csv; data/stage/parts.nut (the table "stageParts": the
//   rock's id as "GetMeshController" knows it); data/chara/hero/{body,head}.{msh,tak},
//   their .mat files and textures; data/chara/hero.dat; the car and the crate with their
//   definitions (DemoVehicleAndItemFiles), their meshes drawn (a painted body, a cabin and wheels
//   over the car's chassis box and points; a wooden crate) with their materials and textures.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> DemoWorldFiles();

}  // namespace test_support

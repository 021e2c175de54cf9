// The demo's opening cut scene, its projectile's Act and its stage object list, generated. The scene: two actors (one
// with "Bip01 Pelvis", drawn by level of detail, and one without, drawn whole), a camera animation of two cameras and a
// switch from the first to the second, played with a fade in and out. The tests play it and the demo data generator
// writes it into the demo's data. Pure: the caller writes the files where the World reads them.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct DemoMovieLayout {
  static constexpr const char* kMovie = "data/movie/opening.mov";
  static constexpr const char* kPoint = "opening";  // the map point the scene is placed at
  static constexpr unsigned kEndMs = 3000;
  static constexpr unsigned kSwitchMs = 1500;  // camera 1 before, camera 2 from here on
  // The cameras' eyes with the anchor at the origin (camera 1 has a second key at 800 ms).
  static constexpr std::array<float, 3> kFirstEye = {-600, 0, 150}, kFirstEyeLater = {-450, 0, 120};
  static constexpr std::array<float, 3> kSecondEye = {0, -600, 250};
  static constexpr unsigned kFirstLaterMs = 800;  // camera 1's second key
  // Their vertical fields of view in degrees (camera 1's second key narrows it).
  static constexpr float kFirstView = 50, kFirstViewLater = 40, kSecondView = 60;
};

// (file name, bytes) of the movie, its camera animation, the two actors' models and takes.
std::vector<std::pair<std::string, std::string>> DemoMovieFiles();

// The Act a fired projectile of the demo shows and trails: "data/act/spark.act", one layer whose
// only key shows "data/act/spark.png" (a 32 x 32 glow, white at the centre fading to clear) added
// to the picture.
inline constexpr const char* kDemoSparkAct = "data/act/spark.act";
std::vector<std::pair<std::string, std::string>> DemoSparkFiles();

// The demo World's stage object list "data/stage/objects.dat": its one resource is the spark Act,
// shown by template kDemoSparkTemplate (a sphere of radius 8).
inline constexpr const char* kDemoObjectList = "data/stage/objects.dat";
inline constexpr unsigned kDemoSparkTemplate = 1;
std::vector<std::pair<std::string, std::string>> DemoObjectListFiles();

}  // namespace test_support

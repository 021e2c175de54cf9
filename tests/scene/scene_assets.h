// The generated scene's files: a light-mapped ground, a sky dome, a skinned box figure with a
// walking take, a fog box, a flare texture for an additive billboard, two tone curves and two
// light-parameter tables for two hours of the day. Everything is written field by field by the
// project's own fixture writers into one folder; the world is z up, in centimetre-like units
// (the figure is 180 tall and stands at the origin facing -y).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace scene_test {

// Names of the files below the scene folder.
inline constexpr const char* kGroundMesh = "ground.msh";
inline constexpr const char* kSkyMesh = "sky.msh";
inline constexpr const char* kFigureMesh = "figure.msh";
inline constexpr const char* kFigureTake = "figure.tak";
inline constexpr const char* kFogMesh = "fog.msh";
inline constexpr const char* kFlareTexture = "flare.bmp";
inline constexpr const char* kMorningLight = "light_morning.csv";
inline constexpr const char* kNoonLight = "light_noon.csv";
inline constexpr const char* kMorningCurve = "tone_morning.bmp";
inline constexpr const char* kNoonCurve = "tone_noon.bmp";

// The figure's take names, in take order; "walk" loops over kWalkLength time units.
inline constexpr const char* kTakeStand = "stand";
inline constexpr const char* kTakeWalk = "walk";
inline constexpr unsigned kWalkLength = 320;

// A grid of meshes for the submission bench: `count` small boxes, each its own mesh node under one
// root, spread over the ground in front of the camera.
std::string ManyBoxesMeshBytes(int count);

// (file name, bytes) of every file of the scene.
std::vector<std::pair<std::string, std::string>> SceneFiles();

// Writes SceneFiles() below folder (which must exist and end in '/'); false when a write failed.
bool WriteSceneFiles(const std::string& folder);

}  // namespace scene_test

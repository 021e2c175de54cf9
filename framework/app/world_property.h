// The record a script fills and hands to CreateWorld: the names of the world's script, meshes and
// tables, and two physics and material switches. Copied whole by the World.
#pragma once

#include <string>

struct WorldProperty {
  std::string scriptName;       // world script, run when the World initialises
  std::string terrainRootName;  // folder of the terrain and sky meshes
  std::string terrainName;
  std::string skyName;
  std::string timeTableName;
  std::string mapPointName;
  std::string cameraName;
  std::string objectName;
  std::string itemName;
  float massMin = 0.0f;
  bool useDynamicMaterial = false;
};

// The record a script fills and hands to CreateWorld: the names of the world's script, meshes and
// tables, and two physics and material switches. Copied whole by the World.
#pragma once

#include <string>

struct WorldProperty {
  std::string scriptName;  // world script, run when the World initialises
  // The terrain and sky mesh files are loaded by their names as they stand; terrainRootName
  // (ending in '/') is the folder the meshes their reference nodes name are loaded from. Their
  // materials are named by path from the game's folder.
  std::string terrainRootName;
  std::string terrainName;
  std::string skyName;
  std::string timeTableName;
  std::string mapPointName;
  std::string cameraName;
  std::string objectName;
  std::string itemName;
  float massMin = 0.0f;
  bool useDynamicMaterial = false;  // false: every texture is loaded at creation, none streamed
};

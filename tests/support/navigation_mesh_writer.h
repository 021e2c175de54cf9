// Generated navigation meshes for the navigation tests and the bench: hidden geometry nodes
// (flag 0x10, draw flag 0) over a triangle list, with the adjacency found from shared edges and
// one attribute block per run of triangles of one material. Pure; the mesh file itself is written
// by mesh_writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/mesh_writer.h"

namespace test_support {

struct NavigationMeshSpec {
  std::string name = "navigation";
  std::vector<Vec3> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  // One material index per triangle; empty: the mesh has no attribute blocks.
  std::vector<std::uint32_t> materialOfTriangle;
  std::vector<std::string> materials;
  Matrix16 local = IdentityMatrix();
  std::uint32_t flags = 0x10;
  std::uint8_t drawFlag = 0;
};

// The neighbour across edge e (vertex e to vertex e + 1) of every triangle: the triangle that holds
// the same edge the other way round, or -1.
std::vector<std::array<std::int32_t, 3>> TriangleAdjacency(const std::vector<std::array<std::uint32_t, 3>>& triangles);

// A grid of columns x rows square cells from `origin` (its z is the grid's height). Cell (c, r) is
// triangles 2 (r columns + c), over its corners (0,0) (1,0) (1,1), and the one after, over
// (0,0) (1,1) (0,1); both counter-clockwise seen from above.
NavigationMeshSpec NavigationGrid(int columns, int rows, float cell, Vec3 origin);
// The triangle of a grid made by NavigationGrid: cell (c, r), `upper` for the second one.
inline std::int32_t GridTriangle(int columns, int c, int r, bool upper) {
  return 2 * (r * columns + c) + (upper ? 1 : 0);
}

// The geometry node that `spec` describes, adjacency included.
FixtureNode NavigationMeshNode(const NavigationMeshSpec& spec);

}  // namespace test_support

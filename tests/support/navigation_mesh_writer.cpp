/*
 * Builds navigation geometry as plain lists and turns it into a class 2 node for mesh_writer.
 * NavigationGrid makes a spec, which a caller may also fill by hand; NavigationMeshNode then
 * derives the bounds, the adjacency and the draw ranges from it, so a spec does not carry them.
 */
#include "support/navigation_mesh_writer.h"

#include <algorithm>
#include <map>

namespace test_support {

std::vector<std::array<std::int32_t, 3>> TriangleAdjacency(const std::vector<std::array<std::uint32_t, 3>>& triangles) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> edges;
  // Edges are stored with their direction. Neighbours of the same winding run along a shared edge
  // in opposite directions, so the second loop looks up the reverse: for triangles (0, 1, 3) and
  // (0, 3, 2), edge 3 to 0 finds 0 to 3, giving {-1, -1, 1} and {0, -1, -1}. If two triangles hold
  // the same directed edge, the later one wins.
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (int e = 0; e < 3; ++e) edges[{triangles[t][e], triangles[t][(e + 1) % 3]}] = static_cast<std::int32_t>(t);
  std::vector<std::array<std::int32_t, 3>> adjacency(triangles.size(), {-1, -1, -1});
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (int e = 0; e < 3; ++e) {
      const auto it = edges.find({triangles[t][(e + 1) % 3], triangles[t][e]});
      if (it != edges.end()) adjacency[t][e] = it->second;
    }
  return adjacency;
}

NavigationMeshSpec NavigationGrid(int columns, int rows, float cell, Vec3 origin) {
  NavigationMeshSpec spec;
  const auto corner = [&](int c, int r) { return static_cast<std::uint32_t>(r * (columns + 1) + c); };
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= columns; ++c) spec.positions.push_back({origin.x + c * cell, origin.y + r * cell, origin.z});
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      spec.triangles.push_back({corner(c, r), corner(c + 1, r), corner(c + 1, r + 1)});
      spec.triangles.push_back({corner(c, r), corner(c + 1, r + 1), corner(c, r + 1)});
    }
  return spec;
}

FixtureNode NavigationMeshNode(const NavigationMeshSpec& spec) {
  FixtureGeometry g;
  g.drawFlag = spec.drawFlag;
  if (!spec.positions.empty()) {
    g.boundsMin = g.boundsMax = spec.positions[0];
    for (const Vec3& p : spec.positions) {
      g.boundsMin = {std::min(g.boundsMin.x, p.x), std::min(g.boundsMin.y, p.y), std::min(g.boundsMin.z, p.z)};
      g.boundsMax = {std::max(g.boundsMax.x, p.x), std::max(g.boundsMax.y, p.y), std::max(g.boundsMax.z, p.z)};
    }
  }
  g.positions = spec.positions;
  for (const auto& t : spec.triangles) g.indices.insert(g.indices.end(), t.begin(), t.end());
  g.adjacency = TriangleAdjacency(spec.triangles);
  g.materials = spec.materials;
  // One draw range per run of triangles of the same material.
  for (std::size_t t = 0; t < spec.materialOfTriangle.size();) {
    std::size_t end = t;
    while (end < spec.materialOfTriangle.size() && spec.materialOfTriangle[end] == spec.materialOfTriangle[t]) ++end;
    FixtureAttribute a;
    // Three indices per triangle: materials {0, 0, 1} give one range from index 0 with 2 triangles
    // and one from index 6 with 1.
    a.startIndex = static_cast<std::uint32_t>(t * 3);
    a.triangleCount = static_cast<std::uint32_t>(end - t);
    a.vertexCount = static_cast<std::uint32_t>(spec.positions.size());
    a.materialIndices = {spec.materialOfTriangle[t]};
    g.attributes.push_back(a);
    t = end;
  }
  FixtureNode node;
  node.classId = 2;
  node.name = spec.name;
  node.flags = spec.flags;
  node.local = spec.local;
  // Version 17 values hold only the level byte, so the node suits versions 14 and up.
  node.values = MeshValues(17);
  node.geometry = g;
  return node;
}

}  // namespace test_support

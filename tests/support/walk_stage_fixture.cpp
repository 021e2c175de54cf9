/*
 * Builds a small walking stage as one node tree and serializes it with the material its navigation
 * triangles name. The ground, wall and ramp go through Part, which computes bounds and gives them
 * all the same flags, while the two navigation triangles go through the separate navigation
 * writer. The coordinates come from the layout struct, so a test can place a character against the
 * same edge, wall or slope.
 */
#include "support/walk_stage_fixture.h"

#include <algorithm>

#include "support/mesh_writer.h"
#include "support/navigation_mesh_writer.h"

namespace test_support {

namespace {

using L = WalkStageLayout;

// Needs at least one position, as the bounds are seeded from the first vertex and then widened
// over all of them.
FixtureNode Part(const std::string& name, std::vector<Vec3> positions, std::vector<std::uint32_t> indices) {
  FixtureGeometry g;
  g.drawFlag = 0;
  g.boundsMin = g.boundsMax = positions.front();
  for (const Vec3& p : positions) {
    g.boundsMin = {std::min(g.boundsMin.x, p.x), std::min(g.boundsMin.y, p.y), std::min(g.boundsMin.z, p.z)};
    g.boundsMax = {std::max(g.boundsMax.x, p.x), std::max(g.boundsMax.y, p.y), std::max(g.boundsMax.z, p.z)};
  }
  g.positions = std::move(positions);
  g.indices = std::move(indices);
  g.adjacency.assign(g.indices.size() / 3, {-1, -1, -1});
  FixtureNode node;
  node.classId = 2;
  node.name = name;
  node.flags = 0x22;
  node.values = MeshValues(17);
  node.geometry = g;
  return node;
}

// A closed box (12 triangles) from lo to hi.
FixtureNode Box(const std::string& name, Vec3 lo, Vec3 hi) {
  std::vector<Vec3> p;
  // Corner i takes the high x, y or z where bit 0, 1 or 2 is set, so corner 3 is hi.x, hi.y, lo.z.
  // Renumbering the corners would break the index list below.
  for (int i = 0; i < 8; ++i) p.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  return Part(name, p, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                        2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}

// The smallest navigation mesh: one triangle whose material index 0 is the single name in the
// list.
FixtureNode NavigationTriangle(const std::string& name, Vec3 a, Vec3 b, Vec3 c, const std::string& material) {
  NavigationMeshSpec spec;
  spec.name = name;
  spec.positions = {a, b, c};
  spec.triangles = {{0, 1, 2}};
  spec.materialOfTriangle = {0};
  spec.materials = {material};
  return NavigationMeshNode(spec);
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> WalkStageFiles(const std::string& materialFolder) {
  FixtureNode stage;
  stage.classId = 0;
  stage.name = "walk";
  stage.values = RootValues(0, 0);
  const float g = L::kGroundHalf;
  stage.children.push_back(Part("ground", {{-g, -g, 0}, {g, -g, 0}, {-g, g, 0}, {g, g, 0}}, {0, 1, 2, 2, 1, 3}));
  stage.children.push_back(Box("wall", {L::kWallX, -2000, 0}, {L::kWallX + 40, 2000, 1000}));
  // Over a run of 100 units the ramp rises about 274.7. Changing either x limit changes the height
  // with it and keeps the angle.
  const float top = (L::kRampX1 - L::kRampX0) * 2.7474774f;  // tan 70°
  stage.children.push_back(
      Part("ramp", {{L::kRampX0, -200, 0}, {L::kRampX1, -200, top}, {L::kRampX0, 200, 0}, {L::kRampX1, 200, top}},
           {0, 1, 2, 2, 1, 3}));
  // Both counter-clockwise seen from above; the near one holds the origin.
  stage.children.push_back(NavigationTriangle("nav_near", {-200, L::kEdgeY0, 0}, {L::kEdgeX, L::kEdgeY0, 0},
                                              {L::kEdgeX, L::kEdgeY1, 0}, materialFolder + "link"));
  // Repeats both edge corners of the near triangle exactly, so the two meshes meet along x = 100
  // without a gap. The tip at x = 250 leaves the layout's far point (150, 0) inside and stops
  // short of the wall at 300.
  stage.children.push_back(NavigationTriangle("nav_far", {L::kEdgeX, L::kEdgeY0, 0}, {250, 0, 0},
                                              {L::kEdgeX, L::kEdgeY1, 0}, materialFolder + "link"));
  FixtureMaterial link;
  link.values = MaterialValues(100, 0);
  return {{"walk.msh", MeshFileBytes(17, stage)}, {"link.mat", MaterialFileBytes(17, link)}};
}

}  // namespace test_support

/*
 * Builds the demo stage in memory as one root node with its parts as children, then serializes the
 * tree and the two materials to named byte arrays. Part turns vertices and triangle indices into a
 * mesh node with bounds and one draw range per triangle; Floor and Box only supply it with corners
 * and index lists. Positions come from the layout struct, so tests can aim at the same numbers the
 * mesh was built from. Nothing is kept between calls.
 */
#include "support/stage_fixture.h"

#include "support/mesh_writer.h"

namespace test_support {

namespace {

using L = DemoStageLayout;

// Needs at least one position, since the bounds start from the first. With no materials the
// geometry gets no draw ranges at all.
FixtureNode Part(const std::string& name, std::uint32_t flags, std::vector<Vec3> positions,
                 std::vector<std::uint32_t> indices, std::vector<std::string> materials = {},
                 Matrix16 local = IdentityMatrix()) {
  FixtureGeometry g;
  g.drawFlag = 0;
  // Starting from a real vertex rather than zero keeps the origin out of the bounds of a part that
  // lies away from it, such as the wall at x = -700.
  g.boundsMin = g.boundsMax = positions.front();
  for (const Vec3& p : positions) {
    g.boundsMin = {std::min(g.boundsMin.x, p.x), std::min(g.boundsMin.y, p.y), std::min(g.boundsMin.z, p.z)};
    g.boundsMax = {std::max(g.boundsMax.x, p.x), std::max(g.boundsMax.y, p.y), std::max(g.boundsMax.z, p.z)};
  }
  g.positions = std::move(positions);
  g.indices = std::move(indices);
  // One entry per triangle, with -1 on all three sides: no neighbours are recorded, even where
  // triangles share an edge.
  g.adjacency.assign(g.indices.size() / 3, {-1, -1, -1});
  // One draw range per triangle: triangle t takes material min(t, last).
  for (std::uint32_t t = 0; !materials.empty() && t < g.indices.size() / 3; ++t) {
    FixtureAttribute a;
    a.startIndex = t * 3;
    a.triangleCount = 1;
    a.vertexCount = static_cast<std::uint32_t>(g.positions.size());
    // With two triangles, {"dirt"} gives both index 0, while {"grass", "dirt"} gives 0 and then 1.
    // The clamp keeps the index within the list when there are more triangles than materials.
    a.materialIndices = {std::min<std::uint32_t>(t, static_cast<std::uint32_t>(materials.size() - 1))};
    g.attributes.push_back(a);
  }
  // Moved only after the loop, which still reads the list's size.
  g.materials = std::move(materials);
  FixtureNode node;
  node.classId = 2;
  node.name = name;
  node.flags = flags;
  node.local = local;
  node.values = MeshValues(17);
  node.geometry = g;
  return node;
}

// A horizontal quad at height z: triangle 0 over the low corner, triangle 1 over the high one.
FixtureNode Floor(const std::string& name, std::uint32_t flags, float x0, float y0, float x1, float y1, float z,
                  std::vector<std::string> materials) {
  // The two triangles share the diagonal between corners 1 and 2, and both wind counter-clockwise
  // seen from above.
  return Part(name, flags, {{x0, y0, z}, {x1, y0, z}, {x0, y1, z}, {x1, y1, z}}, {0, 1, 2, 2, 1, 3},
              std::move(materials));
}

// A closed box (12 triangles) from lo to hi.
FixtureNode Box(const std::string& name, std::uint32_t flags, Vec3 lo, Vec3 hi, Matrix16 local = IdentityMatrix()) {
  std::vector<Vec3> p;
  // The bits of i choose the high side of x, y and z: corner 5 (binary 101) is hi.x, lo.y, hi.z.
  // The index list below depends on this numbering.
  for (int i = 0; i < 8; ++i) p.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  return Part(name, flags, p, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5},
              {}, local);
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> DemoStageFiles() {
  FixtureNode stage;
  stage.classId = 0;
  stage.name = "stage";
  stage.values = RootValues(0, 0);
  const float g = L::kGroundHalf;
  stage.children.push_back(Floor("ground", 0x22, -g, -g, g, g, 0, {"dirt"}));
  stage.children.push_back(Part(
      "wall", 0x21, {{L::kWallX, -2000, 0}, {L::kWallX, 2000, 0}, {L::kWallX, -2000, 1000}, {L::kWallX, 2000, 1000}},
      {0, 1, 2, 2, 1, 3}));
  const float r = L::kRockRadius;
  stage.children.push_back(
      Box("rock_dynamic_sphere", 0x22, {-r, -r, -r}, {r, r, r}, TranslationMatrix(L::kRockX, L::kRockY, L::kRockZ)));
  FixtureNode door;
  door.classId = 3;
  door.name = "door_compound";
  door.flags = 0x22;
  door.values = NodeValues();
  // The leaves meet at x = 700 without overlapping: one spans x 600 to 700, the other 700 to 800.
  door.children = {Box("door_left_box", 0x20, {L::kDoorX - 100, L::kDoorY - 10, 0}, {L::kDoorX, L::kDoorY + 10, 200}),
                   Box("door_right_box", 0x20, {L::kDoorX, L::kDoorY - 10, 0}, {L::kDoorX + 100, L::kDoorY + 10, 200})};
  stage.children.push_back(door);
  Matrix16 gate = ScaleMatrix(2);
  // Set after the scale, so the offset stays at -1000 while the 50 x 10 x 100 box doubles to 100 x
  // 20 x 200.
  gate[13] = L::kGateY;
  stage.children.push_back(Box("gate_nonactive", 0x60, {-25, -5, 0}, {25, 5, 100}, gate));
  stage.children.push_back(
      Floor("patch", 0x220, L::kPatchX0, L::kPatchY0, L::kPatchX1, L::kPatchY1, L::kPatchZ, {"grass", "dirt"}));

  FixtureMaterial dirt, grass;
  dirt.values = MaterialValues(3, 0);
  grass.values = MaterialValues(20, 0);
  return {{"stage.msh", MeshFileBytes(17, stage)},
          {"dirt.mat", MaterialFileBytes(17, dirt)},
          {"grass.mat", MaterialFileBytes(17, grass)}};
}

}  // namespace test_support

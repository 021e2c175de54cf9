// meshgen: writes the demo's model data with the fixture writers the tests use: the schema files
// the mesh system reads at start-up (data/index), a prop mesh with a drawn part, a grouping node
// and a collision floor, and their materials; and the collision stage of the World's demo
// (data/stage: ground, camera wall, dynamic rock, two-leaf door, gate, ground-row patch) with the
// camera file its follow camera reads; a car with its vehicle definitions and a crate with its item
// definitions. Files land below OUT in the demo's layout.
//   meshgen OUT
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/mesh_writer.h"
#include "support/stage_fixture.h"
#include "support/vehicle_fixtures.h"
#include "support/world_fixtures.h"

namespace fs = std::filesystem;
namespace ts = test_support;

namespace {

bool WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "meshgen: cannot write %s\n", path.string().c_str());
  return static_cast<bool>(out);
}

constexpr std::uint32_t kVersion = 17;

// A floor of two triangles for collision only, split into two ranges of different materials.
ts::FixtureNode Floor() {
  ts::FixtureGeometry g;
  g.drawFlag = 0;
  g.boundsMin = {-10, -10, 0};
  g.boundsMax = {10, 10, 0};
  g.sphereRadius = 14.2f;
  g.positions = {{-10, 10, 0}, {10, 10, 0}, {-10, -10, 0}, {10, -10, 0}};
  g.indices = {0, 1, 2, 2, 1, 3};
  g.adjacency = {{-1, 1, -1}, {0, -1, -1}};
  g.materials = {"data/model/demo_stone", "data/model/demo_grass"};
  ts::FixtureAttribute stone;
  stone.vertexCount = 3;
  stone.triangleCount = 1;
  stone.materialIndices = {0};
  ts::FixtureAttribute grass = stone;
  grass.startIndex = 3;
  grass.minVertexIndex = 1;
  grass.materialIndices = {1};
  g.attributes = {stone, grass};
  ts::FixtureNode floor;
  floor.classId = 2;
  floor.name = "floor";
  floor.values = ts::MeshValues(kVersion);
  floor.geometry = g;
  return floor;
}

ts::FixtureNode Prop() {
  ts::FixtureNode root;
  root.classId = 0;
  root.name = "demo_prop";
  root.values = ts::RootValues(0, 30, 30, 80, 80, 200);
  ts::FixtureNode body;
  body.classId = 3;
  body.name = "body";
  body.nodeId = 1;
  body.values = ts::NodeValues(0);
  body.local = ts::TranslationMatrix(0, 0, 1);
  ts::FixtureNode quad = ts::QuadMesh(kVersion, "data/model/demo_prop", {0, 0, 0}, 1);
  quad.values = ts::MeshValues(kVersion, 1);
  ts::FixtureSkin skin;
  skin.weights.assign(4, {});
  skin.bones = {{"body", ts::IdentityMatrix()}};
  quad.geometry->skins.push_back(skin);
  body.children = {quad};
  root.children = {body, Floor()};
  return root;
}

ts::FixtureMaterial Material(const char* diffuse, std::int32_t collisionAttr) {
  ts::FixtureMaterial m;
  m.values = ts::MaterialValues(collisionAttr, 0);
  m.names[1] = diffuse;
  for (int i = 0; i < 16; ++i) m.colours[i] = 1.0f;
  m.shininess = 16;
  m.specularFactor = 1;
  m.opacity = 1;
  return m;
}

// The vehicle definitions (at their fixed place) with the car they show, and the item definitions
// (number 10: a crate) with the crate's mesh.
bool WriteVehiclesAndItems(const fs::path& out) {
  bool ok = true;
  for (const auto& [name, bytes] : ts::DemoVehicleAndItemFiles()) ok &= WriteFile(out / name, bytes);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: meshgen OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  bool ok = true;
  for (const auto& [name, bytes] : ts::RegisteredSchemaFiles()) ok &= WriteFile(out / "data/index" / name, bytes);
  ok &= WriteFile(out / "data/model/demo_prop.msh", ts::MeshFileBytes(kVersion, Prop()));
  ok &= WriteFile(out / "data/model/demo_prop.mat", ts::MaterialFileBytes(kVersion, Material("demo", 0)));
  ok &= WriteFile(out / "data/model/demo_stone.mat", ts::MaterialFileBytes(kVersion, Material("", 1)));
  ok &= WriteFile(out / "data/model/demo_grass.mat", ts::MaterialFileBytes(kVersion, Material("", 2)));
  for (const auto& [name, bytes] : ts::DemoStageFiles()) ok &= WriteFile(out / "data/stage" / name, bytes);
  const std::string camera = ts::CameraCsv(
      {{40, 100, 500, -10, -60, 60, 100, 0, 20, 300000}, {50, 100, 300, -20, -60, 60, 100, 0, 20, 300000}});
  ok &= WriteFile(out / "data/stage/camera.csv", std::vector<std::uint8_t>(camera.begin(), camera.end()));
  ok &= WriteVehiclesAndItems(out);
  return ok ? 0 : 1;
}

/*
 * Generates a car mesh, variants of it that each lack one thing, and definition lists that refer
 * to meshes by index. CarBytes builds every variant from the same code, so a faulty car differs
 * from the good one only in the omitted part. The mesh list in VehicleListFixture and the indices
 * given to Definition must stay in step, as the index is the only link between them. The demo set
 * joins the good car with the crate taken from the object fixtures.
 */
#include "support/vehicle_fixtures.h"

#include "support/mesh_writer.h"
#include "support/object_fixtures.h"

namespace test_support {

namespace {

using L = VehicleLayout;

// The bounds are lo and hi as given, so lo must not exceed hi on any axis. No materials or draw
// ranges are set.
FixtureNode BoxNode(const std::string& name, std::uint32_t flags, Vec3 lo, Vec3 hi) {
  FixtureGeometry g;
  g.boundsMin = lo;
  g.boundsMax = hi;
  // Bit 0 of i picks the x side, bit 1 the y side and bit 2 the z side; corner 6 is lo.x, hi.y,
  // hi.z. The triangle indices rely on that order.
  for (int i = 0; i < 8; ++i)
    g.positions.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  g.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  g.adjacency.assign(g.indices.size() / 3, {-1, -1, -1});
  FixtureNode node;
  node.classId = 2;
  node.name = name;
  node.flags = flags;
  node.values = MeshValues(17);
  node.geometry = g;
  return node;
}

// A node without geometry; its position is carried only by the translation in its local matrix.
FixtureNode PointNode(const std::string& name, float x, float y, float z) {
  FixtureNode node;
  node.classId = 3;
  node.name = name;
  node.values = NodeValues();
  node.local = TranslationMatrix(x, y, z);
  return node;
}

// True means left out, so a default Omit gives the complete car.
struct Omit {
  bool radiusNode = false, camera = false, chassisFlag = false, rearRightWheel = false;
};

std::vector<std::uint8_t> CarBytes(Omit omit) {
  FixtureNode root;
  root.classId = 0;
  root.name = "car";
  root.values = RootValues(0, 0);
  // chassisFlag clears the flag but keeps the box, whereas the other omissions drop the whole
  // node.
  root.children.push_back(BoxNode("chassis", omit.chassisFlag ? 0 : 0x20,
                                  {-L::kHalfWidth, -L::kHalfLength, L::kChassisBottom},
                                  {L::kHalfWidth, L::kHalfLength, L::kChassisTop}));
  // The box spans z -23 to 43, which is 66 high or twice the wheel radius of 33, around the same
  // centre as the front left wheel point.
  if (!omit.radiusNode)
    root.children.push_back(BoxNode("前輪左", 0,
                                    {-L::kWheelX - 10, L::kWheelY - L::kWheelRadius, L::kWheelZ - L::kWheelRadius},
                                    {-L::kWheelX + 10, L::kWheelY + L::kWheelRadius, L::kWheelZ + L::kWheelRadius}));
  root.children.push_back(PointNode("Point_wheel_FL", -L::kWheelX, L::kWheelY, L::kWheelZ));
  root.children.push_back(PointNode("Point_wheel_FR", L::kWheelX, L::kWheelY, L::kWheelZ));
  root.children.push_back(PointNode("Point_wheel_BL", -L::kWheelX, -L::kWheelY, L::kWheelZ));
  if (!omit.rearRightWheel) root.children.push_back(PointNode("Point_wheel_BR", L::kWheelX, -L::kWheelY, L::kWheelZ));
  if (!omit.camera) root.children.push_back(PointNode("Point_camera", L::kCameraX, L::kCameraY, L::kCameraZ));
  root.children.push_back(PointNode("Point_in_R", 40, 0, 60));
  return MeshFileBytes(17, root);
}

// The name follows from the number, so two definitions with one number also share a name: both
// kVehicleCar entries are "vehicle1".
MotionFixture Definition(std::int32_t number, std::int32_t meshIndex) {
  MotionFixture m;
  m.name = "vehicle" + std::to_string(number);
  m.id = static_cast<std::uint32_t>(number);
  m.meshIndex = meshIndex;
  return m;
}

}  // namespace

std::vector<std::uint8_t> VehicleMeshBytes() { return CarBytes({}); }

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> VehicleMeshFiles() {
  return {{"car.msh", CarBytes({})},
          {"car_noradius.msh", CarBytes({.radiusNode = true})},
          {"car_nocamera.msh", CarBytes({.camera = true})},
          {"car_nochassis.msh", CarBytes({.chassisFlag = true})},
          {"car_nowheel.msh", CarBytes({.rearRightWheel = true})}};
}

// The folder is joined to each name as plain text, so it must end with its separator.
MotionDataFixture VehicleListFixture(const std::string& folder) {
  MotionDataFixture d;
  d.version = 16;
  for (const char* name :
       {"car.msh", "car_noradius.msh", "car_nocamera.msh", "car_nochassis.msh", "car_nowheel.msh", "missing.msh"})
    d.meshFiles.push_back({folder + name, 0, 0, 0});
  // The second kVehicleCar entry uses mesh 3, so a lookup that took the later duplicate would get
  // the unflagged chassis. Index 5 is the mesh name VehicleMeshFiles does not supply, and index 6
  // is one past the six listed.
  d.motions = {Definition(kVehicleCar, 0),          Definition(kVehicleCar, 3),
               Definition(kVehicleNoRadiusNode, 1), Definition(kVehicleNoCamera, 2),
               Definition(kVehicleNoChassis, 3),    Definition(kVehicleNoWheel, 4),
               Definition(kVehicleMissingMesh, 5),  Definition(kVehiclePastList, 6)};
  return d;
}

MotionDataFixture SingleVehicleList(const std::string& meshName) {
  MotionDataFixture d;
  d.version = 16;
  d.meshFiles = {{meshName, 0, 0, 0}};
  d.motions = {Definition(kVehicleCar, 0)};
  return d;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> DemoVehicleAndItemFiles() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  files.emplace_back("data/vehicle/car.msh", VehicleMeshBytes());
  files.emplace_back("data/vehicle/motion/vehicle.dat",
                     WriteMotionDataFixture(SingleVehicleList("data/vehicle/car.msh")));
  // Only the crate is copied from the object stage; its other files are skipped.
  for (const auto& [name, bytes] : ObjectStageFiles())
    if (name == "crate.msh") files.emplace_back("data/item/" + name, bytes);
  files.emplace_back("data/item/items.dat", WriteMotionDataFixture(ItemListFixture("data/item/")));
  return files;
}

}  // namespace test_support

// Generated vehicle data for the vehicle tests and the demo: a car mesh whose flagged chassis box,
// wheel-radius node and six points the vehicles read, meshes that each lack one of them, and a
// vehicle definition list over them. Pure: the caller writes the files where its World reads them
// (the definitions always at "data/vehicle/motion/vehicle.dat" below the game folder).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/anim_fixtures.h"

namespace test_support {

struct VehicleLayout {
  // The chassis box ("chassis", flag 0x20) in model space; it encloses the wheels.
  static constexpr float kHalfWidth = 90, kHalfLength = 160, kChassisBottom = 0, kChassisTop = 90;
  // The wheel points at (+-kWheelX, +-kWheelY, kWheelZ); the wheel-radius node is 2 x kWheelRadius high,
  // so that the wheels reach 23 units below the chassis box: a braked car's springs settle about 12
  // units shorter than at rest, and the box stays clear of the ground.
  static constexpr float kWheelX = 60, kWheelY = 100, kWheelZ = 10, kWheelRadius = 33;
  static constexpr float kCameraX = 0, kCameraY = -400, kCameraZ = 200;
};

// Definition numbers of VehicleListFixture.
enum VehicleDefinition : std::int32_t {
  kVehicleCar = 1,           // "car.msh" (a second entry with this number shows "car_nochassis.msh")
  kVehicleNoRadiusNode = 2,  // "car_noradius.msh": no wheel-radius node
  kVehicleNoCamera = 3,      // "car_nocamera.msh": no "Point_camera"
  kVehicleNoChassis = 4,     // "car_nochassis.msh": the chassis box is not flagged
  kVehicleNoWheel = 5,       // "car_nowheel.msh": no "Point_wheel_BR"
  kVehicleMissingMesh = 6,   // a mesh file that does not exist
  kVehiclePastList = 7,      // a mesh index past the list
};

// The meshes (file name, bytes): "car.msh" and the four faulty ones.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> VehicleMeshFiles();
// The car's mesh alone.
std::vector<std::uint8_t> VehicleMeshBytes();

// The definition list with its mesh names below `folder`.
MotionDataFixture VehicleListFixture(const std::string& folder);
// A list of one definition, number kVehicleCar, showing `meshName` (the demo's).
MotionDataFixture SingleVehicleList(const std::string& meshName);

// The demo's car and crate with their definitions: data/vehicle/car.msh and
// data/vehicle/motion/vehicle.dat (number kVehicleCar); data/item/crate.msh (a box of half size 20)
// and data/item/items.dat (the item definitions of ItemListFixture, number 10 the crate).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> DemoVehicleAndItemFiles();

}  // namespace test_support

// Vehicles: a chassis body made from the vehicle's mesh on Bullet's raycast vehicle, four wheels
// at the mesh's wheel points, and a camera point that a character boarding the vehicle looks
// from. The drive values are set once at creation (no engine force, no steering, brake 100) and
// applied to the wheels every frame, so a vehicle stands braked and can be pushed about. The
// World's VehicleManager reads the definitions from a fixed file and makes vehicles by number.
// Script instances hold a checked handle. Game thread inside the World's update lock; Draw on the
// draw side inside the same lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "framework/script/sqrat_object.h"
#include "model/anim/motion_data.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "platform/d3dx9math.h"
#include "world/actor/record_ref.h"
#include "world/world/render_object.h"

class btDefaultVehicleRaycaster;
class btDiscreteDynamicsWorld;
class btRaycastVehicle;
class btRigidBody;

// The owner kind of a vehicle's chassis.
constexpr std::int32_t kOwnerKindVehicle = 8;

class Vehicle : public CRenderObjectBase {
 public:
  // The mesh's nodes a vehicle needs: the wheels in wheel order (two front, two rear), the camera
  // point, the seat point, and the geometry node whose height gives the wheel radius.
  static constexpr std::array<const char*, 4> kWheelPoints = {"Point_wheel_FL", "Point_wheel_FR", "Point_wheel_BL",
                                                              "Point_wheel_BR"};
  static constexpr const char* kCameraPoint = "Point_camera";
  static constexpr const char* kSeatPoint = "Point_in_R";
  static constexpr const char* kRadiusNode = "前輪左";

  Vehicle();
  ~Vehicle() override;

  // Mesh, chassis, raycast vehicle and wheels, placed at the position; false with nothing left in
  // the world when the mesh does not load or lacks the chassis node, the wheel-radius node or
  // one of the six points.
  bool Setup(const MotionData& definitions, std::size_t index, const D3DXVECTOR3& position,
             btDiscreteDynamicsWorld* world);

  void Update() override;
  void ReleaseResources() override;
  void PostUpdate() override;
  void Draw() override;

  std::uint32_t ScriptHandle() const { return entry_.Handle(); }
  const Sqrat::Object& ScriptObject() const { return scriptObject_; }
  btRigidBody* Chassis() const { return chassis_; }
  btRaycastVehicle* RaycastVehicle() const { return vehicle_.get(); }
  const D3DXMATRIX& WorldMatrix() const { return worldMatrix_; }
  const D3DXMATRIX& BodyOffset() const { return bodyOffset_; }
  CMeshControllerEx& Mesh() { return mesh_; }

  bool ready = false;
  std::int32_t id = 0;
  D3DXVECTOR3 position{0, 0, 0};        // the vehicle's origin, after every PostUpdate
  D3DXVECTOR3 cameraPosition{0, 0, 0};  // the camera point in the world, after every PostUpdate
  D3DXMATRIX cameraPoint, seatPoint;    // model space, taken at set-up
  float engineForce = 0, steering = 0, brake = 100;

 private:
  RecordEntry<Vehicle> entry_;
  Sqrat::Object scriptObject_;
  D3DXMATRIX worldMatrix_, bodyOffset_;
  CMeshControllerEx mesh_;
  btRigidBody* chassis_ = nullptr;
  CollisionOwner owner_;
  std::unique_ptr<btDefaultVehicleRaycaster> raycaster_;
  std::unique_ptr<btRaycastVehicle> vehicle_;
  btDiscreteDynamicsWorld* world_ = nullptr;
};

class VehicleManager : public TRenderObjectManager<Vehicle> {
 public:
  static constexpr const char* kDefinitionFile = "data/vehicle/motion/vehicle.dat";

  ~VehicleManager() override { ReleaseAll(); }
  void SetDynamicsWorld(btDiscreteDynamicsWorld* world) { world_ = world; }
  // The definitions from the fixed file; false (and none) when it does not load.
  bool Load();
  Vehicle* CreateVehicle(std::int32_t number, const D3DXVECTOR3& position);
  // Release-all, then the definitions are freed (the World's release and its destruction).
  void ReleaseAll() override;
  void ReleaseAllAndFreeData();
  const MotionData* Definitions() const { return definitions_.get(); }

 private:
  btDiscreteDynamicsWorld* world_ = nullptr;
  std::unique_ptr<MotionData> definitions_;
  std::map<std::int32_t, std::size_t> definitionIndex_;
};

// Binds "Vehicle" (instances are made by the engine only).
void RegisterVehicleClass();

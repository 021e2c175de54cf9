#include "world/vehicle/vehicle.h"

#include <btBulletDynamicsCommon.h>

#include "framework/script/script_host.h"
#include "world/actor/record_class.h"
#include "world/object/object.h"
#include "world/world/rigid_body.h"

namespace {

// The chassis meets what its group and mask let it meet; the wheels find the ground by rays.
constexpr int kChassisGroup = 2;
constexpr int kChassisMask = 3;
constexpr btScalar kChassisFriction = 1.0f;
constexpr btScalar kSuspensionRestLength = 0.05f;
constexpr float kConnectionRaise = 0.05f;
constexpr float kStartBrake = 100.0f;

// The tuning is given in metres, kilograms and newtons, as Bullet's vehicle takes it; the World
// measures lengths in its own units, in which gravity is 1960 (about 200 units to the metre).
// Stiffness and damping are per unit of chassis mass and per second, the same in any length unit,
// and friction slip has no unit; the suspension travel and the force limit are converted, else
// the travel allows half a unit and four wheels carry a small part of the chassis's weight, so a
// car rests on its chassis box or, made above the ground, falls through it.
constexpr btScalar kStandardGravity = 9.80665f;
constexpr btScalar kSuspensionTravelCm = 50;
constexpr btScalar kMaxSuspensionForce = 6000;

btRaycastVehicle::btVehicleTuning Tuning(btScalar unitsPerMetre) {
  btRaycastVehicle::btVehicleTuning tuning;
  tuning.m_suspensionStiffness = 40;
  tuning.m_suspensionCompression = 4;
  tuning.m_suspensionDamping = 10;
  // Bullet reads the travel as hundredths of a length unit.
  tuning.m_maxSuspensionTravelCm = kSuspensionTravelCm * unitsPerMetre;
  tuning.m_frictionSlip = 1.0f;
  tuning.m_maxSuspensionForce = kMaxSuspensionForce * unitsPerMetre;
  return tuning;
}

// Lengths per metre by the world's gravity; a world without gravity keeps the metric values.
btScalar UnitsPerMetre(const btDiscreteDynamicsWorld& world) {
  const btScalar g = world.getGravity().length();
  return g > 0 ? g / kStandardGravity : btScalar(1);
}

D3DXVECTOR3 Translation(const D3DXMATRIX& m) { return {m(3, 0), m(3, 1), m(3, 2)}; }

}  // namespace

Vehicle::Vehicle() : entry_(this) {
  D3DXMatrixIdentity(&worldMatrix_);
  D3DXMatrixIdentity(&bodyOffset_);
  D3DXMatrixIdentity(&cameraPoint);
  D3DXMatrixIdentity(&seatPoint);
}

Vehicle::~Vehicle() {
  ReleaseResources();
  mesh_.Release();
}

bool Vehicle::Setup(const MotionData& definitions, std::size_t index, const D3DXVECTOR3& at,
                    btDiscreteDynamicsWorld* world) {
  if (index >= definitions.motions.size() || !world) return false;
  const MotionRecord& record = *definitions.motions[index];
  if (record.meshIndex < 0 || static_cast<std::size_t>(record.meshIndex) >= definitions.meshFiles.size()) return false;
  id = static_cast<std::int32_t>(index);
  if (!mesh_.CreateWithMaterials(definitions.meshFiles[record.meshIndex].fileName.c_str(), nullptr, nullptr, nullptr,
                                 true))
    return false;
  mesh_.LoadTextures(nullptr);
  CMeshControllerNode* root = mesh_.Root();
  if (!root) return false;
  // The points are read in model space.
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  root->UpdateMatrix(identity);

  // Everything the set-up reads is checked before anything joins the world.
  const CMeshControllerNode* radiusNode = mesh_.FindNode(kRadiusNode);
  if (!radiusNode || !radiusNode->Mesh()) return false;
  std::array<const CMeshControllerNode*, 4> wheels{};
  for (std::size_t i = 0; i < wheels.size(); ++i)
    if (!(wheels[i] = mesh_.FindNode(kWheelPoints[i]))) return false;
  const CMeshControllerNode* camera = mesh_.FindNode(kCameraPoint);
  const CMeshControllerNode* seat = mesh_.FindNode(kSeatPoint);
  if (!camera || !seat) return false;
  chassis_ = CreateVehicleBodyFromMesh(&bodyOffset_, &mesh_);
  if (!chassis_) return false;
  world_ = world;

  chassis_->setFriction(kChassisFriction);
  owner_ = {kOwnerKindVehicle, 0, this};
  chassis_->setUserPointer(&owner_);

  // c: the offset's translation turned by the offset's rotation rows.
  const D3DXVECTOR3 t = Translation(bodyOffset_);
  const auto row = [&](int r) { return t.x * bodyOffset_(r, 0) + t.y * bodyOffset_(r, 1) + t.z * bodyOffset_(r, 2); };
  const btVector3 c(row(0), row(1), row(2));
  // The chassis at inverse(bodyOffset) x translation(position), the inverse taken as a rigid one.
  D3DXMatrixTranslation(&worldMatrix_, at.x, at.y, at.z);
  D3DXMATRIX inverse;
  D3DXMatrixIdentity(&inverse);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) inverse(r, k) = bodyOffset_(k, r);
  inverse(3, 0) = -c.x();
  inverse(3, 1) = -c.y();
  inverse(3, 2) = -c.z();
  D3DXMATRIX placed;
  D3DXMatrixMultiply(&placed, &inverse, &worldMatrix_);
  btTransform start;
  TransformFromMatrix(placed, &start);
  // The motion state too: the raycast vehicle casts its wheel rays from it before the first step.
  chassis_->setCenterOfMassTransform(start);
  chassis_->getMotionState()->setWorldTransform(start);

  // The chassis joins the world where it stands, under the default filter, and then gets its own
  // group and mask: what it overlapped when it was added (the ground it stands on) it goes on
  // meeting while the two stay in touch; anything else it meets only by its group and mask.
  world->addRigidBody(chassis_);
  chassis_->getBroadphaseHandle()->m_collisionFilterGroup = kChassisGroup;
  chassis_->getBroadphaseHandle()->m_collisionFilterMask = kChassisMask;

  btRaycastVehicle::btVehicleTuning tuning = Tuning(UnitsPerMetre(*world));
  raycaster_ = std::make_unique<btDefaultVehicleRaycaster>(world);
  vehicle_ = std::make_unique<btRaycastVehicle>(tuning, chassis_, raycaster_.get());
  chassis_->setActivationState(DISABLE_DEACTIVATION);
  world->addVehicle(vehicle_.get());
  vehicle_->setCoordinateSystem(0, 2, 1);

  const CMesh* wheelMesh = radiusNode->Mesh();
  const btScalar radius = (wheelMesh->boundsMax.z - wheelMesh->boundsMin.z) * 0.5f;
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    const D3DXVECTOR3 p = Translation(wheels[i]->worldMatrix);
    const btVector3 connection(p.x + c.x(), p.y + c.y(), p.z + kConnectionRaise + c.z());
    vehicle_->addWheel(connection, btVector3(0, 0, -1), btVector3(0, -1, 0), kSuspensionRestLength, radius, tuning,
                       i < 2);
  }
  vehicle_->resetSuspension();
  cameraPoint = camera->worldMatrix;
  seatPoint = seat->worldMatrix;

  if (HSQUIRRELVM v = Sqrat::DefaultVM()) scriptObject_ = RecordObject<Vehicle>(v, entry_.Handle());
  engineForce = 0;
  steering = 0;
  brake = kStartBrake;
  ready = true;
  PostUpdate();
  return true;
}

void Vehicle::Update() {
  if (!vehicle_) return;
  // The rear wheels drive and brake; the front wheels steer.
  for (int wheel : {2, 3}) {
    vehicle_->applyEngineForce(engineForce, wheel);
    vehicle_->setBrake(brake, wheel);
  }
  for (int wheel : {0, 1}) vehicle_->setSteeringValue(steering, wheel);
}

void Vehicle::PostUpdate() {
  if (!vehicle_) return;
  D3DXMATRIX chassis;
  MatrixToTransform(vehicle_->getChassisWorldTransform(), &chassis);
  D3DXMatrixMultiply(&worldMatrix_, &bodyOffset_, &chassis);
  position = Translation(worldMatrix_);
  D3DXMATRIX camera;
  D3DXMatrixMultiply(&camera, &cameraPoint, &worldMatrix_);
  cameraPosition = Translation(camera);
}

void Vehicle::Draw() {
  if (!ready || !mesh_.Root()) return;
  mesh_.Root()->UpdateMatrix(worldMatrix_);
  GetObjectRenderer().PushMeshTree(mesh_.Root());
}

void Vehicle::ReleaseResources() {
  if (vehicle_ && world_) world_->removeVehicle(vehicle_.get());
  if (chassis_ && world_) world_->removeRigidBody(chassis_);
  vehicle_.reset();
  raycaster_.reset();
  DestroyBody(chassis_);
  chassis_ = nullptr;
  world_ = nullptr;
  ready = false;
  scriptObject_ = Sqrat::Object();
}

bool VehicleManager::Load() {
  auto data = std::make_unique<MotionData>();
  definitions_.reset();
  definitionIndex_.clear();
  if (!LoadMotionData(*data, kDefinitionFile)) return false;
  definitions_ = std::move(data);
  for (std::size_t i = 0; i < definitions_->motions.size(); ++i)
    definitionIndex_.emplace(static_cast<std::int32_t>(definitions_->motions[i]->id), i);  // the first wins
  return true;
}

Vehicle* VehicleManager::CreateVehicle(std::int32_t number, const D3DXVECTOR3& position) {
  if (!definitions_) return nullptr;
  const auto found = definitionIndex_.find(number);
  if (found == definitionIndex_.end()) return nullptr;
  Vehicle* vehicle = Create();
  if (!vehicle) return nullptr;
  vehicle->alive = true;
  if (vehicle->Setup(*definitions_, found->second, position, world_)) {
    AddReferenced(vehicle);
    return vehicle;
  }
  vehicle->ReleaseResources();
  m_live.remove(vehicle);
  DropReference(vehicle);
  return nullptr;
}

void VehicleManager::ReleaseAll() { ReleaseAllAndFreeData(); }

void VehicleManager::ReleaseAllAndFreeData() {
  TRenderObjectManager<Vehicle>::ReleaseAll();
  definitions_.reset();
  definitionIndex_.clear();
}

namespace {

void ScriptRelease(Vehicle& vehicle) { vehicle.alive = false; }

}  // namespace

void RegisterVehicleClass() {
  if (!Sqrat::DefaultVM()) return;
  RecordClassNoConstructor<Vehicle> cls;
  RecordMethod<&ScriptRelease>(cls, "Release");
  Sqrat::RootTable().Bind("Vehicle", cls);
}

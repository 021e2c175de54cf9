// The scripted points of mesh instances as the script classes "MeshController" (the native point
// each such node carries, moved by scripts and physics) and "MeshControllerPoint" (a plain record
// of a node without a point). A point's script object lives at least as long as the point; when
// the point goes, the object is cut from it, so a script that kept it reaches nothing (every call
// shows the call stack and is a script error). All of it runs on the thread that runs the scripts.
#pragma once

#include <cstdint>
#include <string>

#include "framework/script/sqrat_function.h"
#include "framework/script/sqrat_object.h"
#include "platform/d3dx9.h"

class CMeshControllerNodeEx;

class SqMeshController {
 public:
  explicit SqMeshController(CMeshControllerNodeEx* node);
  ~SqMeshController();
  SqMeshController(const SqMeshController&) = delete;
  SqMeshController& operator=(const SqMeshController&) = delete;

  // Back to the node's current placement: pose numbers 0, "u" null, the physics part back in the
  // world, the children's collision on.
  void Reset();
  // local matrix = translation (tx, ty, tz) x rotation (yaw rx, pitch ry, roll rz, degrees).
  void Update();

  // Script methods (those with a "Vector3" argument are left to the World's script classes).
  Sqrat::Array GetController();
  Sqrat::Array GetPoint();
  void SetUpdateFunction(const Sqrat::Object& value);
  void Show(bool on);
  void ActivateCollision(bool on);
  void ActivateCollisionSingle(bool on);
  void EnableDynamicCollision(bool on);
  void SetForce(float x, float y, float z, float fx, float fy, float fz);

  Sqrat::Object self;
  Sqrat::Function updateFunction;
  CMeshControllerNodeEx* node = nullptr;
  std::string name;
  bool isActive = false;
  std::uint8_t changeBits = 0;  // bit 0: a pose number changed since the last Update
  std::int32_t id = 0;
  std::int32_t type = -1;
  std::int32_t attr = -1;
  float tx = 0, ty = 0, tz = 0;
  float rx = 0, ry = 0, rz = 0;
  float x = 0, y = 0, z = 0;
  D3DXVECTOR3 vCenter{0, 0, 0};
  float direction = 0;
  float mass = 0;

 private:
  void ReadPlacement();
};

// "MeshControllerPoint".
struct SqMeshPointData {
  std::string name;
  float x = 0, y = 0, z = 0;
  float direction = 0;
};

// Binds both classes into the root table of v.
void RegisterMeshControllerClasses(HSQUIRRELVM v);
// Push a native point or record as a new script object that refers to it without owning it.
void PushMeshController(HSQUIRRELVM v, SqMeshController* point);
void PushMeshPointData(HSQUIRRELVM v, SqMeshPointData* record);

/*
 * Exposes mesh controller nodes to Squirrel scripts through Sqrat. Constructing an
 * SqMeshController copies the name, collision values and placement from its node and creates the
 * script instance kept in self. Scripts write pose numbers, which mark the point as changed, and
 * Update turns them into the local matrix of the node; visibility, collision and impulses are
 * passed on to the node or its physics part. The native side owns the point, and its destructor
 * clears the pointer in the script instance, after which the bound methods raise a script error.
 */
#include "model/mesh/mesh_script.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "framework/script/sqrat_class.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_runtime.h"

namespace {

using PointClass = Sqrat::Class<SqMeshController, Sqrat::NoConstructor>;
using RecordClass = Sqrat::Class<SqMeshPointData, Sqrat::DefaultAllocator<SqMeshPointData>>;

// Pi times 1/180.
constexpr float kDegreesToRadians = 3.1415927f * 0.0055555557f;

// Methods of a point whose native object is gone (or never was) show the call stack and fail.
template <class M>
SQInteger PointMethod(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  // Only an instance of the right class with a null pointer is handled here. A failed lookup falls
  // through to the normal thunk.
  if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &p, Sqrat::ClassTag<SqMeshController>::Get())) && !p) {
    Sqrat::ReportMissingNative();
    return sq_throwerror(v, "the instance has no native object");
  }
  return Sqrat::MemberThunk<SqMeshController, M>::Call(v);
}

template <class M>
void BindMethod(PointClass& cls, const char* name, M method) {
  // Binding through PointMethod instead of the plain thunk gives each method registered this way
  // the check for a missing native object.
  cls.BindFunc(name, &method, sizeof(M), &PointMethod<M>);
}

// Pose numbers: a write of another value marks the local matrix for a rebuild.
SQInteger SetPoseNumber(HSQUIRRELVM v) {
  // The accessor is shared by the six pose numbers; which member it writes comes from the free
  // variable stored with the closure.
  float SqMeshController::*member;
  if (!Sqrat::LoadFreeVariable(v, member)) return sq_throwerror(v, "invalid native accessor");
  bool missingNative = false;
  SqMeshController* self = Sqrat::AccessorSelf<SqMeshController>(v, missingNative);
  if (!self)
    return sq_throwerror(v, missingNative ? "the instance has no native object"
                                          : "the member is set on an object that is not of its class");
  SQFloat value = 0;
  // Squirrel pushes free variables after the arguments. A call without a value therefore has only
  // two entries, and slot 2 would be the member pointer instead of the number.
  if (sq_gettop(v) < 3 || SQ_FAILED(sq_getfloat(v, 2, &value))) return sq_throwerror(v, "a number is expected");
  const float f = static_cast<float>(value);
  // Writing the same value again leaves changeBits alone, so no needless rebuild is requested.
  if (self->*member != f) {
    self->*member = f;
    self->changeBits |= 1;
  }
  return 0;
}

void BindPoseNumber(PointClass& cls, HSQUIRRELVM v, const char* name, float SqMeshController::*member) {
  Sqrat::ClassData& d = PointClass::Data(v);
  // Reading needs no side effect and uses the stock getter; only the setter is replaced, to mark
  // the change.
  cls.BindAccessor(name, &member, sizeof member,
                   &Sqrat::MemberGetThunk<SqMeshController, SqMeshController, float>::Call, d.getTable);
  cls.BindAccessor(name, &member, sizeof member, &SetPoseNumber, d.setTable);
}

// The script object held in v's stack top, popped.
Sqrat::Object PopObject(HSQUIRRELVM v) {
  // The object has to be taken while the value is still on the stack, before the pop can drop the
  // last reference to it.
  Sqrat::Object object = Sqrat::Object::FromStack(v, -1);
  sq_poptop(v);
  return object;
}

// The position is the fourth matrix row. The direction is the angle of the turned x axis in the xy
// plane, in degrees from -180 to 180: a first row starting 0, 1 gives 90.
void Heading(const D3DXMATRIX& m, float& x, float& y, float& z, float& direction) {
  x = m._41;
  y = m._42;
  z = m._43;
  direction = std::atan2(m._12, m._11) * 180 * 0.31830987f;
}

void SetU(const Sqrat::Object& self) {
  HSQUIRRELVM v = self.GetVM();
  if (!v || self.IsNull()) return;
  Sqrat::StackGuard guard(v);
  self.Push(v);
  // Key and value go on top of the instance, which puts it at -3 for sq_set. That call removes the
  // two, and the guard takes the instance off again.
  sq_pushstring(v, "u", -1);
  sq_pushnull(v);
  sq_set(v, -3);
}

}  // namespace

// A null owner is allowed and leaves the fields at their defaults. type and attr come from one
// material only, so a mesh with several ranges is represented by its first.
SqMeshController::SqMeshController(CMeshControllerNodeEx* owner) : node(owner) {
  if (node && node->meshNode) name = node->meshNode->name;
  if (const CMesh* mesh = node ? node->Mesh() : nullptr) {
    if (!mesh->attributes.empty() && !mesh->materialNames.empty() && !mesh->attributes[0]->materialIndices.empty()) {
      // The first range's first material, when the node holds it.
      const std::uint32_t index = mesh->attributes[0]->materialIndices[0];
      if (index < node->materialHandles.size())
        if (const auto* material = dynamic_cast<const CMaterialEx*>(GetMaterial(node->materialHandles[index]))) {
          type = material->collisionAttr;
          attr = material->collisionMaterial;
        }
    }
  }
  ReadPlacement();
  // Comes after the fields are filled. Without a default VM the point still works natively, but
  // self stays empty.
  if (HSQUIRRELVM v = Sqrat::DefaultVM()) {
    PushMeshController(v, this);
    self = PopObject(v);
  }
}

SqMeshController::~SqMeshController() {
  updateFunction.Release();
  // Scripts may keep the object: cut it from this point so that it reaches nothing.
  if (HSQUIRRELVM v = self.GetVM(); v && !self.IsNull()) {
    Sqrat::StackGuard guard(v);
    self.Push(v);
    sq_setinstanceup(v, -1, nullptr);
  }
}

// Copies the world matrix as it stands now; the fields do not follow the node when it moves later.
void SqMeshController::ReadPlacement() {
  if (node) Heading(node->worldMatrix, x, y, z, direction);
}

// The translation comes first in the product, so the rotation turns the offset too: tx 10 with rz
// 90 puts the node at (0, 10, 0). D3DX expects yaw, pitch, roll, which makes rx turn about y and
// ry about x. Only localMatrix is written; worldMatrix keeps its value.
void SqMeshController::Update() {
  if (!node) return;
  D3DXMATRIX translation, rotation;
  D3DXMatrixTranslation(&translation, tx, ty, tz);
  D3DXMatrixRotationYawPitchRoll(&rotation, rx * kDegreesToRadians, ry * kDegreesToRadians, rz * kDegreesToRadians);
  D3DXMatrixMultiply(&node->localMatrix, &translation, &rotation);
}

void SqMeshController::Reset() {
  ReadPlacement();
  // Assigned directly, without setting changeBits, which is why Update is called below to rebuild
  // the matrix.
  tx = ty = tz = rx = ry = rz = 0;
  SetU(self);
  Update();
  // The own part is switched on here and only if it is inactive; the children below are switched
  // on with their whole subtrees.
  if (node && node->physicsPart && !node->physicsPart->active) SetPhysicsPartActive(node->physicsPart, true);
  if (node)
    for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
      if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->ActivateCollisionTree(true);
}

// Returns the script objects of direct children that have a point, so changes made through them
// reach the real nodes. GetPoint lists the remaining direct children as plain records.
Sqrat::Array SqMeshController::GetController() {
  HSQUIRRELVM v = self.GetVM() ? self.GetVM() : Sqrat::DefaultVM();
  Sqrat::Array result(v, 0);
  if (node)
    for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
      if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child); ex && ex->point) result.Append(ex->point->self);
  return result;
}

Sqrat::Array SqMeshController::GetPoint() {
  HSQUIRRELVM v = self.GetVM() ? self.GetVM() : Sqrat::DefaultVM();
  Sqrat::Array result(v, 0);
  if (!node) return result;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling) {
    auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child);
    // Children with a point are already given out by GetController, so a child appears in just one
    // of the two arrays.
    if (ex && ex->point) continue;
    SqMeshPointData record;
    if (child->meshNode) record.name = child->meshNode->name;
    Heading(child->worldMatrix, record.x, record.y, record.z, record.direction);
    Sqrat::PushInstance(v, &record, true);  // each element owns its copy
    result.Append(PopObject(v));
  }
  return result;
}

// The old function is dropped even when the new value is refused. Only script closures are
// accepted, so passing null or a native function switches the callback off.
void SqMeshController::SetUpdateFunction(const Sqrat::Object& value) {
  updateFunction.Release();
  if (sq_type(value.GetObject()) == OT_CLOSURE) Sqrat::AssignScriptFunction(updateFunction, self, value);
}

void SqMeshController::Show(bool on) {
  if (node) node->ShowTree(on);
}

void SqMeshController::ActivateCollision(bool on) {
  if (node) node->ActivateCollisionTree(on);
}

// Affects the part of this node alone, whereas ActivateCollision covers the subtree.
void SqMeshController::ActivateCollisionSingle(bool on) {
  if (node && node->physicsPart) SetPhysicsPartActive(node->physicsPart, on);
}

void SqMeshController::EnableDynamicCollision(bool on) {
  if (node) node->EnableDynamicCollisionTree(on);
}

// Applies an impulse, which changes the velocity at once, and not a force that acts over time. The
// point is given in world space while Bullet wants it relative to the body: origin (10, 0, 0) and
// point (12, 0, 0) give the lever (2, 0, 0). Parts that are not dynamic are ignored.
void SqMeshController::SetForce(float px, float py, float pz, float fx, float fy, float fz) {
  if (!node || !node->physicsPart || !node->physicsPart->dynamic) return;
  btRigidBody* body = btRigidBody::upcast(node->physicsPart->body);
  if (!body) return;
  // A sleeping body has to be woken first, or the new velocity would not move it.
  body->activate(true);
  body->applyImpulse(btVector3(fx, fy, fz), btVector3(px, py, pz) - body->getWorldTransform().getOrigin());
}

// The false leaves ownership with the native side, unlike the copies made in GetPoint.
void PushMeshController(HSQUIRRELVM v, SqMeshController* point) { Sqrat::PushInstance(v, point, false); }

void PushMeshPointData(HSQUIRRELVM v, SqMeshPointData* record) { Sqrat::PushInstance(v, record, false); }

// Members have to be bound before the first instance is made, because Squirrel locks a class once
// it has been instantiated.
void RegisterMeshControllerClasses(HSQUIRRELVM v) {
  RecordClass record(v);
  record.Var("name", &SqMeshPointData::name)
      .Var("x", &SqMeshPointData::x)
      .Var("y", &SqMeshPointData::y)
      .Var("z", &SqMeshPointData::z)
      .Var("direction", &SqMeshPointData::direction);

  PointClass point(v);
  // These are plain variables: writing x, y, z or direction does not move the node, and the next
  // ReadPlacement overwrites them. Moving it takes the pose numbers below.
  point.Var("name", &SqMeshController::name)
      .Var("id", &SqMeshController::id)
      .Var("type", &SqMeshController::type)
      .Var("attr", &SqMeshController::attr)
      .Var("isActive", &SqMeshController::isActive)
      .Var("x", &SqMeshController::x)
      .Var("y", &SqMeshController::y)
      .Var("z", &SqMeshController::z)
      .Var("direction", &SqMeshController::direction)
      .Var("mass", &SqMeshController::mass);
  // vCenter and GetScaling take the World's "Vector3" class and are bound with it.
  BindPoseNumber(point, v, "rx", &SqMeshController::rx);
  BindPoseNumber(point, v, "ry", &SqMeshController::ry);
  BindPoseNumber(point, v, "rz", &SqMeshController::rz);
  BindPoseNumber(point, v, "tx", &SqMeshController::tx);
  BindPoseNumber(point, v, "ty", &SqMeshController::ty);
  BindPoseNumber(point, v, "tz", &SqMeshController::tz);
  // Declares the slot with a null default. Squirrel instances cannot gain new slots, so without it
  // the write in SetU would fail.
  point.Bind("u", Sqrat::Object());
  BindMethod(point, "Update", &SqMeshController::Update);
  BindMethod(point, "GetController", &SqMeshController::GetController);
  BindMethod(point, "GetPoint", &SqMeshController::GetPoint);
  BindMethod(point, "SetUpdateFunction", &SqMeshController::SetUpdateFunction);
  BindMethod(point, "Show", &SqMeshController::Show);
  BindMethod(point, "ActivateCollision", &SqMeshController::ActivateCollision);
  BindMethod(point, "ActivateCollisionSingle", &SqMeshController::ActivateCollisionSingle);
  BindMethod(point, "EnableDynamicCollision", &SqMeshController::EnableDynamicCollision);
  BindMethod(point, "SetForce", &SqMeshController::SetForce);

  Sqrat::RootTable root(v);
  // The script names differ from the native ones: the plain record becomes "MeshControllerPoint"
  // and the controllable point "MeshController".
  root.Bind("MeshControllerPoint", record);
  root.Bind("MeshController", point);
}

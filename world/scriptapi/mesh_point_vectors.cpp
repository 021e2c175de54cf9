/*
 * Native closures through which scripts read and write a mesh controller's centre and read the
 * scale held in its node's matrix. Each one resolves its instance through Self, then checks the
 * vector argument in slot 2 if it takes one, and turns a failure into a script error before it
 * touches native data. The binder hangs the getter and setter on the class's accessor tables and
 * the method on the class itself.
 */
#include "world/scriptapi/mesh_point_vectors.h"

#include <cmath>

#include "framework/script/sqrat_class.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_script.h"
#include "world/scriptapi/vector.h"

namespace {

using PointClass = Sqrat::Class<SqMeshController, Sqrat::NoConstructor>;

// The bind calls want a data pointer and a size; the closures here read no such data, so they
// share this one byte.
constexpr char kNoData = 0;

// The point of slot 1; a point whose native object is gone shows the call stack and is an error.
SqMeshController* Self(HSQUIRRELVM v, const char*& error) {
  bool missingNative = false;
  SqMeshController* self = Sqrat::AccessorSelf<SqMeshController>(v, missingNative);
  if (!self)
    error = missingNative ? "the instance has no native object" : "the member is used on an object of another class";
  return self;
}

SQInteger GetCenter(HSQUIRRELVM v) {
  const char* error = nullptr;
  SqMeshController* self = Self(v, error);
  if (!self) return sq_throwerror(v, error);
  Sqrat::PushVar(v, NamespaceGlobal::SqVector3(self->vCenter));
  return 1;
}

SQInteger SetCenter(HSQUIRRELVM v) {
  const char* error = nullptr;
  SqMeshController* self = Self(v, error);
  if (!self) return sq_throwerror(v, error);
  const D3DXVECTOR3* value = Sqrat::GetNative<D3DXVECTOR3>(v, 2);
  if (!value) return sq_throwerror(v, "parameter 1: Vector3 expected");
  // Copies the value, so the controller keeps no pointer into the script's vector.
  self->vCenter = *value;
  return 0;
}

SQInteger GetScaling(HSQUIRRELVM v) {
  const char* error = nullptr;
  SqMeshController* self = Self(v, error);
  if (!self) return sq_throwerror(v, error);
  D3DXVECTOR3* out = Sqrat::GetNative<D3DXVECTOR3>(v, 2);
  if (!out) return sq_throwerror(v, "parameter 1: Vector3 expected");
  // Without a node the given vector keeps its old values and no error is raised.
  if (!self->node) return 0;
  const D3DXMATRIX& m = self->node->worldMatrix;
  float* axes[3] = {&out->x, &out->y, &out->z};
  // Each scale is the length of one of the matrix's first three rows: a row (0, 3, 4) gives 5. The
  // root drops the sign, so a mirrored axis reads as positive.
  for (int r = 0; r < 3; ++r)
    *axes[r] = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
  return 0;
}

}  // namespace

void BindMeshControllerVectors(HSQUIRRELVM v) {
  Sqrat::ClassData& d = PointClass::Data(v);
  // An unbound class has nothing to extend, so the members are then left out without an error.
  if (!d.initialized) return;
  PointClass cls(v);
  cls.BindAccessor("vCenter", &kNoData, 1, &GetCenter, d.getTable);
  cls.BindAccessor("vCenter", &kNoData, 1, &SetCenter, d.setTable);
  cls.BindFunc("GetScaling", &kNoData, 1, &GetScaling);
}

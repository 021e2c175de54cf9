// The script's vector types: "D3DXVECTOR3" (x, y, z) and "Vector3" (derived, with arithmetic
// methods), and the global vector functions "Vec3Set" to "Vec3LengthXYSq". Both constructors make
// a zero vector, a copy of a vector given, or the x, y and z given. Vectors the engine returns are
// new instances owning a copy. A vector argument must be an instance of one of the two
// classes; anything else is a script error. Script thread only.
#pragma once

#include "framework/script/sqrat_object.h"
#include "platform/d3dx9math.h"

namespace NamespaceGlobal {

// The record behind a "Vector3" instance: the vector alone, (0, 0, 0) when new.
struct SqVector3 : D3DXVECTOR3 {
  SqVector3() : D3DXVECTOR3(0.0f, 0.0f, 0.0f) {}
  SqVector3(const D3DXVECTOR3& v) : D3DXVECTOR3(v) {}  // NOLINT: vectors convert freely

  // The script methods of "Vector3".
  SqVector3 Add(D3DXVECTOR3* b);
  SqVector3 Sub(D3DXVECTOR3* b);
  void Mul(float f);
  void Div(float f);  // multiplies by the reciprocal
  void Set(D3DXVECTOR3* v);
  void Normalize();
  float Length();
  float LengthSq();
  float LengthXY();
  float LengthYZ();
  float LengthZX();
  float LengthXYSq();
  float LengthYZSq();
  float LengthZXSq();
};

}  // namespace NamespaceGlobal

// Binds "D3DXVECTOR3" and then "Vector3" into the root table.
void RegisterVectorClasses();

// Binds "Vec3Set", "Vec3Get", "Vec3Add", "Vec3Sub", "Vec3Mul", "Vec3Div", "Vec3Normalize",
// "Vec3Length", "Vec3LengthSq", "Vec3LengthXY" and "Vec3LengthXYSq" into the table.
void BindVectorFunctions(Sqrat::TableBase& table);

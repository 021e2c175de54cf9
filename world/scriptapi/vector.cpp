/*
 * Implements the script's vector classes and the global vector functions over D3DXVECTOR3.
 * Operations that yield a vector, such as Add, return a new SqVector3 and leave their operands
 * alone, while Set, Normalize and the methods Mul and Div change a vector in place. The allocator
 * checks the constructor arguments first and fills the native object afterwards. The classes bind
 * into the VM's current root table, the functions into the table they are given.
 */
#include "world/scriptapi/vector.h"

#include <cmath>

#include "framework/script/sqrat_class.h"

using NamespaceGlobal::SqVector3;

namespace {

// Every sum of squares and root in single precision, as the engine's vectors are.
float Length3(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float LengthSq3(const D3DXVECTOR3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
float Length2(float a, float b) { return std::sqrt(a * a + b * b); }

// The constructors of "D3DXVECTOR3" and "Vector3": with no arguments a zero vector; given another
// vector instance, a copy of it; given x, y and z (numbers), that vector. Any other argument list is
// a script error rather than silently a zero vector.
template <class T>
struct VectorAllocator : Sqrat::DefaultAllocator<T> {
  // Slot 1 holds the instance, so a top of 1, 2 or 4 means zero, one or three arguments; two
  // arguments give a top of 3 and fall to the default error. The value is worked out before the
  // native object is made, so a bad argument list creates none.
  static SQInteger New(HSQUIRRELVM v) {
    D3DXVECTOR3 value(0.0f, 0.0f, 0.0f);
    switch (sq_gettop(v)) {
      case 1: break;
      case 2:
        if (const D3DXVECTOR3* source = Sqrat::GetNative<D3DXVECTOR3>(v, 2))
          value = *source;
        else
          return sq_throwerror(v, "parameter 1: a vector expected");
        break;
      case 4: {
        SQFloat xyz[3] = {0, 0, 0};
        // The numbers sit in slots 2 to 4. Integers are converted, so (1, 2, 3) works as well as
        // (1.0, 2.0, 3.0).
        for (SQInteger i = 0; i < 3; ++i)
          if (SQ_FAILED(sq_getfloat(v, 2 + i, &xyz[i]))) return sq_throwerror(v, "a vector's x, y and z are numbers");
        value = D3DXVECTOR3(static_cast<float>(xyz[0]), static_cast<float>(xyz[1]), static_cast<float>(xyz[2]));
        break;
      }
      default: return sq_throwerror(v, "a vector takes no arguments, a vector, or x, y and z");
    }
    // The base allocator creates the native object for the instance; the value can only be written
    // once that has succeeded.
    const SQInteger made = Sqrat::DefaultAllocator<T>::New(v);
    if (SQ_FAILED(made)) return made;
    SQUserPointer p = nullptr;
    // The null type tag asks for the pointer without a type check; the object is the T that the
    // base allocator has just made.
    if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &p, nullptr)) && p) {
      T* vector = static_cast<T*>(p);
      vector->x = value.x;
      vector->y = value.y;
      vector->z = value.z;
    }
    return made;
  }
};

// Overwrites dst in place, so the script sees the change in the vector it passed.
void Vec3Set(D3DXVECTOR3* dst, D3DXVECTOR3* src) { *dst = *src; }
SqVector3 Vec3Get(D3DXVECTOR3* v) { return SqVector3(*v); }
SqVector3 Vec3Add(D3DXVECTOR3* a, D3DXVECTOR3* b) { return SqVector3(*a + *b); }
SqVector3 Vec3Sub(D3DXVECTOR3* a, D3DXVECTOR3* b) { return SqVector3(*a - *b); }
// Component by component, like Add and Sub.
SqVector3 Vec3Mul(D3DXVECTOR3* a, D3DXVECTOR3* b) {
  return SqVector3(D3DXVECTOR3(a->x * b->x, a->y * b->y, a->z * b->z));
}
// Divides each component on its own with no check: a zero in b makes that component infinite, or
// NaN for 0 / 0, and leaves the other two as they should be.
SqVector3 Vec3Div(D3DXVECTOR3* a, D3DXVECTOR3* b) {
  return SqVector3(D3DXVECTOR3(a->x / b->x, a->y / b->y, a->z / b->z));
}
// Input and output are the same vector, so the script's instance itself is changed.
void Vec3Normalize(D3DXVECTOR3* v) { D3DXVec3Normalize(v, v); }
float Vec3Length(D3DXVECTOR3* v) { return Length3(*v); }
float Vec3LengthSq(D3DXVECTOR3* v) { return LengthSq3(*v); }
// Ignores z: (3, 4, 12) gives 5, where Vec3Length gives 13.
float Vec3LengthXY(D3DXVECTOR3* v) { return Length2(v->x, v->y); }
// Skips the root, so (3, 4, 12) gives 25. Squares order the same way as lengths, which is enough
// for comparing distances.
float Vec3LengthXYSq(D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y; }

}  // namespace

// Bound as "_add", so a + b in a script arrives here and makes a new vector.
SqVector3 SqVector3::Add(D3DXVECTOR3* b) { return SqVector3(D3DXVECTOR3(x + b->x, y + b->y, z + b->z)); }
SqVector3 SqVector3::Sub(D3DXVECTOR3* b) { return SqVector3(D3DXVECTOR3(x - b->x, y - b->y, z - b->z)); }
// Changes this vector and returns nothing, unlike Add and Sub, so a script cannot chain the call.
void SqVector3::Mul(float f) {
  x *= f;
  y *= f;
  z *= f;
}
// A zero divisor gives what that arithmetic gives: nothing checks it.
void SqVector3::Div(float f) {
  // One division and three products round twice, so a result can differ in its last bit from the
  // direct division in Vec3Div.
  const float r = 1.0f / f;
  x *= r;
  y *= r;
  z *= r;
}
void SqVector3::Set(D3DXVECTOR3* v) { *static_cast<D3DXVECTOR3*>(this) = *v; }
void SqVector3::Normalize() { D3DXVec3Normalize(this, this); }
float SqVector3::Length() { return Length3(*this); }
float SqVector3::LengthSq() { return LengthSq3(*this); }
float SqVector3::LengthXY() { return Length2(x, y); }
float SqVector3::LengthYZ() { return Length2(y, z); }
// The length in the plane of z and x, with y ignored: (3, 12, 4) gives 5.
float SqVector3::LengthZX() { return Length2(z, x); }
float SqVector3::LengthXYSq() { return x * x + y * y; }
float SqVector3::LengthYZSq() { return y * y + z * z; }
float SqVector3::LengthZXSq() { return z * z + x * x; }

void BindVectorFunctions(Sqrat::TableBase& table) {
  Sqrat::BindFunction(table, "Vec3Set", &Vec3Set);
  Sqrat::BindFunction(table, "Vec3Get", &Vec3Get);
  Sqrat::BindFunction(table, "Vec3Add", &Vec3Add);
  Sqrat::BindFunction(table, "Vec3Sub", &Vec3Sub);
  Sqrat::BindFunction(table, "Vec3Mul", &Vec3Mul);
  Sqrat::BindFunction(table, "Vec3Div", &Vec3Div);
  Sqrat::BindFunction(table, "Vec3Normalize", &Vec3Normalize);
  Sqrat::BindFunction(table, "Vec3Length", &Vec3Length);
  Sqrat::BindFunction(table, "Vec3LengthSq", &Vec3LengthSq);
  Sqrat::BindFunction(table, "Vec3LengthXY", &Vec3LengthXY);
  Sqrat::BindFunction(table, "Vec3LengthXYSq", &Vec3LengthXYSq);
}

void RegisterVectorClasses() {
  Sqrat::Class<D3DXVECTOR3, VectorAllocator<D3DXVECTOR3>> vec;
  // The components are bound on the base class only; "Vector3" gets x, y and z by deriving from
  // it.
  vec.Var("x", &D3DXVECTOR3::x).Var("y", &D3DXVECTOR3::y).Var("z", &D3DXVECTOR3::z);
  Sqrat::RootTable().Bind("D3DXVECTOR3", vec);

  // The base class is registered above before the class derived from it, and this order must stay.
  Sqrat::DerivedClass<SqVector3, D3DXVECTOR3, VectorAllocator<SqVector3>> v3;
  // "_add" and "_sub" are Squirrel's metamethod names for + and -. Mul and Div have plain names,
  // so scripts must call them; * and / do not reach them.
  v3.Func("_add", &SqVector3::Add)
      .Func("_sub", &SqVector3::Sub)
      .Func("Mul", &SqVector3::Mul)
      .Func("Div", &SqVector3::Div)
      .Func("Set", &SqVector3::Set)
      .Func("Normalize", &SqVector3::Normalize)
      .Func("Length", &SqVector3::Length)
      .Func("LengthSq", &SqVector3::LengthSq)
      .Func("LengthXY", &SqVector3::LengthXY)
      .Func("LengthYZ", &SqVector3::LengthYZ)
      .Func("LengthZX", &SqVector3::LengthZX)
      .Func("LengthXYSq", &SqVector3::LengthXYSq)
      .Func("LengthYZSq", &SqVector3::LengthYZSq)
      .Func("LengthZXSq", &SqVector3::LengthZXSq);
  Sqrat::RootTable().Bind("Vector3", v3);
}

// Row-vector math with D3DX's conventions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3dx9math.h"

// Implements matrix, vector, quaternion, plane and color math as free functions that keep no state
// beyond their arguments. Points are row vectors multiplied from the left, so translation sits in
// the fourth row and a product a * b applies a first. The operators forward to the free functions,
// and the larger builders are made from the small ones: view matrices from cross, dot and
// normalize, plane construction from cross and point-normal. Where input and output share a type,
// the result is computed in full before it is stored, so out may name an input; the array
// transform does this one element at a time.
D3DXMATRIX::D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
                       float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44)
    : D3DMATRIX{} {
  _11 = m11;
  _12 = m12;
  _13 = m13;
  _14 = m14;
  _21 = m21;
  _22 = m22;
  _23 = m23;
  _24 = m24;
  _31 = m31;
  _32 = m32;
  _33 = m33;
  _34 = m34;
  _41 = m41;
  _42 = m42;
  _43 = m43;
  _44 = m44;
}

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& other) const {
  D3DXMATRIX out;
  D3DXMatrixMultiply(&out, this, &other);
  return out;
}

// Compares bits, not values: 0.0f and -0.0f count as different, and there is no tolerance for
// rounding.
bool D3DXMATRIX::operator==(const D3DXMATRIX& other) const { return std::memcmp(m, other.m, sizeof m) == 0; }

D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
  D3DXQUATERNION out;
  D3DXQuaternionMultiply(&out, this, &q);
  return out;
}

D3DXCOLOR::operator D3DCOLOR() const {
  // Clamping first keeps a channel from spilling into its neighbour's byte; adding 0.5 rounds to
  // nearest, so 0.5 becomes 127.5 + 0.5 = 128.
  auto channel = [](float v) { return static_cast<DWORD>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  // Alpha goes in the top byte, then red, green, blue: r=1, g=0.5, b=0, a=1 packs to 0xFFFF8000.
  return channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX();
  // Only the diagonal is written here; the other twelve elements rely on the value-initialized
  // matrix being zero.
  out->_11 = out->_22 = out->_33 = out->_44 = 1.0f;
  return out;
}

// Inherits the bitwise comparison of operator==, so a matrix that is the identity only up to
// rounding, or that holds a -0.0f, gives false.
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  return *m == identity;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  // The local result keeps a and b intact until the last element is computed, which lets callers
  // pass out equal to either of them.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] + a->m[i][3] * b->m[3][j];
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  // Writing straight into out would overwrite elements still to be read when out and m are the
  // same matrix.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

// Fills inv with the adjugate, that is the cofactors already transposed, so dividing it by *det
// gives the inverse. Elements are addressed flat in row order: m[row * 4 + column]. The
// determinant is expanded along the first row, whose cofactors sit in the first column of inv (0,
// 4, 8, 12).
static void Cofactors(const D3DXMATRIX* mat, float inv[16], float* det) {
  const float* m = &mat->m[0][0];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] -
           m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] +
           m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] -
           m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] +
            m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
            m[8] * m[2] * m[5];
  *det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
}

float D3DXMatrixDeterminant(const D3DXMATRIX* m) {
  float inv[16], det;
  Cofactors(m, inv, &det);
  return det;
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
  float inv[16], det;
  Cofactors(m, inv, &det);
  // The determinant is optional and is reported before the singularity test, so a caller receives
  // the 0 even when the inversion fails.
  if (determinant) *determinant = det;
  // A singular matrix returns null and leaves out untouched. The test is for exactly zero; a
  // nearly singular matrix still goes through and yields very large elements.
  if (det == 0.0f) return nullptr;
  const float scale = 1.0f / det;
  // All cofactors are already in inv, so writing here is fine even when out is m.
  for (int i = 0; i < 16; ++i) (&out->m[0][0])[i] = inv[i] * scale;
  return out;
}

// The offsets go in the fourth row, where a row vector with w = 1 picks them up and one with w = 0
// does not.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  out->_11 = x;
  out->_22 = y;
  out->_33 = z;
  return out;
}

// The angle is in radians. At a quarter turn the second row becomes (0, 0, 1), so +Y turns to +Z.
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->_22 = c;
  out->_23 = s;
  out->_32 = -s;
  out->_33 = c;
  return out;
}

// The sine signs are mirrored compared with the X and Z versions because the cycle runs Z to X: a
// quarter turn takes +Z to +X.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->_11 = c;
  out->_13 = -s;
  out->_31 = s;
  out->_33 = c;
  return out;
}

// A quarter turn makes the first row (0, 1, 0), taking +X to +Y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->_11 = c;
  out->_12 = s;
  out->_21 = -s;
  out->_22 = c;
  return out;
}

// Rodrigues' formula, laid out for row vectors. The axis need not be unit length, since it is
// normalized first. With axis (0, 0, 1) the terms reduce to those of D3DXMatrixRotationZ: _11 = c,
// _12 = s, _21 = -s, _33 = t + c = 1.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  D3DXMatrixIdentity(out);
  out->_11 = t * v.x * v.x + c;
  out->_12 = t * v.x * v.y + s * v.z;
  out->_13 = t * v.x * v.z - s * v.y;
  out->_21 = t * v.x * v.y - s * v.z;
  out->_22 = t * v.y * v.y + c;
  out->_23 = t * v.y * v.z + s * v.x;
  out->_31 = t * v.x * v.z + s * v.y;
  out->_32 = t * v.y * v.z - s * v.x;
  out->_33 = t * v.z * v.z + c;
  return out;
}

// Applies roll about Z, then pitch about X, then yaw about Y; the product order below fixes this
// and must match D3DXQuaternionRotationYawPitchRoll.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
  D3DXMATRIX z, x, y;
  D3DXMatrixRotationZ(&z, roll);
  D3DXMatrixRotationX(&x, pitch);
  D3DXMatrixRotationY(&y, yaw);
  *out = z * x * y;
  return out;
}

// Expects a unit quaternion and does not normalize it; another length gives a matrix that is not a
// pure rotation. Example: (0, 0, 0.7071, 0.7071) gives _11 = 0, _12 = 1, _21 = -1, the quarter
// turn about Z.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  D3DXMatrixIdentity(out);
  out->_11 = 1 - 2 * (y * y + z * z);
  out->_12 = 2 * (x * y + z * w);
  out->_13 = 2 * (x * z - y * w);
  out->_21 = 2 * (x * y - z * w);
  out->_22 = 1 - 2 * (x * x + z * z);
  out->_23 = 2 * (y * z + x * w);
  out->_31 = 2 * (x * z + y * w);
  out->_32 = 2 * (y * z - x * w);
  out->_33 = 1 - 2 * (x * x + y * y);
  return out;
}

// Shared by both view builders, which differ only in the direction of zaxis. The caller must pass
// zaxis normalized. up needs neither unit length nor a right angle to zaxis, but must not be
// parallel to it, or the cross product vanishes and no xaxis can be derived.
static D3DXMATRIX* LookAt(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& zaxis, const D3DXVECTOR3& up) {
  D3DXVECTOR3 xaxis, yaxis, cross;
  D3DXVec3Cross(&cross, &up, &zaxis);
  D3DXVec3Normalize(&xaxis, &cross);
  // No normalize is needed here: zaxis and xaxis are unit length and perpendicular, so their cross
  // product is too.
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  *out = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0, xaxis.y, yaxis.y, zaxis.y, 0, xaxis.z, yaxis.z, zaxis.z, 0,
                    -D3DXVec3Dot(&xaxis, &eye), -D3DXVec3Dot(&yaxis, &eye), -D3DXVec3Dot(&zaxis, &eye), 1);
  return out;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  // Left-handed: +Z runs from the eye towards the target, so what the camera looks at has positive
  // view depth. The two points must differ for a direction to exist.
  D3DXVECTOR3 z = *at - *eye;
  D3DXVec3Normalize(&z, &z);
  return LookAt(out, *eye, z, *up);
}

D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  // Right-handed: +Z runs from the target back to the eye, so visible points have negative view
  // depth.
  D3DXVECTOR3 z = *eye - *at;
  D3DXVec3Normalize(&z, &z);
  return LookAt(out, *eye, z, *up);
}

// fovy is the full vertical angle in radians and aspect is width over height. Depth maps to 0 at
// zn and 1 at zf after the divide by w: with zn = 1 and zf = 101, _33 = 1.01 and _43 = -1.01, so z
// = 1 gives 0 and z = 101 gives 101 / 101 = 1. zn and zf must differ.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
  const float y = 1.0f / std::tan(fovy / 2), x = y / aspect;
  *out = D3DXMATRIX();
  out->_11 = x;
  out->_22 = y;
  out->_33 = zf / (zf - zn);
  // Copies view z into w for the perspective divide. The matrix starts from zeros rather than the
  // identity because _44 must stay 0 for w to be z alone.
  out->_34 = 1;
  out->_43 = -zn * zf / (zf - zn);
  return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
  const float y = 1.0f / std::tan(fovy / 2), x = y / aspect;
  *out = D3DXMATRIX();
  out->_11 = x;
  out->_22 = y;
  out->_33 = zf / (zn - zf);
  // View depth is negative in front of a right-handed camera, so w takes -z to stay positive; _33
  // and _43 are arranged to keep depth in 0 to 1.
  out->_34 = -1;
  out->_43 = zn * zf / (zn - zf);
  return out;
}

// Here w and h are the size of the view volume at the near plane: x = w / 2 at z = zn gives zn /
// zn = 1, the right edge.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
  *out = D3DXMATRIX();
  out->_11 = 2 * zn / w;
  out->_22 = 2 * zn / h;
  out->_33 = zf / (zf - zn);
  out->_34 = 1;
  out->_43 = zn * zf / (zn - zf);
  return out;
}

// Starts from the identity so _44 stays 1 and w is unchanged: size does not depend on depth. Depth
// maps linearly, zn to 0 and zf to 1.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
  D3DXMatrixIdentity(out);
  out->_11 = 2 / w;
  out->_22 = 2 / h;
  out->_33 = 1 / (zf - zn);
  out->_43 = zn / (zn - zf);
  return out;
}

// Maps l..r and b..t to -1..1. With l = 0, r = 800, b = 600, t = 0, _11 = 0.0025 and _41 = -1, so
// x = 800 gives 1; _22 is negative, so y = 0 lands at the top and y = 600 at the bottom.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
  D3DXMatrixIdentity(out);
  out->_11 = 2 / (r - l);
  out->_22 = 2 / (t - b);
  out->_33 = 1 / (zf - zn);
  out->_41 = (l + r) / (l - r);
  out->_42 = (t + b) / (b - t);
  out->_43 = zn / (zn - zf);
  return out;
}

float D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }

D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
  // The length > 0 test also fails for NaN, so both zero and NaN lengths yield a
  // default-constructed vector instead of a division.
  const float length = D3DXVec2Length(v);
  *out = length > 0 ? D3DXVECTOR2(v->x / length, v->y / length) : D3DXVECTOR2();
  return out;
}

float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(D3DXVec3LengthSq(v)); }
float D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Order matters: swapping a and b negates the result. X cross Y gives +Z.
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  return out;
}

// Callers normalize in place, passing the same vector twice; this works because the quotient is
// complete before it is assigned.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  const float length = D3DXVec3Length(v);
  *out = length > 0 ? *v / length : D3DXVECTOR3();
  return out;
}

D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = *a + *b;
  return out;
}
D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = *a - *b;
  return out;
}
D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, float s) {
  *out = *v * s;
  return out;
}
// s is not clamped, so values outside 0 to 1 extrapolate beyond a or b.
D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, float s) {
  *out = *a + (*b - *a) * s;
  return out;
}
// Works per component, so the result may be neither input: (1, 5, 0) and (3, 2, 0) give (1, 2, 0).
D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z));
  return out;
}
D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z));
  return out;
}

// Treats v as a point (w = 1), so translation applies, and returns the homogeneous result without
// dividing by w.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  const D3DXVECTOR4 in(v->x, v->y, v->z, 1.0f);
  return D3DXVec4Transform(out, &in, m);
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec3Transform(&r, v, m);
  // Divides by w to project back to 3D; at w = 0 there is no finite point, so x, y and z are
  // passed on undivided.
  const float w = r.w != 0.0f ? 1.0f / r.w : 1.0f;
  *out = D3DXVECTOR3(r.x * w, r.y * w, r.z * w);
  return out;
}

// Uses the upper 3x3 only, so translation has no effect. The result is not renormalized, and under
// non-uniform scale surface normals stay perpendicular only if m is the inverse transpose.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR3(v->x * m->_11 + v->y * m->_21 + v->z * m->_31, v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  return out;
}

// Strides are in bytes, so positions can be transformed inside larger vertices. Working in place
// needs equal strides, since a wider output stride would overwrite inputs not yet read.
D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v, UINT inStride,
                                         const D3DXMATRIX* m, UINT n) {
  auto* dst = reinterpret_cast<unsigned char*>(out);
  const auto* src = reinterpret_cast<const unsigned char*>(v);
  for (UINT i = 0; i < n; ++i) {
    // Strides need not be multiples of the vector size: copy through a local.
    D3DXVECTOR3 in, result;
    // Only the three floats (12 bytes) are copied, leaving other vertex data alone. Widening i
    // first keeps the byte offset from wrapping at 32 bits where size_t is larger.
    std::memcpy(&in.x, src + static_cast<size_t>(i) * inStride, 12);
    D3DXVec3TransformCoord(&result, &in, m);
    std::memcpy(dst + static_cast<size_t>(i) * outStride, &result.x, 12);
  }
  return out;
}

float D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
float D3DXVec4Length(const D3DXVECTOR4* v) { return std::sqrt(D3DXVec4Dot(v, v)); }
D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
  const float length = D3DXVec4Length(v);
  *out = length > 0 ? *v * (1.0f / length) : D3DXVECTOR4();
  return out;
}
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR4(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
                     v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
                     v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44);
  return out;
}

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
  *out = D3DXQUATERNION(0, 0, 0, 1);
  return out;
}
float D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
float D3DXQuaternionLength(const D3DXQUATERNION* q) { return std::sqrt(D3DXQuaternionDot(q, q)); }
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  const float length = D3DXQuaternionLength(q);
  *out = length > 0 ? D3DXQUATERNION(q->x / length, q->y / length, q->z / length, q->w / length) : D3DXQUATERNION();
  return out;
}
// For a unit quaternion this is already the inverse rotation, without the division in
// D3DXQuaternionInverse.
D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  *out = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
  return out;
}
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  // The squared length, not the length, is the right divisor: (0, 0, 0, 2) has n = 4 and inverts
  // to w = 0.5, and 2 * 0.5 = 1.
  const float n = D3DXQuaternionDot(q, q);
  if (n == 0.0f) {
    *out = D3DXQUATERNION();
    return out;
  }
  *out = D3DXQUATERNION(-q->x / n, -q->y / n, -q->z / n, q->w / n);
  return out;
}
// The order matches the matrices: converting the product of a and b gives the matrix of a times
// the matrix of b.
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  // The Hamilton product b * a: applying a, then b.
  *out = D3DXQUATERNION(
      b->w * a->x + b->x * a->w + b->y * a->z - b->z * a->y, b->w * a->y - b->x * a->z + b->y * a->w + b->z * a->x,
      b->w * a->z + b->x * a->y - b->y * a->x + b->z * a->w, b->w * a->w - b->x * a->x - b->y * a->y - b->z * a->z);
  return out;
}
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  // Quaternions hold half the angle: a quarter turn about Z is (0, 0, 0.7071, 0.7071).
  const float s = std::sin(angle / 2);
  *out = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, std::cos(angle / 2));
  return out;
}
// Expects a pure rotation; scale in the matrix distorts the result. In each branch s is four times
// the magnitude of one component, and the others come from sums or differences of mirrored
// elements, for instance _23 - _32 = 4xw.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
  const float trace = m->_11 + m->_22 + m->_33;
  if (trace > 0) {
    const float s = std::sqrt(trace + 1.0f) * 2;
    *out = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 > m->_22 && m->_11 > m->_33) {
    const float s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2;
    *out = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_31 + m->_13) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 > m->_33) {
    const float s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2;
    *out = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    const float s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2;
    *out = D3DXQUATERNION((m->_31 + m->_13) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  return out;
}
// Expanded product of the three half-angle quaternions, roll first, then pitch, then yaw.
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll) {
  const float sy = std::sin(yaw / 2), cy = std::cos(yaw / 2);
  const float sp = std::sin(pitch / 2), cp = std::cos(pitch / 2);
  const float sr = std::sin(roll / 2), cr = std::cos(roll / 2);
  *out = D3DXQUATERNION(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
                        cy * cp * cr + sy * sp * sr);
  return out;
}
// Expects unit quaternions; t is not clamped.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b, float t) {
  float cosine = D3DXQuaternionDot(a, b);
  float sign = 1.0f;
  // q and -q are the same rotation, so a negative dot product means the path to -b is shorter. The
  // flip is applied through b's weight, so t = 1 may return -b.
  if (cosine < 0) {
    cosine = -cosine;
    sign = -1.0f;
  }
  float wa = 1.0f - t, wb = t;
  // For nearly equal inputs sine approaches 0, so the plain linear weights are kept. This also
  // keeps acos from seeing a cosine that rounding pushed above 1.
  if (1.0f - cosine > 0.001f) {
    const float theta = std::acos(cosine), sine = std::sin(theta);
    wa = std::sin((1.0f - t) * theta) / sine;
    wb = std::sin(t * theta) / sine;
  }
  wb *= sign;
  *out = D3DXQUATERNION(wa * a->x + wb * b->x, wa * a->y + wb * b->y, wa * a->z + wb * b->z, wa * a->w + wb * b->w);
  return out;
}
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle) {
  // The axis is the raw vector part, with length sin(angle / 2) for a unit quaternion; callers
  // needing a unit axis must normalize it. Either output may be null.
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  // Rounding can leave w slightly outside -1 to 1, where acos would return NaN.
  if (angle) *angle = 2.0f * std::acos(std::clamp(q->w, -1.0f, 1.0f));
}

// d is chosen so that D3DXPlaneDotCoord gives 0 at the point itself.
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
  *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
  return out;
}
// The winding decides which way the normal faces: (0,0,0), (1,0,0), (0,1,0) gives +Z, and swapping
// the last two gives -Z. Points on one line have no cross product to normalize and so define no
// plane.
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, const D3DXVECTOR3* c) {
  const D3DXVECTOR3 e1 = *b - *a, e2 = *c - *a;
  D3DXVECTOR3 n;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(out, a, &n);
}
// d is scaled along with the normal so the plane stays where it is and D3DXPlaneDotCoord returns a
// signed distance: (0, 0, 2, -4) becomes (0, 0, 1, -2), and a point at z = 5 gives 3.
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
  const float length = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  *out = length > 0 ? D3DXPLANE(p->a / length, p->b / length, p->c / length, p->d / length) : D3DXPLANE();
  return out;
}
float D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) {
  return p->a * v->x + p->b * v->y + p->c * v->z + p->d;
}
// Leaves out d, as fits a direction: the result is the part of v along the normal, wherever the
// plane lies.
float D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z; }
float D3DXPlaneDot(const D3DXPLANE* p, const D3DXVECTOR4* v) {
  return p->a * v->x + p->b * v->y + p->c * v->z + p->d * v->w;
}

// Alpha is blended like the color channels, and nothing is clamped; clamping happens only on
// conversion to D3DCOLOR.
D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b, float s) {
  *out =
      D3DXCOLOR(a->r + (b->r - a->r) * s, a->g + (b->g - a->g) * s, a->b + (b->b - a->b) * s, a->a + (b->a - a->a) * s);
  return out;
}
D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a);
  return out;
}
D3DXCOLOR* D3DXColorScale(D3DXCOLOR* out, const D3DXCOLOR* c, float s) {
  *out = D3DXCOLOR(c->r * s, c->g * s, c->b * s, c->a);
  return out;
}

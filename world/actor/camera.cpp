#include "world/actor/camera.h"

#include "framework/io/csv_reader.h"

namespace {
constexpr float kDegree = 0.017453292f;
constexpr float kAspect = 1.7777778f;
}  // namespace

Camera::Row Camera::DefaultRow() {
  return {40.0f * kDegree, 0.0f, 500.0f, 0.0f, -80.0f, 80.0f, 0.1f, 0.0f, 20.0f, 300000.0f};
}

void Camera::Init(const char* cameraName) {
  for (Row& r : rows) r = DefaultRow();
  CsvReader csv;
  if (!cameraName || !csv.Open(cameraName) || csv.RowCount() == 0) return;
  for (std::size_t i = 0; i < rows.size() && i < csv.RowCount(); ++i) {
    Row r;
    for (float& field : r) field = static_cast<float>(csv.ReadInt());
    r[0] *= kDegree;
    r[6] *= 0.001f;
    // A zero field of view or distance would make the projection singular: such a row keeps the defaults.
    if (r[0] > 0.0f && r[2] > 0.0f) rows[i] = r;
    if (!csv.NextRow()) break;
  }
}

void Camera::ResetToStart() {
  mode = 0;
  const Row& r = rows[row < 0 || row > 2 ? 0 : row];
  dist = r[2];
  distTarget = r[2];
  view = r[0];
  nearPlane = r[8];
  farPlane = r[9];
  up = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
  targetHistory.clear();
}

void Camera::Update() {
  D3DXVECTOR3 d = vAt - vEye;
  if (D3DXVec3Length(&d) > 0.0f) D3DXVec3Normalize(&vDir, &d);
  atSnapshot = vAt;
  eyeSnapshot = vEye;
  dirSnapshot = vDir;
}

void Camera::UpdateFrustum() { D3DXMatrixPerspectiveFovRH(&projection, view, kAspect, nearPlane, farPlane); }

void Camera::UpdateViewMatrix() {
  D3DXVECTOR3 at = atSnapshot;
  if (at == eyeSnapshot) at = eyeSnapshot + dirSnapshot;
  D3DXMatrixLookAtRH(&viewMatrix, &eyeSnapshot, &at, &up);
  D3DXMatrixMultiply(&viewProjection, &viewMatrix, &projection);
}

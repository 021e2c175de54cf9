// Camera: the World's view, as far as the World reads and writes it (eye, look-at point and
// direction, their draw-side snapshots, planes, projection, the parameter rows of the camera file,
// the target the World hands over). Least camera until the camera issue lands: it keeps the fixed
// mode (no follow, turning or wall avoidance) and binds no "Camera" script class. Owned by the
// World; game thread, snapshots read by the draw side inside the World's updateLock.
#pragma once

#include <array>
#include <deque>
#include <string>

#include "platform/d3dx9math.h"

class Camera {
 public:
  using Row = std::array<float, 10>;

  // Reads the three parameter rows of the camera file; a file that cannot be read, and a missing
  // row, keep the defaults.
  void Init(const char* cameraName);
  // Back to the start: follow mode, distance, field of view and planes from the current row.
  void ResetToStart();
  // One update: the direction from eye to look-at point, and the draw side's snapshots.
  void Update();
  // The projection of the current field of view and planes.
  void UpdateFrustum();
  // The view matrix from the snapshots (draw side).
  void UpdateViewMatrix();

  static Row DefaultRow();

  int mode = 0;
  int row = 0;
  std::array<Row, 3> rows{DefaultRow(), DefaultRow(), DefaultRow()};
  D3DXMATRIX viewMatrix{};
  D3DXMATRIX projection{};
  D3DXMATRIX viewProjection{};
  D3DXVECTOR3 atSnapshot{}, eyeSnapshot{}, dirSnapshot{};
  D3DXVECTOR3 target{};
  D3DXVECTOR3 vAt{}, vEye{}, vDir{0.0f, 1.0f, 0.0f};
  D3DXVECTOR3 up{0.0f, 0.0f, 1.0f};
  float nearPlane = 20.0f, farPlane = 300000.0f;
  float view = 0.6981317f;
  float dist = 500.0f, distTarget = 500.0f;
  float moveRatio = 1.0f;
  std::deque<D3DXVECTOR3> targetHistory;
};

// Camera: the World's view. It turns the target position the World hands over, the player's
// turning input and three parameter rows (the camera file) into an eye, a look-at point, a view
// direction and a projection. Modes: 0 follows the target from behind (smoothing, side offset, wall
// avoidance, a row chosen by the ground under the target), 1 turns around a fixed eye, 2 flies
// freely on mouse and keys, any other value leaves eye and look-at point to the scripts. Scripts
// reach it through the root global "camera" (class "Camera"), which holds a checked handle.
// Owned by the World; updated on the game thread inside its updateLock, the draw side working
// from the snapshots taken by UpdateFrustum.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "platform/d3dx9math.h"
#include "world/actor/record_ref.h"

class CollisionNode;

// What one camera update reads of the player's input.
struct CameraInput {
  float rx = 0, ry = 0;  // this frame's turning amounts
  int mouseSpeed = 50;
  bool reverseH = false, reverseV = false;
  long mouseX = 0, mouseY = 0, wheel = 0;  // raw mouse motion (free mode)
  const unsigned char* keys = nullptr;     // 256 key states by DirectInput code, bit 7 = down
};
// The input as the game holds it (the script input object, the settings, the raw devices).
CameraInput ReadCameraInput();

class Camera {
 public:
  using Row = std::array<float, 10>;

  Camera() : entry_(this) {}
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Reads the parameter rows (a file that cannot be read, a missing row and a row with a zero field
  // of view or distance, or a far plane not beyond its near one, keep the defaults), sets the start
  // values and the root global "camera".
  void Init(const char* fileName, CollisionNode* collisionRoot);
  // Back to the start as the World's Start and Reset want it: follow mode, distance, field of view
  // and planes from the current row, history emptied.
  void ResetToStart();
  // One update with the game's input.
  void Update() { Update(ReadCameraInput()); }
  void Update(const CameraInput& input);
  // Projection, billboard rotation, frustum planes and the draw side's snapshots.
  void UpdateFrustum();
  // View, view-projection (with the shake) and its inverse from the snapshots (draw side).
  void UpdateViewMatrix();
  // The script methods.
  void SetMode(int newMode);
  void Reset(float yaw, float pitch);
  // Scripts can no longer reach this camera (the World is going).
  void DropScriptHandle() { entry_.Drop(); }
  std::uint32_t ScriptHandle() const { return entry_.Handle(); }

  static Row DefaultRow();
  const Row& CurrentRow() const { return rows[row == 1 ? 1 : row == 2 ? 2 : 0]; }

  int mode = 0;
  int row = 0;
  CollisionNode* collisionRoot = nullptr;  // not owned
  std::array<Row, 3> rows{DefaultRow(), DefaultRow(), DefaultRow()};
  D3DXPLANE frustumPlanes[4]{};  // left, right, top, bottom, through the eye
  D3DXMATRIX viewMatrix{};
  D3DXMATRIX projection{};
  D3DXMATRIX viewProjection{};
  D3DXVECTOR3 atSnapshot{}, eyeSnapshot{}, dirSnapshot{};
  D3DXMATRIX inverseViewProjection{};
  D3DXMATRIX billboard{};
  D3DXVECTOR3 target{};
  D3DXVECTOR3 vAt{}, vAtAdd{}, vEye{1, 0, 0}, vDir{1, 0, 0};
  D3DXVECTOR3 up{0, 0, 1};
  D3DXVECTOR3 base{};
  float nearPlane = 20.0f, farPlane = 300000.0f;
  float view = 0.6981317f;
  float dist = 500.0f, distTarget = 500.0f;
  float rate = 0.1f;
  float moveRatio = 1.0f;
  float height = 0.0f, sideOffset = 0.0f;
  float direction = 0.0f, yawPending = 0.0f;
  float angle = 0.0f, angleMin = -80.0f, angleMax = 80.0f, pitchPending = 0.0f;
  float speed = 1.0f;
  bool enableInput = true;
  std::int32_t count = 0;
  float vibrationRadius = 0.0f;
  std::deque<D3DXVECTOR3> targetHistory;

 private:
  void UpdateFollow(const CameraInput& input);
  void UpdateLook(const CameraInput& input);
  void UpdateFree(const CameraInput& input);
  void UpdateFixed();
  // The shake of this update: a screen-space offset of up to vibrationRadius pixels.
  D3DXMATRIX Shake() const;
  // A look-at point that differs from the eye (the view matrix of equal points is undefined).
  D3DXVECTOR3 LookAtPoint(const D3DXVECTOR3& eye, const D3DXVECTOR3& at, const D3DXVECTOR3& dir) const;

  RecordEntry<Camera> entry_;
};

// The root global "camera" := null.
void ClearCameraGlobal();
// Binds the script class "Camera" (no constructor a script can use).
void RegisterCameraClass();

/*
 * Moves a camera each frame and turns its state into the matrices and frustum planes used for
 * drawing and culling. Init loads the setting rows, ReadCameraInput gathers the devices into one
 * struct, and Update passes it to the step of the current mode, which settles eye, look-at point
 * and direction. UpdateFrustum then builds projection and planes and takes snapshots, from which
 * UpdateViewMatrix makes the view matrix, so it must run after UpdateFrustum. Scripts read and
 * write the same fields through the class registered at the end, so the steps guard against
 * degenerate values.
 */
#include "world/actor/camera.h"

#include <algorithm>
#include <cmath>

#include "device/input/input.h"
#include "device/input/input_device.h"
#include "framework/app/game_settings.h"
#include "framework/io/csv_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "platform/dinput.h"
#include "world/actor/record_class.h"
#include "world/world/ray_test.h"

namespace {

constexpr float kDegree = 0.017453292f;
constexpr float kAspect = 1.7777778f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kGroundProbe = 10000.0f;
constexpr std::uint8_t kGroundRowAttribute = 20;
constexpr std::uint16_t kWallMask = 4;
// The look-at base is the mean of at most this many recent targets, which smooths a jerky one.
constexpr std::size_t kHistory = 5;

btVector3 ToBullet(const D3DXVECTOR3& v) { return btVector3(v.x, v.y, v.z); }

float Length(const D3DXVECTOR3& v) { return D3DXVec3Length(&v); }

float Clamp(float value, float lo, float hi) { return value > hi ? hi : value < lo ? lo : value; }

// Unit vector with z up: yaw turns from +x towards +y, and a positive pitch looks up. Yaw 90 with
// pitch 0 gives (0, 1, 0).
D3DXVECTOR3 DirectionOf(float yawDegrees, float pitchDegrees) {
  const float y = yawDegrees * kDegree, p = pitchDegrees * kDegree;
  return D3DXVECTOR3(std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p));
}

// The pending turn applied this frame: all of it within `speed`, beyond it a share by `rate`.
float TurnStep(float pending, float speed, float rate) {
  // With pending 5, speed 1 and rate 0.1 the step is (5 - 1) * 0.1 + 1 = 1.4, and the caller keeps
  // the other 3.6 for later frames.
  if (pending > speed) return (pending - speed) * rate + speed;
  if (pending < -speed) return (pending + speed) * rate - speed;
  return pending;
}

// The closest camera-wall hit (filter group all bits, mask 4) from `from` to `to`: its fraction.
bool WallFraction(const CollisionNode* root, const D3DXVECTOR3& from, const D3DXVECTOR3& to, float& fraction) {
  // Without a root or a physics world there is no hit, and fraction is left untouched.
  btDiscreteDynamicsWorld* world = root ? root->World() : nullptr;
  if (!world) return false;
  btCollisionWorld::ClosestRayResultCallback result(ToBullet(from), ToBullet(to));
  // With all group bits set, an object's own mask does not exclude the ray unless it is zero, so
  // the choice rests on the ray's mask alone.
  result.m_collisionFilterGroup = static_cast<short>(0xFFFF);
  result.m_collisionFilterMask = kWallMask;
  world->rayTest(ToBullet(from), ToBullet(to), result);
  if (!result.hasHit()) return false;
  fraction = result.m_closestHitFraction;
  return true;
}

// Whether the triangle hit on a stage part carries the ground-row attribute.
bool GroundRowTriangle(const CollisionNode* part, std::int32_t index) {
  // A part without a mesh, or whose mesh has no triangle attributes, counts as ordinary ground and
  // so selects row 0.
  if (!part || !part->controllerNode) return false;
  const auto* mesh = dynamic_cast<const CMeshEx*>(part->controllerNode->Mesh());
  if (!mesh || !mesh->HasTriangleAttributes()) return false;
  const auto& attributes = mesh->GetTriangleAttributes();
  return index >= 0 && static_cast<std::size_t>(index) < attributes.size() &&
         attributes[static_cast<std::size_t>(index)] == kGroundRowAttribute;
}

// DirectInput sets the high bit of a key's byte while the key is held. A null key state reads as
// nothing held.
bool KeyDown(const unsigned char* keys, int code) { return keys && (keys[code] & 0x80) != 0; }

void SetCameraGlobal(const Sqrat::Object& value) {
  if (HSQUIRRELVM v = Sqrat::DefaultVM()) Sqrat::RootTable(v).Bind("camera", value);
}

}  // namespace

CameraInput ReadCameraInput() {
  CameraInput in;
  // Without an input object rx and ry keep the struct's initial values.
  if (g_Input) {
    in.rx = g_Input->rx;
    in.ry = g_Input->ry;
  }
  in.mouseSpeed = g_GameSettings.mouseSpeed;
  in.reverseH = g_GameSettings.reverseCameraH != 0;
  in.reverseV = g_GameSettings.reverseCameraV != 0;
  in.mouseX = g_InputDevice.mouseState.lX;
  in.mouseY = g_InputDevice.mouseState.lY;
  in.wheel = g_InputDevice.mouseState.lZ;
  in.keys = g_InputDevice.keyState;
  return in;
}

// Field order, as Init reads it: field of view in radians, height, distance, starting angle,
// lowest and highest angle in degrees, easing rate per frame, side offset, near plane, far plane.
Camera::Row Camera::DefaultRow() {
  return {40.0f * kDegree, 0.0f, 500.0f, 0.0f, -80.0f, 80.0f, 0.1f, 0.0f, 20.0f, 300000.0f};
}

void Camera::Init(const char* fileName, CollisionNode* root) {
  up = D3DXVECTOR3(0, 0, 1);
  collisionRoot = root;
  // Defaults go in first, so a missing file, a short one or a refused row still leaves usable
  // values.
  for (Row& r : rows) r = DefaultRow();
  CsvReader csv;
  if (fileName && csv.Open(fileName)) {
    for (std::size_t i = 0; i < rows.size() && i < csv.RowCount(); ++i) {
      Row r;
      // The table holds whole numbers: the field of view is in degrees and the rate in
      // thousandths, so 100 becomes 0.1.
      for (float& field : r) field = static_cast<float>(csv.ReadInt());
      r[0] *= kDegree;
      r[6] *= 0.001f;
      // A zero field of view, or a far plane not beyond the near one, makes the projection
      // singular, and a zero distance divides the side offset's easing by zero: such a row keeps
      // the defaults, as a missing one does.
      if (r[0] > 0.0f && r[2] > 0.0f && r[9] > r[8]) rows[i] = r;
      if (!csv.NextRow()) break;
    }
  }
  const Row& r = rows[0];
  row = 0;
  speed = 1.0f;
  distTarget = r[2];
  angle = r[3];
  angleMin = r[4];
  angleMax = r[5];
  view = r[0];
  height = r[1];
  sideOffset = r[7];
  nearPlane = r[8];
  farPlane = r[9];
  rate = r[6];
  direction = 0.0f;
  dist = distTarget;
  moveRatio = 1.0f;
  D3DXMatrixPerspectiveFovRH(&projection, view, kAspect, nearPlane, farPlane);
  enableInput = true;
  vEye = D3DXVECTOR3(1, 0, 0);
  vAt = base = vAtAdd = target = D3DXVECTOR3(0, 0, 0);
  vDir = D3DXVECTOR3(1, 0, 0);
  count = 0;
  vibrationRadius = yawPending = pitchPending = 0.0f;
  targetHistory.clear();
  // Publishes this camera to scripts as the global "camera".
  if (HSQUIRRELVM v = Sqrat::DefaultVM()) SetCameraGlobal(RecordObject<Camera>(v, entry_.Handle()));
  mode = 0;
}

// Goes back to mode 0 with the current row's distance, view and planes, but keeps direction and
// angle. The cleared history stops the mean from dragging the view over from the old place.
void Camera::ResetToStart() {
  mode = 0;
  const Row& r = CurrentRow();
  dist = r[2];
  view = r[0];
  nearPlane = r[8];
  farPlane = r[9];
  up = D3DXVECTOR3(0, 0, 1);
  targetHistory.clear();
}

// The mode's step runs first, so the direction it turned is folded in the same frame. Mode 3 and
// unknown modes take the fixed step.
void Camera::Update(const CameraInput& input) {
  switch (mode) {
    case 0: UpdateFollow(input); break;
    case 1: UpdateLook(input); break;
    case 2: UpdateFree(input); break;
    default: UpdateFixed(); break;
  }
  // Into [-180, 180). A script may write any number: a value that is not finite would never fold.
  if (!std::isfinite(direction)) {
    direction = 0.0f;
  } else if (direction >= 180.0f || direction < -180.0f) {
    // 190 becomes fmod(370, 360) - 180 = -170. fmod keeps the sign of its first argument, so -190
    // gives -10, is raised to 350 and ends as 170.
    direction = std::fmod(direction + 180.0f, 360.0f);
    if (direction < 0.0f) direction += 360.0f;
    direction -= 180.0f;
  }
  // count is the phase of Shake, and the radius loses 5 percent a frame, so a jolt halves in about
  // 14 frames.
  ++count;
  vibrationRadius *= 0.95f;
}

void Camera::UpdateFollow(const CameraInput& input) {
  // Recorded before the mean is taken, so the history holds at least one point and the division
  // below is defined.
  targetHistory.push_back(target);
  while (targetHistory.size() > kHistory) targetHistory.pop_front();
  D3DXVECTOR3 mean(0, 0, 0);
  for (const D3DXVECTOR3& p : targetHistory) mean += p;
  mean *= 1.0f / static_cast<float>(targetHistory.size());
  base = mean + vAtAdd + D3DXVECTOR3(0, 0, height);

  // The ground under the look-at base chooses the row.
  CollisionNode* part = nullptr;
  std::int32_t index = 0;
  const bool ground =
      collisionRoot && RayTestStagePart(base, *collisionRoot, &part, base - D3DXVECTOR3(0, 0, kGroundProbe), &index);
  // Standing on a ground-row triangle selects row 1; other ground, or none within the probe,
  // selects row 0.
  row = ground && GroundRowTriangle(part, index) ? 1 : 0;

  const Row& r = CurrentRow();
  rate = r[6];
  nearPlane = r[8];
  farPlane = r[9];
  // Distance and limits ease towards the row, so a row change does not jump: at rate 0.1 a
  // distance of 500 heading for 300 becomes 480. The clipping planes above switch at once.
  distTarget = distTarget * (1 - rate) + r[2] * rate;
  angleMin = angleMin * (1 - rate) + r[4] * rate;
  angleMax = angleMax * (1 - rate) + r[5] * rate;

  if (enableInput) {
    // Setting 0 gives a factor of 0.5 and setting 25 gives 1.0.
    const float a = static_cast<float>(input.mouseSpeed) * 0.02f + 0.5f;
    const float sH = input.reverseH ? -a : a, sV = input.reverseV ? -a : a;
    // Input is collected in the pending amounts; TurnStep releases part of it each frame and the
    // rest carries over, which lets a fast turn glide out.
    yawPending -= input.rx * moveRatio * sH;
    pitchPending -= input.ry * moveRatio * sV;
    const float yawStep = TurnStep(yawPending, speed, rate);
    direction += yawStep;
    yawPending -= yawStep;
    const float pitchStep = TurnStep(pitchPending, speed, rate);
    angle += pitchStep;
    pitchPending -= pitchStep;
    // At a limit the pending pitch is dropped, otherwise pushing against it would pile up and
    // delay the turn back.
    if (angle > angleMax) {
      angle = angleMax;
      pitchPending = 0;
    } else if (angle < angleMin) {
      angle = angleMin;
      pitchPending = 0;
    }
  } else {
    // Turns still pending are discarded so they do not play out once input returns. The clamp is
    // still needed because the limits themselves may be moving.
    yawPending = pitchPending = 0;
    angle = Clamp(angle, angleMin, angleMax);
  }

  // In at once, out by a quarter of the gap.
  dist = std::min(dist - (dist - distTarget) * 0.25f, distTarget);

  view = view * (1 - rate) + r[0] * rate;
  height = height * (1 - rate) + r[1] * rate;
  // A wall that holds the eye at 250 of 500 units halves the side offset being aimed for, so a
  // close view is centred more on the target.
  const float share = distTarget > 0.0f ? dist / distTarget : 1.0f;
  sideOffset = sideOffset * 0.95f + r[7] * 0.05f * share;

  vDir = DirectionOf(direction, angle);

  if (sideOffset == 0.0f) {
    vAt = base;
  } else {
    // The angle the side offset subtends at the target distance; the cosine is clamped so that an
    // offset wider than twice the distance gives a straight angle rather than no number.
    const float t2 = 2.0f * distTarget * distTarget;
    const float cosine = t2 > 0.0f ? Clamp((t2 - r[7] * r[7]) / t2, -1.0f, 1.0f) : 1.0f;
    // For an offset of 100 at distance 500 the cosine is (500000 - 10000) / 500000 = 0.98, about
    // 11.5 degrees.
    const float theta = std::acos(cosine) / kDegree;
    // 90 degrees less than the view yaw is the right-hand side; taking theta off as well leans it
    // back towards the eye.
    const float a = (direction - 90.0f - theta) * kDegree;
    const D3DXVECTOR3 side(std::cos(a), std::sin(a), 0.0f);
    float best = 0.0f;
    // Probes for side walls at three points between the base and the eye, which is still last
    // frame's. Each length is divided by t to bring it back to the scale of the base, so 30 units
    // free at t = 0.6 count as 50. The longest wins, so one narrow obstacle does not squeeze the
    // view.
    for (float t : {1.0f, 0.8f, 0.6f}) {
      const D3DXVECTOR3 from = vEye * (1 - t) + base * t;
      const D3DXVECTOR3 to = from + side * (sideOffset * t);
      float fraction = 0;
      const float length =
          WallFraction(collisionRoot, from, to, fraction) ? fraction * Length(to - from) : sideOffset * t;
      best = std::max(best, length / t);
    }
    // Stored back so that the next frame eases out from the width that was free; the 0.99 keeps
    // the look-at point just short of the wall.
    sideOffset = best;
    vAt = base + side * (best * 0.99f);
  }

  vEye = vAt - vDir * dist;

  // The eye ends one unit nearer the base than the wall hit or its nominal place.
  const D3DXVECTOR3 back = vEye - base;
  const float full = Length(back);
  if (full > 0.0f) {
    float fraction = 0;
    const float length = WallFraction(collisionRoot, base, vEye, fraction) ? fraction * full : full;
    const D3DXVECTOR3 n = -back * (1.0f / full);
    // n points from the eye to the base, so a free length of 300 puts the eye 299 units out, on
    // the near side of the wall.
    vEye = base - n * (length - 1.0f);
  }
  // Measured again after the wall test, so the next frame eases outwards from where the eye really
  // is instead of jumping back.
  dist = Length(vEye - vAt);
}

// The eye stays put and the look-at point swings around it at the current distance. Speed, easing
// and pending turns play no part here.
void Camera::UpdateLook(const CameraInput& input) {
  if (enableInput) {
    const float m = std::sqrt(input.rx * input.rx + input.ry * input.ry);
    const float sH = input.reverseH ? -moveRatio : moveRatio, sV = input.reverseV ? -moveRatio : moveRatio;
    // Dead zone on the combined length: rx 0.1 with ry 0.1 gives about 0.14 and is ignored.
    if (m > 0.2f) {
      direction -= input.rx * sH;
      angle -= input.ry * sV;
    }
  }
  const Row& r = CurrentRow();
  angle = Clamp(angle, r[4], r[5]);
  vDir = DirectionOf(direction, angle);
  vAt = vEye + vDir * dist;
}

// Orbits the look-at point with the mouse, while the keys move that point and the eye follows at
// distance dist.
void Camera::UpdateFree(const CameraInput& input) {
  if (enableInput) {
    // Once either axis exceeds 5 counts both are applied, so a slow drift on one axis is not lost
    // during a turn.
    if (std::labs(input.mouseX) > 5 || std::labs(input.mouseY) > 5) {
      angle -= static_cast<float>(input.mouseY) * 0.1f;
      direction -= static_cast<float>(input.mouseX) * 0.1f;
    }
    angle = Clamp(angle, -90.0f, 90.0f);
    dist = std::max(dist + static_cast<float>(input.wheel), 100.0f);
    // The second key of each pair wins when both are held.
    float forward = KeyDown(input.keys, DIK_S) ? -5.0f : KeyDown(input.keys, DIK_W) ? 5.0f : 0.0f;
    float sideways = KeyDown(input.keys, DIK_A) ? -5.0f : KeyDown(input.keys, DIK_D) ? 5.0f : 0.0f;
    float vertical = KeyDown(input.keys, DIK_E) ? -5.0f : KeyDown(input.keys, DIK_Q) ? 5.0f : 0.0f;
    float scale = 1.0f;
    if (KeyDown(input.keys, DIK_LSHIFT)) scale *= 10.0f;
    // Shift and Control together give 10 / 3, so a step of 5 becomes about 16.7.
    if (KeyDown(input.keys, DIK_LCONTROL)) scale *= 1.0f / 3.0f;
    forward *= scale, sideways *= scale, vertical *= scale;
    const float y = direction * kDegree;
    vAt.z += vertical;
    // Forward follows the yaw alone, so looking down does not sink the camera. Sideways is to the
    // right: at direction 0, D lowers y by 5.
    vAt.x += std::cos(y) * forward + std::sin(y) * sideways;
    vAt.y += std::sin(y) * forward - std::cos(y) * sideways;
  }
  vDir = DirectionOf(direction, angle);
  vEye = vAt - vDir * dist;
}

// Eye and look-at point are taken as given, by a script for instance, and only distance and
// direction are derived from them.
void Camera::UpdateFixed() {
  const D3DXVECTOR3 d = vAt - vEye;
  dist = Length(d);
  // Eye and look-at point on one spot keep the direction they had.
  if (dist > 0.0f) vDir = d * (1.0f / dist);
}

// Only switches state and takes the clipping planes of the current row; the eye moves with the
// next Update.
void Camera::SetMode(int newMode) {
  mode = newMode;
  up = D3DXVECTOR3(0, 0, 1);
  const Row& r = CurrentRow();
  nearPlane = r[8];
  farPlane = r[9];
  switch (newMode) {
    case 0:
      // The follow mode starts at its nominal distance and view with no old targets in the mean.
      dist = r[2];
      view = r[0];
      targetHistory.clear();
      break;
    // Keeping dist leaves the look-at point as far from the eye as it was.
    case 1: break;
    case 2: dist = distTarget; break;
    case 3: dist = 0.0f; break;
    // Unlike mode 3, which keeps the present field of view, other values return to the row's. The
    // zero distance is replaced by UpdateFixed from the two points.
    default:
      dist = 0.0f;
      view = r[0];
      break;
  }
}

// Places the camera behind the target at once, without easing, pending turns or history, for use
// when the target has jumped.
void Camera::Reset(float yaw, float pitch) {
  direction = yaw;
  yawPending = pitchPending = 0.0f;
  const Row& r = CurrentRow();
  distTarget = dist = r[2];
  view = r[0];
  height = r[1];
  angleMin = r[4];
  angleMax = r[5];
  angle = Clamp(pitch, r[4], r[5]);
  vDir = DirectionOf(direction, angle);
  targetHistory.clear();
  vAt = target + D3DXVECTOR3(0, 0, height);
  vEye = vAt - vDir * dist;
  float hit = 0;
  // hit is used as a distance from the look-at point. The eye then goes to 99 percent of it, so a
  // free 500 gives 495.
  if (collisionRoot && RayTestClosest(vAt, *collisionRoot, &hit, vEye, kWallMask, nullptr, nullptr)) dist = hit;
  vEye = vAt - vDir * (dist * 0.99f);
  D3DXMatrixPerspectiveFovRH(&projection, view, kAspect, nearPlane, farPlane);
}

// Applied after the projection, where the picture is 2 units wide and high, so the radius is in
// pixels of a 1280 x 720 picture: 10 moves it by at most about 0.016 sideways. The two axes use
// different frequencies, so the motion does not settle into a simple circle.
D3DXMATRIX Camera::Shake() const {
  const float tx = std::cos(static_cast<float>(count) * 1.447f) * vibrationRadius * (1.0f / 1280.0f) * 2.0f;
  const float ty = std::sin(static_cast<float>(count) * 1.865f) * vibrationRadius * (1.0f / 720.0f) * 2.0f;
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, tx, ty, 0.0f);
  return m;
}

// A look-at matrix needs two distinct points; when they coincide the last direction stands in, or
// +x if that is zero as well.
D3DXVECTOR3 Camera::LookAtPoint(const D3DXVECTOR3& eye, const D3DXVECTOR3& at, const D3DXVECTOR3& dir) const {
  if (at != eye) return at;
  return eye + (Length(dir) > 0.0f ? dir : D3DXVECTOR3(1, 0, 0));
}

void Camera::UpdateFrustum() {
  D3DXMatrixPerspectiveFovRH(&projection, view, kAspect, nearPlane, farPlane);
  D3DXMATRIX pitchTurn, yawTurn;
  // The billboard turn comes from vDir alone, pitch first and then yaw. The clamp keeps asin
  // defined when z slightly exceeds 1 by rounding or a script wrote a longer vector.
  D3DXMatrixRotationX(&pitchTurn, -kHalfPi - std::asin(Clamp(-vDir.z, -1.0f, 1.0f)));
  D3DXMatrixRotationZ(&yawTurn, std::atan2(-vDir.x, vDir.y));
  D3DXMatrixMultiply(&billboard, &pitchTurn, &yawTurn);

  const D3DXVECTOR3 at = LookAtPoint(vEye, vAt, vDir);
  D3DXMATRIX look, m, inverse;
  D3DXMatrixLookAtRH(&look, &vEye, &at, &up);
  m = look * projection * Shake();
  // The inverse carries the corners of the far plane back into the world. If the matrix cannot be
  // inverted, the previous planes stay in use.
  if (D3DXMatrixInverse(&inverse, nullptr, &m)) {
    const D3DXVECTOR3 clip[4] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
    D3DXVECTOR3 lb, lt, rt, rb;
    D3DXVec3TransformCoord(&lb, &clip[0], &inverse);
    D3DXVec3TransformCoord(&lt, &clip[1], &inverse);
    D3DXVec3TransformCoord(&rt, &clip[2], &inverse);
    D3DXVec3TransformCoord(&rb, &clip[3], &inverse);
    // Left, right, top and bottom planes, each through the eye and two far corners. The corners
    // run in one rotational order, so all four normals face the same way relative to the view
    // volume; swapping a pair would flip that plane's test.
    D3DXPlaneFromPoints(&frustumPlanes[0], &vEye, &lt, &lb);
    D3DXPlaneFromPoints(&frustumPlanes[1], &vEye, &rb, &rt);
    D3DXPlaneFromPoints(&frustumPlanes[2], &vEye, &rt, &lt);
    D3DXPlaneFromPoints(&frustumPlanes[3], &vEye, &lb, &rb);
    // Unit normals make a plane's dot product with a point a true distance, as a test against a
    // radius needs.
    for (D3DXPLANE& plane : frustumPlanes) D3DXPlaneNormalize(&plane, &plane);
  }
  // UpdateViewMatrix reads these copies, so a change to eye or look-at point after this call does
  // not separate the view from the planes.
  eyeSnapshot = vEye;
  atSnapshot = vAt;
  dirSnapshot = vDir;
}

void Camera::UpdateViewMatrix() {
  const D3DXVECTOR3 at = LookAtPoint(eyeSnapshot, atSnapshot, dirSnapshot);
  D3DXMatrixLookAtRH(&viewMatrix, &eyeSnapshot, &at, &up);
  viewProjection = viewMatrix * projection * Shake();
  // A singular product leaves identity rather than undefined contents for users of the inverse.
  if (!D3DXMatrixInverse(&inverseViewProjection, nullptr, &viewProjection)) D3DXMatrixIdentity(&inverseViewProjection);
}

void ClearCameraGlobal() { SetCameraGlobal(Sqrat::Object()); }

namespace {

// "vEye", "vAt", "vAtAdd", "vDir": read as a new "D3DXVECTOR3" owning a copy, written by copying
// x, y and z from the given vector.
template <D3DXVECTOR3 Camera::*Member>
SQInteger GetVector(HSQUIRRELVM v) {
  // Resolve has three outcomes: the wrong class raises a script error, no record returns 0, which
  // the script sees as null, and otherwise the member is read.
  bool wrongClass = false;
  Camera* self = record_class::Resolve<Camera>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is read from an object that is not of its class");
  if (!self) return 0;
  // Changing a component of the returned vector does not move the camera; a script assigns the
  // whole vector or uses the single-axis names.
  Sqrat::PushInstance(v, &(self->*Member), true);
  return 1;
}

template <D3DXVECTOR3 Camera::*Member>
SQInteger SetVector(HSQUIRRELVM v) {
  bool wrongClass = false;
  Camera* self = record_class::Resolve<Camera>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is set on an object that is not of its class");
  if (!self) return 0;
  // Checked before the copy, so a value of another type raises an error and leaves the member
  // unchanged.
  const D3DXVECTOR3* value = Sqrat::GetNative<D3DXVECTOR3>(v, 2);
  if (!value) return sq_throwerror(v, "parameter 1: D3DXVECTOR3 expected");
  self->*Member = *value;
  return 0;
}

float& Component(D3DXVECTOR3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// "xEye" and the like: one component of a vector member, as a float.
template <D3DXVECTOR3 Camera::*Member, int Axis>
SQInteger GetAxis(HSQUIRRELVM v) {
  bool wrongClass = false;
  Camera* self = record_class::Resolve<Camera>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is read from an object that is not of its class");
  if (!self) return 0;
  sq_pushfloat(v, Component(self->*Member, Axis));
  return 1;
}

template <D3DXVECTOR3 Camera::*Member, int Axis>
SQInteger SetAxis(HSQUIRRELVM v) {
  bool wrongClass = false;
  Camera* self = record_class::Resolve<Camera>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is set on an object that is not of its class");
  if (!self) return 0;
  SQFloat f = 0;
  if (SQ_FAILED(sq_getfloat(v, 2, &f))) return sq_throwerror(v, "a number is expected");
  Component(self->*Member, Axis) = static_cast<float>(f);
  return 0;
}

using CameraClass = RecordClassNoConstructor<Camera>;

// Binds one vector member under four names, the whole and its three axes, each with a getter and a
// setter in the class's separate tables.
template <D3DXVECTOR3 Camera::*Member>
void BindVector(CameraClass& cls, const char* name, const char* x, const char* y, const char* z) {
  Sqrat::ClassData& d = CameraClass::Data(cls.GetVM());
  cls.BindAccessor(name, &record_class::kNoData, 1, &GetVector<Member>, d.getTable);
  cls.BindAccessor(name, &record_class::kNoData, 1, &SetVector<Member>, d.setTable);
  cls.BindAccessor(x, &record_class::kNoData, 1, &GetAxis<Member, 0>, d.getTable);
  cls.BindAccessor(x, &record_class::kNoData, 1, &SetAxis<Member, 0>, d.setTable);
  cls.BindAccessor(y, &record_class::kNoData, 1, &GetAxis<Member, 1>, d.getTable);
  cls.BindAccessor(y, &record_class::kNoData, 1, &SetAxis<Member, 1>, d.setTable);
  cls.BindAccessor(z, &record_class::kNoData, 1, &GetAxis<Member, 2>, d.getTable);
  cls.BindAccessor(z, &record_class::kNoData, 1, &SetAxis<Member, 2>, d.setTable);
}

// Free functions that take the camera first, the form in which RecordMethod is given them below.
void ScriptSetMode(Camera& c, int mode) { c.SetMode(mode); }
void ScriptReset(Camera& c, float yaw, float pitch) { c.Reset(yaw, pitch); }

}  // namespace

// Plain fields are bound directly: a script that writes "mode" skips the distance, view and
// history resets of SetMode, and out-of-range numbers reach the next Update as written.
void RegisterCameraClass() {
  CameraClass cls;
  RecordVar<&Camera::mode>(cls, "mode");
  BindVector<&Camera::vAt>(cls, "vAt", "xAt", "yAt", "zAt");
  BindVector<&Camera::vAtAdd>(cls, "vAtAdd", "xAtAdd", "yAtAdd", "zAtAdd");
  BindVector<&Camera::vEye>(cls, "vEye", "xEye", "yEye", "zEye");
  BindVector<&Camera::vDir>(cls, "vDir", "xDir", "yDir", "zDir");
  RecordVar<&Camera::nearPlane>(cls, "nearPlane");
  RecordVar<&Camera::farPlane>(cls, "farPlane");
  RecordVar<&Camera::view>(cls, "view");
  RecordVar<&Camera::dist>(cls, "dist");
  RecordVar<&Camera::moveRatio>(cls, "moveRatio");
  RecordVar<&Camera::direction>(cls, "direction");
  RecordVar<&Camera::angle>(cls, "angle");
  RecordVar<&Camera::speed>(cls, "speed");
  RecordVar<&Camera::enableInput>(cls, "enableInput");
  RecordVar<&Camera::vibrationRadius>(cls, "vibrationRadius");
  RecordMethod<&ScriptSetMode>(cls, "SetMode");
  RecordMethod<&ScriptReset>(cls, "Reset");
  Sqrat::RootTable().Bind("Camera", cls);
}

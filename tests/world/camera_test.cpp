// The camera over the generated stage: its parameter rows, the follow mode's distance easing, wall
// test and ground row, "Reset" against a wall, the modes "SetMode" sets up, direction folding, the
// shake, the free mode on injected keys, the frustum and the script class.
#include "world/actor/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device/input/input_device.h"
#include "framework/core/window_globals.h"
#include "framework/script/sqrat_script.h"
#include "platform/dinput/input_test_window.h"
#include "platform/hooks/dinput.h"
#include "tests/world/stage_fixture.h"

namespace {

using L = test_support::DemoStageLayout;
using test_support::CameraRow;

// Pi / 180: the rows in the file give angles of view in degrees, while the camera keeps them in
// radians.
constexpr float kDegree = 0.017453292f;

// Row 0 at distance 300 and row 1 at 500, both following at once (rate 1000 in the file).
const std::vector<CameraRow> kRows = {{40, 0, 300, 0, -80, 80, 1000, 0, 20, 300000},
                                      {60, 0, 500, 0, -80, 80, 1000, 0, 10, 100000}};

bool Finite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Runs the camera of a started world, so that its wall tests and ground attributes come from the
// generated stage.
class CameraTest : public StageWorldTest {
 protected:
  // Returns a reference to the world's own camera, in the follow mode, which takes its distance
  // and view from row 0. The reference is good only while that world exists.
  Camera& Follow(const std::vector<CameraRow>& rows = kRows) {
    Camera& c = Start("function Init() {}", rows).camera;
    c.SetMode(0);
    return c;
  }
  // One follow update with the target standing at `at` (and only there: the history is emptied).
  void StandAt(Camera& c, D3DXVECTOR3 at) {
    c.target = at;
    // Left in place, the points of earlier calls would also take part in the follow update, and
    // the result would depend on the order of the checks.
    c.targetHistory.clear();
    c.Update(CameraInput{});
  }
};

TEST(CameraRows, FileRowsDefaultsAndBadRows) {
  TempDir dir;
  struct Case {
    const char* what;
    std::vector<CameraRow> rows;  // empty: no file
    float view1, dist1, rate0, dist2;
  };
  // Expected values are taken from the default row itself, so changing the other defaults does not
  // break the table; only the 40-degree view is pinned, at the end.
  const Camera::Row d = Camera::DefaultRow();
  // A row from the file replaces its default only if its view and distance are not zero and its
  // far plane lies beyond its near one; otherwise the whole row stays as it was. Each row is
  // judged alone: in the third case row 0 is taken while rows 1 and 2 are not. The rate is stored
  // in units of a thousand, so 250 becomes 0.25, and a rate of 0 is accepted.
  const Case cases[] = {
      {"no file", {}, d[0], d[2], d[6], d[2]},
      {"one row: the others keep the defaults", {{30, 5, 700, 0, -10, 10, 250, 0, 1, 2}}, d[0], d[2], 0.25f, d[2]},
      {"zero field of view and zero distance keep the defaults",
       {{30, 0, 700, 0, 0, 0, 100, 0, 1, 2}, {0, 0, 400, 0, 0, 0, 100, 0, 1, 2}, {45, 0, 0, 0, 0, 0, 100, 0, 1, 2}},
       d[0],
       d[2],
       0.1f,
       d[2]},
      {"short rows: no far plane beyond the near one", {{30, 5, 700}, {90, 0, 800}}, d[0], d[2], d[6], d[2]},
      {"three rows",
       {{30, 5, 700, 0, 0, 0, 0, 0, 0, 1}, {90, 0, 800, 0, 0, 0, 0, 0, 0, 1}, {10, 0, 900, 0, 0, 0, 0, 0, 5, 6}},
       90 * kDegree,
       800,
       0.0f,
       900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file =
        c.rows.empty() ? dir / "none.csv" : dir.Write("camera.csv", test_support::CameraCsv(c.rows));
    Camera camera;
    camera.Init(file.c_str(), nullptr);
    EXPECT_FLOAT_EQ(camera.rows[1][0], c.view1);
    EXPECT_FLOAT_EQ(camera.rows[1][2], c.dist1);
    EXPECT_FLOAT_EQ(camera.rows[0][6], c.rate0);
    EXPECT_FLOAT_EQ(camera.rows[2][2], c.dist2);
    EXPECT_EQ(camera.mode, 0);
    // Init leaves the camera ready in mode 0, with distance and view already taken from row 0.
    EXPECT_FLOAT_EQ(camera.dist, camera.rows[0][2]);
    EXPECT_FLOAT_EQ(camera.view, camera.rows[0][0]);
  }
  EXPECT_FLOAT_EQ(d[0], 0.6981317f) << "40 degrees";
}

TEST_F(CameraTest, FollowDistanceEasesOutAndClosesInAtOnceOnTheGroundRow) {
  Camera& c = Follow();
  const D3DXVECTOR3 open(1000, 1500, 100);
  // The two triangles of the patch carry different attributes, so these two points tell a lookup
  // by triangle from one by patch.
  const D3DXVECTOR3 grass(L::kPatchX0 + 100, L::kPatchY0 + 50, 100);  // over the patch's first triangle
  const D3DXVECTOR3 dirt(L::kPatchX1 - 50, L::kPatchY1 - 50, 100);    // over its second
  StandAt(c, open);
  EXPECT_EQ(c.row, 0);
  // The eye always ends one unit short of its nominal place, so "dist" is the eased distance - 1.
  c.dist = 300;
  StandAt(c, grass);
  EXPECT_EQ(c.row, 1) << "attribute 20 under the target";
  // Going out, the distance covers a quarter of what is missing in an update: 300 + (500 - 300) /
  // 4 = 350, then 350 + (500 - 350) / 4 = 387.5. Going in, it jumps to the row's distance, as the
  // step onto the other triangle shows.
  EXPECT_FLOAT_EQ(c.dist + 1, 350.0f);
  EXPECT_FLOAT_EQ(c.nearPlane, 10.0f) << "the row's planes";
  EXPECT_FLOAT_EQ(c.farPlane, 100000.0f);
  c.dist = 350;
  StandAt(c, grass);
  EXPECT_FLOAT_EQ(c.dist + 1, 387.5f);
  StandAt(c, dirt);
  EXPECT_EQ(c.row, 0) << "the patch's other triangle is not the ground row";
  EXPECT_FLOAT_EQ(c.dist + 1, 300.0f) << "closes in at once";
  StandAt(c, open);
  EXPECT_EQ(c.row, 0);
  EXPECT_FLOAT_EQ(c.view, 40 * kDegree);
}

TEST_F(CameraTest, TheEyeStopsOneUnitInFrontOfTheWall) {
  Camera& c = Follow();
  c.dist = 300;
  StandAt(c, D3DXVECTOR3(-500, 0, 100));  // facing +x: the eye would stand at x = -800, behind the wall
  EXPECT_NEAR(c.vEye.x, L::kWallX + 1, 1e-3f);
  EXPECT_NEAR(c.vEye.y, 0, 1e-3f);
  // The wall is 200 behind the target, and stopping one unit short leaves 199.
  EXPECT_NEAR(c.dist, 199, 1e-3f);
  c.direction = 180;  // turned round: open ground behind
  // Needed because the distance was cut to 199 by the wall, and from there it would only ease part
  // of the way back to 300.
  c.dist = 300;
  StandAt(c, D3DXVECTOR3(-500, 0, 100));
  EXPECT_NEAR(c.vEye.x, -500 + 299, 1e-2f);
}

TEST_F(CameraTest, ResetPutsTheEyeAt99PercentOfTheWallHit) {
  Camera& c = Follow();
  // Reset works from the target as it stands, without an update in between, and puts the look-at
  // point exactly there.
  c.target = D3DXVECTOR3(-500, 0, 100);
  struct Case {
    float yaw, pitch;
    float eyeX, dist, angle;
  };
  // The eye goes to 99 percent of the free distance while dist keeps the full one: with the wall
  // at 200 the eye is 198 behind the target, at x = -698, and dist is 200.
  const Case cases[] = {
      {0, 0, -500 - 200 * 0.99f, 200, 0},    // the wall 200 behind
      {180, 0, -500 + 300 * 0.99f, 300, 0},  // nothing behind: the row's distance
      {180, 100, -500, 300, 80},             // pitch clamped to the row's maximum: looking up from below
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.yaw << " " << k.pitch);
    c.Reset(k.yaw, k.pitch);
    EXPECT_FLOAT_EQ(c.angle, k.angle);
    EXPECT_NEAR(c.dist, k.dist, 1e-2f);
    // With the pitch at 80 degrees the eye's x also depends on the cosine, so the eyeX of that row
    // is not compared; its height is checked after the loop instead.
    if (k.angle == 0) {
      EXPECT_NEAR(c.vEye.x, k.eyeX, 1e-2f);
    }
    EXPECT_EQ(c.vAt, D3DXVECTOR3(-500, 0, 100));
    EXPECT_TRUE(c.targetHistory.empty());
  }
  // 297 units along the line at 80 degrees put the eye about 292 below the target, at z of about
  // -192.
  EXPECT_NEAR(c.vEye.z, 100 - 300 * 0.99f * std::sin(80 * kDegree), 1e-2f) << "the ground is no camera wall";
}

TEST_F(CameraTest, SetModePreparesEachMode) {
  Camera& c = Follow();
  struct Case {
    int mode;
    float dist, view;
  };
  c.view = 0.1f;
  const float row0 = 40 * kDegree;
  // Mode 1 keeps distance and view, 2 takes the row's distance, 3 sets the distance to 0, and 0
  // takes both from the row. Values such as 7 and -1 are stored as given, with distance 0 and the
  // row's view.
  const Case cases[] = {{1, 123, 0.1f}, {2, 300, 0.1f}, {3, 0, 0.1f}, {7, 0, row0}, {-1, 0, row0}, {0, 300, row0}};
  for (const Case& k : cases) {
    c.dist = 123;
    c.view = 0.1f;
    // Gives SetMode something to empty; only mode 0 does so.
    c.targetHistory.push_back(D3DXVECTOR3(1, 2, 3));
    c.SetMode(k.mode);
    EXPECT_EQ(c.mode, k.mode);
    EXPECT_FLOAT_EQ(c.dist, k.dist) << k.mode;
    EXPECT_FLOAT_EQ(c.view, k.view) << k.mode;
    EXPECT_EQ(c.targetHistory.empty(), k.mode == 0) << k.mode;
  }
  // Mode 7 runs as the fixed mode: the scripts' eye and look-at point stay, direction and distance follow.
  c.SetMode(7);
  c.vEye = D3DXVECTOR3(0, 0, 0);
  // The offset (0, 30, 40) has length 50, so the direction is (0, 0.6, 0.8).
  c.vAt = D3DXVECTOR3(0, 30, 40);
  c.Update(CameraInput{});
  EXPECT_EQ(c.vEye, D3DXVECTOR3(0, 0, 0));
  EXPECT_FLOAT_EQ(c.dist, 50);
  EXPECT_FLOAT_EQ(c.vDir.y, 0.6f);
  EXPECT_FLOAT_EQ(c.vDir.z, 0.8f);
  // A zero-length offset cannot be normalised, so the last good direction has to survive.
  c.vAt = c.vEye;
  c.Update(CameraInput{});
  EXPECT_FLOAT_EQ(c.vDir.z, 0.8f) << "eye on the look-at point: the direction is kept";
}

TEST(CameraUpdate, DirectionFoldsAndTheShakeDecays) {
  Camera c;
  c.Init(nullptr, nullptr);
  c.SetMode(3);
  c.vAt = D3DXVECTOR3(1, 0, 0);
  // Directions are kept from -180 inclusive to 180 exclusive: 180 becomes -180, and 539 - 360 =
  // 179. Infinity has no remainder and becomes 0.
  const float cases[][2] = {{181, -179},
                            {539, 179},
                            {-181, 179},
                            {180, -180},
                            {-180, -180},
                            {0, 0},
                            {std::numeric_limits<float>::infinity(), 0},
                            {1e30f, c.direction}};
  for (const auto& k : cases) {
    c.direction = k[0];
    c.Update(CameraInput{});
    // At this size a float cannot register a change of 360, so subtracting turn by turn would
    // never end. The exact remainder is not predicted, only its range, and the second value in the
    // table is not used.
    if (k[0] == 1e30f) {
      EXPECT_GE(c.direction, -180.0f) << "a huge number still folds";
      EXPECT_LT(c.direction, 180.0f);
    } else {
      EXPECT_FLOAT_EQ(c.direction, k[1]) << k[0];
    }
  }
  // One update takes the radius from 100 to 95 and moves count on by one; count sets the phase of
  // the shake in UpdateViewMatrix.
  c.vibrationRadius = 100;
  const int count = c.count;
  c.Update(CameraInput{});
  EXPECT_FLOAT_EQ(c.vibrationRadius, 95);
  EXPECT_EQ(c.count, count + 1);
}

TEST_F(CameraTest, TurningInputAndEnableInput) {
  Camera& c = Follow();
  CameraInput in;
  in.rx = 2;  // A = 50 x 0.02 + 0.5 = 1.5: a pending turn of -3, applied at once at rate 1
  // Far more than the pitch range allows, so the result shows the clamp at 80 and not the size of
  // the turn.
  in.ry = -100;
  c.target = D3DXVECTOR3(1000, 1500, 100);
  c.Update(in);
  EXPECT_FLOAT_EQ(c.direction, -3);
  EXPECT_FLOAT_EQ(c.angle, 80) << "pitch held at the maximum";
  EXPECT_EQ(c.pitchPending, 0);
  // The same input now turns by +3 and so cancels the -3 from before.
  in.reverseH = true;
  c.Update(in);
  EXPECT_FLOAT_EQ(c.direction, 0) << "reversed";
  c.enableInput = false;
  // With input off, a waiting turn must be thrown away, not applied later, while the pitch is
  // still brought back into the row's limits: -100 becomes -80.
  c.yawPending = 50;
  c.angle = -100;
  c.Update(in);
  EXPECT_EQ(c.yawPending, 0) << "pending turns dropped";
  EXPECT_FLOAT_EQ(c.direction, 0);
  EXPECT_FLOAT_EQ(c.angle, -80) << "only clamped";
}

TEST_F(CameraTest, FaultyRowsAndWideSideOffsetsStayFinite) {
  // A side offset wider than twice the distance would take the arc cosine of less than -1.
  Camera& c = Follow({{40, 0, 300, 0, -80, 80, 1000, 1000, 20, 300000}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  // Repeated, because a NaN would be carried from one update into the next.
  for (int i = 0; i < 10; ++i) StandAt(c, D3DXVECTOR3(1000, 1500, 100));
  EXPECT_TRUE(Finite(c.vAt));
  EXPECT_TRUE(Finite(c.vEye));
  EXPECT_TRUE(std::isfinite(c.dist));
  EXPECT_GT(c.rows[1][2], 0) << "the all-zero row keeps the defaults";
  c.UpdateFrustum();
  c.UpdateViewMatrix();
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(c.viewProjection.m[i / 4][i % 4])) << i;
}

TEST(CameraUpdate, FrustumPlanesAndTheShakenViewProjection) {
  Camera c;
  c.Init(nullptr, nullptr);
  c.SetMode(3);
  c.vEye = D3DXVECTOR3(0, 0, 0);
  c.vAt = D3DXVECTOR3(100, 0, 0);
  c.Update(CameraInput{});
  // Count and radius are set to zero so that the first projection is free of shake and a point
  // straight ahead lands exactly in the centre.
  c.count = 0;
  c.vibrationRadius = 0;
  c.UpdateFrustum();
  c.UpdateViewMatrix();
  // The camera looks along +x with z up, so +y is to its left. At 1000 ahead, 2000 to the side or
  // upwards is about 63 degrees off the axis, well outside the view.
  const D3DXVECTOR3 ahead(1000, 0, 0), left(1000, 2000, 0), high(1000, 0, 2000);
  float side[4];
  // Takes the sign of a point known to be inside as the reference, so the test does not depend on
  // whether the planes face inwards or outwards.
  for (int i = 0; i < 4; ++i) side[i] = D3DXPlaneDotCoord(&c.frustumPlanes[i], &ahead);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(side[i] > 0, side[0] > 0) << "a point straight ahead is inside plane " << i;
  EXPECT_NE(D3DXPlaneDotCoord(&c.frustumPlanes[0], &left) > 0, side[0] > 0) << "outside the left plane";
  EXPECT_NE(D3DXPlaneDotCoord(&c.frustumPlanes[2], &high) > 0, side[2] > 0) << "outside the top plane";
  EXPECT_EQ(c.eyeSnapshot, c.vEye);
  D3DXVECTOR3 centre;
  D3DXVec3TransformCoord(&centre, &ahead, &c.viewProjection);
  EXPECT_NEAR(centre.x, 0, 1e-5f);
  EXPECT_NEAR(centre.y, 0, 1e-5f);
  // A shake of 640 pixels at count 3 moves the picture by cos(3 x 1.447) of half the screen width.
  c.count = 3;
  // In projected coordinates half the picture is 1, so 640 pixels are a full 1 across a width of
  // 1280 but 640 / 360, about 1.78, down a height of 720.
  c.vibrationRadius = 640;
  c.UpdateViewMatrix();
  D3DXVec3TransformCoord(&centre, &ahead, &c.viewProjection);
  EXPECT_NEAR(centre.x, std::cos(3 * 1.447f), 1e-4f);
  EXPECT_NEAR(centre.y, std::sin(3 * 1.865f) * 640 / 720 * 2, 1e-4f);
  // The inverse must belong to the shaken matrix, not the steady one, for the product to be the
  // identity. i % 5 == 0 picks the diagonal elements 0, 5, 10 and 15.
  D3DXMATRIX product = c.viewProjection * c.inverseViewProjection;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i / 4][i % 4], i % 5 == 0 ? 1 : 0, 1e-3f) << i;
}

// Runs a camera without a world on a keyboard and mouse made for a test window, so that injected
// keys reach it the way real ones do.
class FreeCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OrvDInputResetState();
    window_ = MakeInputTestWindow();
    SetWindowGlobals(window_, nullptr);
    ASSERT_TRUE(CreateDirectInput(window_, nullptr));
    ASSERT_TRUE(CreateKeyboardDevice());
    ASSERT_TRUE(CreateMouseDevice());
    // This first read comes before any key is sent, so the devices are already acquired when the
    // tests start pressing keys.
    ReadKeyboardAndMouse();  // acquires
  }
  void TearDown() override {
    // The devices were created on the window, so they are released before it is destroyed.
    ReleaseDirectInput();
    DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(FreeCameraTest, KeysMoveTheLookAtPoint) {
  struct Case {
    const char* what;
    std::vector<SDL_Scancode> keys;
    D3DXVECTOR3 moved;  // at direction 0
  };
  // Shift multiplies the step of 5 by 10 and Control then divides it by 3, giving about 16.67.
  const float third = 5.0f * 10 / 3;
  // Where opposite keys are held together the second one named wins instead of the two cancelling:
  // W with S goes backward, D with A goes left.
  const Case cases[] = {
      {"W", {SDL_SCANCODE_W}, {5, 0, 0}},
      {"W and S: backward", {SDL_SCANCODE_W, SDL_SCANCODE_S}, {-5, 0, 0}},
      {"D: to the right", {SDL_SCANCODE_D}, {0, -5, 0}},
      {"D and A", {SDL_SCANCODE_D, SDL_SCANCODE_A}, {0, 5, 0}},
      {"Q and E: down", {SDL_SCANCODE_Q, SDL_SCANCODE_E}, {0, 0, -5}},
      {"Shift", {SDL_SCANCODE_W, SDL_SCANCODE_LSHIFT}, {50, 0, 0}},
      {"Shift and Control", {SDL_SCANCODE_W, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LCTRL}, {third, 0, 0}},
      {"nothing", {}, {0, 0, 0}},
  };
  Camera c;
  c.Init(nullptr, nullptr);
  c.SetMode(2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (SDL_Scancode key : k.keys) SendKey(key, true);
    // Key events count only once they are read. The releases sent at the end of a case are picked
    // up here too, together with the next case's presses.
    ReadKeyboardAndMouse();
    // The mode moves the look-at point from where it is, so point and direction are put back to
    // compare a single step.
    c.vAt = D3DXVECTOR3(0, 0, 0);
    c.direction = 0;
    c.Update();
    EXPECT_NEAR(c.vAt.x, k.moved.x, 1e-4f);
    EXPECT_NEAR(c.vAt.y, k.moved.y, 1e-4f);
    EXPECT_NEAR(c.vAt.z, k.moved.z, 1e-4f);
    const D3DXVECTOR3 gap = c.vAt - c.vEye;
    EXPECT_NEAR(D3DXVec3Length(&gap), c.dist, 1e-2f) << "the eye follows at the distance";
    for (SDL_Scancode key : k.keys) SendKey(key, false);
  }
  // Turned a quarter round, forward is +y.
  SendKey(SDL_SCANCODE_W, true);
  ReadKeyboardAndMouse();
  c.vAt = D3DXVECTOR3(0, 0, 0);
  c.direction = 90;
  c.Update();
  EXPECT_NEAR(c.vAt.x, 0, 1e-4f);
  EXPECT_NEAR(c.vAt.y, 5, 1e-4f);
  // The release is not read before the last update, so the state from the last read still has W
  // down; only enableInput keeps the point at the origin.
  SendKey(SDL_SCANCODE_W, false);
  c.enableInput = false;
  c.vAt = D3DXVECTOR3(0, 0, 0);
  c.Update();
  EXPECT_EQ(c.vAt, D3DXVECTOR3(0, 0, 0)) << "no input read";
}

TEST_F(CameraTest, ScriptClassAndTheRootGlobal) {
  // The script leaves its findings in root-table slots, read back below. It changes a fetched eye
  // vector to show that this is a copy, while assigning vAt as a whole or xAtAdd as a number does
  // reach the camera.
  World& w = Start(R"nut(
function Init() {
  local eye = camera.vEye;
  ::eyeIsVector <- eye instanceof D3DXVECTOR3;
  eye.x = 12345;
  ::eyeCopied <- camera.xEye != 12345;
  local v = Vector3(); v.x = 10; v.y = 20; v.z = 30;
  camera.vAt = v;
  camera.xAtAdd = 7;
  camera.SetMode(3);
  camera.enableInput = false;
  ::kept <- camera;
}
)nut");
  EXPECT_EQ(w.camera.vAt, D3DXVECTOR3(10, 20, 30));
  EXPECT_EQ(w.camera.vAtAdd.x, 7);
  EXPECT_EQ(w.camera.mode, 3);
  EXPECT_FALSE(w.camera.enableInput);
  // Squirrel keeps a bool as an integer in the object's value union, so the raw value can be
  // tested directly.
  auto truth = [](const char* name) { return Sqrat::RootTable().GetSlot(name).GetObject()._unVal.nInteger != 0; };
  EXPECT_TRUE(truth("eyeIsVector"));
  EXPECT_TRUE(truth("eyeCopied"));
  // Shutdown removes the global but not the instance the script stored in "kept", nor the World
  // object itself, so w.camera can still be read at the end. The script run after it must neither
  // get a distance nor change the mode, which stays 3.
  w.Shutdown();
  EXPECT_TRUE(Sqrat::RootTable().GetSlot("camera").IsNull());
  Sqrat::Script s;
  s.CompileString("::afterDist <- kept.dist; kept.SetMode(0);");
  s.Run();
  EXPECT_TRUE(Sqrat::RootTable().GetSlot("afterDist").IsNull()) << "a kept instance reaches nothing";
  EXPECT_EQ(w.camera.mode, 3);
}

}  // namespace

// The camera state of a frame: frustum planes from a real view-projection, the sphere test, the
// shadow light's projections, and the level-of-detail windows with a seeded random sequence.
#include "model/render/scene_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/core/random.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"

namespace {

D3DXVECTOR3 Transform(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

void ExpectNear(const D3DXVECTOR3& v, float x, float y, float z, float tolerance = 1e-4f) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

// A camera at (100, 200, 50) looking along +x with z up: 90 degrees vertical field, 16:9.
class SceneViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 at = eye_ + direction_;
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXMatrixLookAtRH(&view, &eye_, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, D3DX_PI / 2, 16.0f / 9.0f, 10.0f, 5000.0f);
    D3DXMatrixMultiply(&viewProjection_, &view, &projection);
    scene_.SetCamera(viewProjection_, eye_, direction_, 10.0f, 5000.0f);
  }
  // Positions relative to the eye: d ahead, s to the side (+y is left), h up.
  D3DXVECTOR3 At(float d, float s, float h) const { return eye_ + D3DXVECTOR3(d, s, h); }

  D3DXVECTOR3 eye_{100, 200, 50};
  D3DXVECTOR3 direction_{1, 0, 0};
  D3DXMATRIX viewProjection_;
  SceneView scene_;
};

TEST_F(SceneViewTest, CameraStateAndTheDerivedMatrices) {
  const SceneCamera& c = scene_.Camera();
  EXPECT_EQ(c.cameraPosition, D3DXVECTOR4(100, 200, 50, 0));
  EXPECT_EQ(c.cameraDirection, D3DXVECTOR4(1, 0, 0, 0));
  EXPECT_EQ(c.nearZ, 10.0f);
  EXPECT_EQ(c.farZ, 5000.0f);
  // Texture space: the centre of the view at (0.5, 0.5), its top edge at v = 0, its left at u = 0.
  const D3DXVECTOR3 centre = Transform(At(100, 0, 0), c.viewProjectionTexture);
  EXPECT_NEAR(centre.x, 0.5f, 1e-5);
  EXPECT_NEAR(centre.y, 0.5f, 1e-5);
  const D3DXVECTOR3 top = Transform(At(100, 0, 100), c.viewProjectionTexture);
  EXPECT_NEAR(top.y, 0.0f, 1e-5);
  const D3DXVECTOR3 left = Transform(At(100, 100 * 16.0f / 9.0f, 0), c.viewProjectionTexture);
  EXPECT_NEAR(left.x, 0.0f, 1e-5);
  // The inverse takes clip space back to the world.
  const D3DXVECTOR3 p = At(300, -20, 40);
  ExpectNear(Transform(Transform(p, c.viewProjection), c.viewProjectionInverse), p.x, p.y, p.z, 1e-2f);
}

TEST_F(SceneViewTest, FourSidePlanesThroughTheEyeFacingOutwards) {
  const D3DXPLANE* planes = scene_.Frustum();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const D3DXPLANE& p = planes[i];
    EXPECT_NEAR(p.a * p.a + p.b * p.b + p.c * p.c, 1.0f, 1e-5);
    EXPECT_NEAR(D3DXPlaneDotCoord(&p, &eye_), 0.0f, 1e-3);
    const D3DXVECTOR3 ahead = At(100, 0, 0);
    EXPECT_LT(D3DXPlaneDotCoord(&p, &ahead), 0.0f);
  }
  struct Case {
    const char* what;
    D3DXVECTOR3 offset;
    bool inside;
  };
  const float w = 16.0f / 9.0f;  // half-width per unit of depth
  const Case cases[] = {
      {"ahead", {100, 0, 0}, true},
      {"just inside the left edge", {100, 99 * w, 0}, true},
      {"just outside the left edge", {100, 101 * w, 0}, false},
      {"just outside the right edge", {100, -101 * w, 0}, false},
      {"just outside the top", {100, 0, 101}, false},
      {"just outside the bottom", {100, 0, -101}, false},
      {"nearer than the near plane", {1, 0, 0}, true},
      {"beyond the far plane", {50000, 0, 0}, true},
      {"behind the eye", {-100, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scene_.IsSphereInFrustum(eye_ + c.offset, 0.0f), c.inside);
  }
}

TEST_F(SceneViewTest, ASphereIsOutOnlyWhenItLiesWhollyBeyondAPlane) {
  CMeshControllerNodeEx node;
  // 20 units beyond the top edge, measured along the top plane's normal.
  const D3DXPLANE* planes = scene_.Frustum();
  const D3DXVECTOR3 onEdge = At(100, 0, 100);
  int top = 0;
  for (int i = 0; i < 4; ++i)
    if (std::fabs(D3DXPlaneDotCoord(&planes[i], &onEdge)) < 1e-3f) top = i;
  const D3DXVECTOR3 normal(planes[top].a, planes[top].b, planes[top].c);
  node.boundCenter = onEdge + normal * 20.0f;
  node.boundRadius = 21.0f;
  EXPECT_TRUE(scene_.IsInFrustum(node));
  node.boundRadius = 19.0f;
  EXPECT_FALSE(scene_.IsInFrustum(node));
}

TEST_F(SceneViewTest, ShadowLightLooksFromTheSunAtThePointAheadOfTheCamera) {
  D3DXVECTOR3 sun(0, 0.6f, 0.8f);
  scene_.SetShadowLight(sun);
  const SceneCamera& c = scene_.Camera();
  ExpectNear(c.lightEye, 100, 200 + 6000, 50 + 8000, 1e-2f);
  EXPECT_EQ(c.lightDirection, D3DXVECTOR4(0, 0.6f, 0.8f, 0));
  D3DXVECTOR3 half = sun + direction_;
  D3DXVec3Normalize(&half, &half);
  EXPECT_NEAR(c.halfDirection.x, half.x, 1e-6);
  EXPECT_NEAR(c.halfDirection.z, half.z, 1e-6);
  EXPECT_EQ(c.halfDirection.w, 0.0f);

  // The looked-at point is the centre of both maps.
  const D3DXVECTOR3 at = At(1500, 0, 0);
  for (const D3DXMATRIX* m : {&c.viewProjectionLight, &c.viewProjectionLightSkin}) {
    const D3DXVECTOR3 clip = Transform(at, *m);
    EXPECT_NEAR(clip.x, 0.0f, 1e-4);
    EXPECT_NEAR(clip.y, 0.0f, 1e-4);
  }
  for (const D3DXMATRIX* m : {&c.viewProjectionTextureLight, &c.viewProjectionTextureLightSkin}) {
    const D3DXVECTOR3 uv = Transform(at, *m);
    EXPECT_NEAR(uv.x, 0.5f, 1e-4);
    EXPECT_NEAR(uv.y, 0.5f, 1e-4);
  }
  // Depth ranges: 9,000 to 11,000 for the static map, 5,000 to 11,000 for the skinned one, measured
  // from the light along its view direction.
  D3DXVECTOR3 axis = at - c.lightEye;
  D3DXVec3Normalize(&axis, &axis);
  const auto depth = [&](const D3DXMATRIX& m, float distance) { return Transform(c.lightEye + axis * distance, m).z; };
  EXPECT_NEAR(depth(c.viewProjectionLight, 9000), 0.0f, 1e-4);
  EXPECT_NEAR(depth(c.viewProjectionLight, 11000), 1.0f, 1e-4);
  EXPECT_NEAR(depth(c.viewProjectionLightSkin, 5000), 0.0f, 1e-4);
  EXPECT_NEAR(depth(c.viewProjectionLightSkin, 11000), 1.0f, 1e-4);
  // Field of view pi/8, aspect 1: the map's edge at tan(pi/16) of the distance.
  const D3DXVECTOR3 toAt = at - c.lightEye;
  const float distance = D3DXVec3Length(&toAt);
  D3DXVECTOR3 side;
  const D3DXVECTOR3 cameraDirection = direction_;
  D3DXVec3Cross(&side, &axis, &cameraDirection);
  D3DXVec3Normalize(&side, &side);
  const D3DXVECTOR3 edge = at + side * (distance * std::tan(D3DX_PI / 16));
  EXPECT_NEAR(std::fabs(Transform(edge, c.viewProjectionLight).x), 1.0f, 1e-3);
}

// A mesh root with bands 0..1000, 1000..4000 and one that takes no part, and its instance node.
class SelectLodTest : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    root_.lodNear0 = 0, root_.lodFar0 = 1000;
    root_.lodNear1 = 1000, root_.lodFar1 = 4000;
    root_.lodNear2 = root_.lodFar2 = 6000;
    root_.sphereRadius = 50;  // as the mesh holds it
    node_.meshNode = &root_;
    node_.boundRadius = 400;  // the instance's scaled sphere
  }
  void TearDown() override { node_.meshNode = nullptr; }

  // Masks at distance d ahead of the camera, with the random sequence seeded by seed; the two
  // widenings that seed gives are returned in f and g.
  LodMasks At(float d, std::uint32_t seed, bool shadows, float* f = nullptr, float* g = nullptr) {
    node_.boundCenter = SceneViewTest::At(d, 0, 0);
    MersenneTwister expected;
    expected.Seed(seed);
    const std::uint32_t first = expected.Next(), second = expected.Next();
    if (f) *f = 1000.0f + first / 2147483u;
    if (g) *g = 5000.0f + second / 536870u;
    RandomSeed(seed);
    const LodMasks masks = scene_.SelectLod(node_, shadows);
    EXPECT_EQ(RandomNext(), expected.Next()) << "two draws per call";
    return masks;
  }

  CMeshRootEx root_;
  CMeshControllerNodeEx node_;
};

TEST_F(SelectLodTest, DrawBandAndTheShadowBitsNearTheCamera) {
  struct Case {
    float distance;
    bool shadows;
    std::int32_t draw;
  };
  const Case cases[] = {
      {0, true, 0x31},     {999, true, 0x31},  {1000, true, 0x32}, {3399, true, 0x32}, {3400, true, 0x02},
      {3999, false, 0x02}, {500, false, 0x01}, {4000, true, 0},    {5000, true, 0},    {6000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(At(c.distance, 7, c.shadows).draw, c.draw);
  }
}

TEST_F(SelectLodTest, LoadAndReleaseWindowsWidenByTheRandomDraws) {
  // One band, 20000..30000, far from the camera; the others take no part.
  root_.lodNear0 = root_.lodFar0 = 0;
  root_.lodNear1 = 20000, root_.lodFar1 = 30000;
  for (std::uint32_t seed : {1u, 2u, 99u, 4242u}) {
    SCOPED_TRACE(seed);
    float f = 0, g = 0;
    At(0, seed, true, &f, &g);
    ASSERT_GE(f, 1000.0f);
    ASSERT_LE(f, 3000.0f);
    ASSERT_GE(g, 5000.0f);
    ASSERT_LE(g, 13000.0f);
    // The windows grow by the root's own radius, not by the instance's scaled sphere.
    const float r = root_.sphereRadius;
    struct Case {
      const char* what;
      float distance;
      std::int32_t load, release;
    };
    const Case cases[] = {
        {"inside the band", 25000, 0x2, 0},
        {"just inside the load window beyond", 30000 + r + f - 1, 0x2, 0},
        {"between the windows beyond", 30000 + r + f + 1, 0, 0},
        {"just beyond the release window", 30000 + r + g + 1, 0, 0x2},
        {"just inside the load window before", 20000 - r - f + 1, 0x2, 0},
        {"between the windows before", 20000 - r - f - 1, 0, 0},
        {"well before the release window", 20000 - r - g - 1, 0, 0x2},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const LodMasks masks = At(c.distance, seed, true);
      EXPECT_EQ(masks.load, c.load);
      EXPECT_EQ(masks.release, c.release);
    }
  }
}

TEST_F(SelectLodTest, ABandWhoseNearEqualsItsFarTakesNoPart) {
  root_.lodNear0 = root_.lodFar0 = 0;
  root_.lodNear1 = root_.lodFar1 = 2000;
  for (float d : {0.0f, 1000.0f, 2000.0f, 6000.0f, 100000.0f}) {
    SCOPED_TRACE(d);
    const LodMasks masks = At(d, 5, true);
    EXPECT_EQ(masks.draw, 0);
    EXPECT_EQ(masks.load, 0);
    EXPECT_EQ(masks.release, 0);
  }
}

}  // namespace

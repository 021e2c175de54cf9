// The render manager's submission entry points over its real pass records: the camera reaches
// the frame parameters and the frustum planes, pushes fill the records' buckets, and a frame's
// clear empties them.
#include <cstring>
#include <memory>
#include <vector>

#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "model/render/pass_index.h"
#include "tests/model/render/render_fixture.h"

namespace {

using RenderManagerSubmission = RenderManagerTest;

TEST_F(RenderManagerSubmission, CameraStateReachesTheFrameParameters) {
  RenderManager& rm = g_RenderManager;
  D3DXMATRIX view, projection, viewProjection;
  const D3DXVECTOR3 eye(10, 20, 30), at(11, 20, 30), up(0, 0, 1);
  D3DXMatrixLookAtRH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovRH(&projection, D3DX_PI / 3, 16.0f / 9.0f, 5.0f, 9000.0f);
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  // The near and far distances repeat the values the projection was built with, and the forward
  // vector (1, 0, 0) agrees with the look-at target one unit along +x from the eye.
  rm.SetCamera(viewProjection, eye, D3DXVECTOR3(1, 0, 0), 5.0f, 9000.0f);
  rm.SetShadowLight(D3DXVECTOR3(0, 0, 1));
  const SceneCamera& c = rm.scene.Camera();
  EXPECT_EQ(rm.frame.cameraPosition, D3DXVECTOR4(10, 20, 30, 0));
  EXPECT_EQ(rm.frame.near, 5.0f);
  EXPECT_EQ(rm.frame.far, 9000.0f);
  // Comparing bytes demands the scene camera's own matrix; an inverse worked out a second time
  // could differ in its last bits and fail.
  EXPECT_EQ(std::memcmp(&rm.frame.viewProjectionInverse, &c.viewProjectionInverse, sizeof(D3DXMATRIX)), 0);
  EXPECT_EQ(
      std::memcmp(&rm.frame.viewProjectionTextureLightSkin, &c.viewProjectionTextureLightSkin, sizeof(D3DXMATRIX)), 0);
  EXPECT_EQ(rm.frame.lightDirection, D3DXVECTOR4(0, 0, 1, 0));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rm.frustumPlanes[i][0], rm.scene.Frustum()[i].a) << i;
    EXPECT_EQ(rm.frustumPlanes[i][3], rm.scene.Frustum()[i].d) << i;
  }
}

TEST_F(RenderManagerSubmission, PushesFillTheRecordsUntilTheNextClear) {
  RenderManager& rm = g_RenderManager;
  // Looking along +x from the origin, z up.
  D3DXMATRIX view, projection, viewProjection;
  const D3DXVECTOR3 eye(0, 0, 0), at(1, 0, 0), up(0, 0, 1);
  D3DXMatrixLookAtRH(&view, &eye, &at, &up);
  // With 90 degrees and aspect 1 the view reaches 10 units to each side at x = 10, so the node's
  // sphere at (10, 0, 0) with radius 0.1 lies well inside, between near 1 and far 100.
  D3DXMatrixPerspectiveFovRH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  rm.SetCamera(viewProjection, eye, D3DXVECTOR3(1, 0, 0), 1.0f, 100.0f);
  CMeshEx mesh;
  mesh.lodMask = 1;
  CMeshControllerNodeEx node;
  node.meshNode = &mesh;
  node.techniqueIndex = pass::kGeneral;
  node.techniqueFlags = kTechniqueOutline;
  node.drawFlag = 1;
  node.texturesReady = 1;
  node.boundCenter = D3DXVECTOR3(10, 0, 0);
  node.boundRadius = 0.1f;
  // The same node pushed twice must give two entries, as duplicates are not merged, and its
  // outline flag puts both into the outline pass too. The third push names its pass directly and
  // leaves the general count at 2.
  rm.PushMeshTree(&node, 1, 0, 0);
  rm.PushMeshTree(&node, 1, 0, 0);
  rm.PushTreeToPass(&node, pass::kSkinOutlineShadowMap, 0, 0);
  // Stops the test here on a wrong count, before bucket[0] is read. The bucket holds the node's
  // address, so the node has to outlive the entries.
  ASSERT_EQ(rm.Pass(pass::kGeneral)->count, 2);
  EXPECT_EQ(rm.Pass(pass::kOutlineNormal)->count, 2);
  EXPECT_EQ(rm.Pass(pass::kSkinOutlineShadowMap)->count, 1);
  EXPECT_EQ(rm.Pass(pass::kGeneral)->bucket[0], &node);
  rm.ClearPasses();
  for (int i = 0; i < kRenderPassCount; ++i) {
    EXPECT_EQ(rm.Pass(i)->count, 0) << i;
    EXPECT_EQ(rm.Pass(i)->itemCount, 0) << i;
  }
  // Locals are destroyed in reverse order, node before mesh; this way the node's destructor finds
  // no pointer to the stack mesh.
  node.meshNode = nullptr;
}

TEST_F(RenderManagerSubmission, LightingLandsOnTheEffectsByName) {
  RenderManager& rm = g_RenderManager;
  LightParameter& p = rm.lighting.current;
  p.shadowAlpha0 = 0.25f;
  p.gaussDispersion = 2.0f;
  p.planetRadius = 10.0f;
  p.cameraAltitude = 0.5f;
  p.sampleCount = 4;
  p.luminanceAdjustMax = p.lightmapAdjustMax = 1.0f;
  p.luminanceMin = 0.2f;
  p.darkAdaptSpeed = 0.125f;
  // The measured 0.1 lies below luminanceMin 0.2, and the adjustment expected after one upload
  // equals darkAdaptSpeed, 0.125, well under the maximum of 1.
  rm.lighting.measuredLuminance = 0.1f;
  rm.lighting.screenColour[3] = 0.5f;
  rm.UploadLightParameter();
  EXPECT_EQ(rm.lighting.lightmapAdjust, 0.125f);

  const auto value = [&](int effect, const char* name, UINT floats) {
    // Prefilled with -1, which no expectation below uses, so a value that was never written cannot
    // pass for a result.
    std::vector<float> out(floats, -1.0f);
    EXPECT_EQ(rm.effects[effect].effect->GetValue(name, out.data(), floats * sizeof(float)), D3D_OK) << name;
    return out;
  };
  EXPECT_EQ(value(kEffectMesh, "lightmapAjust", 1)[0], 0.125f);
  EXPECT_EQ(value(kEffectMesh, "shadowAlpha0", 1)[0], 0.25f);
  EXPECT_EQ(value(kEffectSkin, "shadowAlpha0", 1)[0], 0.25f);
  EXPECT_EQ(value(kEffectScreen, "luminanceAjust", 1)[0], 0.125f);
  EXPECT_EQ(value(kEffectScreen, "colorScreen", 4), (std::vector<float>{0, 0, 0, 0.5f}));
  float weights[8];
  GaussianWeights(2.0f, weights);
  EXPECT_EQ(value(kEffectScreen, "gaussWeight", 8), std::vector<float>(weights, weights + 8));
  // The height counts from the planet's centre: radius 10 plus altitude 0.5. The squared radius
  // below is 10 * 10.
  EXPECT_EQ(value(kEffectSky, "fCameraHeight", 1)[0], 10.5f);
  EXPECT_EQ(value(kEffectSky, "fInnerRadius2", 1)[0], 100.0f);
  int samples = 0;
  // Read straight into an int because the lambda above fetches floats only.
  EXPECT_EQ(rm.effects[kEffectSky].effect->GetValue("nSamples", &samples, sizeof samples), D3D_OK);
  EXPECT_EQ(samples, 4);
}

}  // namespace

// The render manager's submission entry points over its real pass records: the camera reaches
// the frame parameters and the frustum planes, pushes fill the records' buckets, and a frame's
// clear empties them.
#include <cstring>
#include <memory>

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
  rm.SetCamera(viewProjection, eye, D3DXVECTOR3(1, 0, 0), 5.0f, 9000.0f);
  rm.SetShadowLight(D3DXVECTOR3(0, 0, 1));
  const SceneCamera& c = rm.scene.Camera();
  EXPECT_EQ(rm.frame.cameraPosition, D3DXVECTOR4(10, 20, 30, 0));
  EXPECT_EQ(rm.frame.near, 5.0f);
  EXPECT_EQ(rm.frame.far, 9000.0f);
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
  rm.PushMeshTree(&node, 1, 0, 0);
  rm.PushMeshTree(&node, 1, 0, 0);
  rm.PushTreeToPass(&node, pass::kSkinOutlineShadowMap, 0, 0);
  ASSERT_EQ(rm.Pass(pass::kGeneral)->count, 2);
  EXPECT_EQ(rm.Pass(pass::kOutlineNormal)->count, 2);
  EXPECT_EQ(rm.Pass(pass::kSkinOutlineShadowMap)->count, 1);
  EXPECT_EQ(rm.Pass(pass::kGeneral)->bucket[0], &node);
  rm.ClearPasses();
  for (int i = 0; i < kRenderPassCount; ++i) {
    EXPECT_EQ(rm.Pass(i)->count, 0) << i;
    EXPECT_EQ(rm.Pass(i)->itemCount, 0) << i;
  }
  node.meshNode = nullptr;
}

}  // namespace

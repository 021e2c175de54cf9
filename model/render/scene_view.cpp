/*
 * Keeps the frame's camera state and answers what the walks ask of it: whether a sphere is in
 * view, and which levels of a mesh to draw, load or release. SetCamera stores the eye and matrices
 * and builds the four side planes from them. SetShadowLight derives the light's matrices from that
 * camera, so it must run after SetCamera. The queries leave the camera unchanged, but SelectLod
 * advances the random sequence.
 */
#include "model/render/scene_view.h"

#include <cmath>

#include "framework/core/random.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"

namespace {

D3DXVECTOR3 Xyz(const D3DXVECTOR4& v) { return D3DXVECTOR3(v.x, v.y, v.z); }

float PlaneDistance(const D3DXPLANE& p, const D3DXVECTOR3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

// The widening of the load window (1000 to 3000) and of the release window (5000 to 13000).
float LoadWidening(std::uint32_t draw) { return static_cast<float>(1000u + draw / 2147483u); }
// The largest draw, 4294967295, gives 5000 + 8000 = 13000. The smallest release widening, 5000,
// stays above the largest load widening, 3000, so the two windows cannot meet.
float ReleaseWidening(std::uint32_t draw) { return static_cast<float>(5000u + draw / 536870u); }

}  // namespace

SceneCamera::SceneCamera() {
  D3DXMATRIX* matrices[] = {&viewProjection,
                            &viewProjectionTexture,
                            &viewProjectionInverse,
                            &viewProjectionLight,
                            &viewProjectionTextureLight,
                            &viewProjectionLightSkin,
                            &viewProjectionTextureLightSkin};
  for (D3DXMATRIX* m : matrices) D3DXMatrixIdentity(m);
}

D3DXMATRIX TextureSpace(const D3DXMATRIX& matrix) {
  D3DXMATRIX scaling, translation, scaled, out;
  D3DXMatrixScaling(&scaling, 0.5f, -0.5f, 1.0f);
  D3DXMatrixTranslation(&translation, 0.5f, 0.5f, 0.0f);
  D3DXMatrixMultiply(&scaled, &matrix, &scaling);
  D3DXMatrixMultiply(&out, &scaled, &translation);
  return out;
}

void SceneView::SetViewProjection(const D3DXMATRIX& viewProjection) {
  camera_.viewProjection = viewProjection;
  camera_.viewProjectionTexture = TextureSpace(viewProjection);
  // A singular matrix leaves the last inverse in place, as the library call does.
  D3DXMatrixInverse(&camera_.viewProjectionInverse, nullptr, &viewProjection);
}

void SceneView::SetCamera(const D3DXMATRIX& viewProjection, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction,
                          float nearZ, float farZ) {
  camera_.cameraPosition = D3DXVECTOR4(eye, 0.0f);
  camera_.cameraDirection = D3DXVECTOR4(direction, 0.0f);
  // Has to precede the corners below, which are unprojected with the inverse it sets.
  SetViewProjection(viewProjection);
  camera_.nearZ = nearZ;
  camera_.farZ = farZ;
  const D3DXVECTOR3 ndc[4] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
  D3DXVECTOR3 corners[4];
  for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&corners[i], &ndc[i], &camera_.viewProjectionInverse);
  for (int i = 0; i < 4; ++i) {
    D3DXPLANE plane;
    // Each plane holds the eye and two neighbouring far corners, in an order that turns the normal
    // outwards, so a positive distance means outside. Swapping the two corners would invert every
    // frustum test.
    D3DXPlaneFromPoints(&plane, &eye, &corners[(i + 1) % 4], &corners[i]);
    D3DXPlaneNormalize(&frustum_[i], &plane);
  }
}

void SceneView::SetShadowLight(const D3DXVECTOR3& sun) {
  const D3DXVECTOR3 position = Xyz(camera_.cameraPosition);
  const D3DXVECTOR3 direction = Xyz(camera_.cameraDirection);
  camera_.lightDirection = D3DXVECTOR4(sun, 0.0f);
  D3DXVECTOR3 half = sun + direction;
  D3DXVec3Normalize(&half, &half);
  camera_.halfDirection = D3DXVECTOR4(half, 0.0f);

  const D3DXVECTOR3 lightEye = position + sun * kShadowLightDistance;
  const D3DXVECTOR3 lightAt = position + direction * kShadowLightAhead;
  D3DXMATRIX view, projection;
  // The view direction serves as the up vector, so the shadow map turns with the camera. Both
  // projections share this view and differ only in their depth range.
  D3DXMatrixLookAtRH(&view, &lightEye, &lightAt, &direction);
  constexpr float kFov = D3DX_PI / 8.0f;
  D3DXMatrixPerspectiveFovRH(&projection, kFov, 1.0f, kShadowNear, kShadowFar);
  D3DXMatrixMultiply(&camera_.viewProjectionLight, &view, &projection);
  camera_.lightEye = lightEye;
  D3DXMatrixPerspectiveFovRH(&projection, kFov, 1.0f, kShadowSkinNear, kShadowSkinFar);
  D3DXMatrixMultiply(&camera_.viewProjectionLightSkin, &view, &projection);
  camera_.viewProjectionTextureLight = TextureSpace(camera_.viewProjectionLight);
  camera_.viewProjectionTextureLightSkin = TextureSpace(camera_.viewProjectionLightSkin);
}

// Tests the four sides only, with no far limit. A sphere reaching a plane counts as inside: with
// radius 5, a distance of 5 is kept and 5.1 is rejected.
bool SceneView::IsSphereInFrustum(const D3DXVECTOR3& centre, float radius) const {
  for (const D3DXPLANE& plane : frustum_)
    if (PlaneDistance(plane, centre) > radius) return false;
  return true;
}

bool SceneView::IsInFrustum(const CMeshControllerNodeEx& node) const {
  return IsSphereInFrustum(node.boundCenter, node.boundRadius);
}

LodMasks SceneView::SelectLod(const CMeshControllerNodeEx& node, bool shadowEnabled) const {
  const D3DXVECTOR3 offset = node.boundCenter - Xyz(camera_.cameraPosition);
  const float dist = D3DXVec3Length(&offset);
  const auto* root = dynamic_cast<const CMeshRootEx*>(node.meshNode);
  // Without a CMeshRootEx every band is 0 to 0, which matches no distance and is skipped by the
  // streaming loop.
  const float nearBands[3] = {root ? root->lodNear0 : 0, root ? root->lodNear1 : 0, root ? root->lodNear2 : 0};
  const float farBands[3] = {root ? root->lodFar0 : 0, root ? root->lodFar1 : 0, root ? root->lodFar2 : 0};

  LodMasks masks;
  for (int i = 0; i < 3; ++i) {
    if (nearBands[i] <= dist && dist < farBands[i]) {
      masks.draw = 1 << i;
      // Measured to the nearest point of the bounding sphere, so a large mesh gets its shadow bits
      // from farther away.
      if (shadowEnabled && dist - node.boundRadius < kShadowRange)
        masks.draw |= kDrawShadowCaster | kDrawShadowReceiver;
      break;
    }
  }
  // Both numbers are drawn on every call, in this order, so the sequence does not depend on the
  // bands.
  const float f = LoadWidening(RandomNext());
  const float g = ReleaseWidening(RandomNext());
  const float r = root ? root->sphereRadius : 0.0f;
  for (int i = 0; i < 3; ++i) {
    if (nearBands[i] == farBands[i]) continue;
    // With a band of 0 to 2000, r 100, f 1500 and g 7000, textures load below 3600 and are
    // released above 9100. In between neither bit is set, so small moves around one limit do not
    // reload them.
    if (nearBands[i] - r - f < dist && dist < farBands[i] + r + f)
      masks.load |= 1 << i;
    else if (dist < nearBands[i] - r - g || dist > farBands[i] + r + g)
      masks.release |= 1 << i;
  }
  return masks;
}

// The camera side of a frame's submission: the view-projection and its texture-space and inverse
// forms, the four side planes of the view frustum, the two shadow-light projections, the sphere
// test against the frustum and the level-of-detail choice of a mesh root with its texture load and
// release windows. A value the render manager owns; the World's drawing thread sets it each frame
// in its draw-prepare and the frame render reads it. The level-of-detail choice draws from the
// global random sequence.
#pragma once

#include <cstdint>

#include "platform/d3dx9.h"

class CMeshControllerNodeEx;

// Distances of the shadow light and the sizes of its projections.
constexpr float kShadowLightDistance = 10000.0f;  // light eye from the camera, along the sun
constexpr float kShadowLightAhead = 1500.0f;      // looked-at point ahead of the camera
constexpr float kShadowNear = 9000.0f, kShadowFar = 11000.0f;
constexpr float kShadowSkinNear = 5000.0f, kShadowSkinFar = 11000.0f;
// Meshes nearer than this (less their radius) cast into and receive the shadow maps.
constexpr float kShadowRange = 3000.0f;

// The camera values of the frame-parameter block, in its order. Vectors carry a fourth component
// that stays 0, as the effects take 4-component vectors.
struct SceneCamera {
  D3DXVECTOR4 cameraPosition{0, 0, 0, 0};
  D3DXVECTOR4 cameraDirection{0, 0, 0, 0};
  float nearZ = 0;
  float farZ = 0;
  D3DXMATRIX viewProjection;
  D3DXMATRIX viewProjectionTexture;
  D3DXMATRIX viewProjectionInverse;
  D3DXMATRIX viewProjectionLight;
  D3DXMATRIX viewProjectionTextureLight;
  D3DXMATRIX viewProjectionLightSkin;
  D3DXMATRIX viewProjectionTextureLightSkin;
  D3DXVECTOR3 lightEye{0, 0, 0};
  D3DXVECTOR4 lightDirection{0, 0, 0, 0};
  D3DXVECTOR4 halfDirection{0, 0, 0, 0};

  SceneCamera();
};

// The three masks of a tree walk below a mesh root: bits 0-2 are the distance bands to draw (draw
// mask, with 0x10 for the shadow-map pass and 0x20 for the shadowed light-map techniques), to load
// and to release.
struct LodMasks {
  std::int32_t draw = 0;
  std::int32_t load = 0;
  std::int32_t release = 0;
};
constexpr std::int32_t kDrawShadowCaster = 0x10;
constexpr std::int32_t kDrawShadowReceiver = 0x20;

// matrix x scaling(0.5, -0.5, 1) x translation(0.5, 0.5, 0): clip space to texture space.
D3DXMATRIX TextureSpace(const D3DXMATRIX& matrix);

class SceneView {
 public:
  // Camera state of the frame: eye and direction, the view-projection (see SetViewProjection),
  // near and far, and the four side planes through the eye and the far corners.
  void SetCamera(const D3DXMATRIX& viewProjection, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction, float nearZ,
                 float farZ);
  // The view-projection with its texture-space form and its inverse.
  void SetViewProjection(const D3DXMATRIX& viewProjection);
  // The shadow light of the sun direction: it stands 10,000 units from the camera along the sun
  // and looks at the point 1,500 units ahead of the camera.
  void SetShadowLight(const D3DXVECTOR3& sunDirection);

  // False when the node's bounding sphere lies wholly outside one of the four side planes.
  bool IsInFrustum(const CMeshControllerNodeEx& node) const;
  // The same for any sphere.
  bool IsSphereInFrustum(const D3DXVECTOR3& centre, float radius) const;
  // The masks for the subtree of a node whose mesh node is a mesh root; draws two numbers from the
  // global random sequence on every call. A node of another class gets no bits (the two numbers
  // are drawn all the same).
  LodMasks SelectLod(const CMeshControllerNodeEx& root, bool shadowEnabled) const;

  const SceneCamera& Camera() const { return camera_; }
  const D3DXPLANE* Frustum() const { return frustum_; }

 private:
  SceneCamera camera_;
  D3DXPLANE frustum_[4] = {};
};

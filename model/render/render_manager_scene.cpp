// The render manager's side of a frame's submission: the camera state goes through its SceneView
// into the frame parameters the pass setters read, the push walks fill its pass records, and the
// lighting state is uploaded onto its effects.
#include "model/mesh/mesh_controller.h"
#include "model/render/render_manager.h"
#include "model/render/scene_submission.h"

namespace {

// The pass records as the walks see them; records without a declaration ignore what they get.
class PassTableSink : public IPassSink {
 public:
  explicit PassTableSink(RenderManager& manager) : manager_(manager) {}
  // Pass gives null for an index outside the table, for an empty slot and while the table holds no
  // records; the push is then dropped and the caller is not told.
  void PushObject(std::int32_t pass, CMeshControllerNodeEx& node) override {
    if (EffectPass* record = manager_.Pass(pass)) record->PushObject(&node);
  }
  void PushSortedItem(std::int32_t pass, const D3DXMATRIX& world, CSpriteEx* sprite, D3DCOLOR colour) override {
    if (EffectPass* record = manager_.Pass(pass)) record->PushSortedItem(world, sprite, colour);
  }

 private:
  RenderManager& manager_;
};

// Runs f with a submitter over the manager's records and its current switches.
template <class F>
auto WithSubmitter(RenderManager& manager, F&& f) {
  // The submitter holds the sink and the scene by reference, so the sink is declared first and
  // outlives it. Both switches are read once here: a change reaches the next push, not a walk
  // already running.
  PassTableSink sink(manager);
  SceneSubmitter submitter(manager.scene, sink, manager.ShadowEnabled(), manager.OutlineEnabled());
  return f(submitter);
}

// Copies the whole camera whichever setter ran, so the passes, which read frame, and the culling,
// which reads the scene, work from the same state. Each plane becomes one row in the order a, b,
// c, d.
void CopyCamera(const SceneView& scene, FrameParameters& frame, float planes[4][4]) {
  const SceneCamera& c = scene.Camera();
  frame.cameraPosition = c.cameraPosition;
  frame.cameraDirection = c.cameraDirection;
  frame.near = c.nearZ;
  frame.far = c.farZ;
  frame.viewProjection = c.viewProjection;
  frame.viewProjectionTexture = c.viewProjectionTexture;
  frame.viewProjectionInverse = c.viewProjectionInverse;
  frame.viewProjectionLight = c.viewProjectionLight;
  frame.viewProjectionTextureLight = c.viewProjectionTextureLight;
  frame.viewProjectionLightSkin = c.viewProjectionLightSkin;
  frame.viewProjectionTextureLightSkin = c.viewProjectionTextureLightSkin;
  frame.lightEye = c.lightEye;
  frame.lightDirection = c.lightDirection;
  frame.halfDirection = c.halfDirection;
  for (int i = 0; i < 4; ++i) {
    const D3DXPLANE& p = scene.Frustum()[i];
    planes[i][0] = p.a;
    planes[i][1] = p.b;
    planes[i][2] = p.c;
    planes[i][3] = p.d;
  }
}

}  // namespace

// Slots stay null when effects holds fewer than four entries. The vector must be in the order of
// RenderEffectIndex, because position alone pairs an effect with its slot. The leading :: picks
// the free function; without it the name would find this member.
void RenderManager::UploadLightParameter() {
  ID3DXEffect* fx[kEffectCount] = {};
  for (int i = 0; i < kEffectCount && i < static_cast<int>(effects.size()); ++i) fx[i] = effects[i].effect;
  ::UploadLightParameter(fx, lighting);
}

// Belongs before the frame's first push: it resets the counts of the same records the walks fill.
// Null records are skipped.
void RenderManager::ClearPasses() {
  // The chained record of the outline shadow map takes its count from its parent when drawn.
  for (auto& record : passes)
    if (record) record->ClearCounts();
}

// Comes before SetShadowLight in a frame, since the light's eye and matrices are built from the
// camera position and direction stored here. The light values copied now are still those of the
// last SetShadowLight.
void RenderManager::SetCamera(const D3DXMATRIX& viewProjection, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction,
                              float nearZ, float farZ) {
  scene.SetCamera(viewProjection, eye, direction, nearZ, farZ);
  CopyCamera(scene, frame, frustumPlanes);
}

// Changes the view-projection, its texture form and its inverse only: eye, near, far and frustum
// planes stay those of the last SetCamera, so culling and level choice do not follow this matrix.
void RenderManager::SetViewProjection(const D3DXMATRIX& viewProjection) {
  scene.SetViewProjection(viewProjection);
  CopyCamera(scene, frame, frustumPlanes);
}

void RenderManager::SetShadowLight(const D3DXVECTOR3& sunDirection) {
  scene.SetShadowLight(sunDirection);
  CopyCamera(scene, frame, frustumPlanes);
}

void RenderManager::PushMeshTree(CMeshControllerNodeEx* node, std::int32_t drawMask, std::int32_t loadMask,
                                 std::int32_t releaseMask) {
  WithSubmitter(*this, [&](SceneSubmitter& s) { s.PushMeshTree(node, drawMask, loadMask, releaseMask); });
}

// A pass number outside the table ends the call before the walk, so no textures are requested or
// released either.
void RenderManager::PushMeshTreeToPass(CMeshControllerNodeEx* node, std::int32_t pass, std::int32_t drawMask,
                                       std::int32_t loadMask, std::int32_t releaseMask) {
  WithSubmitter(*this, [&](SceneSubmitter& s) { s.PushMeshTreeToPass(node, pass, drawMask, loadMask, releaseMask); });
}

void RenderManager::PushSkinnedMesh(CMeshController& controller, std::int32_t lodMask, std::uint8_t castShadow) {
  WithSubmitter(*this, [&](SceneSubmitter& s) { s.PushSkinnedMesh(controller, lodMask, castShadow); });
}

// The lambda has to return the submitter's result, which WithSubmitter hands on to the caller.
bool RenderManager::PushSkinnedMeshLod(const D3DXVECTOR3& position, CMeshController& controller) {
  return WithSubmitter(*this, [&](SceneSubmitter& s) { return s.PushSkinnedMeshLod(position, controller); });
}

void RenderManager::PushSkinnedTree(CMeshControllerNodeEx* node, std::int32_t lodMask, std::int32_t flag) {
  WithSubmitter(*this, [&](SceneSubmitter& s) { s.PushSkinnedTree(node, lodMask, flag); });
}

void RenderManager::PushTreeToPass(CMeshControllerNodeEx* node, std::int32_t pass, std::int32_t a, std::int32_t b) {
  WithSubmitter(*this, [&](SceneSubmitter& s) { s.PushTreeToPass(node, pass, a, b); });
}

void RenderManager::PushBillboard(const D3DXMATRIX& world, CSpriteEx* sprite, std::int32_t kind, D3DCOLOR colour) {
  WithSubmitter(*this, [&](SceneSubmitter& s) { s.PushBillboard(world, sprite, kind, colour); });
}

/*
 * Walks mesh-instance trees from parent to child and turns the nodes that pass their tests into
 * pushes on an IPassSink. In static trees a mesh root replaces the three masks for its subtree,
 * and the meshes below use them first to stream textures, then to be culled and pushed. Skinned
 * trees take simpler walks, with a level mask given by the caller or found from the actor's depth.
 * The SceneView must already hold the frame's camera, since culling and level choice read it.
 */
#include "model/render/scene_submission.h"

#include <cmath>

#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "model/render/pass_index.h"

namespace {

// Keeps a mesh out of the shadow-map pass.
constexpr std::uint32_t kMeshFlagNoShadow = 0x400;
// An actor within this distance of the near plane (or the frustum's sides) still counts as seen.
constexpr float kActorMargin = 80.0f;
// Moves the near cut-off further back, on top of kActorMargin: an actor fails the near test once
// its depth is below nearZ - 110, so below -100 for a nearZ of 10.
constexpr float kActorNearSlack = 30.0f;

// The LOD mask byte of a mesh, widened as a signed byte.
std::int32_t LodMask(const CMeshControllerNodeEx& node) {
  // The sign is extended: 0x07 gives 7, but 0x80 gives 0xFFFFFF80, which matches mask bits from 7
  // upwards. A node whose mesh is not a CMeshEx gets 0 and fails every mask test.
  const auto* mesh = dynamic_cast<const CMeshEx*>(node.meshNode);
  return mesh ? static_cast<std::int32_t>(static_cast<std::int8_t>(mesh->lodMask)) : 0;
}

int ClassOf(const CMeshControllerNodeEx& node) { return node.meshNode ? node.meshNode->GetClassId() : kClassMeshNull; }

template <class F>
void ForEachChild(CMeshControllerNodeEx* node, F&& f) {
  // A child of another class is skipped together with its subtree. nextSibling is read after f
  // returns, so f must not unlink or delete the child.
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) f(ex);
}

}  // namespace

std::int32_t BillboardPass(std::int32_t kind) {
  switch (kind) {
    case 1: return pass::kBillboardAlpha;
    case 2: return pass::kBillboardAdd;
    case 3: return pass::kBillboardSub;
    case 4: return pass::kBillboardModulate;
    default: return pass::kBillboardGeneral;
  }
}

void SceneSubmitter::Walk(CMeshControllerNodeEx* node, std::int32_t toPass, std::int32_t drawMask,
                          std::int32_t loadMask, std::int32_t releaseMask) {
  if (!node) return;
  const int cls = ClassOf(*node);
  if (cls == kClassMeshData) {
    const std::int32_t lod = LodMask(*node);
    // Loading wins for a mesh in several levels: with lod 3, loadMask 1 and releaseMask 2 it is
    // requested, not released. A level in neither mask leaves its textures as they are.
    if (loadMask & lod) {
      if (!node->texturesReady) node->RequestTextures();
    } else if (releaseMask & lod) {
      if (node->texturesRequested) node->ReleaseTexturesDeferred();
    }
    const std::int32_t t = node->techniqueIndex;
    // Readiness is tested after streaming, so a mesh still waiting for its textures is left out of
    // every pass, its shadow too. A negative technique is accepted only with an explicit pass.
    if (node->drawFlag && (drawMask & lod) && node->texturesReady && (t >= 0 || toPass >= 0)) {
      const bool seen = view_.IsInFrustum(*node);
      if (toPass >= 0) {
        if (seen) sink_.PushObject(toPass, *node);
      } else {
        if (seen) {
          if (t == pass::kLightMap && (drawMask & kDrawShadowReceiver)) {
            sink_.PushObject(pass::kLightMapWithShadow, *node);
          } else if (t == pass::kMultiLightMap && (drawMask & kDrawShadowReceiver)) {
            sink_.PushObject(pass::kMultiLightMapWithShadow, *node);
          } else if (t == pass::kVolumeFog) {
            sink_.PushObject(pass::kVolumeFog, *node);
            sink_.PushObject(pass::kVolumeCCW, *node);
          } else {
            sink_.PushObject(t, *node);
          }
          if (node->techniqueFlags & kTechniqueOutline) sink_.PushObject(pass::kOutlineNormal, *node);
          if (node->techniqueFlags & kTechniqueLuminous) sink_.PushObject(pass::kAdd, *node);
        }
        // Off-screen meshes still cast their shadows.
        if ((drawMask & kDrawShadowCaster) && !(node->meshNode->flags & kMeshFlagNoShadow))
          sink_.PushObject(pass::kShadowMap, *node);
      }
    }
  } else if (cls == kClassMeshRoot) {
    // The masks are by-value parameters, so the new ones reach this root's subtree and not its
    // siblings.
    const LodMasks masks = view_.SelectLod(*node, shadowEnabled_);
    drawMask = masks.draw;
    loadMask = masks.load;
    releaseMask = masks.release;
  }
  ForEachChild(node, [&](CMeshControllerNodeEx* child) { Walk(child, toPass, drawMask, loadMask, releaseMask); });
}

void SceneSubmitter::PushMeshTree(CMeshControllerNodeEx* node, std::int32_t drawMask, std::int32_t loadMask,
                                  std::int32_t releaseMask) {
  Walk(node, -1, drawMask, loadMask, releaseMask);
}

void SceneSubmitter::PushMeshTreeToPass(CMeshControllerNodeEx* node, std::int32_t toPass, std::int32_t drawMask,
                                        std::int32_t loadMask, std::int32_t releaseMask) {
  // A negative number must stop here, since Walk would take it as the request to go by technique.
  if (toPass < 0 || toPass >= pass::kCount) return;
  Walk(node, toPass, drawMask, loadMask, releaseMask);
}

void SceneSubmitter::PushSkinnedTree(CMeshControllerNodeEx* node, std::int32_t lodMask, std::int32_t flag) {
  if (!node) return;
  // A node that fails this test still has its children visited, so drawFlag hides one mesh and not
  // its subtree.
  if (ClassOf(*node) == kClassMeshData && node->drawFlag && (lodMask & LodMask(*node)) && node->techniqueIndex >= 0) {
    sink_.PushObject(node->techniqueIndex, *node);
    if ((node->techniqueFlags & kTechniqueOutline) && outlineEnabled_)
      sink_.PushObject(pass::kSkinOutlineNormal, *node);
    if (node->techniqueFlags & kTechniqueLuminous) sink_.PushObject(pass::kSkinAdd, *node);
  }
  ForEachChild(node, [&](CMeshControllerNodeEx* child) { PushSkinnedTree(child, lodMask, flag); });
}

void SceneSubmitter::PushTreeToPass(CMeshControllerNodeEx* node, std::int32_t toPass, std::int32_t a, std::int32_t b) {
  if (!node || toPass < 0 || toPass >= pass::kCount) return;
  // No level is tested, so nodes of different levels all go in; a technique is required although
  // the pass is given.
  if (ClassOf(*node) == kClassMeshData && node->drawFlag && node->techniqueIndex >= 0) sink_.PushObject(toPass, *node);
  ForEachChild(node, [&](CMeshControllerNodeEx* child) { PushTreeToPass(child, toPass, a, b); });
}

void SceneSubmitter::PushSkinnedMesh(CMeshController& controller, std::int32_t lodMask, std::uint8_t castShadow) {
  auto* root = dynamic_cast<CMeshControllerNodeEx*>(controller.Root());
  if (!root) return;
  if (lodMask > 0) PushSkinnedTree(root, lodMask);
  // The switch and the mesh's byte are combined bit by bit, as the bytes they are.
  if ((static_cast<std::uint8_t>(shadowEnabled_) & castShadow) != 0) {
    PushTreeToPass(root, pass::kSkinOutlineShadowMap);
    PushTreeToPass(root, pass::kSkinNormal);
  }
}

bool SceneSubmitter::PushSkinnedMeshLod(const D3DXVECTOR3& position, CMeshController& controller) {
  auto* root = dynamic_cast<CMeshControllerNodeEx*>(controller.Root());
  if (!root) return false;
  const SceneCamera& camera = view_.Camera();
  const D3DXVECTOR3 eye(camera.cameraPosition.x, camera.cameraPosition.y, camera.cameraPosition.z);
  const D3DXVECTOR3 direction(camera.cameraDirection.x, camera.cameraDirection.y, camera.cameraDirection.z);
  const D3DXVECTOR3 offset = position - eye;
  // Distance along the view direction, negative behind the camera; it is in world units only when
  // the direction has length 1.
  const float depth = D3DXVec3Dot(&direction, &offset);
  bool pushed = false;
  if (shadowEnabled_ && std::fabs(depth) < kShadowRange) {
    PushTreeToPass(root, pass::kSkinOutlineShadowMap);
    PushTreeToPass(root, pass::kSkinNormal);
    pushed = true;
  }
  if (camera.nearZ - kActorNearSlack > depth + kActorMargin) return pushed;
  // The side planes all pass through the eye, so up to depth 80 they are not consulted. Farther
  // out, a position more than 80 outside one of them ends the call.
  if (depth > kActorMargin) {
    for (int i = 0; i < 4; ++i) {
      const D3DXPLANE& p = view_.Frustum()[i];
      if (p.a * position.x + p.b * position.y + p.c * position.z + p.d > kActorMargin) return pushed;
    }
  }
  // Lets an actor just behind the eye use the band that starts at 0: with a first band of 0 to
  // 1000, depth -50 becomes 0 and gives mask 1, where -50 would match no band.
  const float d = depth < 0 ? 0.0f : depth;
  std::int32_t lodMask = 0;
  if (const auto* mesh = dynamic_cast<const CMeshRootEx*>(root->meshNode)) {
    const float nearBands[3] = {mesh->lodNear0, mesh->lodNear1, mesh->lodNear2};
    const float farBands[3] = {mesh->lodFar0, mesh->lodFar1, mesh->lodFar2};
    for (int i = 0; i < 3; ++i) {
      if (nearBands[i] <= d && d < farBands[i]) {
        lodMask = 1 << i;
        break;
      }
    }
  }
  // Without a matching band lodMask is 0: the walk pushes nothing, yet the result is true.
  PushSkinnedTree(root, lodMask);
  return true;
}

void SceneSubmitter::PushBillboard(const D3DXMATRIX& world, CSpriteEx* sprite, std::int32_t kind, D3DCOLOR colour) {
  sink_.PushSortedItem(BillboardPass(kind), world, sprite, colour);
}

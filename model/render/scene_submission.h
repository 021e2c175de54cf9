// The walks through which a frame's mesh-instance trees and billboards reach the pass records:
// each geometry node goes into the pass of its technique (and the outline, additive and shadow
// passes its flags and masks ask for), each mesh root picks its level of detail and streams the
// textures of its levels in and out. The records themselves sit behind IPassSink, which the render
// manager implements over its pass table. Runs on the thread that draws the World, inside its
// draw-prepare, under the World's first lock.
#pragma once

#include <cstdint>

#include "model/render/scene_view.h"
#include "platform/d3dx9.h"

class CMeshController;
class CMeshControllerNodeEx;
class CSpriteEx;

// Where pushed nodes and billboards go: the bucket of a pass record, and its list of sorted items.
class IPassSink {
 public:
  virtual ~IPassSink() = default;
  virtual void PushObject(std::int32_t pass, CMeshControllerNodeEx& node) = 0;
  virtual void PushSortedItem(std::int32_t pass, const D3DXMATRIX& world, CSpriteEx* sprite, D3DCOLOR colour) = 0;
};

// One frame's submission state: the camera it culls and chooses levels with, the sink, and the
// render manager's two switches.
class SceneSubmitter {
 public:
  SceneSubmitter(const SceneView& view, IPassSink& sink, bool shadowEnabled, bool outlineEnabled)
      : view_(view), sink_(sink), shadowEnabled_(shadowEnabled), outlineEnabled_(outlineEnabled) {}

  // Static trees: every drawable, ready node in its band into the passes of its technique. Callers
  // pass 0 for the three masks at the top of a tree; each mesh root computes them for its subtree.
  void PushMeshTree(CMeshControllerNodeEx* node, std::int32_t drawMask, std::int32_t loadMask,
                    std::int32_t releaseMask);
  // The same walk and streaming, every pushed node into pass p only (no technique, no extra passes).
  void PushMeshTreeToPass(CMeshControllerNodeEx* node, std::int32_t pass, std::int32_t drawMask, std::int32_t loadMask,
                          std::int32_t releaseMask);
  // Skinned trees: no frustum test, no readiness test, no streaming. The flag is passed down only.
  void PushSkinnedTree(CMeshControllerNodeEx* node, std::int32_t lodMask, std::int32_t flag = 0);
  // Every drawn node with a technique into pass p; the two values are passed down only.
  void PushTreeToPass(CMeshControllerNodeEx* node, std::int32_t pass, std::int32_t a = 0, std::int32_t b = 0);
  // A character's mesh: its band's nodes, and with shadows on and a casting mesh its shadow-map and
  // normal-buffer passes even when the band mask is 0 or less.
  void PushSkinnedMesh(CMeshController& controller, std::int32_t lodMask, std::uint8_t castShadow);
  // An actor's mesh by its position: shadow passes near the camera, then its band by depth unless
  // it lies well behind the near plane or outside the frustum. True when something was pushed.
  bool PushSkinnedMeshLod(const D3DXVECTOR3& position, CMeshController& controller);
  // A billboard into the pass of its blend kind (0 and unknown kinds: "BillboardGeneral").
  void PushBillboard(const D3DXMATRIX& world, CSpriteEx* sprite, std::int32_t kind, D3DCOLOR colour);

 private:
  void Walk(CMeshControllerNodeEx* node, std::int32_t pass, std::int32_t drawMask, std::int32_t loadMask,
            std::int32_t releaseMask);

  const SceneView& view_;
  IPassSink& sink_;
  bool shadowEnabled_;
  bool outlineEnabled_;
};

// The pass of a billboard's blend kind.
std::int32_t BillboardPass(std::int32_t kind);

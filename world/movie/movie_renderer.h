// What a cut scene's draw-prepare hands the render manager: each actor's skinned mesh, by level of
// detail around its pelvis or whole with the two extra passes. The program installs the render
// manager's implementation; by default nothing is queued, and a CMovieDrawRecord set in its place
// keeps what it was handed (tests read it back). Draw side, inside the World's update lock.
#pragma once

#include <vector>

#include "platform/d3dx9math.h"

class CMeshController;

class IMovieRenderer {
 public:
  virtual ~IMovieRenderer() = default;
  // Level of detail and shadows by the distance of `position` from the camera.
  virtual void PushSkinnedMeshLod(const D3DXVECTOR3& position, CMeshController* mesh) = 0;
  virtual void PushSkinnedTree(CMeshController* mesh) = 0;
  virtual void PushTreeToPass(CMeshController* mesh, int pass) = 0;
};

class CMovieDrawRecord : public IMovieRenderer {
 public:
  struct LodPush {
    D3DXVECTOR3 position;
    CMeshController* mesh;
  };
  struct PassPush {
    CMeshController* mesh;
    int pass;
  };
  void PushSkinnedMeshLod(const D3DXVECTOR3& position, CMeshController* mesh) override {
    lodPushes.push_back({position, mesh});
  }
  void PushSkinnedTree(CMeshController* mesh) override { treePushes.push_back(mesh); }
  void PushTreeToPass(CMeshController* mesh, int pass) override { passPushes.push_back({mesh, pass}); }
  void Clear() {
    lodPushes.clear();
    treePushes.clear();
    passPushes.clear();
  }

  std::vector<LodPush> lodPushes;
  std::vector<CMeshController*> treePushes;
  std::vector<PassPush> passPushes;
};

// The renderer cut scenes draw into; null puts back the default, which queues nothing.
IMovieRenderer& GetMovieRenderer();
void SetMovieRenderer(IMovieRenderer* renderer);

// What a character's draw hands the render manager: its skinned mesh instances with the
// level-of-detail mask and the near flag its post-update chose. The program installs the render
// manager's implementation; by default nothing is queued, and a CCharacterDrawRecord set in its
// place keeps what it was handed (tests read it back). Draw side, inside the World's update lock.
#pragma once

#include <cstdint>
#include <vector>

class CMeshController;

class ICharacterRenderer {
 public:
  virtual ~ICharacterRenderer() = default;
  virtual void PushSkinnedMesh(std::uint8_t lodMask, bool nearFlag, CMeshController* mesh) = 0;
};

class CCharacterDrawRecord : public ICharacterRenderer {
 public:
  struct Push {
    std::uint8_t lodMask;
    bool nearFlag;
    CMeshController* mesh;
  };
  void PushSkinnedMesh(std::uint8_t lodMask, bool nearFlag, CMeshController* mesh) override {
    pushes.push_back({lodMask, nearFlag, mesh});
  }
  std::vector<Push> pushes;
};

// The renderer characters draw into; null puts back the default, which queues nothing.
ICharacterRenderer& GetCharacterRenderer();
void SetCharacterRenderer(ICharacterRenderer* renderer);

// CSkinController: the bone palette of one skin of a mesh instance: per bone the skin's offset
// matrix times the animated matrix of the take-controller node the bone is bound to. Owned by the
// mesh-instance node; used by the thread that updates that instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/anim/skin_bone_source.h"
#include "model/mesh/mesh.h"
#include "platform/d3dx9.h"

class CSkinController {
 public:
  CSkinController() = default;
  virtual ~CSkinController() = default;
  CSkinController(const CSkinController&) = delete;
  CSkinController& operator=(const CSkinController&) = delete;

  // Serves `skin` (not owned); every bone starts unbound.
  void Bind(const CSkin* skin);
  // Binds each bone to the node of its name; a missing name prints "Filed %s\n" and leaves the
  // bone as it was.
  void BindBones(ISkinBoneSource& take);
  void BindBonesWithLevel(ISkinBoneSource& take, std::int8_t level);
  // Forgets every binding (before the take controller's nodes are rebuilt).
  void ClearBoneMatrices();
  // result i = offset i x bound i, or the offset alone for an unbound bone.
  void UpdateBoneMatrices();

  const CSkin* skin = nullptr;
  std::uint32_t boneCount = 0;
  const D3DXMATRIX* offsets = nullptr;  // the skin's, not owned
  std::unique_ptr<D3DXMATRIX*[]> boundMatrices;
  std::unique_ptr<D3DXMATRIX[]> resultMatrices;

 private:
  void BindBonesImpl(ISkinBoneSource& take, bool raise, std::int8_t level);
};

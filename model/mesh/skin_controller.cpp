/*
 * Builds the bone matrices a skinned mesh is drawn with: Bind sizes the arrays and unbinds every
 * bone, BindBones looks up the animated matrices by bone name, and UpdateBoneMatrices must run
 * after each change of pose to refresh the results.
 */
#include "model/mesh/skin_controller.h"

#include <cstdio>

void CSkinController::Bind(const CSkin* newSkin) {
  skin = newSkin;
  const std::uint32_t bones = skin ? static_cast<std::uint32_t>(skin->boneMatrices.size()) : 0;
  // The arrays are kept when the new skin has as many bones; the offsets pointer still moves to
  // the new skin, which must outlive the binding.
  if (bones != boneCount || !boundMatrices) {
    boneCount = bones;
    boundMatrices = std::make_unique<D3DXMATRIX*[]>(boneCount);
    resultMatrices = std::make_unique<D3DXMATRIX[]>(boneCount);
  }
  offsets = skin && boneCount ? skin->boneMatrices.data() : nullptr;
  ClearBoneMatrices();
}

void CSkinController::ClearBoneMatrices() {
  for (std::uint32_t i = 0; i < boneCount; ++i) boundMatrices[i] = nullptr;
}

void CSkinController::BindBonesImpl(ISkinBoneSource& take, bool raise, std::int8_t level) {
  if (!skin) return;
  for (std::uint32_t i = 0; i < boneCount && i < skin->boneNames.size(); ++i) {
    const std::string& bone = skin->boneNames[i];
    D3DXMATRIX* matrix = take.FindAnimatedMatrix(bone);
    if (!matrix) {
      std::printf("Filed %s\n", bone.c_str());
      continue;
    }
    // The pointer is kept, not the matrix, so later animation shows through without binding again.
    boundMatrices[i] = matrix;
    if (raise) take.RaiseLevel(bone, level);
  }
}

void CSkinController::BindBones(ISkinBoneSource& take) { BindBonesImpl(take, false, 0); }

void CSkinController::BindBonesWithLevel(ISkinBoneSource& take, std::int8_t level) { BindBonesImpl(take, true, level); }

void CSkinController::UpdateBoneMatrices() {
  for (std::uint32_t i = 0; i < boneCount; ++i) {
    if (boundMatrices[i])
      D3DXMatrixMultiply(&resultMatrices[i], &offsets[i], boundMatrices[i]);
    else
      resultMatrices[i] = offsets[i];
  }
}

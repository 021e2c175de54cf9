// What the bones of a skin bind to: the animated nodes of a take controller, looked up by node
// name. Kept apart from the skin so that the take controller can serve it without the mesh classes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/d3dx9.h"

class ISkinBoneSource {
 public:
  // The animated matrix of the node of that name, or null when there is none.
  virtual D3DXMATRIX* FindAnimatedMatrix(const std::string& nodeName) = 0;
  // Raises the level byte of the named node and of every node up its parent chain to at least
  // `level` (signed comparison).
  virtual void RaiseLevel(const std::string& nodeName, std::int8_t level) = 0;

 protected:
  ~ISkinBoneSource() = default;
};

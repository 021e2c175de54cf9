// Bone chains: three bones of a take controller (hand, forearm, upper arm, tip first) bent with a
// two-bone solve toward a target point, the elbow pointing down, plus twist bones that copy a chain
// bone's override rotation. The solve writes the bones' override rotations, which the take
// controller applies on top of the animation. Characters own two (the arms) and solve them after
// posing their skeleton while they hold hands. Game thread, inside the World's update lock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "model/anim/take_controller.h"
#include "platform/d3dx9math.h"

struct BoneChain {
  CTakeController* controller = nullptr;                                     // not owned
  std::vector<std::pair<CTakeControllerNode*, CTakeControllerNode*>> links;  // source, follower
  std::vector<CTakeControllerNode*> bones;                                   // tip, middle, root
  float lengths[2] = {0.0f, 0.0f};                                           // tip to middle, middle to root
  D3DXVECTOR3 positions[4] = {};                                             // tip, middle, root after the last solve
  bool enabled = false;
  std::int32_t boneCount = 0;
  D3DXVECTOR3 target{0.0f, 0.0f, 0.0f};

  // A chain whose build failed has fewer than three bones and is never solved.
  bool IsBuilt() const { return bones.size() == 3; }
};

// Finds root and tip in the controller and walks from the tip up to the root; true only when they
// are exactly three bones apart (the lengths and positions are then measured).
bool BuildBoneChain(BoneChain& chain, CTakeController* controller, const char* rootName, const char* tipName);
// The follower evaluates as the source does and copies its override rotation at every solve.
void LinkBoneChain(BoneChain& chain, const char* sourceName, const char* followerName);
// A change blends the root's group back in over 300 time units and clears every override rotation.
void EnableBoneChain(BoneChain& chain, bool enable);
// Bends the chain toward its target (nothing while disabled or not built).
void ApplyBoneChain(BoneChain& chain);
// The elbow of a two-bone arm from the root (origin) to p with upper length u and lower length l,
// on the side of the unit vector pole; false, leaving the elbow as it was, when p is out of reach
// (|p| >= u + l) or at the root.
bool SolveTwoBoneIK(const D3DXVECTOR3& p, float upper, float lower, const D3DXVECTOR3& pole, D3DXVECTOR3* elbow);

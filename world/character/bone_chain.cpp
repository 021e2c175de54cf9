/*
 * Bends a three-bone chain so that its tip reaches for a target on top of the running animation.
 * BuildBoneChain finds the bones, measures them and switches them to override rotations;
 * LinkBoneChain adds nodes that copy a bone's override. Once enabled, ApplyBoneChain cancels the
 * key rotations of root and middle, turns the root towards a solved elbow, turns the middle
 * towards the target, and re-evaluates the nodes after each turn. The nodes' offsetR carries the
 * result, and the matrices above the chain must be current because the re-evaluation starts from
 * them.
 */
#include "world/character/bone_chain.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t kReleaseBlend = 300;
constexpr float kMinReach = 0.00001f;

D3DXVECTOR3 Position(const CTakeControllerNode* node) {
  return {node->animatedMatrix._41, node->animatedMatrix._42, node->animatedMatrix._43};
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  const float length = D3DXVec3Length(&v);
  // A zero vector stays zero instead of being divided by its length; RotationBetween then finds no
  // axis and returns identity.
  return length > 0.0f ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

D3DXVECTOR3 TransformCoord(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

// The shortest rotation that turns unit vector a onto unit vector b (identity when they are parallel).
D3DXQUATERNION RotationBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 axis;
  D3DXVec3Cross(&axis, &a, &b);
  D3DXQUATERNION q(0.0f, 0.0f, 0.0f, 1.0f);
  const float s = D3DXVec3Length(&axis);
  if (s < 1e-6f) return q;
  // Rounding can push the dot product of two unit vectors slightly past 1, for which acos would
  // give NaN.
  const float angle = std::acos(std::clamp(D3DXVec3Dot(&a, &b), -1.0f, 1.0f));
  axis /= s;
  D3DXQuaternionRotationAxis(&q, &axis, angle);
  return q;
}

// The node is evaluated with its override rotation on top of its keys (or alone without keys).
void UseOverride(CTakeControllerNode* node) {
  node->pose = node->hasKeys ? CTakeControllerNode::Pose::kKeyWithOffset : CTakeControllerNode::Pose::kOffset;
}

// Re-evaluates the subtree of the root's parent so that root, middle and tip get their new matrices.
void Reevaluate(CTakeControllerNode* root) {
  // Without a parent the root itself is the start, and without a node above that, evaluation
  // begins from an identity matrix, unit scale and no rotation.
  CTakeControllerNode* top = root->parent ? root->parent : root;
  const CTakeControllerNode* above = top->parent;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  if (above)
    top->EvaluateSubtree(above->animatedMatrix, above->blendedS, above->targetR);
  else
    top->EvaluateSubtree(identity, D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1));
}

}  // namespace

bool BuildBoneChain(BoneChain& chain, CTakeController* controller, const char* rootName, const char* tipName) {
  chain.enabled = false;
  chain.controller = controller;
  chain.bones.clear();
  chain.boneCount = 0;
  if (!controller) return false;
  CTakeControllerNode* root = controller->FindNode(rootName);
  CTakeControllerNode* tip = controller->FindNode(tipName);
  if (!root || !tip || root == tip) return false;
  // Collected from the tip upwards, so bones[0] is the tip, bones[1] the middle and bones[2] the
  // root; the other functions rely on this order.
  std::vector<CTakeControllerNode*> bones{tip};
  for (CTakeControllerNode* node = tip->parent; node; node = node->parent) {
    bones.push_back(node);
    if (node != root) continue;
    // Stored before the length test, so a rejected chain still reports how many bones lie between
    // the two names, both ends included, while bones stays empty.
    chain.boneCount = static_cast<std::int32_t>(bones.size());
    if (bones.size() != 3) return false;
    chain.bones = bones;
    for (int i = 0; i < 3; ++i) chain.positions[i] = Position(bones[i]);
    chain.positions[3] = D3DXVECTOR3(0, 0, 0);
    const D3DXVECTOR3 lower = chain.positions[0] - chain.positions[1];
    const D3DXVECTOR3 upper = chain.positions[1] - chain.positions[2];
    // lengths[0] is middle to tip and lengths[1] root to middle, taken from the matrices as they
    // stand now; ApplyBoneChain does not measure again.
    chain.lengths[0] = D3DXVec3Length(&lower);
    chain.lengths[1] = D3DXVec3Length(&upper);
    for (CTakeControllerNode* bone : bones) UseOverride(bone);
    return true;
  }
  return false;
}

void LinkBoneChain(BoneChain& chain, const char* sourceName, const char* followerName) {
  if (!chain.controller) return;
  CTakeControllerNode* source = chain.controller->FindNode(sourceName);
  CTakeControllerNode* follower = chain.controller->FindNode(followerName);
  if (!source || !follower) return;
  // Copies the pose mode as it is at this moment, so a link to a chain bone belongs after
  // BuildBoneChain, which sets that mode.
  follower->pose = source->pose;
  chain.links.emplace_back(source, follower);
}

void EnableBoneChain(BoneChain& chain, bool enable) {
  // Without a change of state or a built chain only the flag is stored; takes and offsets stay as
  // they are.
  if (enable == chain.enabled || !chain.IsBuilt()) {
    chain.enabled = enable;
    return;
  }
  CTakeNodeGroup* group = chain.bones[2]->group;
  if (chain.controller && group) chain.controller->SetGroupTake(0, group, group->currentTake, kReleaseBlend);
  // Done when switching on as well as off, so no turn from an earlier ApplyBoneChain remains on
  // top of the keys.
  for (CTakeControllerNode* bone : chain.bones) bone->offsetR = D3DXQUATERNION(0, 0, 0, 1);
  for (auto& link : chain.links) link.second->offsetR = D3DXQUATERNION(0, 0, 0, 1);
  chain.enabled = enable;
}

// Finds the elbow by the law of cosines, with the root at the origin and pole a unit vector
// perpendicular to p. For upper 3, lower 4 and a target at distance 5, cosA is 0.6, so the elbow
// lies 1.8 along the line and 2.4 along pole. A target out of reach or practically on the root
// gives false and leaves elbow untouched.
bool SolveTwoBoneIK(const D3DXVECTOR3& p, float upper, float lower, const D3DXVECTOR3& pole, D3DXVECTOR3* elbow) {
  const float d = D3DXVec3Length(&p);
  if (d >= upper + lower || d <= kMinReach || upper <= 0.0f) return false;
  const D3DXVECTOR3 n = p / d;
  // A target too close for the two lengths would put the cosine outside its range; with upper 5,
  // lower 1 and d 2 it is 1.4, and the clamp lays the elbow on the line.
  const float cosA = std::clamp((upper * upper + d * d - lower * lower) / (2.0f * d * upper), -1.0f, 1.0f);
  const D3DXVECTOR3 c = n * (upper * cosA);
  const float h = upper * std::sqrt(1.0f - cosA * cosA);
  if (elbow) *elbow = c + pole * h;
  return true;
}

void ApplyBoneChain(BoneChain& chain) {
  if (!chain.enabled || !chain.IsBuilt()) return;
  CTakeControllerNode* tip = chain.bones[0];
  CTakeControllerNode* middle = chain.bones[1];
  CTakeControllerNode* root = chain.bones[2];

  // Cancel the animation's rotation of root and middle.
  const std::int32_t take = root->group ? root->group->currentTake : -1;
  D3DXQUATERNION key;
  // The inverse of the current key rotation, stored as the offset, cancels the key, so the turns
  // below start from an unrotated bone.
  InterpolateRotationKey(take, *root, &key);
  D3DXQuaternionInverse(&root->offsetR, &key);
  InterpolateRotationKey(take, *middle, &key);
  D3DXQuaternionInverse(&middle->offsetR, &key);

  const D3DXMATRIX m = CTakeControllerNode::GetKeyMatrix(root);
  D3DXMATRIX c;
  if (!D3DXMatrixInverse(&c, nullptr, &m)) return;
  // From here the target is in the root's own frame, with the root at the origin as SolveTwoBoneIK
  // expects.
  const D3DXVECTOR3 p = TransformCoord(chain.target, c);

  // Elbow down: perpendicular to the root-target line in its vertical plane, never pointing up.
  const D3DXVECTOR3 d = chain.target - D3DXVECTOR3(m._41, m._42, m._43);
  const float dLength = D3DXVec3Length(&d);
  // For d = (3, 0, 4), v is 0.6, z 0.36 and w 0.64, so pole is (1.92, 0, -1.44) and its dot
  // product with d is 5.76 - 5.76 = 0.
  const float v = dLength > 0.0f ? std::sqrt(d.x * d.x + d.y * d.y) / dLength : 0.0f;
  const float w = 1.0f - v * v, z = v * v;
  D3DXVECTOR3 pole = d.z < 0.0f ? D3DXVECTOR3(-d.x * w, -d.y * w, d.z * z) : D3DXVECTOR3(d.x * w, d.y * w, -d.z * z);
  D3DXVECTOR3 localPole;
  D3DXVec3TransformNormal(&localPole, &pole, &c);
  localPole = Normalized(localPole);

  D3DXVECTOR3 elbow = p;
  // Without a solution the elbow direction is the target direction, so the root points straight at
  // the target.
  if (!SolveTwoBoneIK(p, chain.lengths[1], chain.lengths[0], localPole, &elbow)) elbow = p;
  const D3DXVECTOR3 e = Normalized(elbow);

  // The turns are applied in each bone's own frame, before its (cancelled) keys.
  const D3DXMATRIX middleKey = CTakeControllerNode::GetKeyMatrix(middle);
  const D3DXVECTOR3 toMiddle = Normalized(TransformCoord(D3DXVECTOR3(middleKey._41, middleKey._42, middleKey._43), c));
  D3DXQUATERNION turned;
  const D3DXQUATERNION rootTurn = RotationBetween(toMiddle, e);
  D3DXQuaternionMultiply(&turned, &rootTurn, &root->offsetR);
  root->offsetR = turned;
  // The second step reads the matrices of middle and tip, which must already include the root's
  // turn.
  Reevaluate(root);

  D3DXMATRIX c2;
  if (D3DXMatrixInverse(&c2, nullptr, &middle->animatedMatrix)) {
    const D3DXVECTOR3 t = Normalized(TransformCoord(chain.target, c2));
    const D3DXVECTOR3 n = Normalized(TransformCoord(Position(tip), c2));
    const D3DXQUATERNION middleTurn = RotationBetween(n, t);
    D3DXQuaternionMultiply(&turned, &middleTurn, &middle->offsetR);
    middle->offsetR = turned;
  }
  // Followers copy after both turns are final and before the last evaluation, so they move in the
  // same pass.
  for (auto& link : chain.links) link.second->offsetR = link.first->offsetR;
  Reevaluate(root);
  for (int i = 0; i < 3; ++i) chain.positions[i] = Position(chain.bones[i]);
}

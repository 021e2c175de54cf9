/*
 * Plays skeleton animation by turning key lists into one matrix per node. AppendTake collects take
 * files, and Build mirrors the first file's tree as controller nodes and points their cursors at
 * the key lists. From then on SetGroupTake and SetGroupFrame only move cursors and blend state.
 * Matrices change when Update or ResetPose walks from the root, each node deriving a target pose,
 * blending it and composing its matrix before its children. The nodes share their group's take and
 * blend weight. Root placement works through the root's offsets, so those functions measure a
 * node's position before and after a change.
 */
#include "model/anim/take_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

D3DXQUATERNION Multiply(const D3DXQUATERNION& a, const D3DXQUATERNION& b) {
  D3DXQUATERNION out;
  D3DXQuaternionMultiply(&out, &a, &b);  // a, then b
  return out;
}

D3DXVECTOR3 Modulate(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// scale(S) x rotation(R) x translation(t).
D3DXMATRIX Transformation(const D3DXVECTOR3& s, const D3DXQUATERNION& r, const D3DXVECTOR3& t) {
  D3DXMATRIX scale, rotation, out;
  D3DXMatrixScaling(&scale, s.x, s.y, s.z);
  D3DXMatrixRotationQuaternion(&rotation, &r);
  // Row-vector order: scale acts first, then rotation. The product has a zero translation row, so
  // writing t there equals multiplying by a translation matrix last.
  D3DXMatrixMultiply(&out, &scale, &rotation);
  out._41 = t.x;
  out._42 = t.y;
  out._43 = t.z;
  return out;
}

D3DXVECTOR3 TransformCoord(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  // The point is taken with w = 1, so the matrix's translation row takes part as well as its
  // rotation and scale.
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

D3DXVECTOR3 TranslationRow(const D3DXMATRIX& m) { return {m._41, m._42, m._43}; }

// (1, 0) transformed as a direction by the matrix: its x axis in the x-y plane, normalised.
D3DXVECTOR2 Heading(const D3DXMATRIX& m) {
  D3DXVECTOR2 h(m._11, m._12);
  D3DXVECTOR2 out;
  D3DXVec2Normalize(&out, &h);
  return out;
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// The factor between key i and i + 1 at the cursor's time: 0 at the last key, 1 for equal times.
template <class T>
bool KeyFactor(const TCurveKeyCursor<T>& cursor, std::uint32_t& i, float& x) {
  const TCurveKey<T>* keys = cursor.keys;
  // Both arrays must cover count, because callers index values by a key number checked only
  // against count.
  if (!keys || keys->count == 0 || keys->values.size() < keys->count || keys->times.size() < keys->count) return false;
  // A cursor past the end is held at the last key, where x stays 0 and callers return that key
  // unblended.
  i = std::min(cursor.index, keys->count - 1);
  x = 0;
  if (i + 1 < keys->count) {
    const std::uint32_t span = keys->times[i + 1] - keys->times[i];
    if (span == 0) {
      x = 1;
    } else {
      // Times are unsigned, so a cursor time before key i would wrap to a huge difference; it
      // counts as 0 instead. With keys at 100 and 140 and a cursor time of 110, since is 10, span
      // is 40 and x is 0.25.
      const std::uint32_t since = cursor.lastTime >= keys->times[i] ? cursor.lastTime - keys->times[i] : 0;
      x = std::clamp(float(since) / float(span), 0.0f, 1.0f);
    }
  }
  return true;
}

}  // namespace

D3DXQUATERNION InterpolateRotationKey(const TCurveKeyCursor<D3DXQUATERNION>& cursor) {
  std::uint32_t i = 0;
  float x = 0;
  if (!KeyFactor(cursor, i, x)) return D3DXQUATERNION(0, 0, 0, 1);
  const auto& values = cursor.keys->values;
  // At the last key there is no values[i + 1] to slerp towards.
  if (i + 1 >= cursor.keys->count) return values[i];
  D3DXQUATERNION out;
  D3DXQuaternionSlerp(&out, &values[i], &values[i + 1], x);
  return out;
}

void InterpolateRotationKey(std::int32_t takeIndex, const CTakeControllerNode& node, D3DXQUATERNION* out) {
  if (!out) return;
  if (takeIndex < 0 || std::size_t(takeIndex) >= node.rotationCursors.size()) {
    *out = D3DXQUATERNION(0, 0, 0, 1);
    return;
  }
  *out = InterpolateRotationKey(node.rotationCursors[takeIndex]);
}

D3DXVECTOR3 InterpolateVectorKey(const TCurveKeyCursor<D3DXVECTOR3>& cursor) {
  std::uint32_t i = 0;
  float x = 0;
  if (!KeyFactor(cursor, i, x)) return D3DXVECTOR3(0, 0, 0);
  const auto& values = cursor.keys->values;
  if (i + 1 >= cursor.keys->count) return values[i];
  return values[i] + (values[i + 1] - values[i]) * x;
}

// ---- nodes

CTakeControllerNode::CTakeControllerNode() { D3DXMatrixIdentity(&animatedMatrix); }

// The tail pointer makes appending constant time and keeps file order, which BindTakeCurves needs
// to pair these children with a take's children by position.
void CTakeControllerNode::AppendChild(CTakeControllerNode* child) {
  if (lastChild_)
    lastChild_->nextSibling = child;
  else
    firstChild = child;
  lastChild_ = child;
  ++childCount;
}

// On false the outputs are left unwritten, so the caller must choose a pose that doesn't use them.
bool CTakeControllerNode::KeyValues(D3DXVECTOR3& t, D3DXQUATERNION& r, D3DXVECTOR3& s) const {
  if (!hasKeys || !group) return false;
  const std::int32_t take = group->currentTake;
  // A take the node has no key lists for (none set yet, or a later file without keys here) is
  // evaluated as if the node had no keys.
  if (take < 0 || std::size_t(take) >= rotationCursors.size()) return false;
  // One size check serves all three arrays, since BuildFrom gives them the same length.
  const auto& tc = translationCursors[take];
  const auto& rc = rotationCursors[take];
  const auto& sc = scaleCursors[take];
  // A cursor has no key list when the take's file carries no keys for this node.
  if (!tc.keys || !rc.keys || !sc.keys) return false;
  t = InterpolateVectorKey(tc);
  r = InterpolateRotationKey(rc);
  s = InterpolateVectorKey(sc);
  return true;
}

// Takes the keys where the cursors stand, so the result is an exact stored pose. GetKeyMatrix
// builds on it when the root is placed.
bool CTakeControllerNode::KeyValuesAtIndex(D3DXVECTOR3& t, D3DXQUATERNION& r, D3DXVECTOR3& s) const {
  if (!hasKeys || !group) return false;
  const std::int32_t take = group->currentTake;
  if (take < 0 || std::size_t(take) >= rotationCursors.size()) return false;
  const auto& tc = translationCursors[take];
  const auto& rc = rotationCursors[take];
  const auto& sc = scaleCursors[take];
  // The counts are tested here because count - 1 below would wrap on an empty list.
  if (!tc.keys || !rc.keys || !sc.keys || !tc.keys->count || !rc.keys->count || !sc.keys->count) return false;
  t = tc.keys->values[std::min(tc.index, tc.keys->count - 1)];
  r = rc.keys->values[std::min(rc.index, rc.keys->count - 1)];
  s = sc.keys->values[std::min(sc.index, sc.keys->count - 1)];
  return true;
}

// Moves only the cursors of one take; those of the other takes keep their places. Matrices stay as
// they are until the next evaluation.
void CTakeControllerNode::SetNodeFrame(std::uint32_t time, std::int32_t take) {
  if (!hasKeys || take < 0 || std::size_t(take) >= rotationCursors.size()) return;
  translationCursors[take].MoveTo(time);
  rotationCursors[take].MoveTo(time);
  scaleCursors[take].MoveTo(time);
}

// The factors come last, so they scale key and offset translation alike. With a y factor of -1, a
// target of (1, 2, 3) becomes (1, -2, 3).
void CTakeControllerNode::ApplyPose(const D3DXQUATERNION& rp, const D3DXVECTOR3& sp) {
  ApplyTargetPose(rp, sp);
  targetT.x *= translationFactor.x;
  targetT.y *= translationFactor.y;
  targetT.z *= translationFactor.z;
}

// Rotation and scale are accumulated from the parent here, while translation stays in the parent's
// space until Compose transforms it. The two key cases fall through to their keyless counterparts
// when the group's take has nothing for this node.
void CTakeControllerNode::ApplyTargetPose(const D3DXQUATERNION& rp, const D3DXVECTOR3& sp) {
  D3DXVECTOR3 kt, ks;
  D3DXQUATERNION kr;
  switch (pose) {
    case Pose::kKey:
      if (KeyValues(kt, kr, ks)) {
        targetT = kt;
        targetR = Multiply(kr, rp);
        targetS = Modulate(ks, sp);
        return;
      }
      // Without keys the node sits on its parent's origin with the parent's rotation and scale.
      [[fallthrough]];
    case Pose::kInherited:
      targetT = D3DXVECTOR3(0, 0, 0);
      targetR = rp;
      targetS = sp;
      return;
    case Pose::kKeyWithOffset:
      if (KeyValues(kt, kr, ks)) {
        targetT = kt + offsetT;
        // The offset rotation acts first, then the key, then the parent's rotation. GetKeyMatrix
        // uses the same order for offset and key, so both must change together.
        targetR = Multiply(Multiply(offsetR, kr), rp);
        targetS = Modulate(Modulate(offsetS, sp), ks);
        return;
      }
      // Without keys the offsets still apply, so a root that has been placed stays placed when its
      // take has no keys for it.
      [[fallthrough]];
    case Pose::kOffset:
      targetT = offsetT;
      targetR = Multiply(offsetR, rp);
      targetS = Modulate(offsetS, sp);
      return;
  }
}

// Weight 0 gives the from pose and 1 the target. The weight counts only while blendRemaining is
// nonzero: PlaceRoot leaves a weight of 0 with nothing remaining, and that must yield the plain
// target.
void CTakeControllerNode::Blend(D3DXVECTOR3& s, D3DXQUATERNION& r, D3DXVECTOR3& t) const {
  if (group && group->blendRemaining != 0) {
    const float w = group->blendWeight;
    s = fromS + (targetS - fromS) * w;
    D3DXQuaternionSlerp(&r, &fromR, &targetR, w);
    t = fromT + (targetT - fromT) * w;
  } else {
    s = targetS;
    r = targetR;
    t = targetT;
  }
}

void CTakeControllerNode::Compose(const D3DXMATRIX& parentMatrix) {
  Blend(blendedS, blendedR, blendedT);
  // Only the translation goes through the parent matrix. blendedS and blendedR already contain the
  // ancestors' scale and rotation, so multiplying by the whole parent matrix would apply them
  // twice.
  animatedMatrix = Transformation(blendedS, blendedR, TransformCoord(blendedT, parentMatrix));
}

void CTakeControllerNode::UpdateTree(const D3DXMATRIX& p, const D3DXVECTOR3& sp, const D3DXQUATERNION& rp,
                                     std::int8_t minLevel) {
  // Cuts off the whole subtree, leaving its matrices as last computed. A deep node is therefore
  // reached only if its ancestors' levels are high enough too, which is why RaiseLevel climbs the
  // parent chain.
  if (level < minLevel) return;
  ApplyPose(rp, sp);
  Compose(p);
  // Children take the target rotation, not the blended one.
  for (CTakeControllerNode* child = firstChild; child; child = child->nextSibling)
    child->UpdateTree(animatedMatrix, blendedS, targetR, minLevel);
}

// Ignores levels so that ResetPose leaves no node with a matrix from before the reset.
void CTakeControllerNode::EvaluateSubtree(const D3DXMATRIX& p, const D3DXVECTOR3& sp, const D3DXQUATERNION& rp) {
  ApplyPose(rp, sp);
  Compose(p);
  for (CTakeControllerNode* child = firstChild; child; child = child->nextSibling)
    child->EvaluateSubtree(animatedMatrix, blendedS, targetR);
}

// Recomputes only the chain from the root to this node. It overwrites the target poses along that
// chain but leaves the blended poses and animatedMatrix alone, so the last evaluated matrix can
// still be compared with the result.
D3DXMATRIX CTakeControllerNode::GetBlendedMatrix(CTakeControllerNode* node) {
  D3DXMATRIX m = Identity();
  if (!node) return m;
  // A chain of any depth: take trees come from files.
  std::vector<CTakeControllerNode*> chain;
  for (CTakeControllerNode* p = node; p; p = p->parent) chain.push_back(p);
  D3DXVECTOR3 s(1, 1, 1);
  D3DXQUATERNION r(0, 0, 0, 1);
  // The chain was gathered from the node upwards; it is walked backwards because each node needs
  // its parent's rotation, scale and matrix first.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    CTakeControllerNode* p = *it;
    p->ApplyPose(r, s);
    D3DXVECTOR3 bs, bt;
    D3DXQUATERNION br;
    p->Blend(bs, br, bt);
    m = Transformation(bs, br, TransformCoord(bt, m));
    r = br;
    s = bs;
  }
  return m;
}

// Multiplies whole local matrices from the node up to the root: for C under B under A the result
// is C x B x A. The root's translation is added last, so a change to the root's offsetT moves the
// result by exactly that amount.
D3DXMATRIX CTakeControllerNode::GetKeyMatrix(const CTakeControllerNode* node) {
  D3DXMATRIX m = Identity();
  for (const CTakeControllerNode* p = node; p; p = p->parent) {
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    if (p->KeyValuesAtIndex(t, r, s)) {
      r = Multiply(p->offsetR, r);
      t = p->offsetT + t;
    } else {
      // Nodes without keys contribute their offsets alone, which are neutral after Build unless
      // something has set them.
      s = p->offsetS;
      r = p->offsetR;
      t = p->offsetT;
    }
    const D3DXMATRIX local = Transformation(s, r, t);
    D3DXMatrixMultiply(&m, &m, &local);
  }
  return m;
}

void CTakeControllerNode::RaiseLevel(CTakeControllerNode* node, std::int8_t newLevel) {
  // Levels only go up here, and a null node makes the loop do nothing.
  for (CTakeControllerNode* p = node; p; p = p->parent) p->level = std::max(p->level, newLevel);
}

// ---- controller

CTakeController::CTakeController() {
  nodesByName_.max_load_factor(1.0f);
  groups_.push_back(&defaultGroup_);
}

// Gives back the owned takes, whose references would otherwise never be returned.
CTakeController::~CTakeController() { Clear(); }

// Takes over the caller's reference or owned take in either outcome: success stores it for Clear,
// failure gives it back at once. The caller must not release it again.
bool CTakeController::AppendTake(TakeHandle handle, CTake* take, bool owned) {
  // The trees must match because BindTakeCurves pairs nodes by position, not by name.
  if (take && (takes_.empty() || takes_.front().take->IsSameTree(*take))) {
    // The running total becomes this file's offset. Files with 3 and 2 takes get offsets 0 and 3,
    // so local take 1 of the second file is global take 4.
    takes_.push_back({handle, take, totalTakes_, std::uint8_t(owned ? 1 : 0)});
    totalTakes_ += static_cast<std::uint32_t>(std::max(take->takeCount, 0));
    return true;
  }
  if (take) std::fprintf(stderr, "take tree differs from the first take file's; not appended\n");
  if (handle)
    ReleaseTake(handle);
  else if (owned)
    delete take;
  return false;
}

bool CTakeController::AddTakeFile(const char* fileName) {
  const TakeHandle handle = LoadTake(fileName);
  if (!handle) return false;
  CTake* take = GetTake(handle);
  // A valid handle can still have no take while another caller's first load is running; the
  // reference just gained is returned.
  if (!take) {
    ReleaseTake(handle);
    return false;
  }
  // AppendTake has already given back the reference on failure, so releasing it here would drop
  // one too many.
  if (!AppendTake(handle, take, true)) return false;
  Build();
  return true;
}

// Replaces the whole tree, so node pointers, matrix pointers and group pointers handed out earlier
// are invalid afterwards. The current take returns to -1 and must be set again.
void CTakeController::Build() {
  if (takes_.empty()) return;
  takeLengths_.resize(totalTakes_, 0);
  nodesByName_.clear();
  defaultGroup_.currentTake = -1;
  defaultGroup_.blendRemaining = 0;
  defaultGroup_.blendWeight = 1.0f;
  defaultGroup_.nodes.clear();
  root_.reset();
  ownedGroups_.clear();  // their nodes went with the old tree
  root_ = std::make_unique<CTakeControllerNode>();
  root_->group = &defaultGroup_;
  // Nodes come first, with cursor arrays sized for all takes; the loop below then fills each
  // file's range of those arrays.
  BuildFrom(root_.get(), *takes_.front().take);
  for (const TakeEntry& entry : takes_) {
    const std::uint32_t count = static_cast<std::uint32_t>(std::max(entry.take->takeCount, 0));
    BindTakeCurves(root_.get(), *entry.take, count, entry.takeOffset);
    for (std::uint32_t j = 0; j < count && j < entry.take->takeLengths.size(); ++j)
      if (entry.takeOffset + j < takeLengths_.size()) takeLengths_[entry.takeOffset + j] = entry.take->takeLengths[j];
  }
  // Both pointers referred to nodes of the old tree, or were null.
  referenceNode = anchorNode = root_.get();
  groups_.assign(1, &defaultGroup_);
  // Needed before any take is set: SetGroupTake and SetGroupFrame visit no more than nodeCount
  // nodes.
  RefreshNodeCounts();
  // Must follow the binding, which gives each node a pose without offsets. The root needs one with
  // offsets, since placing and turning the skeleton write to them.
  root_->pose = root_->hasKeys ? CTakeControllerNode::Pose::kKeyWithOffset : CTakeControllerNode::Pose::kOffset;
}

void CTakeController::BuildFrom(CTakeControllerNode* node, const CTakeNode& takeNode) {
  // When a name occurs twice, the node visited later, parents before children, is the one found by
  // name.
  nodesByName_[takeNode.name] = node;
  node->name = takeNode.name;
  defaultGroup_.nodes.push_back(node);
  // The first file decides whether a node has keys. If it has none here, keys from later files are
  // not bound.
  node->hasKeys = takeNode.hasKeys;
  D3DXMatrixIdentity(&node->animatedMatrix);
  if (node->hasKeys) {
    node->translationCursors.assign(totalTakes_, {});
    node->rotationCursors.assign(totalTakes_, {});
    node->scaleCursors.assign(totalTakes_, {});
  }
  for (const CTakeNode* child = takeNode.firstChild; child; child = child->nextSibling) {
    auto* n = new CTakeControllerNode();
    n->parent = node;
    n->group = &defaultGroup_;
    node->AppendChild(n);
    BuildFrom(n, *child);
  }
}

// Walks both trees side by side and fills this file's slots in the global cursor arrays: with
// offset 3, local take 1 goes to slot 4. The cursors point into the take's own vectors, so the
// take must outlive the tree.
void CTakeController::BindTakeCurves(CTakeControllerNode* node, const CTakeNode& takeNode, std::uint32_t count,
                                     std::uint32_t offset) {
  if (node->hasKeys && takeNode.hasKeys) {
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::size_t g = std::size_t(offset) + j;
      if (g >= node->rotationCursors.size() || j >= takeNode.rotationKeys.size() ||
          j >= takeNode.translationKeys.size() || j >= takeNode.scaleKeys.size())
        break;
      node->translationCursors[g] = {&takeNode.translationKeys[j], 0, 0};
      node->rotationCursors[g] = {&takeNode.rotationKeys[j], 0, 0};
      node->scaleCursors[g] = {&takeNode.scaleKeys[j], 0, 0};
    }
  }
  node->pose = node->hasKeys ? CTakeControllerNode::Pose::kKey : CTakeControllerNode::Pose::kInherited;
  node->offsetT = D3DXVECTOR3(0, 0, 0);
  node->offsetR = D3DXQUATERNION(0, 0, 0, 1);
  node->offsetS = D3DXVECTOR3(1, 1, 1);
  const CTakeNode* takeChild = takeNode.firstChild;
  for (CTakeControllerNode* child = node->firstChild; child && takeChild;
       child = child->nextSibling, takeChild = takeChild->nextSibling)
    BindTakeCurves(child, *takeChild, count, offset);
}

void CTakeController::Clear() {
  // The tree goes before the takes, because its cursors point at their key lists.
  root_.reset();
  ownedGroups_.clear();
  groups_.clear();
  // The default group must not keep pointers into the deleted tree.
  defaultGroup_.nodes.clear();
  defaultGroup_.nodeCount = 0;
  for (const TakeEntry& entry : takes_) {
    // Takes that are not owned remain the caller's to free, and must stay alive until this point.
    if (!entry.owned) continue;
    if (entry.handle)
      ReleaseTake(entry.handle);
    else
      delete entry.take;
  }
  takes_.clear();
  nodesByName_.clear();
  takeLengths_.clear();
  totalTakes_ = 0;
  referenceNode = anchorNode = nullptr;
}

// Files are searched in the order they were appended, so the earliest one wins when several use
// the same name.
std::int32_t CTakeController::FindTake(const std::string& name) const {
  for (const TakeEntry& entry : takes_) {
    auto it = entry.take->takeIndexByName.find(name);
    if (it != entry.take->takeIndexByName.end()) return static_cast<std::int32_t>(entry.takeOffset + it->second);
  }
  return -1;
}

CTakeControllerNode* CTakeController::FindNode(const char* name) const {
  // A std::string must not be constructed from a null pointer.
  return name ? FindNodeByString(name) : nullptr;
}

CTakeControllerNode* CTakeController::FindNodeByString(const std::string& name) const {
  auto it = nodesByName_.find(name);
  return it == nodesByName_.end() ? nullptr : it->second;
}

void CTakeController::RefreshNodeCounts() {
  for (CTakeNodeGroup* group : groups_) group->nodeCount = static_cast<std::uint32_t>(group->nodes.size());
}

// Keeps each node in a single group by removing it from its old one first. A subtree may hold
// nodes of other added groups; those move as well, and their former groups stay registered with
// fewer nodes or none.
void CTakeController::SetGroupRecursive(CTakeControllerNode* node, CTakeNodeGroup* group) {
  if (CTakeNodeGroup* old = node->group) {
    auto it = std::find(old->nodes.begin(), old->nodes.end(), node);
    if (it != old->nodes.end()) old->nodes.erase(it);
  }
  group->nodes.push_back(node);
  node->group = group;
  for (CTakeControllerNode* child = node->firstChild; child; child = child->nextSibling)
    SetGroupRecursive(child, group);
}

CTakeNodeGroup* CTakeController::AddGroup(const char* nodeName) {
  CTakeControllerNode* node = FindNode(nodeName);
  if (!node) return nullptr;
  auto group = std::make_unique<CTakeNodeGroup>();
  CTakeNodeGroup* raw = group.get();
  SetGroupRecursive(node, raw);
  ownedGroups_.push_back(std::move(group));
  groups_.push_back(raw);
  // The count must be current before SetGroupTake, which would otherwise see 0 nodes and leave the
  // cursors unset.
  RefreshNodeCounts();
  SetGroupTake(0, raw, defaultGroup_.currentTake, 0);
  return raw;
}

void CTakeController::RemoveGroup(CTakeNodeGroup* group) {
  if (!group || group == &defaultGroup_) return;
  // The pointer is only compared until it is found in the list, so an unregistered group is
  // ignored without being read.
  auto it = std::find(groups_.begin(), groups_.end(), group);
  if (it == groups_.end()) return;
  // The nodes go back to the default group instead of keeping a pointer to the freed record.
  for (CTakeControllerNode* node : group->nodes) {
    node->group = &defaultGroup_;
    defaultGroup_.nodes.push_back(node);
  }
  // Leaves the list before its owner frees it, since RefreshNodeCounts dereferences each listed
  // group.
  groups_.erase(it);
  ownedGroups_.erase(std::find_if(ownedGroups_.begin(), ownedGroups_.end(),
                                  [group](const auto& owned) { return owned.get() == group; }));
  RefreshNodeCounts();
}

void CTakeController::SetGroupTake(std::uint32_t time, CTakeNodeGroup* group, std::int32_t take,
                                   std::int32_t blendLength) {
  if (!group) return;
  const std::size_t n = std::min<std::size_t>(group->nodeCount, group->nodes.size());
  for (std::size_t i = 0; i < n; ++i) {
    CTakeControllerNode* node = group->nodes[i];
    // The pose last composed becomes the start of the blend, so a change in the middle of a blend
    // continues from what was shown. Rotation and scale are stored with the ancestors' share
    // included, translation relative to the parent.
    node->fromS = node->blendedS;
    node->fromR = node->blendedR;
    node->fromT = node->blendedT;
    node->SetNodeFrame(time, take);
  }
  group->currentTake = take;
  // A length of 200 sets 200 units remaining at weight 0, so the next evaluation begins at the
  // from pose. A length of 0 switches to the new take at once.
  if (blendLength != 0) {
    group->blendRemaining = blendLength;
    group->blendWeight = 0;
  } else {
    group->blendRemaining = 0;
    group->blendWeight = 1;
  }
}

// Leaves currentTake and the blend alone, so moving the cursors of any take but the group's
// current one has no effect on the pose.
void CTakeController::SetGroupFrame(std::uint32_t time, CTakeNodeGroup* group, std::int32_t take) {
  if (!group) return;
  const std::size_t n = std::min<std::size_t>(group->nodeCount, group->nodes.size());
  for (std::size_t i = 0; i < n; ++i)
    if (group->nodes[i]->hasKeys) group->nodes[i]->SetNodeFrame(time, take);
}

void CTakeController::Update(std::int8_t level) {
  if (!root_) return;
  root_->UpdateTree(Identity(), D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1), level);
}

void CTakeController::ResetPose(const std::string& referenceName, std::int32_t take, const D3DXVECTOR3* position,
                                const D3DXQUATERNION* rotation) {
  if (!root_) return;
  CTakeControllerNode* node = FindNodeByString(referenceName);
  referenceNode = node ? node : root_.get();
  // 127 is the highest level an int8 can hold, so the reference node and its ancestors pass any
  // level given to Update.
  CTakeControllerNode::RaiseLevel(referenceNode, 127);
  // The cursors must stand on the new take before PlaceRoot reads the reference node's key pose.
  // Nodes in added groups keep their own take.
  SetGroupTake(0, &defaultGroup_, take, 0);
  PlaceRoot(rotation, position);
  root_->EvaluateSubtree(Identity(), D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1));
}

void CTakeController::PlaceRoot(const D3DXQUATERNION* rotation, const D3DXVECTOR3* position) {
  if (!root_) return;
  defaultGroup_.blendRemaining = 0;
  defaultGroup_.blendWeight = 0.0f;
  // Rotation is set before the position is measured, because turning the root swings the reference
  // node around it.
  if (rotation) root_->offsetR = *rotation;
  if (position) {
    // With the offset cleared, the measured translation is the reference node's distance from an
    // unplaced root. For a position of (10, 0, 0) and a measured (2, 0, 5), the offset becomes (8,
    // 0, -5).
    root_->offsetT = D3DXVECTOR3(0, 0, 0);
    const D3DXMATRIX m = CTakeControllerNode::GetKeyMatrix(referenceNode);
    root_->offsetT = *position - TranslationRow(m);
  }
}

void CTakeController::ChangeTakeKeepingNode(const std::string& anchorName, std::int32_t take, std::int32_t blendLength,
                                            bool turn) {
  if (!root_) return;
  CTakeControllerNode* found = FindNodeByString(anchorName);
  CTakeControllerNode* anchor = found ? found : referenceNode;
  if (!anchor) return;
  // Remembered because SetRootRotation measures at this node.
  anchorNode = anchor;
  D3DXVECTOR3 before, after;
  if (turn) {
    // Must be read before SetGroupTake replaces the take and the blend state.
    const D3DXMATRIX b = CTakeControllerNode::GetBlendedMatrix(anchor);
    before = TranslationRow(b);
    const D3DXVECTOR2 hb = Heading(b);
    SetGroupTake(0, &defaultGroup_, take, blendLength);
    const D3DXVECTOR2 ha = Heading(CTakeControllerNode::GetKeyMatrix(anchor));
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    const float c = std::clamp(hb.x * ha.x + hb.y * ha.y, -1.0f, 1.0f);
    float a = std::acos(c);
    // acos gives no direction, so the cross product supplies the sign. With a heading of (1, 0)
    // before and (0, 1) after, the angle is 90 degrees and the cross product 1, so the roll is -90
    // degrees and turns the new heading back onto the old.
    if (hb.x * ha.y - hb.y * ha.x > 0) a = -a;
    D3DXQUATERNION roll;
    D3DXQuaternionRotationYawPitchRoll(&roll, 0, 0, a);
    root_->offsetR = Multiply(root_->offsetR, roll);
    // Measured after the turn, since the roll also moves an anchor that lies away from the root.
    after = TranslationRow(CTakeControllerNode::GetKeyMatrix(anchor));
  } else {
    before = TranslationRow(CTakeControllerNode::GetBlendedMatrix(anchor));
    SetGroupTake(0, &defaultGroup_, take, blendLength);
    after = TranslationRow(CTakeControllerNode::GetKeyMatrix(anchor));
  }
  // Shifts the root by what the anchor moved: before (5, 2, 0) and after (3, 2, 1) add (2, 0, -1).
  root_->offsetT += before - after;
}

// Visits each node of the group, because the stored rotations include the ancestors' share and a
// change at the root alone would not reach them. blendedR is turned even without a blend, as the
// next SetGroupTake copies it into fromR.
void CTakeController::RotateGroupPoses(CTakeNodeGroup* group, const D3DXQUATERNION& delta) {
  const bool blending = group->blendRemaining != 0;
  for (CTakeControllerNode* node : group->nodes) {
    if (blending) node->fromR = Multiply(node->fromR, delta);
    node->blendedR = Multiply(node->blendedR, delta);
  }
}

void CTakeController::SetRootRotation(const D3DXQUATERNION& rotation) {
  if (!root_) return;
  if (defaultGroup_.blendRemaining != 0) {
    D3DXQUATERNION inverse;
    D3DXQuaternionInverse(&inverse, &root_->offsetR);
    // The delta undoes the old offset rotation and applies the new one, so it has to be taken
    // before offsetR is overwritten below.
    const D3DXQUATERNION delta = Multiply(inverse, rotation);
    for (CTakeNodeGroup* group : groups_) RotateGroupPoses(group, delta);
  }
  D3DXQuaternionNormalize(&root_->offsetR, &rotation);
  CTakeControllerNode* anchor = anchorNode ? anchorNode : root_.get();
  const D3DXMATRIX m = CTakeControllerNode::GetBlendedMatrix(anchor);
  const D3DXVECTOR3 d = TranslationRow(m) - TranslationRow(anchor->animatedMatrix);
  root_->fromT += d;
  root_->offsetT += d;
}

// The pointer leads into the node itself and lasts until the next Build or Clear.
D3DXMATRIX* CTakeController::FindAnimatedMatrix(const std::string& nodeName) {
  CTakeControllerNode* node = FindNodeByString(nodeName);
  return node ? &node->animatedMatrix : nullptr;
}

void CTakeController::RaiseLevel(const std::string& nodeName, std::int8_t level) {
  // An unknown name gives a null node, for which nothing is raised.
  CTakeControllerNode::RaiseLevel(FindNodeByString(nodeName), level);
}

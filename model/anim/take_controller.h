// The take controller: the animation player of one skeleton. It numbers the takes of one or more
// take files with the same node tree in one global sequence, mirrors the take tree as controller
// nodes, and per update evaluates each node's keys for the take of its node group, blends from the
// pose the node had when that take was set, and composes one animated matrix per node in the
// skeleton's own frame. Skins point their bones at these matrices. No lock: the holder drives it
// from one thread at a time (the World's update and its draw preparation share the World's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/handles.h"
#include "model/anim/curve_key.h"
#include "model/anim/skin_bone_source.h"
#include "model/anim/take.h"
#include "model/anim/tree.h"
#include "platform/d3dx9.h"

class CTakeControllerNode;

// The rotation of a key list at a cursor: the slerp between key i and i + 1 by the time since key
// i, the last key's value at or past the last key, identity without keys. Equal key times give the
// later key. Never reads past the last key.
D3DXQUATERNION InterpolateRotationKey(const TCurveKeyCursor<D3DXQUATERNION>& cursor);
// The rotation of a node's keys for a global take at its cursor; identity for a take it has no keys of.
void InterpolateRotationKey(std::int32_t takeIndex, const CTakeControllerNode& node, D3DXQUATERNION* out);
// The same linear interpolation for translation and scale keys (zero without keys).
D3DXVECTOR3 InterpolateVectorKey(const TCurveKeyCursor<D3DXVECTOR3>& cursor);

// A set of nodes that plays one take. The default group is embedded in the controller.
struct CTakeNodeGroup {
  std::int32_t currentTake = -1;    // global take index, -1 until a take is set
  std::int32_t blendRemaining = 0;  // take-time units left in the blend; 0: not blending
  float blendWeight = 1.0f;         // weight of the current take against the blend-from pose
  std::uint32_t nodeCount = 0;      // size of `nodes`, refreshed when groups change
  std::vector<CTakeControllerNode*> nodes;
};

struct TakeEntry {
  TakeHandle handle;  // the take manager's handle, none when the holder made the take itself
  CTake* take = nullptr;
  std::uint32_t takeOffset = 0;  // global index of the file's local take 0
  std::uint8_t owned = 0;        // given back by Clear
};

class CTakeControllerNode : public TTree<CTakeControllerNode> {
 public:
  // What a node's target pose is made of; chosen at build time (and by the game world for nodes
  // it turns by hand).
  enum class Pose : std::uint8_t { kInherited, kKey, kOffset, kKeyWithOffset };

  CTakeControllerNode();

  // The node's matrix as evaluation would give it with an identity parent, blending included.
  // Identity for null.
  static D3DXMATRIX GetBlendedMatrix(CTakeControllerNode* node);
  // The matrix of the node's current keys up its parent chain, without interpolation or blending.
  static D3DXMATRIX GetKeyMatrix(const CTakeControllerNode* node);
  // Raises the node and each ancestor to at least `level` (signed).
  static void RaiseLevel(CTakeControllerNode* node, std::int8_t level);

  // Moves the node's cursors of `take` to `time` (nothing without keys or for a take it has none of).
  void SetNodeFrame(std::uint32_t time, std::int32_t take);
  // Writes the target pose from the parent's rotation and scale; the translation times
  // `translationFactor`.
  void ApplyPose(const D3DXQUATERNION& parentRotation, const D3DXVECTOR3& parentScale);
  // Blends the target with the blend-from pose by the group's weight and builds the animated matrix.
  void Compose(const D3DXMATRIX& parent);
  // Evaluates this subtree, skipping every node (with its subtree) whose level is below `level`.
  void UpdateTree(const D3DXMATRIX& parent, const D3DXVECTOR3& parentScale, const D3DXQUATERNION& parentRotation,
                  std::int8_t level);
  // Evaluates the whole subtree whatever the levels.
  void EvaluateSubtree(const D3DXMATRIX& parent, const D3DXVECTOR3& parentScale, const D3DXQUATERNION& parentRotation);

  std::string name;
  D3DXMATRIX animatedMatrix;
  D3DXVECTOR3 blendedT{0, 0, 0};
  D3DXQUATERNION blendedR{0, 0, 0, 1};
  D3DXVECTOR3 blendedS{1, 1, 1};
  D3DXVECTOR3 fromT{0, 0, 0};
  D3DXQUATERNION fromR{0, 0, 0, 1};
  D3DXVECTOR3 fromS{1, 1, 1};
  D3DXVECTOR3 targetT{0, 0, 0};
  D3DXQUATERNION targetR{0, 0, 0, 1};
  D3DXVECTOR3 targetS{1, 1, 1};
  D3DXVECTOR3 offsetT{0, 0, 0};
  D3DXQUATERNION offsetR{0, 0, 0, 1};
  D3DXVECTOR3 offsetS{1, 1, 1};
  // Per-axis factors on the node's target translation (a cut scene mirrors its actors' roots in y).
  D3DXVECTOR3 translationFactor{1, 1, 1};
  CTakeControllerNode* parent = nullptr;
  CTakeNodeGroup* group = nullptr;
  std::uint8_t hasKeys = 0;
  std::int8_t level = 0;
  Pose pose = Pose::kInherited;
  // One cursor per global take when the node has keys; a take whose file has no keys for this node
  // keeps a cursor without a key list.
  std::vector<TCurveKeyCursor<D3DXVECTOR3>> translationCursors;
  std::vector<TCurveKeyCursor<D3DXQUATERNION>> rotationCursors;
  std::vector<TCurveKeyCursor<D3DXVECTOR3>> scaleCursors;

 private:
  friend class CTakeController;
  // True with the key values of the group's take; false when the take has no keys here.
  bool KeyValues(D3DXVECTOR3& t, D3DXQUATERNION& r, D3DXVECTOR3& s) const;
  // The same without interpolation (the values at the cursors' key index).
  bool KeyValuesAtIndex(D3DXVECTOR3& t, D3DXQUATERNION& r, D3DXVECTOR3& s) const;
  void ApplyTargetPose(const D3DXQUATERNION& parentRotation, const D3DXVECTOR3& parentScale);
  // S, R, T of this node after blending with its group's weight.
  void Blend(D3DXVECTOR3& s, D3DXQUATERNION& r, D3DXVECTOR3& t) const;
  void AppendChild(CTakeControllerNode* child);

  CTakeControllerNode* lastChild_ = nullptr;
};

class CTakeController : public ISkinBoneSource {
 public:
  CTakeController();
  virtual ~CTakeController();
  CTakeController(const CTakeController&) = delete;
  CTakeController& operator=(const CTakeController&) = delete;

  // Appends a take file when the list is empty or its tree matches the first file's; otherwise
  // gives the take back (its handle's reference, or the take itself when owned without a handle)
  // and returns false. Does not build.
  bool AppendTake(TakeHandle handle, CTake* take, bool owned);
  // LoadTake of the file, AppendTake, then Build; false when the file does not load or differs.
  bool AddTakeFile(const char* fileName);

  // (Re)creates the node tree from the take list; nothing happens without takes.
  void Build();
  // Deletes the tree and the extra groups, gives back the owned takes, empties every list.
  void Clear();

  // The global index of the first file's take of that name, -1 when no file has it.
  std::int32_t FindTake(const std::string& name) const;
  CTakeControllerNode* FindNode(const char* name) const;
  CTakeControllerNode* FindNodeByString(const std::string& name) const;

  // A new group of the named node's subtree, playing the default group's take; null for an
  // unknown name.
  CTakeNodeGroup* AddGroup(const char* nodeName);
  // Frees the group; its nodes go back to the default group.
  void RemoveGroup(CTakeNodeGroup* group);
  void SetGroupTake(std::uint32_t time, CTakeNodeGroup* group, std::int32_t take, std::int32_t blendLength);
  void SetGroupFrame(std::uint32_t time, CTakeNodeGroup* group, std::int32_t take);

  // Evaluates the nodes whose level is at least `level`.
  void Update(std::int8_t level);
  // Plays `take` at time 0 with the named node (the root for an unknown name) as reference, places
  // the root so that the reference node's key pose lies on `position`, and evaluates every node.
  void ResetPose(const std::string& referenceName, std::int32_t take, const D3DXVECTOR3* position,
                 const D3DXQUATERNION* rotation);
  void PlaceRoot(const D3DXQUATERNION* rotation, const D3DXVECTOR3* position);
  // Starts a take on the default group so that the anchor's new key pose sits where its blended
  // pose was (and faces the same way in the x-y plane when `turn` is set).
  void ChangeTakeKeepingNode(const std::string& anchorName, std::int32_t take, std::int32_t blendLength, bool turn);
  void SetRootRotation(const D3DXQUATERNION& rotation);

  // ISkinBoneSource
  D3DXMATRIX* FindAnimatedMatrix(const std::string& nodeName) override;
  void RaiseLevel(const std::string& nodeName, std::int8_t level) override;

  CTakeControllerNode* Root() const { return root_.get(); }
  CTakeNodeGroup* DefaultGroup() { return &defaultGroup_; }
  const std::vector<TakeEntry>& Takes() const { return takes_; }
  std::uint32_t TotalTakes() const { return totalTakes_; }
  const std::vector<std::uint32_t>& TakeLengths() const { return takeLengths_; }
  std::uint32_t GroupCount() const { return static_cast<std::uint32_t>(groups_.size()); }

  CTakeControllerNode* referenceNode = nullptr;
  CTakeControllerNode* anchorNode = nullptr;

 private:
  void BuildFrom(CTakeControllerNode* node, const CTakeNode& takeNode);
  void BindTakeCurves(CTakeControllerNode* node, const CTakeNode& takeNode, std::uint32_t count, std::uint32_t offset);
  void SetGroupRecursive(CTakeControllerNode* node, CTakeNodeGroup* group);
  void RefreshNodeCounts();
  void RotateGroupPoses(CTakeNodeGroup* group, const D3DXQUATERNION& delta);

  std::vector<TakeEntry> takes_;
  std::uint32_t totalTakes_ = 0;
  std::unique_ptr<CTakeControllerNode> root_;
  std::unordered_map<std::string, CTakeControllerNode*> nodesByName_;
  std::vector<std::uint32_t> takeLengths_;
  CTakeNodeGroup defaultGroup_;
  std::vector<CTakeNodeGroup*> groups_;  // element 0 is the default group
  std::vector<std::unique_ptr<CTakeNodeGroup>> ownedGroups_;
};

/*
 * Builds small take files in memory, hands the parsed takes to a CTakeController and checks the
 * poses it computes. Takes are appended first and Build follows; then ResetPose, SetGroupTake or
 * SetGroupFrame choose what plays, and Update works down the tree. The results are read from the
 * nodes, as blended translation, rotation and scale or as the animated matrix. Most tests share
 * one skeleton with two takes whose keys differ, so a position tells which take was evaluated.
 */
#include "model/anim/take_controller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/anim_fixtures.h"

namespace {

constexpr float kPi = 3.14159265f;

std::array<float, 4> RotZ(float degrees) {
  // This is half the angle in radians, as a quaternion needs. For 90 degrees h is pi / 4 and the
  // result is about (0, 0, 0.7071, 0.7071).
  const float h = degrees * kPi / 360.0f;
  return {0, 0, std::sin(h), std::cos(h)};
}

// One take of a node: a single key of translation, rotation and scale at time 0.
std::array<KeyListFixture, 3> Still(std::array<float, 3> t, std::array<float, 4> r = {0, 0, 0, 1},
                                    std::array<float, 3> s = {1, 1, 1}) {
  return {Vec3Keys({0}, {t}), QuatKeys({0}, {r}), Vec3Keys({0}, {s})};
}

TakeNodeFixture Node(std::string name, std::vector<std::array<KeyListFixture, 3>> keys = {},
                     std::vector<TakeNodeFixture> children = {}) {
  TakeNodeFixture n;
  n.name = std::move(name);
  // An empty key list marks a node without keys, which is how root and tail are made; otherwise
  // there is one set of three lists for each take of the file.
  n.hasKeys = keys.empty() ? 0 : 1;
  n.keys = std::move(keys);
  n.children = std::move(children);
  return n;
}

TakeFileFixture File(std::vector<std::string> names, TakeNodeFixture root) {
  TakeFileFixture f;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    // Take i gets index i and length 16 * (i + 1), so three takes are 16, 32 and 48 long and a
    // length shows the position within its file.
    f.takeNames.push_back({names[i], i});
    f.lengths.push_back(16 * (i + 1));
  }
  f.root = std::move(root);
  return f;
}

CTake* MakeTake(const TakeFileFixture& f) {
  const auto bytes = WriteTakeFileFixture(f);
  BoundedReader r(bytes.data(), bytes.size());
  // The caller has to pass this pointer on to an owner. A failed read is reported, but the take is
  // still returned, because EXPECT_TRUE does not end the function.
  auto* take = new CTake();
  EXPECT_TRUE(take->Read(r));
  return take;
}

// The controller owns the takes (no handles), so Clear deletes them.
void Load(CTakeController& c, std::initializer_list<TakeFileFixture> files) {
  for (const auto& f : files) c.AppendTake(TakeHandle{}, MakeTake(f), true);
  c.Build();
}

// Direct3D matrices transform row vectors, so the translation sits in the fourth row.
D3DXVECTOR3 Row3(const D3DXMATRIX& m) { return {m._41, m._42, m._43}; }

D3DXVECTOR3 Apply(const D3DXMATRIX& m, D3DXVECTOR3 v) {
  D3DXVECTOR3 out;
  // This call applies the translation as well. Tests that want only a direction therefore subtract
  // Row3 from the result.
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// root (no keys) -> hip -> leg, tail (no keys); two takes.
TakeFileFixture Skeleton(std::array<KeyListFixture, 3> hip0, std::array<KeyListFixture, 3> hip1) {
  // The leg sits at x = 1 in the first take and x = 2 in the second, so it also shows which take
  // it plays.
  return File(
      {"idle", "walk"},
      Node("root", {}, {Node("hip", {hip0, hip1}, {Node("leg", {Still({1, 0, 0}), Still({2, 0, 0})})}), Node("tail")}));
}

}  // namespace

TEST(TakeController, EvaluatesKeysDownTheTree) {
  // A 90 degree z rotation on the hip: its x axis becomes y, and the leg, one unit along the
  // hip's x, lands one unit along y.
  CTakeController c;
  Load(c, {Skeleton(Still({0, 0, 3}, RotZ(90)), Still({0, 0, 0}))});
  // ResetPose evaluates the pose itself; the matrices are read below without an Update.
  c.ResetPose("", 0, nullptr, nullptr);
  const D3DXMATRIX& hip = c.FindNode("hip")->animatedMatrix;
  // The point (1, 0, 0) maps to (0, 1, 3), and taking away the origin (0, 0, 3) leaves (0, 1, 0).
  ExpectNear(Apply(hip, {1, 0, 0}) - Row3(hip), {0, 1, 0}, "hip x axis");
  ExpectNear(Row3(hip), {0, 0, 3}, "hip position");
  ExpectNear(Row3(c.FindNode("leg")->animatedMatrix), {0, 1, 3}, "leg position");
  // A node without keys inherits the rotation and sits on its parent's origin.
  ExpectNear(Row3(c.FindNode("tail")->animatedMatrix), {0, 0, 0}, "tail");
}

TEST(TakeController, InterpolatesBetweenKeysAndHoldsTheLastKey) {
  std::array<KeyListFixture, 3> moving = {Vec3Keys({0, 16}, {{0, 0, 0}, {16, 0, 0}}),
                                          QuatKeys({0, 16}, {RotZ(0), RotZ(90)}),
                                          Vec3Keys({0, 16}, {{1, 1, 1}, {3, 3, 3}})};
  CTakeController c;
  Load(c, {Skeleton(moving, Still({0, 0, 0}))});
  c.ResetPose("", 0, nullptr, nullptr);
  struct Case {
    std::uint32_t time;
    float x, angle, scale;
  };
  // Time 8 is halfway between the keys at 0 and 16, which gives x 8, angle 45 and scale 2. Time
  // 1000 lies past the last key and holds its values.
  for (const Case& k : {Case{0, 0, 0, 1}, Case{8, 8, 45, 2}, Case{16, 16, 90, 3}, Case{1000, 16, 90, 3}}) {
    c.SetGroupFrame(k.time, c.DefaultGroup(), 0);
    c.Update(0);
    const CTakeControllerNode* hip = c.FindNode("hip");
    EXPECT_NEAR(hip->blendedT.x, k.x, 1e-4f) << k.time;
    EXPECT_NEAR(hip->blendedS.y, k.scale, 1e-4f) << k.time;
    // For a turn about z, z is sin(a / 2) and w is cos(a / 2), so twice the arc tangent gives the
    // angle back.
    const float angle = 2 * std::atan2(hip->blendedR.z, hip->blendedR.w) * 180 / kPi;
    EXPECT_NEAR(angle, k.angle, 1e-2f) << k.time;
    D3DXQUATERNION key;
    // No time is passed in: the function works from the place the last Update left in the node, so
    // it has to agree with the blended rotation.
    InterpolateRotationKey(0, *hip, &key);
    EXPECT_NEAR(2 * std::atan2(key.z, key.w) * 180 / kPi, k.angle, 1e-2f) << k.time;
  }
}

TEST(TakeController, InterpolateRotationKeyStaysInsideTheKeys) {
  TCurveKey<D3DXQUATERNION> keys;
  keys.count = 2;
  keys.times = {0, 10, kCurveKeySentinel};
  const D3DXQUATERNION a(0, 0, 0, 1), b(0, 0, 1, 0);
  // Filled by hand in the form a read produces, with the last value repeated under the closing
  // time.
  keys.values = {a, b, b};
  TCurveKeyCursor<D3DXQUATERNION> cursor{&keys, 0, 0};
  cursor.MoveTo(500);  // on the last key: its value, nothing read beyond
  EXPECT_EQ(InterpolateRotationKey(cursor), b);
  TCurveKeyCursor<D3DXQUATERNION> none;
  EXPECT_EQ(InterpolateRotationKey(none), D3DXQUATERNION(0, 0, 0, 1));
  CTakeControllerNode keyless;
  // The odd starting values show whether the function writes its result or leaves the output
  // alone.
  D3DXQUATERNION out(1, 2, 3, 4);
  InterpolateRotationKey(3, keyless, &out);
  EXPECT_EQ(out, D3DXQUATERNION(0, 0, 0, 1)) << "a take the node has no keys of";
  // Two keys at the same time give the later one.
  keys.times = {0, 0, kCurveKeySentinel};
  TCurveKeyCursor<D3DXQUATERNION> same{&keys, 0, 0};
  // The two keys are 0 apart, so the share between them cannot come from dividing by that
  // distance. The result has to be b, whose z is 1.
  EXPECT_NEAR(InterpolateRotationKey(same).z, 1.0f, 1e-6f);
}

TEST(TakeController, BlendLengthZeroSwitchesAtOnceAndEightStartsFromTheOldPose) {
  for (std::int32_t blend : {0, 8}) {
    CTakeController c;
    Load(c, {Skeleton(Still({0, 0, 0}), Still({10, 0, 0}))});
    c.ResetPose("", 0, nullptr, nullptr);
    c.SetGroupTake(0, c.DefaultGroup(), 1, blend);
    c.Update(0);
    const CTakeControllerNode* hip = c.FindNode("hip");
    // Without blending the new take's x of 10 shows in the first update. With a length of 8 that
    // update still shows the old x of 0.
    EXPECT_NEAR(hip->blendedT.x, blend == 0 ? 10.0f : 0.0f, 1e-5f) << blend;
    if (blend) {
      c.DefaultGroup()->blendWeight = 0.5f;  // what the holder's blend step writes
      c.Update(0);
      // Halfway from the old pose to the new one: 0 + 0.5 * (10 - 0) = 5.
      EXPECT_NEAR(hip->blendedT.x, 5.0f, 1e-5f);
    }
  }
}

TEST(TakeController, LevelsSkipWholeSubtrees) {
  CTakeController c;
  Load(c, {Skeleton(Still({0, 0, 7}), Still({0, 0, 0}))});
  // ResetPose is left out here because it raises the reference node and the root to 127, which
  // would hide the levels set below.
  c.SetGroupTake(0, c.DefaultGroup(), 0, 0);
  CTakeControllerNode::RaiseLevel(c.Root(), 4);
  // Raising works upwards from the named node and does not lower a level that is already higher.
  c.RaiseLevel("hip", 2);  // the root stays at 4; the leg stays at 0
  EXPECT_EQ(c.Root()->level, 4);
  EXPECT_EQ(c.FindNode("hip")->level, 2);
  // A node is evaluated when its own level and those of the nodes above it reach the argument: 4
  // admits the root alone, 2 also the hip, and 0 the leg as well.
  c.Update(4);
  EXPECT_EQ(c.FindNode("hip")->animatedMatrix._43, 0.0f) << "hip skipped";
  EXPECT_EQ(c.FindNode("leg")->animatedMatrix._41, 0.0f) << "leg below it skipped";
  c.Update(2);
  EXPECT_EQ(c.FindNode("hip")->animatedMatrix._43, 7.0f);
  EXPECT_EQ(c.FindNode("leg")->animatedMatrix._41, 0.0f) << "level 0 below 2";
  c.Update(0);
  EXPECT_EQ(c.FindNode("leg")->animatedMatrix._41, 1.0f);
}

TEST(TakeController, GroupsPlayTheirOwnTakeAndMoveNodes) {
  CTakeController c;
  Load(c, {Skeleton(Still({0, 0, 0}), Still({0, 0, 5}))});
  c.ResetPose("", 0, nullptr, nullptr);
  // The group takes the named node together with its subtree. Root, hip and tail stay in the
  // default group, which makes the count of 3 below.
  CTakeNodeGroup* legs = c.AddGroup("leg");
  ASSERT_NE(legs, nullptr);
  // An unknown name gives null and adds no group, so the count stays at the default group plus
  // this one.
  EXPECT_EQ(c.AddGroup("nothing"), nullptr);
  EXPECT_EQ(legs->currentTake, 0) << "starts on the default group's take";
  EXPECT_EQ(c.GroupCount(), 2u);
  EXPECT_EQ(c.DefaultGroup()->nodeCount, 3u);
  c.SetGroupTake(0, legs, 1, 0);
  c.Update(0);
  EXPECT_EQ(c.FindNode("hip")->blendedT.z, 0.0f) << "the hip plays idle";
  EXPECT_EQ(c.FindNode("leg")->blendedT.x, 2.0f) << "the leg plays walk";

  // A node of one extra group moves with its subtree into a newer one.
  CTakeNodeGroup* hips = c.AddGroup("hip");
  EXPECT_EQ(c.FindNode("leg")->group, hips);
  EXPECT_EQ(legs->nodeCount, 0u);
  EXPECT_EQ(hips->nodeCount, 2u);
  // The nodes go back to the default group, not to the group they were in before: the leg does not
  // return to legs. Root and tail plus hip and leg make 4.
  c.RemoveGroup(hips);
  EXPECT_EQ(c.FindNode("leg")->group, c.DefaultGroup());
  EXPECT_EQ(c.DefaultGroup()->nodeCount, 4u);
}

TEST(TakeController, TakesOfSeveralFilesShareOneSequence) {
  auto first =
      File({"a", "b", "c"}, Node("root", {}, {Node("hip", {Still({0, 0, 0}), Still({1, 0, 0}), Still({2, 0, 0})})}));
  auto second = File({"d", "e"}, Node("root", {}, {Node("hip", {Still({3, 0, 0}), Still({4, 0, 0})})}));
  auto other = File({"f"}, Node("root", {}, {Node("spine", {Still({0, 0, 0})})}));
  CTakeController c;
  Load(c, {first, second});
  // Names have to match, so spine in place of hip is enough for a refusal, and the total stays at
  // 3 + 2 takes.
  EXPECT_FALSE(c.AppendTake(TakeHandle{}, MakeTake(other), true)) << "another tree is given back";
  EXPECT_EQ(c.TotalTakes(), 5u);
  EXPECT_EQ(c.TakeLengths(), (std::vector<std::uint32_t>{16, 32, 48, 16, 32}));
  EXPECT_EQ(c.FindTake("a"), 0);
  EXPECT_EQ(c.FindTake("c"), 2);
  // The second file's local index 1 moves up by the three takes of the first file, which gives 4.
  EXPECT_EQ(c.FindTake("e"), 4);
  EXPECT_EQ(c.FindTake("zzz"), -1);
  // The hip's x was set to the take's place in the whole sequence, so going from take 2 to 3
  // checks the step from one file to the next.
  for (std::int32_t take = 0; take < 5; ++take) {
    c.SetGroupTake(0, c.DefaultGroup(), take, 0);
    c.Update(0);
    EXPECT_EQ(c.FindNode("hip")->blendedT.x, float(take)) << take;
  }
  // An index no file has evaluates the keyed node like one without keys.
  c.SetGroupTake(0, c.DefaultGroup(), 9, 0);
  c.Update(0);
  EXPECT_EQ(c.FindNode("hip")->blendedT.x, 0.0f);
  c.Clear();
  EXPECT_EQ(c.Root(), nullptr);
  EXPECT_EQ(c.FindNode("hip"), nullptr);
  EXPECT_EQ(c.TotalTakes(), 0u);
  // The default group itself survives Clear, so its node list has to be emptied or it would still
  // point to nodes that are gone.
  EXPECT_TRUE(c.DefaultGroup()->nodes.empty());
}

TEST(TakeController, ResetPosePlacesTheReferenceNodeOnThePosition) {
  CTakeController c;
  Load(c, {Skeleton(Still({5, 0, 2}), Still({0, 0, 0}))});
  const D3DXVECTOR3 at(100, 50, 0);
  // The take puts the hip at (5, 0, 2), so the skeleton has to move by (95, 50, -2) to bring it to
  // the position.
  c.ResetPose("hip", 0, &at, nullptr);
  EXPECT_EQ(c.referenceNode, c.FindNode("hip"));
  // With the reference node and the root at 127, an Update with a level up to 127 does not skip
  // the reference node.
  EXPECT_EQ(c.FindNode("hip")->level, 127);
  EXPECT_EQ(c.Root()->level, 127);
  ExpectNear(Row3(c.FindNode("hip")->animatedMatrix), at, "hip on the position");
  // An unknown name takes the root as reference: the root lands on the position.
  c.ResetPose("nobody", 0, &at, nullptr);
  EXPECT_EQ(c.referenceNode, c.Root());
  ExpectNear(Row3(c.Root()->animatedMatrix), at, "root on the position");
  ExpectNear(Row3(c.FindNode("hip")->animatedMatrix), at + D3DXVECTOR3(5, 0, 2), "hip keeps its offset");
}

TEST(TakeController, ChangeTakeKeepingNodeTurnsTheRootOffset) {
  struct Case {
    float newHeading;  // degrees of the hip's heading in the new take
    float expectedRoll;
  };
  // The hip's heading is 0 in the first take and 90 or -90 in the second, so the root has to turn
  // by the opposite angle to cancel the difference.
  for (const Case& k : {Case{90, -90}, Case{-90, 90}}) {
    CTakeController c;
    Load(c, {Skeleton(Still({5, 0, 0}), Still({0, 0, 0}, RotZ(k.newHeading)))});
    c.ResetPose("", 0, nullptr, nullptr);
    const D3DXVECTOR3 before = Row3(c.FindNode("hip")->animatedMatrix);
    c.ChangeTakeKeepingNode("hip", 1, 0, true);
    const auto roll = RotZ(k.expectedRoll);
    const D3DXQUATERNION& r = c.Root()->offsetR;
    // A quaternion and its negative are the same rotation, so the size of their dot product is
    // compared with 1. Only z and w enter it because the expected turn about z has no x or y.
    EXPECT_NEAR(std::abs(r.z * roll[2] + r.w * roll[3]), 1.0f, 1e-5f) << k.newHeading;
    c.Update(0);
    const D3DXMATRIX& hip = c.FindNode("hip")->animatedMatrix;
    // The new take puts the hip at the origin, so the root's offset has to make up for the 5 units
    // it had along x.
    ExpectNear(Row3(hip), before, "the hip stays where it was");
    ExpectNear(Apply(hip, {1, 0, 0}) - Row3(hip), {1, 0, 0}, "and faces the same way");
  }
  // Without the turn only the position is kept.
  CTakeController c;
  Load(c, {Skeleton(Still({5, 0, 0}), Still({0, 0, 0}, RotZ(90)))});
  c.ResetPose("", 0, nullptr, nullptr);
  c.ChangeTakeKeepingNode("hip", 1, 0, false);
  c.Update(0);
  const D3DXMATRIX& hip = c.FindNode("hip")->animatedMatrix;
  ExpectNear(Row3(hip), {5, 0, 0}, "kept in place");
  ExpectNear(Apply(hip, {1, 0, 0}) - Row3(hip), {0, 1, 0}, "turned with the take");
}

TEST(TakeController, SetRootRotationTurnsTheSkeleton) {
  CTakeController c;
  Load(c, {Skeleton(Still({5, 0, 0}), Still({0, 0, 0}))});
  c.ResetPose("", 0, nullptr, nullptr);
  c.ChangeTakeKeepingNode("hip", 0, 0, false);  // the hip becomes the anchor
  const auto q = RotZ(90);
  c.SetRootRotation(D3DXQUATERNION(q[0], q[1], q[2], q[3]));
  c.Update(0);
  const D3DXMATRIX& hip = c.FindNode("hip")->animatedMatrix;
  // The hip's own keys hold no rotation, so this turn comes from the root alone.
  ExpectNear(Apply(hip, {1, 0, 0}) - Row3(hip), {0, 1, 0}, "the skeleton turned");
}

TEST(TakeController, ServesBonesByName) {
  CTakeController c;
  Load(c, {Skeleton(Still({0, 0, 0}), Still({0, 0, 0}))});
  ISkinBoneSource& bones = c;
  // The pointer leads into the node itself, so its holder sees the results of later updates
  // without asking again, for as long as the node exists.
  EXPECT_EQ(bones.FindAnimatedMatrix("leg"), &c.FindNode("leg")->animatedMatrix);
  EXPECT_EQ(bones.FindAnimatedMatrix("arm"), nullptr);
  bones.RaiseLevel("leg", 3);
  EXPECT_EQ(c.FindNode("hip")->level, 3);
  // Only the node and those above it are raised; the tail is a sibling of the hip and keeps its
  // level.
  EXPECT_EQ(c.FindNode("tail")->level, 0);
}

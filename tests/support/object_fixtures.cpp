/*
 * Assembles stage, prop, Act and object-list fixtures out of the generic mesh, motion and Act
 * writers. Box, Root and Prop build the meshes, and Template builds a motion with one take and one
 * key frame, to which the list functions give volumes or item values. Motions point to resources
 * by position in meshFiles, so the order of that list and the indices passed to Template must
 * change together. Nothing is written to disk here.
 */
#include "support/object_fixtures.h"

#include <algorithm>

#include "support/act_scene_fixture.h"
#include "support/mesh_writer.h"

namespace test_support {

namespace {

using L = ObjectStageLayout;

// A closed box (12 triangles) from lo to hi as a geometry node.
FixtureNode Box(const std::string& name, std::uint32_t flags, Vec3 lo, Vec3 hi, std::uint8_t drawFlag) {
  FixtureGeometry g;
  g.drawFlag = drawFlag;
  g.boundsMin = lo;
  g.boundsMax = hi;
  // The bits of i pick the corner: bit 0 for x, bit 1 for y, bit 2 for z, a set bit taking hi.
  // Corner 5 is (hi.x, lo.y, hi.z), and the indices below rely on this numbering.
  for (int i = 0; i < 8; ++i)
    g.positions.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  g.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  g.adjacency.assign(g.indices.size() / 3, {-1, -1, -1});
  FixtureNode node;
  node.classId = 2;
  node.name = name;
  node.flags = flags;
  node.values = MeshValues(17);
  node.geometry = g;
  return node;
}

FixtureNode Root(const std::string& name) {
  FixtureNode root;
  root.classId = 0;
  root.name = name;
  root.values = RootValues(0, 0);
  return root;
}

std::vector<std::uint8_t> Prop(const std::string& name, float half) {
  FixtureNode root = Root(name);
  root.children.push_back(Box(name + "_body", 0, {-half, -half, -half}, {half, half, half}, 0));
  return MeshFileBytes(17, root);
}

MotionFixture Template(std::uint32_t id, std::int32_t meshIndex, std::vector<VolumeFixture> volumes) {
  MotionFixture m;
  m.name = "template" + std::to_string(id);
  m.id = id;
  m.meshIndex = meshIndex;
  MotionTakeFixture take;
  take.name = "default";
  KeyFrameFixture key;
  key.volumes = std::move(volumes);
  take.keyFrames.push_back(key);
  m.takes.push_back(take);
  return m;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ObjectStageFiles() {
  FixtureNode stage = Root("stage");
  FixtureNode ground = Box("ground", 0x22, {-3000, -3000, 0}, {3000, 3000, 0}, 0);
  // Replaces the box's sides with one flat quad; Box still supplies the bounds, name and flags.
  // Positions, indices and adjacency change together, as two triangles need two adjacency entries
  // in place of twelve.
  ground.geometry->positions = {{-3000, -3000, 0}, {3000, -3000, 0}, {-3000, 3000, 0}, {3000, 3000, 0}};
  ground.geometry->indices = {0, 1, 2, 2, 1, 3};
  ground.geometry->adjacency.assign(2, {-1, -1, -1});
  stage.children.push_back(ground);
  stage.children.push_back(
      Box("wall_hit", 0x22, {L::kHitWallX, L::kHitWallY - 100, 0}, {L::kHitWallX + 40, L::kHitWallY + 100, 400}, 0));
  stage.children.push_back(Box("wall_blind", 0x20, {L::kBlindWallX, L::kBlindWallY - 100, 0},
                               {L::kBlindWallX + 40, L::kBlindWallY + 100, 400}, 0));
  return {{"objstage.msh", MeshFileBytes(17, stage)}, {"ball.msh", Prop("ball", 10)}, {"crate.msh", Prop("crate", 20)}};
}

MotionDataFixture ObjectListFixture(const std::string& folder) {
  MotionDataFixture d;
  d.version = 16;
  // The last number is 1 for the Act entries and 0 for meshes. Three entries make 3 the first
  // index past the list.
  d.meshFiles = {{folder + "ball.msh", 0, 0, 0}, {folder + "missing.act", 0, 0, 1}, {folder + "crate.msh", 0, 0, 0}};
  VolumeFixture sphere{1, "", {0, 0, 0, L::kSphereRadius}};
  VolumeFixture box{2, "", {20, 0, 0, 0, 0, 40, 0, 0, 0, 0, 60, 0, 0, 0, 0, 1}};
  d.motions = {Template(kTemplateSphere, 0, {sphere}), Template(kTemplateBox, 2, {box}),
               Template(kTemplateAct, 1, {sphere}), Template(kTemplatePastList, 3, {sphere}),
               Template(kTemplateNoVolume, 0, {})};
  // Built by hand because Template would add a take; this motion has no takes at all, whereas
  // kTemplateNoVolume has a key frame with an empty volume list.
  MotionFixture empty;
  empty.name = "empty";
  empty.id = kTemplateNoEntries;
  empty.meshIndex = 0;
  d.motions.push_back(empty);
  return d;
}

MotionDataFixture ActObjectListFixture(const std::string& folder) {
  MotionDataFixture d;
  d.version = 16;
  d.meshFiles = {{folder + "ball.msh", 0, 0, 0}, {folder + "missing.act", 0, 0, 1}, {folder + "glow.act", 0, 0, 1}};
  VolumeFixture sphere{1, "", {0, 0, 0, L::kSphereRadius}};
  d.motions = {Template(kTemplateGlow, 2, {sphere}), Template(kTemplateMissingAct, 1, {sphere}),
               Template(kTemplateActPastList, 3, {sphere})};
  return d;
}

std::vector<std::pair<std::string, std::string>> ActObjectFiles(const std::string& folder) {
  using namespace act_fixture;
  using G = GlowActLayout;
  ActFixture act;
  act.record = ActRecord()
                   .Set("stName", std::string("glow"))
                   .Set("resolutionMs", G::kResolutionMs)
                   .Set("offsetX", G::kOffsetX)
                   .Set("offsetY", G::kOffsetY);
  act.resources.push_back(QuadImage(1, "glow", folder + "glow"));
  LayerFixture layer;
  layer.record = LayerRecord(1, -1, "glow", 1);
  // The keys follow each other without a gap: frames 0 to 61, frame 62 alone, then a million
  // frames from 63 on. Each begin is the previous begin plus its length.
  const std::int32_t begins[3] = {0, G::kSecondKeyFrame, G::kSecondKeyFrame + 1};
  const std::int32_t lengths[3] = {G::kSecondKeyFrame, 1, 1000000};
  for (int k = 0; k < 3; ++k) {
    KeyFixture key;
    key.record = KeyRecord(begins[k], lengths[k], 1);
    key.layout = SpriteLayout(SpriteLayoutRecord().Set("blend", G::kBlends[k]));
    layer.keys.push_back(key);
  }
  act.layers.push_back(layer);
  const std::vector<std::uint8_t> bytes = WriteAct(act);
  return {{"glow.act", std::string(bytes.begin(), bytes.end())}, {"glow.bmp", QuadBitmap()}};
}

MotionDataFixture ItemListFixture(const std::string& folder) {
  MotionDataFixture d;
  d.version = 16;
  d.meshFiles = {{folder + "crate.msh", 0, 0, 0}};
  const auto item = [](std::uint32_t id, std::int32_t mesh, std::int32_t atk) {
    MotionFixture m = Template(id, mesh, {});
    KeyFrameFixture& key = m.takes[0].keyFrames[0];
    key.values = {atk, 1, 100, 3, 7, 2, 9};
    key.flags = {0, 1, 0};
    key.strings = {"icon.png", ""};
    return m;
  };
  // Id 12 has mesh index 1 in a list of one entry, and the second 10 repeats an id with a
  // different first value, 50 against 5. Id 11 is added last, so the ids are not in ascending
  // order.
  d.motions = {item(10, 0, 5), item(10, 0, 50), item(12, 1, 5)};
  MotionFixture empty;
  empty.name = "empty";
  empty.id = 11;
  empty.meshIndex = 0;
  d.motions.push_back(empty);
  return d;
}

}  // namespace test_support

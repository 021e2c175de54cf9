/*
 * Generates in memory the files of a small test scene: meshes, materials, bitmaps, the figure's
 * animation, light tables and tone curves. A Builder gathers quads and boxes into one geometry,
 * Node() closes it with counts and bounds, Root() puts nodes under a root, and the fixture writers
 * turn the result into bytes. Files refer to each other by bare name, so a material given to a
 * Builder and a texture given to Material() must match an entry of SceneFiles. The figure's mesh
 * and its take are both built from kBones and have to stay in step. WriteSceneFiles puts the whole
 * set on disk.
 */
#include "tests/scene/scene_assets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tests/support/anim_fixtures.h"
#include "tests/support/image_files.h"
#include "tests/support/mesh_writer.h"

namespace scene_test {

namespace {

namespace ts = test_support;
using ts::Vec2;
using ts::Vec3;

// Shared by the mesh values, the mesh files and the material files, so that all are written in one
// format version.
constexpr std::uint32_t kVersion = 17;

// Copies by range and not as a C string, so zero bytes inside the data are kept.
std::string Bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A 24-bit bitmap from a function of the pixel giving (r, g, b).
std::string Bitmap(int w, int h, const std::function<std::array<int, 3>(int, int)>& rgb) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      const auto c = rgb(x, y);
      // Bitmaps store blue first: (96, 150, 72) becomes the bytes 72, 150, 96. The clamp stops a
      // value outside 0 to 255 from wrapping in the cast.
      for (int k = 2; k >= 0; --k) row.push_back(static_cast<char>(std::clamp(c[k], 0, 255)));
    }
    rows.push_back(row);
  }
  return ts::BmpFile(w, h, 24, rows);
}

std::string Solid(int r, int g, int b) {
  return Bitmap(2, 2, [=](int, int) { return std::array<int, 3>{r, g, b}; });
}

// One geometry node under construction: one layer (or two, for a light map), one draw range.
struct Builder {
  // Positions and the first layer's normals, texture coordinates and colours grow together, one
  // entry per vertex; code that adds a vertex has to add to all four.
  ts::FixtureGeometry g;
  bool secondLayer = false;
  // Must be set before the first Quad, because weights are stored as vertices are added and there
  // has to be one per vertex.
  bool skinned = false;
  ts::FixtureSkin skin;

  Builder(const std::string& material, bool lightMap) : secondLayer(lightMap) {
    g.drawFlag = 1;
    g.materials = {material};
    g.layers.resize(lightMap ? 2 : 1);
  }

  // A quad with corners c - u + v, c + u + v, c - u - v, c + u - v, facing u x v.
  void Quad(Vec3 c, Vec3 u, Vec3 v, Vec3 n, Vec2 uv0, Vec2 uv1, int bone = -1) {
    // Taken before the corners are added, so that the indices below point at this quad's own
    // vertices.
    const auto base = static_cast<std::uint32_t>(g.positions.size());
    const Vec3 corners[4] = {{c.x - u.x + v.x, c.y - u.y + v.y, c.z - u.z + v.z},
                             {c.x + u.x + v.x, c.y + u.y + v.y, c.z + u.z + v.z},
                             {c.x - u.x - v.x, c.y - u.y - v.y, c.z - u.z - v.z},
                             {c.x + u.x - v.x, c.y + u.y - v.y, c.z + u.z - v.z}};
    // In the order of the corners: uv0 belongs to the corner at -u + v, uv1 to the one at +u - v.
    const Vec2 uvs[4] = {{uv0.x, uv0.y}, {uv1.x, uv0.y}, {uv0.x, uv1.y}, {uv1.x, uv1.y}};
    for (int i = 0; i < 4; ++i) {
      g.positions.push_back(corners[i]);
      g.layers[0].normals.push_back(n);
      g.layers[0].texCoords.push_back(uvs[i]);
      g.layers[0].colours.push_back(0xFFFFFFFFu);
      if (skinned) {
        ts::FixtureWeight w;
        // Each vertex hangs on a single bone; without a bone given it falls to bone 0.
        w.bones[0] = static_cast<std::uint8_t>(bone < 0 ? 0 : bone);
        skin.weights.push_back(w);
      }
    }
    // Two triangles sharing the edge between corners 1 and 2. With u to the right and v up, both
    // run clockwise.
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) g.indices.push_back(base + i);
  }

  // An axis-aligned box from its six outward faces.
  void Box(Vec3 lo, Vec3 hi, int bone = -1, bool inward = false) {
    // Centre and half sizes. The torso, (-20, -12, 100) to (20, 12, 160), has its centre at (0, 0,
    // 130) and half sizes 20, 12 and 30, so its top face lies at z 160.
    const Vec3 c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    const float hx = (hi.x - lo.x) / 2, hy = (hi.y - lo.y) / 2, hz = (hi.z - lo.z) / 2;
    // Turning u round reverses u x v and with it the winding, so an inward box flips its triangles
    // together with its normals while the faces stay in place.
    const float s = inward ? -1.0f : 1.0f;
    auto face = [&](Vec3 n, Vec3 u, Vec3 v) {
      const Vec3 at{c.x + n.x * hx, c.y + n.y * hy, c.z + n.z * hz};
      Quad(at, {u.x * s, u.y * s, u.z * s}, v, {n.x * s, n.y * s, n.z * s}, {0, 0}, {1, 1}, bone);
    };
    // In each of the six calls u x v points along n; a new or changed face must keep this, or its
    // winding would disagree with its normal.
    face({0, 0, 1}, {hx, 0, 0}, {0, hy, 0});
    face({0, 0, -1}, {-hx, 0, 0}, {0, hy, 0});
    face({1, 0, 0}, {0, hy, 0}, {0, 0, hz});
    face({-1, 0, 0}, {0, -hy, 0}, {0, 0, hz});
    face({0, 1, 0}, {-hx, 0, 0}, {0, 0, hz});
    face({0, -1, 0}, {hx, 0, 0}, {0, 0, hz});
  }

  // Call it after the last vertex and bone have been added: counts, bounds and the light map's
  // coordinates are worked out here from what the Builder holds. The node gets a copy of the
  // geometry.
  ts::FixtureNode Node(const std::string& name, char lodLevel = 0) {
    const auto vertices = static_cast<std::uint32_t>(g.positions.size());
    const auto triangles = static_cast<std::uint32_t>(g.indices.size() / 3);
    ts::FixtureAttribute a;
    a.vertexCount = vertices;
    a.triangleCount = triangles;
    // One range covers all triangles and uses material 0, the one named in the constructor.
    a.materialIndices = {0};
    g.attributes = {a};
    g.adjacency.assign(triangles, {-1, -1, -1});
    if (secondLayer) {
      // The light map's coordinates: the first layer's, squeezed to the unit square.
      g.layers[1].texCoords.clear();
      // Fits the ground, which spans -2000 to 2000: x -2000 gives 0, x 0 gives 0.5 and x 2000
      // gives 1. A larger mesh would leave the unit square.
      for (const Vec3& p : g.positions) g.layers[1].texCoords.push_back({(p.x + 2000) / 4000, (p.y + 2000) / 4000});
    }
    // Starts inside out, so that the first vertex sets both ends; the geometry needs at least one
    // vertex for meaningful bounds.
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const Vec3& p : g.positions) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    g.boundsMin = lo;
    g.boundsMax = hi;
    g.sphereCenter = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // Half the box's diagonal, which surely encloses all vertices though it may not be the
    // tightest sphere. A crate of side 20 gets about 17.3.
    g.sphereRadius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    if (skinned) g.skins = {skin};
    ts::FixtureNode mesh;
    mesh.classId = 2;
    mesh.name = name;
    mesh.values = ts::MeshValues(kVersion, lodLevel);
    mesh.geometry = g;
    return mesh;
  }
};

ts::FixtureNode Root(const std::string& name, float lodFar, std::vector<ts::FixtureNode> children) {
  ts::FixtureNode root;
  root.classId = 0;
  root.name = name;
  root.values = ts::RootValues(0, lodFar);
  root.children = std::move(children);
  return root;
}

std::string Material(const std::string& diffuse, const std::string& emissive = "", const std::string& specular = "",
                     std::array<float, 4> diffuseColour = {1, 1, 1, 1}) {
  ts::FixtureMaterial m;
  m.values = ts::MaterialValues(0, 0);
  // The slots are fixed by position: 1 diffuse, 2 emissive, 3 specular. The ground passes its
  // light map as the emissive name.
  m.names[1] = diffuse;
  m.names[2] = emissive;
  m.names[3] = specular;
  for (int i = 0; i < 4; ++i) {
    // The sixteen numbers are four groups of four, one colour after another, so the offsets 0, 4,
    // 8 and 12 select the group.
    m.colours[i] = 0.3f;                   // ambient
    m.colours[4 + i] = diffuseColour[i];   // diffuse
    m.colours[8 + i] = i == 3 ? 1.0f : 0;  // emissive: the outline colour of skinned meshes
    m.colours[12 + i] = 0.2f;              // specular
  }
  m.shininess = 16;
  m.specularFactor = 0;  // stored one above the factor: no reflection
  m.opacity = 1;
  return Bytes(ts::MaterialFileBytes(kVersion, m));
}

std::string GroundMesh() {
  Builder b("ground", true);
  // 8 by 8 cells of 500 units make 64 quads with vertices of their own, 256 in all.
  constexpr int kCells = 8;
  constexpr float kSize = 4000, kCell = kSize / kCells;
  for (int j = 0; j < kCells; ++j)
    for (int i = 0; i < kCells; ++i) {
      // Cell centres: the first is at -2000 + 0.5 * 500 = -1750 and reaches 250 to each side, so
      // neighbours meet without a gap.
      const float x = -kSize / 2 + (i + 0.5f) * kCell, y = -kSize / 2 + (j + 0.5f) * kCell;
      // The ground texture repeats four times across each cell, whereas the second layer's
      // coordinates run once over the whole ground.
      b.Quad({x, y, 0}, {kCell / 2, 0, 0}, {0, kCell / 2, 0}, {0, 0, 1}, {0, 0}, {4, 4});
    }
  return Bytes(ts::MeshFileBytes(kVersion, Root("ground", 100000, {b.Node("ground")})));
}

// A dome of rings around the origin, seen from inside.
std::string SkyMesh() {
  Builder b("sky", false);
  constexpr float kRadius = 12000;
  constexpr int kRings = 6, kSegments = 16;
  constexpr float kPi = 3.14159265f;
  auto point = [&](int ring, int segment) {
    // Ring 0 is the rim and ring 6 the top. Segment 16 comes round to segment 0 but has vertices
    // of its own, so the texture can end at 1 there and start at 0. The dome is lowered by 600,
    // which puts its rim below the ground at z 0 and its top at 11400.
    const float el = (kPi / 2) * ring / kRings, az = 2 * kPi * segment / kSegments;
    return Vec3{kRadius * std::cos(el) * std::cos(az), kRadius * std::cos(el) * std::sin(az),
                kRadius * std::sin(el) - 600};
  };
  for (int r = 0; r < kRings; ++r)
    for (int s = 0; s < kSegments; ++s) {
      const auto base = static_cast<std::uint32_t>(b.g.positions.size());
      // Upper ring first, then lower. In the last ring the two upper points practically fall
      // together at the top, leaving one visible triangle per quad.
      const Vec3 p[4] = {point(r + 1, s), point(r + 1, s + 1), point(r, s), point(r, s + 1)};
      for (int k = 0; k < 4; ++k) {
        b.g.positions.push_back(p[k]);
        const float len = std::sqrt(p[k].x * p[k].x + p[k].y * p[k].y + p[k].z * p[k].z);
        b.g.layers[0].normals.push_back({-p[k].x / len, -p[k].y / len, -p[k].z / len});
        // k & 1 picks the segment's side and k / 2 the ring, so the texture's v runs from 1 at the
        // rim to 0 at the top.
        b.g.layers[0].texCoords.push_back(
            {static_cast<float>(s + (k & 1)) / kSegments, 1.0f - static_cast<float>(r + 1 - k / 2) / kRings});
        b.g.layers[0].colours.push_back(0xFFFFFFFFu);
      }
      // Facing the centre: the opposite turn of an outward quad.
      for (std::uint32_t i : {0u, 2u, 1u, 1u, 2u, 3u}) b.g.indices.push_back(base + i);
    }
  return Bytes(ts::MeshFileBytes(kVersion, Root("sky", 1000000, {b.Node("sky")})));
}

// The figure's bones: name, parent (index, -1 for the root), bind position in the world.
struct Bone {
  const char* name;
  int parent;
  Vec3 at;
};
// The position in this table is the bone number that FigureMesh gives to its boxes and FigureTake
// uses for its swings. Parents must stand before their children, since FigureTake attaches the
// bones from last to first.
constexpr Bone kBones[] = {{"center", -1, {0, 0, 95}}, {"spine", 0, {0, 0, 105}}, {"head", 1, {0, 0, 165}},
                           {"armL", 1, {-30, 0, 160}}, {"armR", 1, {30, 0, 160}}, {"legL", 0, {-11, 0, 92}},
                           {"legR", 0, {11, 0, 92}}};
// Has to equal the number of entries in kBones, as it sizes the take's nodes and swings.
constexpr int kBoneCount = 7;

std::string FigureMesh() {
  Builder b("skin", false);
  b.skinned = true;
  // Each box is tied wholly to one bone and so moves as a rigid part. Bone 0 carries no box and
  // serves as the parent of the spine and the legs.
  b.Box({-20, -12, 100}, {20, 12, 160}, 1);  // torso
  b.Box({-12, -12, 163}, {12, 12, 190}, 2);  // head
  b.Box({-37, -6, 100}, {-23, 6, 160}, 3);   // left arm
  b.Box({23, -6, 100}, {37, 6, 160}, 4);     // right arm
  b.Box({-18, -7, 0}, {-4, 7, 92}, 5);       // left leg
  b.Box({4, -7, 0}, {18, 7, 92}, 6);         // right leg
  // The matrix takes a vertex from the bind pose into the bone's own space; the bones have no bind
  // rotation, so moving by the negated position is enough. For the head at z 165, a vertex at z
  // 163 becomes -2.
  for (const Bone& bone : kBones)
    b.skin.bones.push_back({bone.name, ts::TranslationMatrix(-bone.at.x, -bone.at.y, -bone.at.z)});
  // Level 1 (mask 2): a short material name with a specular map then selects the toon pass drawn
  // before the screen outline.
  ts::FixtureNode root = Root("figure", 100000, {b.Node("body", 1)});
  return Bytes(ts::MeshFileBytes(kVersion, root));
}

std::array<float, 4> AboutX(float degrees) {
  // A quaternion holds half the angle, hence 360 and not 180. In x, y, z, w order, 30 degrees
  // gives about (0.259, 0, 0, 0.966).
  const float h = degrees * 3.14159265f / 360.0f;
  return {std::sin(h), 0, 0, std::cos(h)};
}

std::string FigureTake() {
  // Swing of each bone over the walk: legs against each other, arms against the legs.
  const float swing[kBoneCount] = {0, 0, 0, -25, 25, 30, -30};
  const std::vector<std::uint32_t> times = {0, 80, 160, 240, kWalkLength};
  // Factor on the swing at each of the five times: the left leg goes through 0, 30, 0, -30 and 0
  // degrees. The first and last keys are equal, so the walk can repeat without a jump.
  const float phase[5] = {0, 1, 0, -1, 0};
  std::vector<TakeNodeFixture> nodes(kBoneCount);
  for (int i = kBoneCount - 1; i >= 0; --i) {
    const Bone& bone = kBones[i];
    TakeNodeFixture& n = nodes[i];
    n.name = bone.name;
    n.hasKeys = 1;
    // kBones holds world positions, but a node's translation is relative to its parent: the head
    // gets 165 - 105 = 60 in z. The root keeps its own 95.
    Vec3 local = bone.at;
    if (bone.parent >= 0) {
      const Vec3 p = kBones[bone.parent].at;
      local = {bone.at.x - p.x, bone.at.y - p.y, bone.at.z - p.z};
    }
    const std::array<float, 3> t{local.x, local.y, local.z};
    // The first set of keys is the stand and the second, below, the walk. This order must match
    // the numbers 0 and 1 in takeNames and the order of lengths.
    n.keys.push_back({Vec3Keys({0}, {t}), QuatKeys({0}, {{0, 0, 0, 1}}), Vec3Keys({0}, {{1, 1, 1}})});
    std::vector<std::array<float, 4>> rotations;
    for (float f : phase) rotations.push_back(AboutX(swing[i] * f));
    n.keys.push_back({Vec3Keys({0}, {t}), QuatKeys(times, rotations), Vec3Keys({0}, {{1, 1, 1}})});
  }
  // Children in bone order below their parents.
  for (int i = kBoneCount - 1; i > 0; --i)
    nodes[kBones[i].parent].children.insert(nodes[kBones[i].parent].children.begin(), nodes[i]);
  TakeFileFixture take;
  take.takeNames = {{kTakeStand, 0}, {kTakeWalk, 1}};
  take.lengths = {16, kWalkLength};
  // nodes[0] holds the full skeleton by now: children are copied in by value, and going from the
  // last bone down means each one has its own children before it is copied.
  take.root = nodes[0];
  return Bytes(WriteTakeFileFixture(take));
}

std::string FogMesh() {
  Builder b("fog", false);
  b.Box({-520, 300, 0}, {-220, 600, 220});
  return Bytes(ts::MeshFileBytes(kVersion, Root("fogbox", 100000, {b.Node("volumefog")})));
}

// A curve per channel: 256 entries, the input's level raised or lowered by `gain` per channel.
std::string ToneCurve(float r, float g, float b) {
  // The column is the input level and the four rows are alike. With a gain of 0.92, level 255
  // becomes 234.6 and is rounded to 235.
  return Bitmap(256, 4, [=](int x, int) {
    return std::array<int, 3>{static_cast<int>(std::lround(x * r)), static_cast<int>(std::lround(x * g)),
                              static_cast<int>(std::lround(x * b))};
  });
}

std::string LightTable(float azimuth, float elevation, float ambient) {
  struct Row {
    const char* key;
    double value;
  };
  const Row rows[] = {{"TextureAlpha", 1},
                      {"ShadowAlpha0", 0.6},
                      {"ShadowAlpha1", 0.5},
                      {"AmbientR", ambient},
                      {"AmbientG", ambient},
                      {"AmbientB", ambient * 1.1},
                      {"FogR", 0.6},
                      {"FogG", 0.65},
                      {"FogB", 0.75},
                      {"FogLength", 8000},
                      {"FogRadius", 3000},
                      {"ガウスフィルタ分散", 16},
                      {"最小輝度", 0.1},
                      {"最大輝度", 0.9},
                      {"明順応速度", 0.01},
                      {"暗順応速度", 0.01},
                      {"輝度補正min", -0.5},
                      {"輝度補正max", 0.5},
                      {"Lightmap補正min", -0.5},
                      {"Lightmap補正max", 0.5},
                      {"サンプリング数", 3},
                      {"惑星半径", 10},
                      {"大気圏", 0.25},
                      {"カメラ高度", 0.0001},
                      {"レイリー散乱定数", 0.0025},
                      {"ミー散乱定数", 0.001},
                      {"太陽強度", 20},
                      {"露出", 2},
                      {"scale_depth", 0.25},
                      {"HG定数", -0.95},
                      {"距離係数", 0.0001},
                      {"方角", azimuth},
                      {"高度", elevation}};
  std::string text = "# generated light parameters\n";
  char value[64];
  for (const Row& row : rows) {
    // Six significant digits also hide the float to double noise: an ambient of 0.3f times 1.1 is
    // written as 0.33.
    std::snprintf(value, sizeof value, "%g", row.value);
    text += std::string(row.key) + "," + value + "\n";
  }
  return text;
}

}  // namespace

std::string ManyBoxesMeshBytes(int count) {
  std::vector<ts::FixtureNode> children;
  // The smallest square grid that holds count boxes: 10 boxes need a side of 4. A count of 0
  // leaves a root without children.
  const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
  for (int i = 0; i < count; ++i) {
    // A new Builder per box gives each box a node of its own; all of them share the crate
    // material.
    Builder b("crate", false);
    // Column i % side and row i / side, each box in the middle of its cell: with 4 boxes the first
    // stands at (-300, 500). Cells are 1200 / side wide, so boxes of 20 begin to overlap above
    // 3600.
    const float x = -600 + 1200.0f * (i % side + 0.5f) / side, y = 200 + 1200.0f * (i / side + 0.5f) / side;
    b.Box({x - 10, y - 10, 0}, {x + 10, y + 10, 20});
    children.push_back(b.Node("box" + std::to_string(i)));
  }
  return Bytes(ts::MeshFileBytes(kVersion, Root("boxes", 100000, std::move(children))));
}

// Pairs of file name, relative to the scene's folder, and content. The names used inside the
// meshes and materials leave out the .mat and .bmp endings that stand here.
std::vector<std::pair<std::string, std::string>> SceneFiles() {
  return {
      {kGroundMesh, GroundMesh()},
      {"ground.mat", Material("ground_tex", "ground_lm")},
      {"ground_tex.bmp",
       Bitmap(16, 16,
              [](int x, int y) {
                // Squares of 4 by 4 pixels, alternating between two greens.
                return ((x / 4 + y / 4) & 1) ? std::array<int, 3>{96, 150, 72} : std::array<int, 3>{112, 166, 84};
              })},
      {"ground_lm.bmp", Solid(224, 224, 216)},
      {kSkyMesh, SkyMesh()},
      {"sky.mat", Material("sky_tex")},
      {"sky_tex.bmp", Bitmap(32, 16,
                             [](int, int y) {
                               return std::array<int, 3>{120 + y * 4, 160 + y * 3, 230};
                             })},
      {kFigureMesh, FigureMesh()},
      {kFigureTake, FigureTake()},
      {"skin.mat", Material("figure_tex", "", "figure_spec")},
      {"figure_tex.bmp", Solid(200, 80, 64)},
      {"figure_spec.bmp", Solid(48, 48, 48)},
      {kFogMesh, FogMesh()},
      {"fog.mat", Material("white", "", "", {0.85f, 0.85f, 0.95f, 1})},
      {"white.bmp", Solid(255, 255, 255)},
      {"crate.mat", Material("crate_tex")},
      {"crate_tex.bmp", Solid(150, 110, 70)},
      {kFlareTexture, Bitmap(32, 32,
                             [](int x, int y) {
                               const float dx = x - 15.5f, dy = y - 15.5f;
                               // The centre lies between pixels 15 and 16. The brightness reaches
                               // 0 at a distance of 16, and max keeps the corners beyond that
                               // black. Squaring makes the edge soft: half way out the value is
                               // 63.
                               const float f = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy) / 16.0f);
                               const int v = static_cast<int>(255 * f * f);
                               return std::array<int, 3>{v, v, v};
                             })},
      {kMorningLight, LightTable(30, 35, 0.3f)},
      {kNoonLight, LightTable(60, 65, 0.4f)},
      {kMorningCurve, ToneCurve(1.0f, 0.97f, 0.92f)},
      {kNoonCurve, ToneCurve(1.0f, 1.0f, 1.0f)},
  };
}

// The folder is put straight before each name, so it must end with a separator, and it must
// already exist. Writing stops at the first failure and files written before it stay.
bool WriteSceneFiles(const std::string& folder) {
  for (const auto& [name, bytes] : SceneFiles()) {
    std::FILE* f = std::fopen((folder + name).c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write;
    // buffered data may also fail to reach the disk only at this point.
    if (std::fclose(f) != 0 || !ok) return false;
  }
  return true;
}

}  // namespace scene_test

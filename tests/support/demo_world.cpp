/*
 * Generates a complete small game world in memory: textures, terrain, sky, lighting and camera
 * tables, a walking character, a car and a crate. DemoWorldFiles runs one Add function per area,
 * and each appends pairs of path and bytes to a shared list. The functions are tied together by
 * path strings: meshes name materials, materials name textures and tables name both, so a renamed
 * file must be changed wherever it is mentioned. Solid shapes pass through MeshBuilder, which can
 * turn one set of triangles into a drawn or a collision geometry. Positions come from the shared
 * layout constants, so that other code can rely on them.
 */
#include "support/demo_world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>

#include "framework/core/compression.h"
#include "support/anim_fixtures.h"
#include "support/image_files.h"
#include "support/mesh_writer.h"
#include "support/vehicle_fixtures.h"
#include "support/navigation_mesh_writer.h"
#include "support/world_fixtures.h"

namespace test_support {

namespace {

using L = DemoWorldLayout;
using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
// One version for the mesh files, the material files and the mesh value tables, so that the values
// inside a file fit its header.
constexpr std::uint32_t kVersion = 17;
constexpr float kPi = 3.14159265f;
// Materials are named by their path from the game's folder, without ".mat".
const std::string kStage = "data/stage/";

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Text in UTF-8 whatever the compiler's execution character set: the packer converts it.
std::string Utf8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

// ---- textures: raw 32-bit ARGB ".cv2" files, rows top to bottom ----

std::uint32_t Argb(int r, int g, int b) {
  // The clamp lets callers add grain freely: a channel above 255 would otherwise spill into the
  // bits of its neighbour.
  auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  // Alpha is fixed at FF. For example Argb(70, 150, 50) gives 0xFF469632.
  return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

// A small repeatable value in 0..1 per pixel, so the surfaces are not flat colour.
float Grain(int x, int y) {
  // The casts to unsigned come before the products, so large ones wrap instead of overflowing a
  // signed int. The result depends on x and y alone, which keeps the generated files identical
  // from run to run.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  // Keeps 16 bits, so both 0 and 1 can occur. A caller scaling by 30 gets whole steps from 0 to
  // 30.
  return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

// Calls pixel once per texel, row by row from the top, and appends each result as 32 bits. The
// callbacks rely on y = 0 being the upper edge.
std::vector<std::uint8_t> Texture(int width, int height, const std::function<std::uint32_t(int, int)>& pixel) {
  std::string raw;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) PutU32(&raw, pixel(x, y));
  return Bytes(Cv2File(32, width, height, width, raw, false));
}

// t = 0 gives the first colour and t = 1 the second, so callers divide by the last index, 63 or
// 255, and not by the size. The tone textures run it across the columns instead of down.
std::uint32_t Gradient(float t, std::array<int, 3> top, std::array<int, 3> bottom) {
  auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return Argb(mix(top[0], bottom[0]), mix(top[1], bottom[1]), mix(top[2], bottom[2]));
}

void AddTextures(Files& files) {
  const std::string tex = "data/stage/tex/";
  files.emplace_back(tex + "ground.cv2", Texture(128, 128, [](int x, int y) {
                       // Squares of 32 pixels alternate, four each way. The even count lets the
                       // pattern continue without a break where the texture repeats.
                       const bool tile = ((x / 32) + (y / 32)) % 2 == 0;
                       const int g = tile ? 150 : 130, n = static_cast<int>(Grain(x, y) * 30.0f);
                       return Argb(70 + n / 2, g + n, 50 + n / 3);
                     }));
  files.emplace_back(tex + "wall.cv2", Texture(64, 64, [](int x, int y) {
                       // Bricks are 32 by 16 pixels and odd rows move by half a brick. In row 1 (y
                       // 16 to 31) the upright joints fall at x = 16, 17, 48 and 49, between those
                       // of row 0.
                       const int row = y / 16, shift = (row % 2) * 16;
                       const bool mortar = y % 16 < 2 || (x + shift) % 32 < 2;
                       const int n = static_cast<int>(Grain(x, y) * 25.0f);
                       return mortar ? Argb(200, 195, 185) : Argb(160 + n, 70 + n / 2, 50);
                     }));
  files.emplace_back(tex + "door.cv2", Texture(64, 64, [](int x, int y) {
                       // Dividing x by 4 makes four neighbouring pixels share one grain value, and
                       // a dark line every 16 pixels separates the planks.
                       const int n = static_cast<int>(Grain(x / 4, y) * 30.0f);
                       return x % 16 < 1 ? Argb(60, 35, 20) : Argb(130 + n, 85 + n / 2, 45);
                     }));
  files.emplace_back(tex + "rock.cv2", Texture(32, 32, [](int x, int y) {
                       const int n = static_cast<int>(Grain(x, y) * 60.0f);
                       return Argb(110 + n, 110 + n, 115 + n);
                     }));
  files.emplace_back(tex + "sky.cv2", Texture(64, 64, [](int, int y) {
                       return Gradient(static_cast<float>(y) / 63.0f, {40, 90, 200}, {190, 215, 240});
                     }));
  // The sky textures of the times of day, and the tone textures they hand the frame.
  const std::pair<const char*, std::array<std::array<int, 3>, 2>> skies[] = {
      {"sky_morning", {{{70, 110, 190}, {250, 200, 160}}}},
      {"sky_noon", {{{30, 80, 200}, {170, 205, 240}}}},
      {"sky_evening", {{{40, 40, 110}, {240, 120, 60}}}}};
  for (const auto& [name, colours] : skies)
    files.emplace_back(tex + name + ".cv2", Texture(64, 64, [&colours](int, int y) {
                         return Gradient(static_cast<float>(y) / 63.0f, colours[0], colours[1]);
                       }));
  // A tone curve maps each channel's 0..255 through one texel of its 256 columns (the frame copies
  // 256 x 4 texels of it).
  files.emplace_back(tex + "tone_day.cv2", Texture(256, 4, [](int x, int) {
                       // Column x holds the output for input x. White comes out as (255, 250,
                       // 240), slightly warm, while black stays black.
                       return Gradient(static_cast<float>(x) / 255.0f, {0, 0, 0}, {255, 250, 240});
                     }));
  files.emplace_back(tex + "tone_dusk.cv2", Texture(256, 4, [](int x, int) {
                       // Unlike the day curve this one lifts black to (10, 0, 20), so shadows turn
                       // violet, and cuts blue to 150 at the bright end.
                       return Gradient(static_cast<float>(x) / 255.0f, {10, 0, 20}, {255, 200, 150});
                     }));
  // The ground's light map over the whole ground: lit, with the wall's shadow falling toward +x
  // and a soft darker ring round the centre.
  files.emplace_back("data/stage/lightmap/ground_LightingMap.cv2", Texture(128, 128, [](int x, int y) {
                       // Takes the texel's centre to a ground position. Row 0 lies at the +y edge,
                       // hence the flipped sign for wy; AddTerrain's light map coordinates use the
                       // same orientation, and changing one alone would mirror the shadow.
                       const float wx = -L::kGroundHalf + (x + 0.5f) * (2 * L::kGroundHalf / 128);
                       const float wy = L::kGroundHalf - (y + 0.5f) * (2 * L::kGroundHalf / 128);
                       float light = 1.0f;
                       if (wx > L::kWallX && wx < L::kWallX + 500 && std::fabs(wy) < L::kWallHalfY) light = 0.45f;
                       const float r = std::sqrt(wx * wx + wy * wy);
                       // Multiplies instead of assigning, so ring and shadow combine: where they
                       // overlap the light is 0.45 * 0.8 = 0.36, stored as about 84 of 255.
                       if (r > 1500 && r < 2200) light *= 0.8f;
                       const int v = static_cast<int>(light * 235.0f);
                       return Argb(v, v, v - 10);
                     }));
  const std::string hero = "data/chara/hero/";
  files.emplace_back(hero + "body.cv2", Texture(32, 32, [](int x, int y) {
                       if (y >= 14 && y < 18) return Argb(90, 60, 30);  // a belt across the middle
                       const int n = static_cast<int>(Grain(x, y) * 20.0f);
                       return y < 16 ? Argb(40 + n, 90 + n, 180 + n) : Argb(60 + n, 60 + n, 80 + n);
                     }));
  files.emplace_back(hero + "head.cv2", Texture(32, 32, [](int x, int y) {
                       const bool eye = y > 10 && y < 15 && ((x > 6 && x < 11) || (x > 20 && x < 25));
                       return eye ? Argb(30, 30, 40) : Argb(240, 200, 170);
                     }));
  // The toon ramp: light to shade across.
  files.emplace_back(hero + "toon.cv2",
                     Texture(32, 4, [](int x, int) { return x < 12 ? Argb(150, 150, 160) : Argb(255, 255, 255); }));
}

// ---- geometry ----

// Triangles with per-vertex normal, two texture coordinates and one bone each; faces are wound
// clockwise seen from the side they face, as the renderer's back-face rule wants.
struct MeshBuilder {
  // The arrays from positions to bones run in parallel, one entry per vertex, and indices refers
  // to them. Anything that adds a vertex must add to all of them.
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> uv0, uv1;
  std::vector<std::uint8_t> bones;
  std::vector<std::uint32_t> indices;

  // A quad of corners a, b, c, d counter-clockwise about its normal n.
  void Quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n, Vec2 uvScale, std::uint8_t bone, Vec2 uv1a = {0, 0},
            Vec2 uv1c = {1, 1}) {
    // Four new vertices are made per quad even where corners coincide, because adjoining faces
    // need their own normals and texture coordinates.
    const auto base = static_cast<std::uint32_t>(positions.size());
    for (const Vec3& p : {a, b, c, d}) {
      positions.push_back(p);
      normals.push_back(n);
      bones.push_back(bone);
    }
    // Corners a and b get the largest v and c and d get 0, so the upper edge of a texture lies
    // along the side from c to d.
    uv0.insert(uv0.end(), {{0, uvScale.y}, {uvScale.x, uvScale.y}, {uvScale.x, 0}, {0, 0}});
    uv1.insert(uv1.end(), {{uv1a.x, uv1c.y}, {uv1c.x, uv1c.y}, {uv1c.x, uv1a.y}, {uv1a.x, uv1a.y}});
    // The corners arrive counter-clockwise, so each triangle swaps its last two: 0, 2, 1 and 0, 3,
    // 2. That gives the clockwise order the renderer treats as front.
    indices.insert(indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
  }

  // Needs lo below hi on every axis. With swapped bounds the corner order would no longer agree
  // with the fixed normals.
  void Box(Vec3 lo, Vec3 hi, float tile, std::uint8_t bone = 0) {
    // Repeats the texture once per tile units, but at least once. With a tile of 40, a side of 58
    // gets 1.45 repeats and a side of 20 still shows the full texture instead of half.
    auto uv = [tile](float a, float b) { return Vec2{std::max(1.0f, a / tile), std::max(1.0f, b / tile)}; };
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    Quad({hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}, {1, 0, 0}, uv(dy, dz), bone);
    Quad({lo.x, hi.y, lo.z}, {lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {-1, 0, 0}, uv(dy, dz), bone);
    Quad({hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {0, 1, 0}, uv(dx, dz), bone);
    Quad({lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}, {0, -1, 0}, uv(dx, dz), bone);
    Quad({lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}, {0, 0, 1}, uv(dx, dy), bone);
    Quad({lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z}, {0, 0, -1}, uv(dx, dy), bone);
  }

  // Turns the collected triangles into one geometry with one material. The result carries no skin:
  // AddCharacter adds that afterwards from the bones array.
  FixtureGeometry Geometry(const std::string& material, bool drawn, bool twoLayers) const {
    FixtureGeometry g;
    g.drawFlag = drawn ? 1 : 0;
    // Starts the bounds at a real vertex, so at least one quad must have been added before.
    g.boundsMin = g.boundsMax = positions.front();
    for (const Vec3& p : positions) {
      g.boundsMin = {std::min(g.boundsMin.x, p.x), std::min(g.boundsMin.y, p.y), std::min(g.boundsMin.z, p.z)};
      g.boundsMax = {std::max(g.boundsMax.x, p.x), std::max(g.boundsMax.y, p.y), std::max(g.boundsMax.z, p.z)};
    }
    g.sphereCenter = {(g.boundsMin.x + g.boundsMax.x) / 2, (g.boundsMin.y + g.boundsMax.y) / 2,
                      (g.boundsMin.z + g.boundsMax.z) / 2};
    const float ex = g.boundsMax.x - g.sphereCenter.x, ey = g.boundsMax.y - g.sphereCenter.y,
                ez = g.boundsMax.z - g.sphereCenter.z;
    // The sphere surrounds the bounding box through its corners. A cube of half size 20 gets a
    // radius of about 34.6.
    g.sphereRadius = std::sqrt(ex * ex + ey * ey + ez * ez);
    g.positions = positions;
    g.indices = indices;
    // One entry per triangle with -1 for all three edges: no neighbours are recorded.
    g.adjacency.assign(indices.size() / 3, {-1, -1, -1});
    g.materials = {material};
    // A single attribute spans all vertices and triangles, and its index 0 points at the one
    // material set above.
    FixtureAttribute a;
    a.vertexCount = static_cast<std::uint32_t>(positions.size());
    a.triangleCount = static_cast<std::uint32_t>(indices.size() / 3);
    a.materialIndices = {0};
    g.attributes.push_back(a);
    // A geometry that is not drawn keeps positions and indices but gets no layers, so normals,
    // texture coordinates and colours are left out.
    if (drawn) {
      FixtureLayer first;
      first.normals = normals;
      first.texCoords = uv0;
      first.colours.assign(positions.size(), 0xFFFFFFFFu);
      g.layers.push_back(first);
      if (twoLayers) {
        // Copies normals and colours and replaces only the texture coordinates. The ground uses
        // this for its light map, which spans the whole surface while the first layer repeats.
        FixtureLayer second = first;
        second.texCoords = uv1;
        g.layers.push_back(second);
      }
    }
    return g;
  }
};

// Vertices stay as built and local places the node below its parent. Class 2 is used here for
// nodes with geometry, 0 for roots and 3 for nodes without any.
FixtureNode GeometryNode(const std::string& name, std::uint32_t flags, FixtureGeometry g,
                         Matrix16 local = IdentityMatrix()) {
  FixtureNode node;
  node.classId = 2;
  node.name = name;
  node.flags = flags;
  node.local = local;
  node.values = MeshValues(kVersion);
  node.geometry = std::move(g);
  return node;
}

// A drawn box and, beside it, the collision part of the same box.
void AddBox(FixtureNode& parent, const std::string& name, std::uint32_t flags, Vec3 lo, Vec3 hi,
            const std::string& material, float tile) {
  // Both nodes come from one builder, so what is seen and what is hit have the same surface. The
  // caller's flags go on the collision node; the drawn one has none.
  MeshBuilder b;
  b.Box(lo, hi, tile);
  parent.children.push_back(GeometryNode(name + "_draw", 0, b.Geometry(material, true, false)));
  parent.children.push_back(GeometryNode(name, flags, b.Geometry(material, false, false)));
}

FixtureNode NavigationRect(const std::string& name, float x0, float x1) {
  NavigationMeshSpec spec;
  spec.name = name;
  // The rectangle lies flat at height 0 and differs between calls only in its x range.
  spec.positions = {{x0, -L::kNavHalfY, 0}, {x1, -L::kNavHalfY, 0}, {x1, L::kNavHalfY, 0}, {x0, L::kNavHalfY, 0}};
  spec.triangles = {{0, 1, 2}, {0, 2, 3}};  // counter-clockwise seen from above
  spec.materialOfTriangle = {0, 0};
  spec.materials = {kStage + "link"};
  return NavigationMeshNode(spec);
}

// Texture names without their extension: the material's loader tries ".dds", then ".bmp" (read
// as its converted ".cv2" file).
FixtureMaterial Material(const std::string& diffuse, const std::string& emissive = "", const std::string& specular = "",
                         std::int32_t collisionAttr = 0) {
  // Slot 1 takes the surface texture, slot 2 the light map where there is one and slot 3 the toon
  // ramp of the character. An empty name leaves the slot without a texture.
  FixtureMaterial m;
  m.values = MaterialValues(collisionAttr, 0);
  m.names[1] = diffuse;
  m.names[2] = emissive;
  m.names[3] = specular;
  for (int i = 0; i < 16; ++i) m.colours[i] = 1.0f;
  m.shininess = 8;
  m.specularFactor = 1;
  m.opacity = 1;
  return m;
}

// Builds the stage mesh and its materials. The names of the nodes count as well as their shapes:
// AddTables derives a script id from the root's and the rock's.
void AddTerrain(Files& files) {
  FixtureNode root;
  root.classId = 0;
  root.name = "terrain";
  root.values = RootValues(0, 1000);
  const float g = L::kGroundHalf;
  // The ground as a grid of 8 x 8 quads: drawn with its light map over the whole ground, and the
  // same surface as the ground collision part.
  MeshBuilder ground;
  constexpr int kCells = 8;
  // The eight cells together span the full ground from -g to g.
  const float cell = 2 * g / kCells;
  for (int j = 0; j < kCells; ++j)
    for (int i = 0; i < kCells; ++i) {
      const float x0 = -g + i * cell, y0 = -g + j * cell, x1 = x0 + cell, y1 = y0 + cell;
      // The light map coordinates run once over the whole ground, with v falling as y grows. The
      // row j = 0 at y = -g spans v from 1 to 0.875, the last row ends at 0. This matches the
      // texture, whose first row is the +y edge.
      const Vec2 l0{static_cast<float>(i) / kCells, 1.0f - static_cast<float>(j + 1) / kCells};
      const Vec2 l1{static_cast<float>(i + 1) / kCells, 1.0f - static_cast<float>(j) / kCells};
      // The surface texture repeats every 250 units and starts afresh in each cell, while l0 and
      // l1 continue from cell to cell.
      ground.Quad({x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {0, 0, 1}, {cell / 250, cell / 250}, 0, l0, l1);
    }
  root.children.push_back(GeometryNode("ground_draw", 0, ground.Geometry(kStage + "ground", true, true)));
  root.children.push_back(GeometryNode("ground", 0x22, ground.Geometry(kStage + "ground", false, false)));
  AddBox(root, "wall", 0x22, {L::kWallX, -L::kWallHalfY, 0}, {L::kWallX + 60, L::kWallHalfY, L::kWallHeight},
         kStage + "wall", 100);
  // Uses 0x21 where the other wall has 0x22, and reaches 60 units from the given x toward -x, so
  // the constant marks its +x face.
  AddBox(root, "camera_wall", 0x21, {L::kCameraWallX - 60, -1500, 0}, {L::kCameraWallX, 1500, 400}, kStage + "wall",
         100);
  // The rock: a dynamic collision part with its drawn box as a child, so that the drawing follows
  // the body as it falls.
  {
    const float r = L::kRockHalf;
    MeshBuilder rock;
    rock.Box({-r, -r, -r}, {r, r, r}, 2 * r);
    // The box is built round the origin and this matrix places it. The drawn child has no offset
    // of its own and so coincides with the body. AddTables repeats this node's name in rockPath,
    // so rename both.
    FixtureNode part = GeometryNode("rock_dynamic_sphere", 0x22, rock.Geometry(kStage + "rock", false, false),
                                    TranslationMatrix(L::kRockX, L::kRockY, L::kRockZ));
    part.children.push_back(GeometryNode("rock_draw", 0, rock.Geometry(kStage + "rock", true, false)));
    root.children.push_back(part);
  }
  {
    // The door is a parent without geometry whose two collision leaves are its children. The drawn
    // leaves go directly below the root, unlike the rock's.
    FixtureNode door;
    door.classId = 3;
    door.name = "door_compound";
    door.flags = 0x22;
    door.values = NodeValues();
    // Each leaf is 100 wide, 20 thick and 200 high. The left one ends at kDoorX, where the right
    // one begins, so together they span kDoorX - 100 to kDoorX + 100.
    const Vec3 lo[2] = {{L::kDoorX - 100, L::kDoorY - 10, 0}, {L::kDoorX, L::kDoorY - 10, 0}};
    const char* names[2] = {"door_left_box", "door_right_box"};
    for (int i = 0; i < 2; ++i) {
      MeshBuilder leaf;
      leaf.Box(lo[i], {lo[i].x + 100, lo[i].y + 20, 200}, 100);
      door.children.push_back(GeometryNode(names[i], 0x20, leaf.Geometry(kStage + "door", false, false)));
      root.children.push_back(
          GeometryNode(std::string(names[i]) + "_draw", 0, leaf.Geometry(kStage + "door", true, false)));
    }
    root.children.push_back(door);
  }
  // Two separate meshes that meet exactly at kEdgeX: the first ends on the line where the second
  // begins.
  root.children.push_back(NavigationRect("nav_near", L::kNavX0, L::kEdgeX));
  root.children.push_back(NavigationRect("nav_far", L::kEdgeX, L::kNavX1));
  files.emplace_back("data/stage/terrain.msh", MeshFileBytes(kVersion, root));
  const std::string tex = "data/stage/tex/";
  // The light map goes into the emissive slot. The path must stay that of the texture written by
  // AddTextures, without its extension.
  files.emplace_back(
      "data/stage/ground.mat",
      MaterialFileBytes(kVersion, Material(tex + "ground", "data/stage/lightmap/ground_LightingMap", "", 3)));
  files.emplace_back("data/stage/wall.mat", MaterialFileBytes(kVersion, Material(tex + "wall", "", "", 3)));
  files.emplace_back("data/stage/door.mat", MaterialFileBytes(kVersion, Material(tex + "door", "", "", 3)));
  files.emplace_back("data/stage/rock.mat", MaterialFileBytes(kVersion, Material(tex + "rock", "", "", 3)));
  // Used by the navigation rectangles alone. It has no textures, just collision attribute 100
  // where the solid surfaces have 3.
  FixtureMaterial link;
  link.values = MaterialValues(100, 0);
  files.emplace_back("data/stage/link.mat", MaterialFileBytes(kVersion, link));
}

void AddSky(Files& files) {
  // A dome of 16 segments round and 6 rings up, seen from inside.
  constexpr float kRadius = 20000;
  constexpr int kRound = 16, kUp = 6;
  MeshBuilder dome;
  // i goes round and j goes up from the rim to the top. At j = 3 the elevation is 45 degrees and z
  // is 14142 - 2000 = 12142. The 2000 lowers the rim below ground level, and i = 16 comes back to
  // the start and closes the ring.
  auto at = [](int i, int j) {
    const float a = 2 * kPi * static_cast<float>(i) / kRound, e = 0.5f * kPi * static_cast<float>(j) / kUp;
    return Vec3{kRadius * std::cos(e) * std::cos(a), kRadius * std::cos(e) * std::sin(a), kRadius * std::sin(e) - 2000};
  };
  for (int j = 0; j < kUp; ++j)
    for (int i = 0; i < kRound; ++i) {
      const Vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      // The normal points from the middle of the quad to the world origin, not to the dome's own
      // centre 2000 lower.
      const Vec3 mid{(a.x + c.x) / 2, (a.y + c.y) / 2, (a.z + c.z) / 2};
      const float len = std::sqrt(mid.x * mid.x + mid.y * mid.y + mid.z * mid.z);
      // Counter-clockwise about the inward normal: the inside is the front.
      dome.Quad(b, a, d, c, {-mid.x / len, -mid.y / len, -mid.z / len}, {1, 1}, 0);
      // v follows the height over all the rings, from 1 at the rim to 0 at the top, so the
      // gradient spreads once over the dome. Without this each ring would show the full gradient.
      const float v0 = 1.0f - static_cast<float>(j) / kUp, v1 = 1.0f - static_cast<float>(j + 1) / kUp;
      const std::size_t q = dome.uv0.size() - 4;
      // Replaces the four coordinates Quad has just added. Its corners were given as b, a, d, c,
      // so the first two lie on the lower ring and take v0. u may restart in every segment because
      // the sky textures do not vary across.
      dome.uv0[q] = {0, v0}, dome.uv0[q + 1] = {1, v0}, dome.uv0[q + 2] = {1, v1}, dome.uv0[q + 3] = {0, v1};
    }
  FixtureNode root;
  root.classId = 0;
  root.name = "sky";
  root.values = RootValues(0, 1000);
  root.children.push_back(GeometryNode("sky_dome", 0x400, dome.Geometry(kStage + "sky", true, false)));
  files.emplace_back("data/stage/sky.msh", MeshFileBytes(kVersion, root));
  files.emplace_back("data/stage/sky.mat", MaterialFileBytes(kVersion, Material("data/stage/tex/sky")));
}

// ---- tables ----

std::string LightParameterCsv(float ambient, std::array<float, 3> fog, float sunElevation, float sunIntensity) {
  // The times of day share this table and differ just in ambient light, fog colour, sun height and
  // sun strength. Blue ambient is raised by a tenth, so 0.35 becomes 0.385. Numbers are written
  // with six decimals.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"TextureAlpha", "1.0"},
      {"ShadowAlpha0", "0.55"},
      {"ShadowAlpha1", "0.35"},
      {"AmbientR", std::to_string(ambient)},
      {"AmbientG", std::to_string(ambient)},
      {"AmbientB", std::to_string(ambient * 1.1f)},
      {"FogR", std::to_string(fog[0])},
      {"FogG", std::to_string(fog[1])},
      {"FogB", std::to_string(fog[2])},
      {"FogLength", "30000"},
      {"FogRadius", "2000"},
      {Utf8(u8"ガウスフィルタ分散"), "3.0"},
      {Utf8(u8"最小輝度"), "0.2"},
      {Utf8(u8"最大輝度"), "0.7"},
      {Utf8(u8"明順応速度"), "0.02"},
      {Utf8(u8"暗順応速度"), "0.01"},
      // The eye adaptation's corrections are exposures in stops around 0 (no change).
      {Utf8(u8"輝度補正min"), "-1.0"},
      {Utf8(u8"輝度補正max"), "0.5"},
      {Utf8(u8"Lightmap補正min"), "-0.5"},
      {Utf8(u8"Lightmap補正max"), "0.3"},
      {Utf8(u8"サンプリング数"), "3"},
      {Utf8(u8"惑星半径"), "10.0"},
      {Utf8(u8"大気圏"), "0.25"},
      {Utf8(u8"カメラ高度"), "0.01"},
      {Utf8(u8"レイリー散乱定数"), "0.0025"},
      {Utf8(u8"ミー散乱定数"), "0.0010"},
      {Utf8(u8"太陽強度"), std::to_string(sunIntensity)},
      {Utf8(u8"露出"), "1.5"},
      {"scale_depth", "0.25"},
      {Utf8(u8"HG定数"), "-0.99"},
      {Utf8(u8"距離係数"), "0.0001"},
      {Utf8(u8"方角"), "120"},
      {Utf8(u8"高度"), std::to_string(sunElevation)},
  };
  std::string out = "# Lighting of one time of day: key, value.\r\n";
  for (const auto& [key, value] : rows) out += key + "," + value + "\r\n";
  return out;
}

void AddTables(Files& files) {
  files.emplace_back("data/stage/light/morning.csv", Bytes(LightParameterCsv(0.35f, {0.85f, 0.75f, 0.7f}, 15, 14)));
  files.emplace_back("data/stage/light/noon.csv", Bytes(LightParameterCsv(0.45f, {0.7f, 0.8f, 0.9f}, 60, 20)));
  files.emplace_back("data/stage/light/evening.csv", Bytes(LightParameterCsv(0.3f, {0.8f, 0.5f, 0.35f}, 8, 12)));
  // The texture paths in the time table end in ".bmp" although the files are written as ".cv2",
  // since the loader reads the converted file for that name. The light map column gives a folder,
  // not a file.
  const std::string tex = "data/stage/tex/", light = "data/stage/light/", map = "data/stage/lightmap";
  files.emplace_back(
      "data/stage/time.csv",
      Bytes(TimeTableCsv({{"0:06", light + "morning.csv", tex + "tone_day.bmp", map, tex + "sky_morning.bmp"},
                          {"0:12", light + "noon.csv", tex + "tone_day.bmp", map, tex + "sky_noon.bmp"},
                          {"0:18", light + "evening.csv", tex + "tone_dusk.bmp", map, tex + "sky_evening.bmp"}})));
  files.emplace_back("data/stage/camera.csv", Bytes(CameraCsv({{40, 120, 450, -15, -60, 60, 100, 0, 10, 50000},
                                                               {50, 100, 300, -20, -60, 60, 100, 0, 10, 50000},
                                                               {40, 120, 450, -15, -60, 60, 100, 0, 10, 50000}})));
  // The ids "GetMeshController" knows the terrain's scripted parts by: the checksum of the part's
  // path below the point map's root name "terrain".
  const std::string rockPath = "terrain:rock_dynamic_sphere0000";
  // The path joins the root name, the rock node's name and the suffix "0000", and has to match the
  // terrain exactly or the id changes. The checksum is unsigned but written as a signed number:
  // 0x80000001 would appear as -2147483647.
  const auto rockId = static_cast<std::int32_t>(Crc32(static_cast<std::uint32_t>(rockPath.size()), rockPath.data()));
  files.emplace_back("data/stage/parts.nut",
                     Bytes("// Generated with the terrain: the ids of its scripted parts.\r\nstageParts <- { rock = " +
                           std::to_string(rockId) + " };\r\n"));
  // Cuts the layout's floats to whole numbers, so a fraction in a start or goal position would be
  // lost.
  auto text = [](float v) { return std::to_string(static_cast<int>(v)); };
  files.emplace_back("data/stage/points.csv",
                     Bytes(MapPointCsv({{"start", text(L::kStartX), text(L::kStartY), "0", "50", "0", "0", "0"},
                                        {"goal", text(L::kGoalX), text(L::kGoalY), "0", "60", "0", "1", "1"}})));
}

// ---- the character ----

// The skeleton, facing +x (its left is +y): "center" on the ground under the pelvis.
struct Bone {
  const char* name;
  // Index into kBones, or -1 for the root. Every entry names an earlier one, so the walk up in
  // BindPosition and the recursion in TakeNode come to an end.
  int parent;
  Vec3 at;  // relative to the parent
};
// The position in this table is the bone's number in the skin weights and the skin's bone list.
// The skin boxes in AddCharacter are laid out by hand around these joints, so moving a bone means
// moving its box.
constexpr Bone kBones[] = {
    {"center", -1, {0, 0, 0}},          {"Bip01 Pelvis", 0, {0, 0, 95}},       {"Bip01 Spine", 1, {0, 0, 15}},
    {"Bip01 Head", 2, {0, 0, 55}},      {"Bip01 L UpperArm", 2, {0, 22, 45}},  {"Bip01 L Forearm", 4, {0, 0, -30}},
    {"Bip01 L Hand", 5, {0, 0, -28}},   {"Bip01 R UpperArm", 2, {0, -22, 45}}, {"Bip01 R Forearm", 7, {0, 0, -30}},
    {"Bip01 R Hand", 8, {0, 0, -28}},   {"Bip01 L Thigh", 1, {0, 10, -5}},     {"Bip01 L Calf", 10, {0, 0, -45}},
    {"Bip01 R Thigh", 1, {0, -10, -5}}, {"Bip01 R Calf", 12, {0, 0, -45}},
};
constexpr int kBoneCount = static_cast<int>(std::size(kBones));

// Adds the offsets up to the root, which suffices because the rest pose has no rotations. The head
// comes to 55 + 15 + 95 = 165 and the left calf to y = 10, z = 45.
Vec3 BindPosition(int bone) {
  Vec3 p{};
  for (int b = bone; b >= 0; b = kBones[b].parent)
    p = {p.x + kBones[b].at.x, p.y + kBones[b].at.y, p.z + kBones[b].at.z};
  return p;
}

// The takes: idle (60 frames), walk (40) and run (24), in time units of 16 a frame.
constexpr std::uint32_t kLengths[] = {960, 640, 384};
// Number of steps, not of keys: TakeNode writes nine, from 0 to 8. The last falls on the end of
// the take and repeats the first pose, so a looping take closes without a jump.
constexpr int kKeys = 8;

// Swing of a bone about the lateral axis (degrees) at phase p (0..1) of take `take`.
float Swing(int bone, int take, float p) {
  const float s = std::sin(2 * kPi * p);
  const std::string name = kBones[bone].name;
  const float amplitude = take == 0 ? 0.0f : take == 1 ? 30.0f : 50.0f;
  // Idle is settled here with a sway of at most 2 degrees in the spine. The lines below therefore
  // deal with walk and run alone.
  if (take == 0) return name == "Bip01 Spine" ? 2.0f * s : 0.0f;
  // The legs swing in opposite phase. At p = 0.25 of the walk the left thigh is at 30 degrees and
  // the right at -30.
  if (name == "Bip01 L Thigh") return amplitude * s;
  if (name == "Bip01 R Thigh") return -amplitude * s;
  // The knee bends against the thigh while the thigh's angle is negative and is straight
  // otherwise. At p = 0.75 of the walk the left thigh is at -30 and the calf at 24, so the leg
  // never bends the wrong way.
  if (name == "Bip01 L Calf") return s < 0 ? -amplitude * 0.8f * s : 0.0f;
  if (name == "Bip01 R Calf") return s > 0 ? amplitude * 0.8f * s : 0.0f;
  // Each arm swings against the leg of its own side with 0.7 of the angle, 21 degrees in the walk
  // and 35 in the run.
  if (name == "Bip01 L UpperArm") return -amplitude * 0.7f * s;
  if (name == "Bip01 R UpperArm") return amplitude * 0.7f * s;
  if (name == "Bip01 L Forearm" || name == "Bip01 R Forearm") return -amplitude * 0.4f;
  if (name == "Bip01 Spine") return take == 2 ? -10.0f : -3.0f;  // leaning into the stride
  return 0.0f;
}

// Builds the node of one bone with a key set for each take, then calls itself for every bone that
// has this one as parent. TakeNode(0) thus returns the whole skeleton.
TakeNodeFixture TakeNode(int bone) {
  TakeNodeFixture n;
  n.name = kBones[bone].name;
  n.hasKeys = 1;
  for (int take = 0; take < 3; ++take) {
    std::vector<std::uint32_t> times;
    std::vector<std::array<float, 3>> at, scale;
    std::vector<std::array<float, 4>> rotation;
    for (int k = 0; k <= kKeys; ++k) {
      const float p = static_cast<float>(k) / kKeys;
      // Multiplies before dividing, so integer division loses nothing: step 3 of the run is 384 *
      // 3 / 8 = 144. The lengths are multiples of 8, which keeps the keys evenly spaced.
      times.push_back(kLengths[take] * static_cast<std::uint32_t>(k) / kKeys);
      Vec3 t = kBones[bone].at;
      // Bone 1 is the pelvis, which carries the body. The absolute value makes it dip twice per
      // cycle, once per step, by up to 3 units in the walk and 6 in the run.
      if (bone == 1 && take > 0) t.z -= (take == 1 ? 3.0f : 6.0f) * std::fabs(std::sin(2 * kPi * p));  // the bob
      at.push_back({t.x, t.y, t.z});
      // A quaternion holds half the angle, hence 360 instead of 180. A swing of 30 degrees about y
      // gives (0, 0.259, 0, 0.966).
      const float half = Swing(bone, take, p) * kPi / 360.0f;
      rotation.push_back({0, std::sin(half), 0, std::cos(half)});
      scale.push_back({1, 1, 1});
    }
    n.keys.push_back({Vec3Keys(times, at), QuatKeys(times, rotation), Vec3Keys(times, scale)});
  }
  for (int child = 0; child < kBoneCount; ++child)
    if (kBones[child].parent == bone) n.children.push_back(TakeNode(child));
  return n;
}

std::vector<std::uint8_t> TakeFile(TakeNodeFixture root) {
  TakeFileFixture take;
  // The numbers follow the order of kLengths and of the key sets in TakeNode. A new take has to be
  // added in all three and in the head's node.
  take.takeNames = {{"idle", 0}, {"walk", 1}, {"run", 2}};
  take.lengths.assign(std::begin(kLengths), std::end(kLengths));
  take.root = std::move(root);
  return WriteTakeFileFixture(take);
}

FixtureNode SkinnedRoot(const std::string& name, FixtureGeometry g) {
  FixtureNode root;
  root.classId = 0;
  root.name = name;
  // Three detail bands, written as pairs of near and far ends, for the one mesh node below.
  root.values = RootValues(0, 100, 100, 200, 200, 300);
  root.children.push_back(GeometryNode(name + "_mesh", 0, std::move(g)));
  return root;
}

void AddCharacter(Files& files) {
  const std::string folder = "data/chara/hero/";
  // An unknown name yields 0, the bone "center", so a misspelt name raises no error but leaves its
  // box still while the limb moves.
  auto index = [](const char* name) {
    for (int b = 0; b < kBoneCount; ++b)
      if (std::string(kBones[b].name) == name) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(0);
  };
  MeshBuilder body;
  // The boxes are given in model space in the rest pose, not relative to their bones. The skin's
  // matrices account for the difference.
  body.Box({-12, -16, 80}, {12, 16, 100}, 40, index("Bip01 Pelvis"));
  body.Box({-13, -18, 100}, {13, 18, 158}, 40, index("Bip01 Spine"));
  for (float side : {1.0f, -1.0f}) {
    const char* upper = side > 0 ? "Bip01 L UpperArm" : "Bip01 R UpperArm";
    const char* fore = side > 0 ? "Bip01 L Forearm" : "Bip01 R Forearm";
    const char* hand = side > 0 ? "Bip01 L Hand" : "Bip01 R Hand";
    const char* thigh = side > 0 ? "Bip01 L Thigh" : "Bip01 R Thigh";
    const char* calf = side > 0 ? "Bip01 L Calf" : "Bip01 R Calf";
    // Mirrors a y range and swaps its ends, because Box needs the lower one first: (18, 27)
    // becomes (-27, -18) on the right side.
    auto y = [side](float a, float b) { return side > 0 ? std::pair{a, b} : std::pair{-b, -a}; };
    const auto [ay0, ay1] = y(18, 27);
    body.Box({-5, ay0, 126}, {5, ay1, 158}, 40, index(upper));
    body.Box({-5, ay0, 98}, {5, ay1, 126}, 40, index(fore));
    body.Box({-4, ay0 + 1, 88}, {6, ay1 - 1, 98}, 40, index(hand));
    const auto [ly0, ly1] = y(3, 16);
    body.Box({-7, ly0, 45}, {7, ly1, 90}, 40, index(thigh));
    body.Box({-6, ly0 + 1, 6}, {6, ly1 - 1, 45}, 40, index(calf));
    body.Box({-6, ly0 + 1, 0}, {14, ly1 - 1, 6}, 40, index(calf));  // the foot, pointing forward
  }
  FixtureGeometry bodyGeometry = body.Geometry(folder + "hero_body", true, false);
  FixtureSkin bodySkin;
  // Every vertex follows the single bone its box was built with, so the limbs move as rigid
  // blocks.
  for (std::uint8_t bone : body.bones) {
    FixtureWeight w;
    w.bones[0] = bone;
    bodySkin.weights.push_back(w);
  }
  for (int b = 0; b < kBoneCount; ++b) {
    const Vec3 p = BindPosition(b);
    // The inverse of the rest pose takes a vertex from model space to the bone's own. Without
    // rotations that is just the negated position, (0, -10, -45) for the left calf. The bones must
    // be added in kBones order, since the weights hold those indices.
    bodySkin.bones.emplace_back(kBones[b].name, TranslationMatrix(-p.x, -p.y, -p.z));
  }
  bodyGeometry.skins.push_back(bodySkin);
  files.emplace_back(folder + "body.msh", MeshFileBytes(kVersion, SkinnedRoot("body", bodyGeometry)));
  files.emplace_back(folder + "body.tak", TakeFile(TakeNode(0)));

  // The head hangs at the body's head bone: its take has the one node "head" at the origin.
  MeshBuilder head;
  // Built round its own origin, with the neck slightly below it, and not at the height of 165
  // where the body's head bone stands.
  head.Box({-11, -11, -4}, {11, 11, 22}, 22);
  head.Box({11, -2, 6}, {15, 2, 11}, 22);  // the nose shows where it looks
  FixtureGeometry headGeometry = head.Geometry(folder + "hero_head", true, false);
  FixtureSkin headSkin;
  // The skin has a single bone at index 0, so default weights serve for all vertices.
  headSkin.weights.assign(head.positions.size(), FixtureWeight{});
  headSkin.bones = {{"head", IdentityMatrix()}};
  headGeometry.skins.push_back(headSkin);
  files.emplace_back(folder + "head.msh", MeshFileBytes(kVersion, SkinnedRoot("head", headGeometry)));
  TakeNodeFixture headNode;
  headNode.name = "head";
  headNode.hasKeys = 1;
  // The head has no motion of its own but still needs a key set for each of the three takes,
  // because TakeFile lists all of them.
  for (std::uint32_t length : kLengths)
    headNode.keys.push_back({Vec3Keys({0, length}, {{0, 0, 0}, {0, 0, 0}}),
                             QuatKeys({0, length}, {{0, 0, 0, 1}, {0, 0, 0, 1}}),
                             Vec3Keys({0, length}, {{1, 1, 1}, {1, 1, 1}})});
  files.emplace_back(folder + "head.tak", TakeFile(headNode));

  files.emplace_back(folder + "hero_body.mat",
                     MaterialFileBytes(kVersion, Material(folder + "body", "", folder + "toon")));
  files.emplace_back(folder + "hero_head.mat",
                     MaterialFileBytes(kVersion, Material(folder + "head", "", folder + "toon")));

  // The definition: motion 0 with the takes idle, walk and run, each looping with one key frame
  // per half cycle (values 0-12 all present, value 10 the footstep volume).
  auto key = [](std::uint32_t end, std::int32_t volume) {
    KeyFrameFixture k;
    // An end of 0 stands for the last key frame, which runs to the end of the take.
    k.endFrame = end;
    k.flags.assign(15, 0);
    k.flags[2] = 1;  // "enableMove"
    k.values.assign(13, 0);
    k.values[10] = volume;
    k.strings = {"", ""};
    return k;
  };
  // All takes loop, and the blend time shortens with the pace: 8 frames for idle, 6 for walk and 4
  // for run.
  auto take = [](const char* name, std::uint32_t blend, std::vector<KeyFrameFixture> keys) {
    MotionTakeFixture t;
    t.name = name;
    t.loop = 1;
    t.blendFrames = blend;
    t.keyFrames = std::move(keys);
    return t;
  };
  MotionDataFixture d;
  // The first number joins a take to its mesh, 0 for the body and 1 for the head.
  d.takeFiles = {{folder + "body.tak", 0, 0, 0}, {folder + "head.tak", 1, 0, 0}};
  d.meshFiles = {{folder + "body.msh", 0, 0, 0}, {folder + "head.msh", 1, 0, 0}};
  d.scriptFiles = {"data/script/hero.nut"};
  // A 40 x 40 x 180 box standing on the feet.
  d.bodyVolumes = {{2, "", {40, 0, 0, 0, 0, 40, 0, 0, 0, 0, 180, 0, 0, 0, 90, 1}}};
  MotionFixture move;
  move.name = "move";
  move.id = 0;
  // The first key frame ends at half the take: 20 of the walk's 40 frames and 12 of the run's 24.
  // Changing kLengths therefore calls for new numbers here. Idle has one key frame and a footstep
  // volume of 0.
  move.takes = {take("idle", 8, {key(0, 0)}), take("walk", 6, {key(20, 40), key(0, 40)}),
                take("run", 4, {key(12, 80), key(0, 80)})};
  d.motions = {move};
  files.emplace_back("data/chara/hero.dat", WriteMotionDataFixture(d));
}

// ---- the car and the crate, drawn ----

// A point node (no geometry) at (x, y, z) of its parent.
FixtureNode PointNode(const std::string& name, float x, float y, float z) {
  FixtureNode node;
  node.classId = 3;
  node.name = name;
  node.values = NodeValues();
  node.local = TranslationMatrix(x, y, z);
  return node;
}

// Makes a box that is seen but has no collision node beside it, unlike AddBox.
FixtureNode DrawnBox(const std::string& name, Vec3 lo, Vec3 hi, const std::string& material, float tile) {
  MeshBuilder b;
  b.Box(lo, hi, tile);
  return GeometryNode(name, 0, b.Geometry(material, true, false));
}

// The car the vehicles read (the flagged chassis box first, the wheel-radius node, the four wheel
// points, the camera and seat points, all as VehicleLayout places them) with a painted body, a cabin
// and four wheels drawn over it, and the crate as a drawn box of half size 20 (its body is made from
// that first geometry node). Without drawn nodes neither would show in the picture.
void AddCarAndCrate(Files& files) {
  using V = VehicleLayout;
  // These stems name both the mesh or material files and the material inside the geometry, so one
  // string keeps the references in step.
  const std::string car = "data/vehicle/car", tyre = "data/vehicle/tyre", wood = "data/item/crate";
  FixtureNode root;
  root.classId = 0;
  root.name = "car";
  root.values = RootValues(0, 0);
  MeshBuilder chassis;
  chassis.Box({-V::kHalfWidth, -V::kHalfLength, V::kChassisBottom}, {V::kHalfWidth, V::kHalfLength, V::kChassisTop},
              100);
  // Must stay the first child, as the vehicle code reads the chassis from there. It is a collision
  // part and not drawn; the visible body is added further down.
  root.children.push_back(GeometryNode("chassis", 0x20, chassis.Geometry(car, false, false)));
  const float r = V::kWheelRadius;
  // This wheel is drawn and also gives the radius, so its box must measure exactly 2 * r in y and
  // z.
  root.children.push_back(DrawnBox("前輪左", {-V::kWheelX - 10, V::kWheelY - r, V::kWheelZ - r},
                                   {-V::kWheelX + 10, V::kWheelY + r, V::kWheelZ + r}, tyre, 100));
  const std::pair<const char*, std::array<float, 2>> wheels[] = {{"Point_wheel_FL", {-V::kWheelX, V::kWheelY}},
                                                                 {"Point_wheel_FR", {V::kWheelX, V::kWheelY}},
                                                                 {"Point_wheel_BL", {-V::kWheelX, -V::kWheelY}},
                                                                 {"Point_wheel_BR", {V::kWheelX, -V::kWheelY}}};
  for (const auto& [name, at] : wheels) root.children.push_back(PointNode(name, at[0], at[1], V::kWheelZ));
  root.children.push_back(PointNode("Point_camera", V::kCameraX, V::kCameraY, V::kCameraZ));
  root.children.push_back(PointNode("Point_in_R", 40, 0, 60));
  // The other three wheels as the radius node is placed, and the body with its cabin between them.
  for (const auto& [name, at] : wheels) {
    // The negative x and positive y pick the front left wheel, already drawn above; a second box
    // there would cover the same faces.
    if (at[0] < 0 && at[1] > 0) continue;  // the front left one is the radius node
    root.children.push_back(DrawnBox(std::string(name) + "_draw", {at[0] - 10, at[1] - r, V::kWheelZ - r},
                                     {at[0] + 10, at[1] + r, V::kWheelZ + r}, tyre, 100));
  }
  // The wheels reach inward to kWheelX - 10, so a body 14 narrower than the wheel centres leaves a
  // gap of 4 units on each side.
  const float body = V::kWheelX - 14;
  root.children.push_back(DrawnBox("body_draw", {-body, -V::kHalfLength, V::kWheelZ - 10},
                                   {body, V::kHalfLength, V::kChassisTop * 0.75f}, car, 100));
  // The cabin starts at the height where the body ends, 0.75 of the chassis top, so the two
  // factors must stay equal. It is 8 units narrower on each side.
  root.children.push_back(DrawnBox("cabin_draw", {-body + 8, -V::kHalfLength * 0.4f, V::kChassisTop * 0.75f},
                                   {body - 8, V::kHalfLength * 0.35f, V::kChassisTop * 1.3f}, car, 100));
  files.emplace_back(car + ".msh", MeshFileBytes(kVersion, root));
  files.emplace_back(car + ".mat", MaterialFileBytes(kVersion, Material("data/vehicle/tex/paint")));
  files.emplace_back(tyre + ".mat", MaterialFileBytes(kVersion, Material("data/vehicle/tex/tyre")));
  files.emplace_back("data/vehicle/tex/paint.cv2", Texture(32, 32, [](int x, int y) {
                       const int n = static_cast<int>(Grain(x, y) * 16.0f);
                       return Argb(40 + n, 110 + n, 200 + n / 2);
                     }));
  files.emplace_back("data/vehicle/tex/tyre.cv2", Texture(16, 16, [](int x, int y) {
                       const int n = static_cast<int>(Grain(x, y) * 20.0f);
                       return Argb(35 + n, 35 + n, 40 + n);
                     }));

  FixtureNode crate;
  crate.classId = 0;
  crate.name = "crate";
  crate.values = RootValues(0, 0);
  // Centred on the origin, and the first geometry node, from which the crate's body is made. Its
  // size thus sets the physical size as well as the look.
  crate.children.push_back(DrawnBox("crate_body", {-20, -20, -20}, {20, 20, 20}, wood, 40));
  files.emplace_back(wood + ".msh", MeshFileBytes(kVersion, crate));
  files.emplace_back(wood + ".mat", MaterialFileBytes(kVersion, Material("data/stage/tex/door")));
}

}  // namespace

// Returns everything in one list. The Add functions refer to each other's files by path alone, so
// they could run in another order.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> DemoWorldFiles() {
  Files files;
  AddTextures(files);
  AddTerrain(files);
  AddSky(files);
  AddTables(files);
  AddCharacter(files);
  // The car's and the crate's definitions; their meshes are the drawn ones made here.
  for (auto& file : DemoVehicleAndItemFiles())
    if (file.first != "data/vehicle/car.msh" && file.first != "data/item/crate.msh") files.push_back(std::move(file));
  // Supplies the two meshes left out of the loop above. Without that filter the list would hold
  // two entries for each of those paths.
  AddCarAndCrate(files);
  return files;
}

}  // namespace test_support

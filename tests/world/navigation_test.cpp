// The terrain's navigation graph and the path search over generated navigation meshes: triangle
// records, joining meshes across open edges, the ground ray's reach, the ban mark, the search's
// limit, one-way attributes and bans, the follower's steering points, damaged meshes, and a World
// that builds, frees and rebuilds the graph over the same terrain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "support/mesh_writer.h"
#include "support/navigation_mesh_writer.h"
#include "support/temp_dir.h"
#include "world/navigation/navigation.h"
#include "world/navigation/path_search.h"
#include "world/scriptapi/global_functions.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"
#include "world/world/world_renderer.h"

namespace {

namespace ts = test_support;

ts::Matrix16 Scale(float sx, float sy, float sz) {
  ts::Matrix16 m = ts::IdentityMatrix();
  m[0] = sx;
  m[5] = sy;
  m[10] = sz;
  return m;
}

ts::Matrix16 Translation(float x, float y, float z) { return ts::TranslationMatrix(x, y, z); }

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// A grid whose cells each carry one material: cellMaterials[r * columns + c] (empty: none).
ts::NavigationMeshSpec Grid(const std::string& name, int columns, int rows, float cell, ts::Vec3 origin,
                            const std::vector<std::uint32_t>& cellMaterials = {},
                            std::vector<std::string> materials = {}) {
  ts::NavigationMeshSpec spec = ts::NavigationGrid(columns, rows, cell, origin);
  spec.name = name;
  for (std::uint32_t m : cellMaterials) spec.materialOfTriangle.insert(spec.materialOfTriangle.end(), {m, m});
  spec.materials = std::move(materials);
  return spec;
}

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPackageTable().Clear();
    SetConvertedData(false);
    InitializeMeshSystemFrom((dir_ / "index").c_str());
  }
  void TearDown() override {
    DestroyNavigationWorld(navigation_);
    terrain_.reset();
    ResetMeshSystem();
  }

  // A material file whose collision attribute is the value given.
  void Material(const std::string& name, std::int32_t collisionAttr) {
    ts::FixtureMaterial m;
    m.values = ts::MaterialValues(collisionAttr, 0);
    const auto bytes = ts::MaterialFileBytes(17, m);
    dir_.Write(name + ".mat", std::string(bytes.begin(), bytes.end()));
  }
  // Loads a terrain of these nodes below its root and builds the graph over it.
  void Build(std::vector<ts::FixtureNode> nodes) {
    DestroyNavigationWorld(navigation_);
    terrain_ = std::make_unique<CMeshControllerEx>();
    ts::FixtureNode root;
    root.classId = 0;
    root.name = "terrain";
    root.values = ts::RootValues(0, 0);
    root.children = std::move(nodes);
    const auto bytes = ts::MeshFileBytes(17, root);
    const std::string file =
        dir_.Write("terrain" + std::to_string(++loads_) + ".msh", std::string(bytes.begin(), bytes.end()));
    const std::string folder = dir_.path().string() + "/";
    ASSERT_TRUE(terrain_->CreateWithMaterials(file.c_str(), folder.c_str(), folder.c_str(), nullptr, false));
    CreateNavigationWorld(navigation_, terrain_.get());
  }
  void Build(const std::vector<ts::NavigationMeshSpec>& specs) {
    std::vector<ts::FixtureNode> nodes;
    for (const auto& spec : specs) nodes.push_back(ts::NavigationMeshNode(spec));
    Build(nodes);
  }
  GroundLocation Ground(float x, float y, float z = 0) {
    GroundLocation g;
    FindGroundTriangle(g, navigation_, D3DXVECTOR3(x, y, z));
    return g;
  }
  const NavigationTriangle& Triangle(std::int32_t t) { return navigation_.triangles[std::size_t(t)]; }
  // Searches from one point to another; the path's waypoints as triangle numbers.
  bool Search(D3DXVECTOR3 from, D3DXVECTOR3 to, std::int32_t limit, std::vector<std::int32_t>* corridor = nullptr) {
    const GroundLocation start = Ground(from.x, from.y, from.z), goal = Ground(to.x, to.y, to.z);
    path_ = NavigationPath();
    const bool found = SearchNavigationPath(goal, navigation_, path_, start, limit);
    if (corridor) {
      corridor->clear();
      for (const PathWaypoint& w : path_.waypoints) corridor->push_back(w.triangle);
    }
    return found;
  }

  TempDir dir_;
  int loads_ = 0;
  std::unique_ptr<CMeshControllerEx> terrain_;
  Navigation navigation_;
  NavigationPath path_;
};

// ---- the graph

TEST_F(NavigationTest, TriangleRecordsHoldCostsNeighboursAndBackEdgesInBuildOrder) {
  // The outer mesh holds the inner one, so the inner comes first; the outer is scaled by 2, which
  // leaves its costs (measured in its own coordinates) alone.
  ts::FixtureNode outer = ts::NavigationMeshNode(Grid("outer", 2, 1, 100, {0, 0, 0}));
  outer.local = Scale(2, 2, 2);
  outer.children = {ts::NavigationMeshNode(Grid("inner", 1, 1, 10, {3000, 0, 0}))};
  Build(std::vector<ts::FixtureNode>{outer});
  ASSERT_EQ(navigation_.meshes.size(), 2u);
  EXPECT_EQ(navigation_.meshes[0]->controllerNode->meshNode->name, "inner");
  EXPECT_EQ(navigation_.meshes[1]->firstTriangle, 2);
  ASSERT_EQ(navigation_.triangleCount, 6);
  EXPECT_EQ(navigation_.searchState.size(), 6u);

  struct Case {
    std::uint16_t mesh, triangle;
    std::int32_t cost01, cost12, cost20;
    std::int32_t n0, n1, n2;
    std::uint8_t b0, b1, b2;
  };
  const Case cases[] = {
      // The inner 10-unit cell: costs 7 (half a diagonal, truncated) and 5.
      {0, 0, 7, 5, 5, -1, -1, 1, 0, 0, 0},
      {0, 1, 5, 7, 5, 0, -1, -1, 2, 0, 0},
      // The outer two 100-unit cells: the cells meet across edge 1 of the lower left triangle.
      {1, 0, 70, 50, 50, -1, 5, 3, 0, 2, 0},
      {1, 1, 50, 70, 50, 2, -1, -1, 2, 0, 0},
      {1, 2, 70, 50, 50, -1, -1, 5, 0, 0, 0},
      {1, 3, 50, 70, 50, 4, -1, 2, 2, 0, 1},
  };
  for (std::int32_t t = 0; t < 6; ++t) {
    SCOPED_TRACE(t);
    const Case& c = cases[t];
    const NavigationTriangle& r = Triangle(t);
    EXPECT_EQ(r.meshIndex, c.mesh);
    EXPECT_EQ(r.triangleIndex, c.triangle);
    EXPECT_EQ(r.cost01, c.cost01);
    EXPECT_EQ(r.cost12, c.cost12);
    EXPECT_EQ(r.cost20, c.cost20);
    EXPECT_EQ(r.neighbour[0], c.n0);
    EXPECT_EQ(r.neighbour[1], c.n1);
    EXPECT_EQ(r.neighbour[2], c.n2);
    EXPECT_EQ(r.backEdge[0], c.b0);
    EXPECT_EQ(r.backEdge[1], c.b1);
    EXPECT_EQ(r.backEdge[2], c.b2);
    EXPECT_EQ(r.attribute, 0);
  }
}

TEST_F(NavigationTest, AttributeCodesComeFromEachBlocksMaterial) {
  const std::vector<std::pair<std::int32_t, std::uint8_t>> attrs = {{1, 1},   {2, 2}, {100, 3}, {101, 4}, {102, 5},
                                                                    {103, 6}, {7, 0}, {0, 0},   {3, 0},   {0x101, 0}};
  std::vector<std::string> names;
  std::vector<std::uint32_t> cells;
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    names.push_back("m" + std::to_string(i));
    Material(names.back(), attrs[i].first);
    cells.push_back(std::uint32_t(i));
  }
  names.push_back("missing");  // no file: no material
  cells.push_back(std::uint32_t(names.size() - 1));
  cells.push_back(99);  // past the mesh's materials
  Build({Grid("strip", int(cells.size()), 1, 100, {0, 0, 0}, cells, names)});
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint8_t want = i < attrs.size() ? attrs[i].second : 0;
    SCOPED_TRACE(i);
    EXPECT_EQ(Triangle(std::int32_t(2 * i)).attribute, want);
    EXPECT_EQ(Triangle(std::int32_t(2 * i + 1)).attribute, want);
  }
}

TEST_F(NavigationTest, MeshesJoinAcrossOpenEdgesOnlyWhenBothMaterialsCarryALinkBit) {
  struct Case {
    std::int32_t left, right;
    float gapX;  // how far the right mesh is moved off the shared edge
    bool joined;
  };
  const Case cases[] = {
      {100, 100, 0, true}, {0x08, 0x40, 0, true},  {0x10, 0x20, 0, true},   {103, 1, 0, false},      {2, 101, 0, false},
      {7, 7, 0, false},    {100, 100, 1.0f, true}, {100, 100, 1.5f, false}, {100, 100, -1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " " << c.right << " gap " << c.gapX);
    // Fresh material names per case: a loaded material is shared by name.
    const std::string left = "left" + std::to_string(loads_), right = "right" + std::to_string(loads_);
    Material(left, c.left);
    Material(right, c.right);
    Build({Grid("a", 1, 1, 100, {0, 0, 0}, {0}, {left}), Grid("b", 1, 1, 100, {100 + c.gapX, 0, 0}, {0}, {right})});
    // Edge 1 of a's lower triangle runs up x = 100; edge 2 of b's upper triangle runs down it.
    const NavigationTriangle& a = Triangle(0);
    const NavigationTriangle& b = Triangle(3);
    EXPECT_EQ(a.neighbour[1], c.joined ? 3 : -1);
    EXPECT_EQ(b.neighbour[2], c.joined ? 0 : -1);
    EXPECT_EQ(a.backEdge[1], c.joined ? 2 : 0);
    EXPECT_EQ(b.backEdge[2], c.joined ? 1 : 0);
    for (const auto& mesh : navigation_.meshes) EXPECT_TRUE(mesh->openEdges.empty()) << "kept only while building";
  }
}

TEST_F(NavigationTest, EdgesRunningTheSameWayDoNotJoin) {
  Material("link", 100);
  // b is a's mirror image below y = 0, so its boundary edge on y = 0 runs the same way as a's.
  ts::NavigationMeshSpec b = Grid("b", 1, 1, 100, {0, 0, 0}, {0}, {"link"});
  for (auto& p : b.positions) p.y = -p.y;
  Build({Grid("a", 1, 1, 100, {0, 0, 0}, {0}, {"link"}), b});
  EXPECT_EQ(Triangle(0).neighbour[0], -1);
  EXPECT_EQ(Triangle(2).neighbour[0], -1);
}

// ---- the ground query and the ban mark

TEST_F(NavigationTest, TheGroundRayReachesFrom100AboveTo1000Below) {
  // Two meshes, the second at height 500 and shifted, so that the location's triangle counts from
  // its mesh's first triangle and its local point is in its own space.
  ts::FixtureNode high = ts::NavigationMeshNode(Grid("high", 1, 1, 200, {0, 0, 0}));
  high.local = Translation(1000, 0, 500);
  Build(std::vector<ts::FixtureNode>{ts::NavigationMeshNode(Grid("low", 1, 1, 200, {0, 0, 0})), high});
  struct Case {
    float x, y, z;
    bool found;
    std::int32_t triangle;
  };
  const Case cases[] = {
      {1050, 20, 401, true, 2},                               // the triangle is 99 above the point
      {1050, 20, 399, false, 0},                              // 101 above
      {1050, 20, 1499, true, 2},                              // 999 below
      {1050, 20, 1501, false, 0},                             // 1001 below
      {1020, 50, 500, true, 3},                               // the upper triangle of the cell
      {50, 20, 0, true, 0},       {1300, 20, 500, false, 0},  // beside the mesh
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    GroundLocation g;
    g.triangle = 77;
    EXPECT_EQ(FindGroundTriangle(g, navigation_, D3DXVECTOR3(c.x, c.y, c.z)), c.found);
    EXPECT_EQ(g.triangle, c.triangle);
    EXPECT_EQ(g.mesh != nullptr, c.found);
    if (!c.found) continue;
    EXPECT_EQ(g.point, D3DXVECTOR3(c.x, c.y, c.z));
    const float dx = c.x >= 1000 ? 1000.0f : 0.0f, dz = c.x >= 1000 ? 500.0f : 0.0f;
    EXPECT_NEAR(g.localPoint.x, c.x - dx, 1e-3f);
    EXPECT_NEAR(g.localPoint.y, c.y, 1e-3f);
    EXPECT_NEAR(g.localPoint.z, c.z - dz, 1e-3f);
  }
}

TEST_F(NavigationTest, TheBanMarkIsBitSevenOfTheTriangleUnderThePoint) {
  Material("m", 102);
  Build({Grid("g", 2, 1, 100, {0, 0, 0}, {0, 0}, {"m"})});
  SetNavigationBan(D3DXVECTOR3(50, 20, 0), navigation_, true);
  EXPECT_EQ(Triangle(0).attribute, 0x85);
  for (std::int32_t t = 1; t < 4; ++t) EXPECT_EQ(Triangle(t).attribute, 5) << t;
  SetNavigationBan(D3DXVECTOR3(50, 20, 0), navigation_, true);
  EXPECT_EQ(Triangle(0).attribute, 0x85) << "banning twice changes nothing";
  SetNavigationBan(D3DXVECTOR3(5000, 20, 0), navigation_, false);
  EXPECT_EQ(Triangle(0).attribute, 0x85) << "no ground: nothing";
  SetNavigationBan(D3DXVECTOR3(50, 20, 0), navigation_, false);
  EXPECT_EQ(Triangle(0).attribute, 5);
}

// ---- damaged and missing meshes

TEST_F(NavigationTest, DamagedOrMissingNavigationMeshesGiveNoGraphRatherThanABadRead) {
  {
    SCOPED_TRACE("no terrain");
    CreateNavigationWorld(navigation_, nullptr);
    CMeshControllerEx empty;
    CreateNavigationWorld(navigation_, &empty);
    EXPECT_EQ(navigation_.world, nullptr);
    EXPECT_EQ(navigation_.triangles.size(), 1u) << "always one record";
    EXPECT_FALSE(Ground(50, 20).mesh);
  }
  {
    SCOPED_TRACE("nodes that are no navigation meshes, and one without triangles");
    ts::NavigationMeshSpec drawn = Grid("drawn", 1, 1, 100, {0, 0, 0});
    drawn.drawFlag = 1;
    ts::NavigationMeshSpec unflagged = Grid("unflagged", 1, 1, 100, {0, 0, 0});
    unflagged.flags = 0x20;
    ts::NavigationMeshSpec none;
    none.name = "none";
    Build({drawn, unflagged, none});
    EXPECT_NE(navigation_.world, nullptr);
    EXPECT_TRUE(navigation_.meshes.empty());
    EXPECT_EQ(navigation_.triangleCount, 0);
    EXPECT_EQ(navigation_.triangles.size(), 1u);
    EXPECT_FALSE(Ground(50, 20).mesh);
    GroundLocation nowhere;
    EXPECT_FALSE(SearchNavigationPath(nowhere, navigation_, path_, nowhere, 1000));
  }
  {
    SCOPED_TRACE("adjacency outside the mesh's triangles");
    ts::FixtureNode node = ts::NavigationMeshNode(Grid("g", 2, 1, 100, {0, 0, 0}));
    node.geometry->adjacency[0] = {4, 1000000, 3};
    node.geometry->adjacency[3] = {2, -7, 0};
    Build(std::vector<ts::FixtureNode>{node});
    ASSERT_EQ(navigation_.triangleCount, 4);
    EXPECT_EQ(Triangle(0).neighbour[0], -1);
    EXPECT_EQ(Triangle(0).neighbour[1], -1);
    EXPECT_EQ(Triangle(0).neighbour[2], 3);
    EXPECT_EQ(Triangle(3).neighbour[1], -1);
    // Triangle 0 and 3 now point at each other across edges that do not match the geometry; the
    // search still ends and reads nothing outside the graph.
    Search({50, 20, 0}, {150, 80, 0}, 100000);
  }
}

TEST_F(NavigationTest, ScrambledAdjacencyNeverLeadsASearchOutsideTheGraphOrRoundInCircles) {
  // Neighbours that do not point back give back edges of 0, so walking a path back from the
  // destination may wander or circle; every search must still end with a path inside the graph.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    ts::FixtureNode node = ts::NavigationMeshNode(Grid("g", 6, 6, 100, {0, 0, 0}));
    std::uint32_t r = seed;
    const auto next = [&r](std::uint32_t n) {
      r = r * 1103515245u + 12345u;
      return (r >> 16) % n;
    };
    for (auto& triangle : node.geometry->adjacency)
      for (std::int32_t& n : triangle)
        if (next(10) < 4) n = std::int32_t(next(80)) - 3;
    Build(std::vector<ts::FixtureNode>{node});
    for (int i = 0; i < 20; ++i) {
      const D3DXVECTOR3 from(float(next(600)), float(next(600)), 0), to(float(next(600)), float(next(600)), 0);
      if (!Search(from, to, 100000)) continue;
      EXPECT_LE(path_.waypoints.size(), std::size_t(navigation_.triangleCount) + 1);
      for (const PathWaypoint& w : path_.waypoints) {
        EXPECT_GE(w.triangle, 0);
        EXPECT_LT(w.triangle, navigation_.triangleCount);
      }
      FollowNavigationPath(path_, from, Ground(from.x, from.y));
    }
  }
}

// ---- the search

TEST_F(NavigationTest, StartAndDestinationOnOneTriangleGiveTheSingleDestinationWaypoint) {
  Build({Grid("g", 3, 3, 100, {0, 0, 0})});
  std::vector<std::int32_t> corridor;
  ASSERT_TRUE(Search({30, 5, 0}, {90, 60, 0}, 1000, &corridor));
  EXPECT_EQ(corridor, std::vector<std::int32_t>{0});
  EXPECT_EQ(path_.waypoints[0].kind, kWaypointDestination);
  EXPECT_EQ(path_.cost, 0);
  EXPECT_FALSE(path_.arrived);
  EXPECT_EQ(path_.finalPoint, D3DXVECTOR3(90, 60, 0));
  EXPECT_EQ(path_.waypoints[0].vertices[1], D3DXVECTOR3(100, 0, 0)) << "the stored vertex order";
  FollowNavigationPath(path_, D3DXVECTOR3(30, 5, 0), Ground(30, 5));
  EXPECT_EQ(path_.targetA, D3DXVECTOR3(90, 60, 0));
  EXPECT_EQ(path_.targetB, D3DXVECTOR3(90, 60, 0));
}

TEST_F(NavigationTest, ACorridorRunsEdgeToEdgeFromTheStartToTheDestination) {
  ts::FixtureNode node = ts::NavigationMeshNode(Grid("g", 6, 4, 100, {0, 0, 0}));
  node.local = Translation(0, 0, 10);
  Build(std::vector<ts::FixtureNode>{node});
  std::vector<std::int32_t> corridor;
  ASSERT_TRUE(Search({20, 50, 10}, {570, 330, 10}, 100000, &corridor));
  ASSERT_GE(corridor.size(), 3u);
  EXPECT_EQ(corridor.front(), Ground(20, 50, 10).triangle);
  EXPECT_EQ(corridor.back(), Ground(570, 330, 10).triangle);
  EXPECT_GT(path_.cost, 400);
  EXPECT_LT(path_.cost, 1000);
  for (std::size_t i = 1; i < path_.waypoints.size(); ++i) {
    SCOPED_TRACE(i);
    const PathWaypoint& w = path_.waypoints[i];
    EXPECT_EQ(w.kind, i + 1 == path_.waypoints.size() ? kWaypointDestination : 0);
    // Vertices 0 and 1 are the edge shared with the waypoint before, in world space.
    const PathWaypoint& before = path_.waypoints[i - 1];
    int shared = 0;
    for (const D3DXVECTOR3& v : {w.vertices[0], w.vertices[1]})
      for (const D3DXVECTOR3& u : before.vertices) shared += u == v ? 1 : 0;
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(w.vertices[0].z, 10.0f);
  }
}

TEST_F(NavigationTest, TheLimitIsSquaredForTheStraightDistanceAndBoundsThePathCost) {
  Build({Grid("g", 10, 1, 100, {0, 0, 0})});
  struct Case {
    float toX;
    std::int32_t limit;
    bool searched, found;
  };
  const Case cases[] = {
      {910, 30, true, false},   // exactly 30 x 30 away: searched, but the cost bound is 30
      {911, 30, false, false},  // one unit farther: refused at once
      {910, 1000, true, true},
      {910, 850, true, false},  // the path costs more than 850
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.toX << " limit " << c.limit);
    path_ = NavigationPath();
    path_.finalPoint = D3DXVECTOR3(-1, -1, -1);
    const GroundLocation start = Ground(10, 50), goal = Ground(c.toX, 50);
    EXPECT_EQ(SearchNavigationPath(goal, navigation_, path_, start, c.limit), c.found);
    EXPECT_EQ(path_.finalPoint == D3DXVECTOR3(c.toX, 50, 0), c.searched);
    EXPECT_EQ(path_.waypoints.empty(), !c.found);
    // Into the strip's last cell: 40 to the first diagonal, then 50 a triangle.
    if (c.found) {
      EXPECT_EQ(path_.cost, 890);
    }
  }
}

TEST_F(NavigationTest, OneWayAttributesLetAWalkerGoZeroToOneToTwoToZeroOnly) {
  Material("c0", 0);
  Material("c1", 1);
  Material("c2", 2);
  Material("c3", 100);
  struct Case {
    std::vector<std::uint32_t> cells;  // materials of a one-row strip, walked left to right
    bool forward, backward;
  };
  const Case cases[] = {
      {{0, 1, 2}, true, false}, {{1, 2, 0}, true, false}, {{2, 0, 1}, true, false}, {{0, 2}, false, true},
      {{0, 3, 2}, true, true},  {{2, 3, 1}, true, true},  {{1, 1, 1}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cells.size() << " cells from " << c.cells[0]);
    Build({Grid("strip", int(c.cells.size()), 1, 100, {0, 0, 0}, c.cells, {"c0", "c1", "c2", "c3"})});
    const float far = float(c.cells.size()) * 100 - 20;
    EXPECT_EQ(Search({20, 50, 0}, {far, 50, 0}, 100000), c.forward);
    EXPECT_EQ(Search({far, 50, 0}, {20, 50, 0}, 100000), c.backward);
  }
}

TEST_F(NavigationTest, AForbiddenStepIsWalkedRound) {
  Material("c0", 0);
  Material("c2", 2);
  // Three rows of five cells; the middle cell of the middle row is code 2.
  std::vector<std::uint32_t> cells(15, 0);
  cells[7] = 1;
  Build({Grid("g", 5, 3, 100, {0, 0, 0}, cells, {"c0", "c2"})});
  std::vector<std::int32_t> corridor;
  ASSERT_TRUE(Search({20, 150, 0}, {480, 150, 0}, 100000, &corridor));
  for (std::int32_t t : corridor) EXPECT_EQ(Triangle(t).attribute, 0) << t;
}

TEST_F(NavigationTest, BannedTrianglesAreNeverEntered) {
  // One row: a banned column cuts it. Three rows: the path goes round the banned triangles, whether
  // they touch the start triangle or lie farther on.
  Build({Grid("strip", 5, 1, 100, {0, 0, 0})});
  SetNavigationBan(D3DXVECTOR3(250, 20, 0), navigation_, true);
  EXPECT_FALSE(Search({20, 50, 0}, {480, 50, 0}, 100000)) << "the lower triangle of the middle cell is banned";
  SetNavigationBan(D3DXVECTOR3(250, 20, 0), navigation_, false);
  EXPECT_TRUE(Search({20, 50, 0}, {480, 50, 0}, 100000));

  Build({Grid("g", 5, 3, 100, {0, 0, 0})});
  const std::vector<D3DXVECTOR3> bans = {{180, 150, 0}, {120, 150, 0}, {350, 120, 0}, {350, 180, 0}, {50, 120, 0}};
  for (const D3DXVECTOR3& p : bans) SetNavigationBan(p, navigation_, true);
  std::vector<std::int32_t> corridor;
  ASSERT_TRUE(Search({20, 150, 0}, {480, 150, 0}, 100000, &corridor));
  for (std::int32_t t : corridor) EXPECT_EQ(Triangle(t).attribute & kNavigationBan, 0) << t;
}

TEST_F(NavigationTest, ADestinationOffEveryTriangleFindsNothing) {
  Build({Grid("g", 3, 3, 100, {0, 0, 0})});
  path_.finalPoint = D3DXVECTOR3(7, 7, 7);
  EXPECT_FALSE(Search({20, 50, 0}, {2000, 50, 0}, 100000));
  EXPECT_FALSE(Search({2000, 50, 0}, {20, 50, 0}, 100000));
  EXPECT_TRUE(path_.waypoints.empty());
}

// ---- the follower

TEST_F(NavigationTest, AWalkerOffTheCorridorSteersToTheCentreOfItsFirstTriangle) {
  Build({Grid("g", 4, 3, 90, {0, 0, 0})});
  ASSERT_TRUE(Search({20, 60, 0}, {340, 60, 0}, 100000));
  const PathWaypoint& first = path_.waypoints.front();
  const D3DXVECTOR3 centre = (first.vertices[0] + first.vertices[1] + first.vertices[2]) / 3.0f;
  for (const GroundLocation& g : {Ground(200, 250), GroundLocation()}) {
    path_.targetA = path_.targetB = D3DXVECTOR3(-1, -1, -1);
    FollowNavigationPath(path_, D3DXVECTOR3(200, 250, 0), g);
    EXPECT_NEAR(Distance(path_.targetA, centre), 0, 1e-3f);
    EXPECT_NEAR(Distance(path_.targetB, centre), 0, 1e-3f);
  }
  // On the destination triangle both targets are the destination point.
  FollowNavigationPath(path_, D3DXVECTOR3(330, 20, 0), Ground(330, 20));
  EXPECT_EQ(path_.targetA, D3DXVECTOR3(340, 60, 0));
  EXPECT_EQ(path_.targetB, D3DXVECTOR3(340, 60, 0));
}

TEST_F(NavigationTest, StringPullingStopsAtAnEdgeThatPassesWithin30UnitsOfTheSteeringLine) {
  // A one-row corridor of 100-unit cells stretched to a height h. The walker at (10, h / 2) on the
  // upper triangle of the first cell looks through the diagonal of that cell; seen from there, the
  // diagonal's midpoint lies 20h / sqrt(8100 + h^2 / 4) from the line to its upper end: 29.7 for
  // h = 200, 30.4 for h = 210. Past that edge the straight corridor shows the destination.
  struct Case {
    float height;
    int cells;
    bool pulled;  // past the first edge
  };
  for (const Case c : {Case{200, 4, false}, Case{210, 4, true}, Case{400, 2, true}, Case{100, 2, false}}) {
    SCOPED_TRACE(c.height);
    ts::FixtureNode node = ts::NavigationMeshNode(Grid("g", c.cells, 1, 100, {0, 0, 0}));
    node.local = Scale(1, c.height / 100, 1);
    Build(std::vector<ts::FixtureNode>{node});
    const D3DXVECTOR3 at(10, c.height / 2, 0), goal(c.cells * 100 - 80.0f, c.height / 2, 0);
    ASSERT_TRUE(Search(at, goal, 100000));
    ASSERT_EQ(path_.waypoints.front().triangle, 1);
    FollowNavigationPath(path_, at, Ground(at.x, at.y));
    if (!c.pulled) {
      EXPECT_EQ(path_.targetA, D3DXVECTOR3(0, 0, 0));
      EXPECT_EQ(path_.targetB, D3DXVECTOR3(100, c.height, 0));
    } else {
      EXPECT_EQ(path_.targetA, goal) << "the destination is in sight";
      EXPECT_EQ(path_.targetB, goal);
    }
  }
}

}  // namespace

// ---- the World

namespace {

class NavigationWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPackageTable().Clear();
    SetConvertedData(false);
    RegisterScriptApi();
    GameSubsystems s;
    s.worlds = &GetWorldFactory();
    SetGameSubsystems(s);
    SetWorldRenderer(&frame_);
    SetTimeOfDayLighting(&lighting_);
    InitializeMeshSystemFrom((dir_ / "index").c_str());
  }
  void TearDown() override {
    SetWorldRenderer(nullptr);
    SetTimeOfDayLighting(nullptr);
    SetGameSubsystems();
    CloseScriptVM();
    ResetMeshSystem();
  }

  TempDir dir_;
  CWorldFrameRecord frame_;
  CTimeOfDayRecord lighting_;
};

TEST_F(NavigationWorldTest, AWorldBuildsFreesAndRebuildsTheGraphOverTheSameTerrain) {
  ts::FixtureMaterial m;
  m.values = ts::MaterialValues(101, 0);
  const auto material = ts::MaterialFileBytes(17, m);
  dir_.Write("walk.mat", std::string(material.begin(), material.end()));
  // The ground is a stage part and a navigation mesh at once, so two bodies of two worlds are made
  // over one mesh's triangles.
  ts::NavigationMeshSpec ground = Grid("ground", 4, 4, 100, {0, 0, 0}, std::vector<std::uint32_t>(16, 0), {"walk"});
  ground.flags = 0x10 | 0x20 | 0x02;
  ts::FixtureNode root;
  root.classId = 0;
  root.name = "terrain";
  root.values = ts::RootValues(0, 0);
  root.children = {ts::NavigationMeshNode(ground), ts::NavigationMeshNode(Grid("upper", 2, 2, 100, {0, 0, 300}))};
  const auto bytes = ts::MeshFileBytes(17, root);
  const std::string file = dir_.Write("terrain.msh", std::string(bytes.begin(), bytes.end()));
  const std::string folder = dir_.path().string() + "/";
  const std::string script = dir_.Write("w.nut",
                                        "function Init() {\n"
                                        "  local v = Vector3(); v.x = 150.0; v.y = 120.0; v.z = 0.0;\n"
                                        "  world.BanNavigation(true, v);\n"
                                        "  v.x = 50.0; v.y = 20.0; world.BanNavigation(true, v);\n"
                                        "  world.BanNavigation(false, v);\n"
                                        "  v.x = 5000.0; world.BanNavigation(true, v);\n"
                                        "}\n");
  CMeshControllerEx terrain;  // outlives every World built over it
  ASSERT_TRUE(terrain.CreateWithMaterials(file.c_str(), folder.c_str(), folder.c_str(), nullptr, false));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto w = std::make_unique<World>();
    w->SetTerrainMesh(&terrain);
    WorldProperty p;
    p.scriptName = script;
    w->Init(p);
    w->Start();
    Navigation& n = w->navigation;
    ASSERT_EQ(n.meshes.size(), 2u);
    ASSERT_EQ(n.triangleCount, 40);
    GroundLocation g;
    ASSERT_TRUE(FindGroundTriangle(g, n, D3DXVECTOR3(150, 120, 250)));
    EXPECT_EQ(g.mesh, n.meshes[1].get()) << "the higher mesh is hit first";
    ASSERT_TRUE(FindGroundTriangle(g, n, D3DXVECTOR3(150, 120, 0)));
    EXPECT_EQ(n.triangles[std::size_t(g.triangle)].attribute, 0x84);
    ASSERT_TRUE(FindGroundTriangle(g, n, D3DXVECTOR3(50, 20, 0)));
    EXPECT_EQ(n.triangles[std::size_t(g.triangle)].attribute, 4);
    EXPECT_EQ(w->DynamicsWorld()->getNumCollisionObjects(), 1) << "only the stage part";
    NavigationPath path;
    GroundLocation from;
    ASSERT_TRUE(FindGroundTriangle(from, n, D3DXVECTOR3(30, 20, 0)));
    ASSERT_TRUE(FindGroundTriangle(g, n, D3DXVECTOR3(380, 380, 0)));
    EXPECT_TRUE(SearchNavigationPath(g, n, path, from, 10000));
    if (round == 1) {
      w->Shutdown();
      EXPECT_EQ(n.world, nullptr);
      EXPECT_TRUE(n.meshes.empty());
      EXPECT_FALSE(FindGroundTriangle(g, n, D3DXVECTOR3(50, 20, 0)));
    }
    // Round 0 and 2 free the World without a shutdown of their own.
  }
  // The terrain's own collision array is still whole: the stage and navigation bodies had copies.
  auto* mesh = dynamic_cast<CMeshEx*>(terrain.FindNode("ground")->Mesh());
  ASSERT_NE(mesh, nullptr);
  ASSERT_NE(mesh->GetCollisionMesh(), nullptr);
  EXPECT_EQ(mesh->GetCollisionMesh()->getIndexedMeshArray()[0].m_numTriangles, 32);
  EXPECT_EQ(mesh->GetCollisionMesh()->getScaling(), btVector3(1, 1, 1));
}

}  // namespace

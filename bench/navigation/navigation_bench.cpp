// Measures path searches over square navigation grids of about 1,000, 10,000 and 100,000
// triangles: the engine's search (first-in, first-out label correcting, bounded by the best cost,
// waypoints built) against a plain A* written here over the same triangle records (binary heap,
// straight-line distance to the destination as its estimate, the same crossing costs, one-way
// rules and bans). Each run searches the same fixed set of start and destination pairs; the
// summary prints searches per second, the growth of the time per search from grid to grid, the
// ratio of the two searches and the ratio of the path costs they find.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "support/mesh_writer.h"
#include "support/navigation_mesh_writer.h"
#include "support/temp_dir.h"
#include "world/navigation/navigation.h"
#include "world/navigation/path_search.h"

namespace {

// A grid has two triangles per cell: 22 * 22 * 2 = 968. The order matters, since the benchmark
// arguments 0 to 2 index g_grids, which main fills in this order, and growth is measured against
// entry 0.
constexpr int kSides[] = {22, 71, 224};  // 968, 10,082 and 100,352 triangles
constexpr float kCell = 40.0f;
constexpr int kPairs = 64;
// Handed to the engine's search alone; the A* here takes no limit.
constexpr std::int32_t kLimit = 1 << 24;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One test grid with its search pairs and results. starts[i] belongs with goals[i], so the two
// lists must grow together. The seconds, costs and found counts are written by the benchmarks and
// read by main's table.
struct Grid {
  int side = 0;
  std::unique_ptr<CMeshControllerEx> terrain;
  Navigation navigation;
  std::vector<GroundLocation> starts, goals;
  std::vector<D3DXVECTOR3> midpoints;  // three per triangle, local coordinates
  double engineSeconds = 0, astarSeconds = 0;
  double engineCost = 0, astarCost = 0;
  int engineFound = 0, astarFound = 0;
};
Grid g_grids[3];

// The textbook search: labels per triangle as the engine's, expanded cheapest estimate first.
struct AStar {
  struct Item {
    std::int32_t f, triangle;
    // priority_queue puts the largest item on top, so the comparison is reversed: an item with f
    // 120 ranks above one with f 150 and comes out first.
    bool operator<(const Item& o) const { return f > o.f; }
  };
  // cost and edge hold, per triangle, the best cost so far and the edge it was entered through.
  // They mean something only where seenIn equals the current run.
  std::vector<std::int32_t> cost;
  std::vector<std::int8_t> edge;
  // Stamps instead of flags: a triangle counts as seen or closed only if its entry equals run.
  // Raising run therefore clears all marks at once, with no pass over up to 100,352 entries per
  // search.
  std::vector<std::uint32_t> closedIn, seenIn;
  std::uint32_t run = 0;

  // The transition rule depends on direction, so from and to must not be swapped. The ban is
  // tested on the triangle being entered, so a search may still leave a banned start triangle.
  static bool Passable(const NavigationTriangle& from, const NavigationTriangle& to) {
    return NavigationTransitionAllowed(from.attribute & kNavigationCodeMask, to.attribute & kNavigationCodeMask) &&
           !(to.attribute & kNavigationBan);
  }
  // The cost between two edges of one triangle is the same both ways, so the pair is sorted first:
  // k = 2, e = 1 gives cost12, and k = 2, e = 0 falls through to cost20. The edges must differ;
  // Search sees to that.
  static std::int32_t Crossing(const NavigationTriangle& t, int k, int e) {
    const int lo = std::min(k, e), hi = std::max(k, e);
    return lo == 0 && hi == 1 ? t.cost01 : lo == 1 && hi == 2 ? t.cost12 : t.cost20;
  }
  // Straight line from the middle of edge e of triangle t to the destination point, cut down to a
  // whole number to match the integer costs. Both points must be in local coordinates.
  std::int32_t Estimate(const Grid& g, std::int32_t t, int e, const D3DXVECTOR3& goal) const {
    const D3DXVECTOR3 d = g.midpoints[std::size_t(t) * 3 + std::size_t(e)] - goal;
    return static_cast<std::int32_t>(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }

  // The path cost into the destination triangle, or -1.
  std::int32_t Search(const Grid& g, const GroundLocation& start, const GroundLocation& goal) {
    const Navigation& n = g.navigation;
    const std::size_t count = std::size_t(n.triangleCount);
    // The arrays are sized on the first search and again if the triangle count changes. The zero
    // fill matches no run, because run is raised before its first use.
    if (cost.size() != count) {
      cost.assign(count, 0);
      edge.assign(count, 0);
      closedIn.assign(count, 0);
      seenIn.assign(count, 0);
    }
    ++run;
    if (start.triangle == goal.triangle) return 0;
    std::priority_queue<Item> open;
    // Records a cheaper way into a triangle. Closed triangles are left alone, and an equal cost
    // does not replace a label: with 90 stored, 90 is dropped and 80 is taken. The older queue
    // item stays behind and is skipped when it comes out.
    const auto relax = [&](std::int32_t to, std::int32_t c, std::int8_t entry) {
      if (closedIn[std::size_t(to)] == run) return;
      if (seenIn[std::size_t(to)] == run && c >= cost[std::size_t(to)]) return;
      seenIn[std::size_t(to)] = run;
      cost[std::size_t(to)] = c;
      edge[std::size_t(to)] = entry;
      open.push({c + Estimate(g, to, entry, goal.localPoint), to});
    };
    closedIn[std::size_t(start.triangle)] = run;
    const NavigationTriangle& s = n.triangles[std::size_t(start.triangle)];
    // The start point lies inside its triangle and has no entry edge, so all three edges are
    // tried, and the first leg is the distance from the point to the edge's middle rather than a
    // stored crossing cost.
    for (int e = 0; e < 3; ++e) {
      const std::int32_t to = s.neighbour[e];
      if (to < 0 || !Passable(s, n.triangles[std::size_t(to)])) continue;
      const D3DXVECTOR3 d = g.midpoints[std::size_t(start.triangle) * 3 + std::size_t(e)] - start.localPoint;
      // backEdge is the number the shared edge has in the neighbour. It is stored as the entry
      // edge, from which the next crossing and the estimate are worked out.
      relax(to, static_cast<std::int32_t>(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z)),
            static_cast<std::int8_t>(s.backEdge[e]));
    }
    while (!open.empty()) {
      const std::int32_t x = open.top().triangle;
      open.pop();
      // A triangle relabelled more than once has several items in the queue; the first one out
      // closes it and the rest are dropped here.
      if (closedIn[std::size_t(x)] == run) continue;
      closedIn[std::size_t(x)] = run;
      // Tested when the triangle leaves the queue, not when it is first labelled, so a cheaper
      // entry found in between still counts. The leg from the entry edge to the destination point
      // is not included.
      if (x == goal.triangle) return cost[std::size_t(x)];
      const NavigationTriangle& t = n.triangles[std::size_t(x)];
      const int k = edge[std::size_t(x)];
      for (int i = 0; i < 2; ++i) {
        // Takes the two edges other than the entry edge: k = 2 gives 0, then 1. The path thus does
        // not turn straight back, and Crossing gets two different edges.
        const int e = (k + i + 1) % 3;
        const std::int32_t to = t.neighbour[e];
        if (to < 0 || !Passable(t, n.triangles[std::size_t(to)])) continue;
        relax(to, cost[std::size_t(x)] + Crossing(t, k, e), static_cast<std::int8_t>(t.backEdge[e]));
      }
    }
    return -1;
  }
};

// Writes a terrain mesh file, loads it through the mesh controller and builds the navigation from
// it, then fills the midpoints and the search pairs. If loading fails it returns early, leaving
// the triangle count at 0 for main to detect.
void BuildGrid(Grid& g, int side, const TempDir& dir) {
  g.side = side;
  test_support::NavigationMeshSpec spec =
      test_support::NavigationGrid(side, side, kCell, {-side * kCell / 2, -side * kCell / 2, 0});
  test_support::FixtureNode root;
  root.classId = 0;
  root.name = "terrain";
  root.values = test_support::RootValues(0, 0);
  root.children = {test_support::NavigationMeshNode(spec)};
  const auto bytes = test_support::MeshFileBytes(17, root);
  const std::string file = dir.Write("grid" + std::to_string(side) + ".msh", std::string(bytes.begin(), bytes.end()));
  g.terrain = std::make_unique<CMeshControllerEx>();
  if (!g.terrain->Create(file.c_str(), nullptr, nullptr, false)) return;
  CreateNavigationWorld(g.navigation, g.terrain.get());
  const Navigation& n = g.navigation;
  // Entry t * 3 + e is the middle of edge e of triangle t, the edge between corners e and (e + 1)
  // % 3. An edge shared by two triangles is stored once for each.
  g.midpoints.resize(std::size_t(n.triangleCount) * 3);
  for (std::int32_t t = 0; t < n.triangleCount; ++t)
    for (int e = 0; e < 3; ++e)
      g.midpoints[std::size_t(t) * 3 + std::size_t(e)] =
          (NavigationVertex(n, t, e) + NavigationVertex(n, t, (e + 1) % 3)) * 0.5f;
  // Fixed pseudo-random pairs; a point on no triangle (an edge hit exactly) is moved along.
  std::uint32_t seed = 12345u + std::uint32_t(side);
  // Bits 8 to 23 of the state become a fraction in [-0.5, 0.5), scaled to 98 percent of the grid's
  // width. For side 22 the width is 880, so coordinates run from -431.2 to just under 431.2, short
  // of the border at 440.
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (float((seed >> 8) & 0xFFFF) / 65536.0f - 0.5f) * float(side) * kCell * 0.98f;
  };
  while (int(g.starts.size()) < kPairs) {
    GroundLocation a, b;
    if (!FindGroundTriangle(a, n, D3DXVECTOR3(next(), next(), 0)) ||
        !FindGroundTriangle(b, n, D3DXVECTOR3(next(), next(), 0)))
      continue;
    g.starts.push_back(a);
    g.goals.push_back(b);
  }
}

void BM_EngineSearch(benchmark::State& state) {
  Grid& g = g_grids[state.range(0)];
  NavigationPath path;
  std::size_t i = 0, searches = 0;
  double cost = 0;
  int found = 0;
  const double start = Now();
  for (auto _ : state) {
    // The destination comes first and the start fourth, the reverse of the A* call below.
    const bool ok = SearchNavigationPath(g.goals[i], g.navigation, path, g.starts[i], kLimit);
    benchmark::DoNotOptimize(ok);
    if (ok) {
      ++found;
      cost += path.cost;
    }
    // Walks the pairs in order and starts over, so both searches see the same sequence. A run of
    // fewer than 64 iterations covers only the first pairs.
    i = (i + 1) % g.starts.size();
    ++searches;
  }
  g.engineSeconds = (Now() - start) / double(searches);
  // Averaged over the searches that found a path; 0 when none did.
  g.engineCost = found ? cost / found : 0;
  g.engineFound = found;
  state.counters["triangles"] = g.navigation.triangleCount;
}

void BM_PlainAStar(benchmark::State& state) {
  Grid& g = g_grids[state.range(0)];
  // Kept across iterations so the label arrays are allocated once, inside the first timed search,
  // and reused after that.
  AStar search;
  std::size_t i = 0, searches = 0;
  double cost = 0;
  int found = 0;
  const double start = Now();
  for (auto _ : state) {
    const std::int32_t c = search.Search(g, g.starts[i], g.goals[i]);
    benchmark::DoNotOptimize(c);
    // A cost of 0 is a valid result, returned when both points lie in one triangle; only -1 means
    // no path.
    if (c >= 0) {
      ++found;
      cost += c;
    }
    i = (i + 1) % g.starts.size();
    ++searches;
  }
  g.astarSeconds = (Now() - start) / double(searches);
  g.astarCost = found ? cost / found : 0;
  g.astarFound = found;
  state.counters["triangles"] = g.navigation.triangleCount;
}

BENCHMARK(BM_EngineSearch)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAStar)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  GetPackageTable().Clear();
  SetConvertedData(false);
  TempDir dir;
  InitializeMeshSystemFrom((dir / "index").c_str());
  for (int i = 0; i < 3; ++i) {
    BuildGrid(g_grids[i], kSides[i], dir);
    // The benchmarks take an index modulo starts.size(), so an empty list must stop the program
    // before they run.
    if (g_grids[i].navigation.triangleCount == 0 || g_grids[i].starts.empty()) {
      std::fprintf(stderr, "navigation_bench: grid %d did not build\n", kSides[i]);
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\n%10s %14s %14s %12s %12s %10s %10s\n", "triangles", "engine/s", "A*/s", "engine x", "A* x",
              "engine/A*", "cost ratio");
  for (int i = 0; i < 3; ++i) {
    const Grid& g = g_grids[i];
    // A benchmark that did not run leaves its time at 0; the grid's row is skipped, as its rates
    // would divide by zero.
    if (g.engineSeconds <= 0 || g.astarSeconds <= 0) continue;
    // Growth: time per search against the smallest grid's.
    const double engineGrowth = g.engineSeconds / g_grids[0].engineSeconds;
    const double astarGrowth = g.astarSeconds / g_grids[0].astarSeconds;
    // An engine/A* value below 1 means the engine's search took less time; a cost ratio above 1
    // means its paths cost more on average.
    std::printf("%10d %14.0f %14.0f %12.1f %12.1f %10.2f %10.3f\n", g.navigation.triangleCount, 1.0 / g.engineSeconds,
                1.0 / g.astarSeconds, engineGrowth, astarGrowth, g.engineSeconds / g.astarSeconds,
                g.astarCost > 0 ? g.engineCost / g.astarCost : 0.0);
    if (g.engineFound == 0 || g.astarFound == 0) std::printf("  (a search found no path on this grid)\n");
  }
  // The navigation was built from the terrain, so it is destroyed first, and the mesh system is
  // reset once the terrains are gone.
  for (Grid& g : g_grids) {
    DestroyNavigationWorld(g.navigation);
    g.terrain.reset();
  }
  ResetMeshSystem();
  return 0;
}

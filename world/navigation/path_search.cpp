/*
 * Searches the triangle graph, turns the result into a chain of waypoint triangles and picks
 * steering targets along it. SearchNavigationPath resets the search state, seeds the start and
 * goal entries, then runs FindNavigationPath and BuildPathWaypoints. Those two communicate through
 * the navigation's searchEntries, where each reached triangle records the edge leading back
 * towards the start, so searches on one graph must not overlap. FollowNavigationPath works from
 * the finished path alone, with the walker's current position and ground.
 */
#include "world/navigation/path_search.h"

#include <algorithm>
#include <cmath>

#include "model/mesh/mesh_controller.h"

namespace {

// A kReached triangle may be improved and queued again. The kOrigin triangle is not entered again,
// and the kGoal triangle takes better costs but is not queued, so no route runs through the
// destination.
enum SearchState : std::int32_t { kNotReached = 0, kReached = 1, kOrigin = 2, kGoal = 3 };
constexpr std::int8_t kEdgeOrigin = -1;
constexpr std::int8_t kEdgeUnreached = -2;
// The string pulling stops at an edge whose inner point comes closer than this to the steering line.
constexpr float kPullClearance = 30.0f;

// Also rejects the -1 of an edge without a neighbour, and a graph whose search arrays do not match
// its triangle count.
bool InGraph(const Navigation& navigation, std::int32_t triangle) {
  return triangle >= 0 && triangle < navigation.triangleCount &&
         navigation.searchState.size() == std::size_t(navigation.triangleCount) &&
         navigation.searchEntries.size() == std::size_t(navigation.triangleCount);
}

std::uint8_t Code(const NavigationTriangle& t) { return t.attribute & kNavigationCodeMask; }
bool Banned(const NavigationTriangle& t) { return (t.attribute & kNavigationBan) != 0; }

// The crossing cost of a triangle between two of its edges.
std::int32_t CrossingCost(const NavigationTriangle& t, int k, int e) {
  // The order of the two edges does not matter: k = 2 and e = 0 give lo 0 and hi 2, hence cost20.
  const int lo = std::min(k, e), hi = std::max(k, e);
  if (lo == 0 && hi == 1) return t.cost01;
  if (lo == 1 && hi == 2) return t.cost12;
  return t.cost20;
}

// Height is ignored. The result is positive when v lies anticlockwise of u, with x to the right
// and y up: (1, 0) and (0, 1) give 1.
float Cross(const D3DXVECTOR3& u, const D3DXVECTOR3& v) { return u.x * v.y - u.y * v.x; }

// The distance in the xy plane from m to the line through the origin along p.
float LineDistance(const D3DXVECTOR3& m, const D3DXVECTOR3& p) {
  const float length = std::sqrt(p.x * p.x + p.y * p.y);
  return length > 0.0f ? std::fabs(Cross(m, p)) / length : 0.0f;
}

// Rotates the triangle so that its entry edge becomes vertices 0 and 1, which the steering relies
// on; rotation 2 gives the order 2, 0, 1. The waypoint keeps a pointer to the mesh, so it must not
// outlive the graph's meshes.
PathWaypoint MakeWaypoint(const Navigation& navigation, std::int32_t triangle, int rotation, std::int32_t kind) {
  PathWaypoint w;
  w.kind = kind;
  w.triangle = triangle;
  const NavigationMesh& mesh = *navigation.meshes[navigation.triangles[std::size_t(triangle)].meshIndex];
  w.mesh = &mesh;
  for (int i = 0; i < 3; ++i) {
    const D3DXVECTOR3 local = NavigationVertex(navigation, triangle, (rotation + i) % 3);
    D3DXVec3TransformCoord(&w.vertices[i], &local, &mesh.controllerNode->worldMatrix);
  }
  return w;
}

}  // namespace

// The rule is one-way: 0 to 1, 1 to 2 and 2 to 0 are allowed, their reverses are not. A path may
// therefore exist in one direction only. Codes from 3 up can be entered and left freely.
bool NavigationTransitionAllowed(std::uint8_t from, std::uint8_t to) {
  switch (from) {
    case 0: return to != 2;
    case 1: return to != 0;
    case 2: return to != 1;
    default: return true;
  }
}

bool SearchNavigationPath(const GroundLocation& destination, Navigation& navigation, NavigationPath& path,
                          const GroundLocation& start, std::int32_t limit) {
  if (!start.mesh || !destination.mesh) return false;
  if (!InGraph(navigation, start.triangle) || !InGraph(navigation, destination.triangle)) return false;
  // The limit is squared for this test only (kept as the game's scripts know it).
  const D3DXVECTOR3 d = destination.point - start.point;
  // A limit of 100 admits straight distances up to 10000. The product is taken in double because
  // it could overflow 32 bits.
  if (double(D3DXVec3Length(&d)) > double(limit) * double(limit)) return false;

  // Only the states are reset. Old entries do no harm, since an entry is written before its
  // triangle is queued or walked back through.
  std::fill(navigation.searchState.begin(), navigation.searchState.end(), kNotReached);
  navigation.searchState[std::size_t(destination.triangle)] = kGoal;
  NavigationEntry& goal = navigation.searchEntries[std::size_t(destination.triangle)];
  // This entry is also passed as the search bound, so each cheaper arrival at the goal tightens
  // the pruning of everything still queued.
  goal = {limit, kEdgeUnreached};
  path.destination = destination;
  path.finalPoint = destination.point;
  // Must follow the goal's seeding: when both points share a triangle this overwrites the same
  // entry, the search is skipped, and the path has one waypoint.
  navigation.searchEntries[std::size_t(start.triangle)] = {0, kEdgeOrigin};
  if (start.triangle != destination.triangle && !FindNavigationPath(navigation, start, destination, goal)) return false;
  if (goal.edge == kEdgeUnreached) return false;
  return BuildPathWaypoints(destination, path, navigation);
}

bool FindNavigationPath(Navigation& navigation, const GroundLocation& start, const GroundLocation& destination,
                        NavigationEntry& bound) {
  if (!start.mesh || !InGraph(navigation, start.triangle) || !InGraph(navigation, destination.triangle)) return false;
  auto& state = navigation.searchState;
  auto& entries = navigation.searchEntries;
  const auto& triangles = navigation.triangles;
  const std::int32_t s = start.triangle;
  state[std::size_t(destination.triangle)] = kGoal;
  if (state[std::size_t(s)] == kGoal) {
    entries[std::size_t(s)] = {0, kEdgeOrigin};
    return true;
  }
  state[std::size_t(s)] = kOrigin;

  // A triangle is improved only to a strictly smaller cost below the bound, and costs are
  // non-negative integers, so the queue receives a bounded number of entries.
  std::vector<std::int32_t>& queue = navigation.searchQueue;
  queue.clear();
  const NavigationTriangle& origin = triangles[std::size_t(s)];
  for (int e = 0; e < 3; ++e) {
    const std::int32_t n = origin.neighbour[e];
    if (!InGraph(navigation, n) || state[std::size_t(n)] == kOrigin) continue;
    const NavigationTriangle& next = triangles[std::size_t(n)];
    // Only the triangle being entered is tested for a ban, so a walker standing on a banned
    // triangle can still leave it.
    if (!NavigationTransitionAllowed(Code(origin), Code(next)) || Banned(next)) continue;
    // The first step is measured from the start point to the edge's midpoint.
    const D3DXVECTOR3 mid = (NavigationVertex(navigation, s, e) + NavigationVertex(navigation, s, (e + 1) % 3)) * 0.5f;
    const D3DXVECTOR3 d = mid - start.localPoint;
    const std::int32_t u = static_cast<std::int32_t>(D3DXVec3Length(&d));
    if (!(u < bound.cost)) continue;
    // The edge is stored as the neighbour numbers it, so the neighbour's own link across that edge
    // leads back here.
    entries[std::size_t(n)] = {u, static_cast<std::int8_t>(origin.backEdge[e])};
    // A destination next to the start is accepted at once, without comparing longer ways round.
    if (n == destination.triangle) {
      queue.clear();
      return true;
    }
    state[std::size_t(n)] = kReached;
    queue.push_back(n);
  }

  // Indexed because the loop body appends to the queue. A triangle queued twice is expanded with
  // its latest cost each time.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::int32_t x = queue[head];
    const NavigationTriangle& from = triangles[std::size_t(x)];
    const NavigationEntry here = entries[std::size_t(x)];
    const int k = here.edge;
    if (k < 0 || k > 2) continue;
    for (int i = 0; i < 2; ++i) {
      // Visits the two edges other than the entry edge: k = 1 gives 2, then 0.
      const int e = (k + i + 1) % 3;
      const std::int32_t n = from.neighbour[e];
      if (!InGraph(navigation, n)) continue;
      const NavigationTriangle& next = triangles[std::size_t(n)];
      if (!NavigationTransitionAllowed(Code(from), Code(next)) || Banned(next)) continue;
      const std::int32_t t = here.cost + CrossingCost(from, k, e);
      NavigationEntry& entry = entries[std::size_t(n)];
      const NavigationEntry improved{t, static_cast<std::int8_t>(from.backEdge[e])};
      switch (state[std::size_t(n)]) {
        case kNotReached:
          if (t < bound.cost) {
            entry = improved;
            state[std::size_t(n)] = kReached;
            queue.push_back(n);
          }
          break;
        case kReached:
          if (t < entry.cost && t < bound.cost) {
            entry = improved;
            queue.push_back(n);
          }
          break;
        case kGoal:
          if (t < entry.cost) entry = improved;
          break;
        default: break;
      }
    }
  }
  // True means that the search ran, not that the goal was reached; the caller tells by the goal's
  // edge, still kEdgeUnreached if nothing arrived.
  queue.clear();
  return true;
}

bool BuildPathWaypoints(const GroundLocation& destination, NavigationPath& path, const Navigation& navigation) {
  if (!InGraph(navigation, destination.triangle)) return false;
  const auto& entries = navigation.searchEntries;
  const NavigationEntry goal = entries[std::size_t(destination.triangle)];
  if (goal.edge < kEdgeOrigin || goal.edge > 2) return false;
  // Walked back from the destination, so built in reverse.
  std::vector<PathWaypoint> reversed;
  reversed.push_back(
      MakeWaypoint(navigation, destination.triangle, goal.edge == kEdgeOrigin ? 0 : goal.edge, kWaypointDestination));
  if (goal.edge != kEdgeOrigin) {
    // The neighbour across an entry edge is the triangle the search came from, so following these
    // links ends at the origin.
    std::int32_t c = navigation.triangles[std::size_t(destination.triangle)].neighbour[goal.edge];
    // A chain longer than the graph has triangles has gone round in a circle.
    for (std::int32_t steps = 0;; ++steps) {
      if (!InGraph(navigation, c) || steps > navigation.triangleCount) return false;
      const std::int8_t edge = entries[std::size_t(c)].edge;
      if (edge == kEdgeOrigin) break;
      if (edge < 0 || edge > 2) return false;
      reversed.push_back(MakeWaypoint(navigation, c, edge, 0));
      c = navigation.triangles[std::size_t(c)].neighbour[edge];
    }
    reversed.push_back(MakeWaypoint(navigation, c, 0, 0));
  }
  // The waypoints are replaced only now, so a walk back that fails leaves the earlier ones in
  // place.
  path.waypoints.assign(reversed.rbegin(), reversed.rend());
  path.cursor = 0;
  path.destination = destination;
  path.finalPoint = destination.point;
  path.arrived = false;
  // Covers the way to the destination's entry edge, without the last stretch to the final point.
  path.cost = goal.cost;
  return true;
}

// Sets targetA and targetB to the two sides of the opening to steer through, or both to one point
// when there is a single aim. The cursor is read but not advanced here.
void FollowNavigationPath(NavigationPath& path, const D3DXVECTOR3& position, const GroundLocation& ground) {
  auto& waypoints = path.waypoints;
  if (path.cursor >= waypoints.size()) return;
  // A walker without ground is off the corridor, whatever its (zero) triangle number says.
  std::size_t here = waypoints.size();
  if (ground.mesh)
    for (std::size_t i = path.cursor; i < waypoints.size(); ++i)
      if (waypoints[i].triangle == ground.triangle) {
        here = i;
        break;
      }
  // Off the corridor, the walker heads for the centre of the waypoint at the cursor.
  if (here == waypoints.size()) {
    const PathWaypoint& first = waypoints[path.cursor];
    path.targetA = path.targetB = (first.vertices[0] + first.vertices[1] + first.vertices[2]) / 3.0f;
    return;
  }
  if (waypoints[here].kind == kWaypointDestination || here + 1 >= waypoints.size()) {
    path.targetA = path.targetB = path.finalPoint;
    return;
  }
  const PathWaypoint& next = waypoints[here + 1];
  path.targetA = next.vertices[1];
  path.targetB = next.vertices[0];
  // a and b bound a wedge seen from the walker, with a on the clockwise side. Each further entry
  // edge may only narrow it, so any direction inside passes through all edges accepted so far.
  D3DXVECTOR3 a = path.targetA - position, b = path.targetB - position;
  for (std::size_t i = here + 1; i < waypoints.size(); ++i) {
    const PathWaypoint& w = waypoints[i];
    const D3DXVECTOR3 p0 = w.vertices[0] - position, p1 = w.vertices[1] - position;
    if (Cross(p1, p0) < 0) break;
    // The whole edge lies beyond side b, so the corridor bends away and the current opening is the
    // one to aim for. The test of p0 against a does the same for the other side.
    if (Cross(b, p1) > 0) break;
    if (Cross(a, p1) >= 0) {
      // For an edge from (100, -50) to (100, 50) seen from the origin, the midpoint (100, 0) is
      // about 44.7 from the line along p1, so the pulling goes on.
      if (LineDistance((b + p1) * 0.5f, p1) < kPullClearance) break;
      a = p1;
      path.targetA = w.vertices[1];
    }
    if (Cross(a, p0) < 0) break;
    if (Cross(b, p0) <= 0) {
      if (LineDistance((a + p0) * 0.5f, p0) < kPullClearance) break;
      b = p0;
      path.targetB = w.vertices[0];
    }
    if (w.kind == kWaypointDestination) {
      const D3DXVECTOR3 f = path.finalPoint - position;
      // The final point is visible through every edge passed, so the walker can go straight to it.
      // Otherwise the narrowed opening remains the target.
      if (Cross(a, f) >= 0 && Cross(b, f) <= 0) path.targetA = path.targetB = path.finalPoint;
      break;
    }
  }
}

// Path search over the navigation graph and the follower that steers along a found path. The
// search is label-correcting with a first-in, first-out queue, bounded by the destination's running
// cost (which starts at the caller's limit) and honouring the one-way attribute transitions and
// banned triangles; its result is a corridor of triangles, each entered through one edge. The
// follower pulls a string through the corridor's edges to give two steering points. A path belongs
// to one character; the search arrays belong to the navigation record, so one search runs at a time
// (on the thread that runs the World update).
#pragma once

#include <cstdint>
#include <vector>

#include "world/navigation/navigation.h"

// One triangle of a path's corridor; vertices are in world space, rotated so that vertices 0 and 1
// are the edge the path enters the triangle through (for the start triangle, the stored order).
struct PathWaypoint {
  std::int32_t kind = 0;  // 2: the destination triangle, 0: any other
  const NavigationMesh* mesh = nullptr;
  std::int32_t triangle = 0;
  D3DXVECTOR3 vertices[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

constexpr std::int32_t kWaypointDestination = 2;

struct NavigationPath {
  std::vector<PathWaypoint> waypoints;  // from the start's triangle to the destination's
  std::size_t cursor = 0;               // the first waypoint
  D3DXVECTOR3 targetA{0, 0, 0};         // the two steering points (world)
  D3DXVECTOR3 targetB{0, 0, 0};
  GroundLocation destination;
  D3DXVECTOR3 finalPoint{0, 0, 0};
  bool arrived = false;
  std::int32_t cost = 0;  // the path cost of the destination triangle
};

// May a walker go from a triangle of attribute code `from` onto one of code `to`? 0 -> 1 -> 2 -> 0
// is one-way; codes 3 to 6 go anywhere and are entered from anywhere.
bool NavigationTransitionAllowed(std::uint8_t from, std::uint8_t to);

// A path from start to destination (ground locations) whose cost stays below `limit`. Fails at once
// when either has no ground or the two points are farther apart than limit x limit; the path keeps
// what it had, apart from its destination and final point once the search itself ran.
bool SearchNavigationPath(const GroundLocation& destination, Navigation& navigation, NavigationPath& path,
                          const GroundLocation& start, std::int32_t limit);
// The search proper over the state and entry arrays SearchNavigationPath prepared; `bound` is the
// destination's entry, whose cost is the best cost so far. False only for triangles outside the graph.
bool FindNavigationPath(Navigation& navigation, const GroundLocation& start, const GroundLocation& destination,
                        NavigationEntry& bound);
// Fills the path's waypoints from the entries, walking back from the destination. False when the
// entries do not lead back to the search origin (a graph whose neighbours do not point back).
bool BuildPathWaypoints(const GroundLocation& destination, NavigationPath& path, const Navigation& navigation);
// Updates the path's two targets for a walker at `position` standing on `ground`.
void FollowNavigationPath(NavigationPath& path, const D3DXVECTOR3& position, const GroundLocation& ground);

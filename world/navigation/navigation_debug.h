// The navigation debug view for level makers: when ORV_NAV_DEBUG asks for it, every frame shows the
// navigation triangles' edges (banned triangles in their own colour) and the last path a character
// found (its corridor of waypoint triangles and the route through their entry edges) as screen lines
// over the scene. The game thread records what changed (the graph built, a ban, a path found) as
// world-space segments under the view's own lock; the draw side projects them with the camera's
// view-projection and draws them under the device lock. Without the setting no view exists, and
// nothing of this runs.
#pragma once

#include <vector>

#include "framework/core/critical_section.h"
#include "platform/d3dx9.h"
#include "world/navigation/path_search.h"

// The colours of the view's lines (ARGB).
constexpr D3DCOLOR kNavigationDebugEdge = 0xFF00FF00;
constexpr D3DCOLOR kNavigationDebugBanned = 0xFFFF0000;
constexpr D3DCOLOR kNavigationDebugCorridor = 0xFFFFFF00;
constexpr D3DCOLOR kNavigationDebugRoute = 0xFF00FFFF;

// One segment in world space.
struct NavigationDebugSegment {
  D3DXVECTOR3 a{0, 0, 0}, b{0, 0, 0};
  D3DCOLOR color = 0;
};

// Screen segments ready for CRenderer::DrawLines: two entries per segment in each array.
struct NavigationDebugLines {
  std::vector<D3DCOLOR> colors;
  std::vector<float> xs, ys;
  int Segments() const { return static_cast<int>(colors.size() / 2); }
};

class NavigationDebugView {
 public:
  // Takes the graph's edges again (after the graph is built and whenever a ban mark changes). Each
  // shared edge once; an edge of a banned triangle in the banned colour, drawn after the others.
  void SetGraph(const Navigation& navigation);
  // Takes a path found from `start`: its waypoint triangles and the route from the start through
  // each later waypoint's entry edge to the final point.
  void SetPath(const NavigationPath& path, const D3DXVECTOR3& start);

  // The segments projected by `viewProjection` into a frame of width x height pixels whose top row
  // is `top`, clipped to the view volume (nothing behind the eye or off the sides).
  void Project(const D3DXMATRIX& viewProjection, float width, float height, float top, NavigationDebugLines& out) const;
  // Project, then the lines onto the current render target. Draw side, under the device lock.
  void Draw(const D3DXMATRIX& viewProjection, float width, float height, float top) const;

  std::size_t GraphSegments() const;
  std::size_t PathSegments() const;

 private:
  mutable QV::CCriticalSection lock_;
  std::vector<NavigationDebugSegment> graph_;
  std::vector<NavigationDebugSegment> path_;
};

// Whether the environment asks for the view: ORV_NAV_DEBUG set, non-empty and not "0".
bool NavigationDebugRequested();

// The part of the segment a-b (clip space, D3D convention) inside the view volume:
// -w <= x <= w, -w <= y <= w, 0 <= z. False when nothing of it is.
bool ClipSegment(D3DXVECTOR4& a, D3DXVECTOR4& b);

/*
 * Turns the navigation graph and a found path into coloured world-space segments, and those into
 * screen lines. SetGraph and SetPath build their lists locally and swap them in under the lock,
 * each replacing its previous list whole. Project reads both lists under the same lock and clips
 * before the perspective divide; Draw hands the result to the renderer after that lock is
 * released. Vertices are transformed when recorded, so the view shows the node matrices of that
 * moment.
 */
#include "world/navigation/navigation_debug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/graphics/renderer.h"
#include "model/mesh/mesh_controller.h"

namespace {

// Clip-space distance of a point from the five planes the view keeps (inside when >= 0).
constexpr int kPlanes = 5;
// There is no far plane among the five, so distant segments stay visible. The default case is the
// near plane, z >= 0.
float PlaneDistance(const D3DXVECTOR4& p, int plane) {
  switch (plane) {
    case 0: return p.w + p.x;
    case 1: return p.w - p.x;
    case 2: return p.w + p.y;
    case 3: return p.w - p.y;
    default: return p.z;
  }
}

// The mesh index is used unchecked, so the caller has to test it first, as SetGraph does.
D3DXVECTOR3 WorldVertex(const Navigation& navigation, std::int32_t triangle, int v) {
  const NavigationMesh& mesh = *navigation.meshes[navigation.triangles[std::size_t(triangle)].meshIndex];
  const D3DXVECTOR3 local = NavigationVertex(navigation, triangle, v);
  D3DXVECTOR3 world;
  D3DXVec3TransformCoord(&world, &local, &mesh.controllerNode->worldMatrix);
  return world;
}

bool Banned(const Navigation& navigation, std::int32_t triangle) {
  return (navigation.triangles[std::size_t(triangle)].attribute & kNavigationBan) != 0;
}

}  // namespace

bool NavigationDebugRequested() {
  const char* value = std::getenv("ORV_NAV_DEBUG");
  return value && *value && std::strcmp(value, "0") != 0;
}

// Narrows the parameter range t0 to t1 of the segment plane by plane, working before the divide by
// w because points behind the eye would project wrongly. When the result is false, a and b are
// unchanged.
bool ClipSegment(D3DXVECTOR4& a, D3DXVECTOR4& b) {
  float t0 = 0.0f, t1 = 1.0f;
  for (int plane = 0; plane < kPlanes; ++plane) {
    const float da = PlaneDistance(a, plane), db = PlaneDistance(b, plane);
    if (da < 0.0f && db < 0.0f) return false;
    if (da >= 0.0f && db >= 0.0f) continue;
    // Exactly one end is outside here, so da - db cannot be zero. With da = -1 and db = 3, t is
    // 0.25 and the visible part starts a quarter of the way along.
    const float t = da / (da - db);  // where the segment crosses the plane
    if (da < 0.0f)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    // The segment leaves through one plane before it enters through another, so it passes outside
    // a corner of the volume.
    if (t0 > t1) return false;
  }
  const D3DXVECTOR4 d = b - a;
  const D3DXVECTOR4 from = a + d * t0, to = a + d * t1;
  a = from;
  b = to;
  return true;
}

void NavigationDebugView::SetGraph(const Navigation& navigation) {
  std::vector<NavigationDebugSegment> normal, banned;
  // The record array holds at least one element even for an empty graph, so its size alone would
  // draw a triangle that does not exist.
  const std::int32_t count =
      std::min<std::int32_t>(navigation.triangleCount, static_cast<std::int32_t>(navigation.triangles.size()));
  for (std::int32_t t = 0; t < count; ++t) {
    const NavigationTriangle& record = navigation.triangles[std::size_t(t)];
    if (record.meshIndex >= navigation.meshes.size()) continue;
    const D3DXVECTOR3 v[3] = {WorldVertex(navigation, t, 0), WorldVertex(navigation, t, 1),
                              WorldVertex(navigation, t, 2)};
    const bool here = Banned(navigation, t);
    for (int e = 0; e < 3; ++e) {
      const std::int32_t n = record.neighbour[e];
      const bool linked = n >= 0 && n < count;
      // A shared edge is taken by its lower triangle, unless the higher one does not link back.
      if (linked && n < t && navigation.triangles[std::size_t(n)].neighbour[record.backEdge[e] % 3] == t) continue;
      // One triangle draws the edge for both sides, so the neighbour's ban has to count as well.
      const bool ban = here || (linked && Banned(navigation, n));
      (ban ? banned : normal).push_back({v[e], v[(e + 1) % 3], ban ? kNavigationDebugBanned : kNavigationDebugEdge});
    }
  }
  normal.insert(normal.end(), banned.begin(), banned.end());
  // The lock covers only the swap. The guard is destroyed before the vectors, so the old list is
  // freed after the lock is released.
  QV::ScopedLock guard(lock_);
  graph_.swap(normal);
}

void NavigationDebugView::SetPath(const NavigationPath& path, const D3DXVECTOR3& start) {
  std::vector<NavigationDebugSegment> lines;
  for (const PathWaypoint& w : path.waypoints)
    for (int e = 0; e < 3; ++e) lines.push_back({w.vertices[e], w.vertices[(e + 1) % 3], kNavigationDebugCorridor});
  // The route goes over the corridor's lines, so it comes last.
  D3DXVECTOR3 from = start;
  // Waypoint 0 is where the path starts and has no entry edge. In the later ones, vertices 0 and 1
  // are the entry edge, so their mean is its midpoint.
  for (std::size_t i = 1; i < path.waypoints.size(); ++i) {
    const PathWaypoint& w = path.waypoints[i];
    const D3DXVECTOR3 entry = (w.vertices[0] + w.vertices[1]) * 0.5f;
    lines.push_back({from, entry, kNavigationDebugRoute});
    from = entry;
  }
  // With a single waypoint this is one straight line from the start. An empty path stores an empty
  // list, which clears the old one.
  if (!path.waypoints.empty()) lines.push_back({from, path.finalPoint, kNavigationDebugRoute});
  QV::ScopedLock guard(lock_);
  path_.swap(lines);
}

void NavigationDebugView::Project(const D3DXMATRIX& viewProjection, float width, float height, float top,
                                  NavigationDebugLines& out) const {
  out.colors.clear();
  out.xs.clear();
  out.ys.clear();
  auto screen = [&](const D3DXVECTOR4& p) {
    // Maps -1 to 1 onto the frame, with y turned over because rows count downwards. At width 800,
    // x / w = 0.5 gives (1.5 * 0.5) * 800 = 600.
    out.xs.push_back((p.x / p.w + 1.0f) * 0.5f * width);
    out.ys.push_back(top + (1.0f - p.y / p.w) * 0.5f * height);
  };
  QV::ScopedLock guard(lock_);
  // List order is drawing order, so the path lies over the graph.
  for (const auto* list : {&graph_, &path_})
    for (const NavigationDebugSegment& s : *list) {
      D3DXVECTOR4 a, b;
      D3DXVec3Transform(&a, &s.a, &viewProjection);
      D3DXVec3Transform(&b, &s.b, &viewProjection);
      if (!ClipSegment(a, b)) continue;
      // The near plane keeps w at or above the near distance, so the division is safe; a segment
      // that touches the eye's plane only (w 0) is dropped.
      if (!(a.w > 0.0f) || !(b.w > 0.0f)) continue;
      screen(a);
      screen(b);
      out.colors.insert(out.colors.end(), {s.color, s.color});
    }
}

void NavigationDebugView::Draw(const D3DXMATRIX& viewProjection, float width, float height, float top) const {
  NavigationDebugLines lines;
  Project(viewProjection, width, height, top, lines);
  if (lines.Segments() == 0) return;
  // Solid lines over everything; the 2D drawing that follows finds the states it was left.
  const bool blend = g_Renderer.alphaBlendEnable != 0, test = g_Renderer.alphaTestEnable != 0;
  const bool z = g_Renderer.zEnable != 0, zWrite = g_Renderer.zWriteEnable != 0;
  g_Renderer.SetAlphaState(false, false);
  g_Renderer.SetDepthState(false, false);
  g_Renderer.DrawLines(lines.colors.data(), lines.xs.data(), lines.ys.data(), lines.Segments());
  g_Renderer.SetAlphaState(blend, test);
  g_Renderer.SetDepthState(z, zWrite);
}

std::size_t NavigationDebugView::GraphSegments() const {
  QV::ScopedLock guard(lock_);
  return graph_.size();
}

std::size_t NavigationDebugView::PathSegments() const {
  QV::ScopedLock guard(lock_);
  return path_.size();
}

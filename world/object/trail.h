// Trail: a ribbon that follows an Act object through the world. The object's recent positions
// (oldest first) become a triangle strip that faces the camera, textured with the image of the
// object's current image layout and tinted with its colour. The object appends its position in its
// post-update (game thread), rebuilds the strip in its draw (draw-prepare) and queues the trail in
// place of its sprite; the render manager's billboard pass calls Draw with the device lock held.
// Owned by its object; all of it runs inside the World's update lock.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "device/draw2d/sprite.h"
#include "platform/d3dx9math.h"

class C2DLayout;
class Object;

// One strip vertex: world position, diffuse ARGB, texture coordinates.
struct TrailVertex {
  float x, y, z;
  D3DCOLOR diffuse;
  float u, v;
};
static_assert(sizeof(TrailVertex) == 24);

constexpr DWORD kTrailFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// ARGB from components in 0..1, each times 255, clamped to 0..255 and truncated toward zero (a
// component that is not a number counts as 0).
D3DCOLOR PackObjectColour(float alpha, float red, float green, float blue);

class Trail : public CSpriteEx {
 public:
  // capacity >= 0; below 3 the trail never draws.
  Trail(const Object& owner, std::int32_t capacity);
  ~Trail() override = default;
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;

  // Appends a position; when the trail then holds capacity points, the oldest is dropped.
  void AddPoint(const D3DXVECTOR3& position);
  // Rebuilds the strip from the points as the camera last prepared its matrices: side directions
  // in screen space turned back into the world, the layout's image width across, the owner's
  // colour; u, v and the texture are rewritten when the layout or the point count changed.
  void UpdateVertices(const C2DLayout& layout, const D3DXMATRIX& viewProjection,
                      const D3DXMATRIX& inverseViewProjection);
  // The width, the u coordinates and the texture of the layout (the per-layout part).
  void SetVertexColors(const C2DLayout& layout);
  // The vertices are already in world space: the matrix is not used.
  void Draw(const D3DXMATRIX* matrix) override;

  std::int32_t Capacity() const { return capacity_; }
  const std::deque<D3DXVECTOR3>& Points() const { return points_; }
  std::int32_t VertexCount() const { return vertexCount_; }
  // Triangles a draw would send: vertex count - 2, none below 3 vertices.
  std::int32_t TriangleCount() const { return vertexCount_ < 3 ? 0 : vertexCount_ - 2; }
  const std::vector<TrailVertex>& Vertices() const { return vertices_; }
  float HalfWidth() const { return halfWidth_; }

 private:
  const Object& owner_;
  std::deque<D3DXVECTOR3> points_;
  std::vector<D3DXVECTOR3> sides_;
  std::vector<D3DXVECTOR3> projected_;
  std::vector<TrailVertex> vertices_;
  std::int32_t capacity_ = 0;
  std::int32_t vertexCount_ = 0;
  float halfWidth_ = 0.0f;
  const C2DLayout* layout_ = nullptr;  // compared only, never read through
};

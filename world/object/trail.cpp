/*
 * Turns an object's stored positions into a textured triangle strip and draws it. AddPoint keeps
 * the newest positions, UpdateVertices projects them to find which way is sideways on screen and
 * writes two world-space vertices per point, and Draw sends what the last UpdateVertices left. The
 * arrays are sized once in the constructor, and AddPoint keeps the point count within them.
 */
#include "world/object/trail.h"

#include <algorithm>
#include <cmath>

#include "act/layout/sprite_layout.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"
#include "world/object/object.h"

namespace {

std::uint32_t Channel(float component) {
  const float scaled = component * 255.0f;
  if (!(scaled > 0.0f)) return 0;  // negative or not a number
  // Clamping comes before the cast, because converting a float too large for the integer is
  // undefined; 0.5 gives 127.5, stored as 127.
  return static_cast<std::uint32_t>(std::min(scaled, 255.0f));
}

}  // namespace

D3DCOLOR PackObjectColour(float alpha, float red, float green, float blue) {
  return (Channel(alpha) << 24) | (Channel(red) << 16) | (Channel(green) << 8) | Channel(blue);
}

Trail::Trail(const Object& owner, std::int32_t capacity)
    : owner_(owner),
      sides_(static_cast<std::size_t>(capacity)),
      projected_(static_cast<std::size_t>(capacity)),
      vertices_(2 * static_cast<std::size_t>(capacity), TrailVertex{0, 0, 0, 0, 0, 0}),
      capacity_(capacity) {}

void Trail::AddPoint(const D3DXVECTOR3& position) {
  points_.push_back(position);
  // Trimming at capacity rather than above it leaves at most capacity - 1 points: capacity 3 keeps
  // two, which makes 4 vertices and 2 triangles.
  if (static_cast<std::int32_t>(points_.size()) >= capacity_) points_.pop_front();
}

void Trail::SetVertexColors(const C2DLayout& layout) {
  halfWidth_ = layout.textureWidth * 0.5f;
  // Covers the vertices not yet in use too, so points added later already have their u.
  for (std::size_t i = 0; i + 1 < vertices_.size(); i += 2) {
    vertices_[i].u = layout.vertices[0].u;
    vertices_[i + 1].u = layout.vertices[3].u;
  }
  texture = layout.layoutTexture;
}

void Trail::UpdateVertices(const C2DLayout& layout, const D3DXMATRIX& viewProjection,
                           const D3DXMATRIX& inverseViewProjection) {
  const std::size_t n = points_.size();
  if (n < 2) return;
  bool changed = false;
  if (&layout != layout_) {
    layout_ = &layout;
    SetVertexColors(layout);
    changed = true;
  }
  for (std::size_t i = 0; i < n; ++i) D3DXVec3TransformCoord(&projected_[i], &points_[i], &viewProjection);
  // Across the strip in screen space: the direction along it turned a quarter.
  const auto across = [&](std::size_t from, std::size_t to) {
    return D3DXVECTOR3(projected_[from].y - projected_[to].y, projected_[to].x - projected_[from].x, 0.0f);
  };
  sides_[0] = across(0, 1);
  // An inner point takes its direction from the neighbours on both sides; the two ends have only
  // one neighbour.
  for (std::size_t i = 1; i + 1 < n; ++i) sides_[i] = across(i - 1, i + 1);
  sides_[n - 1] = across(n - 2, n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    D3DXVECTOR3 world;
    D3DXVec3TransformNormal(&world, &sides_[i], &inverseViewProjection);
    D3DXVec3Normalize(&sides_[i], &world);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const D3DXVECTOR3 offset = sides_[i] * halfWidth_;
    const D3DXVECTOR3 left = points_[i] + offset, right = points_[i] - offset;
    TrailVertex& a = vertices_[2 * i];
    TrailVertex& b = vertices_[2 * i + 1];
    a.x = left.x, a.y = left.y, a.z = left.z;
    b.x = right.x, b.y = right.y, b.z = right.z;
  }
  const std::int32_t count = static_cast<std::int32_t>(2 * n);
  // v depends on a point's index and the count, not on its position, so a full trail keeps its v
  // while points move through it.
  if (count != vertexCount_) changed = true;
  vertexCount_ = count;
  const D3DCOLOR colour = PackObjectColour(owner_.alpha, owner_.red, owner_.green, owner_.blue);
  for (TrailVertex& v : vertices_) v.diffuse = colour;
  if (!changed) return;
  const float v0 = layout.vertices[0].v, v3 = layout.vertices[3].v;
  for (std::size_t i = 0; i < n; ++i) {
    // n is at least 2 here, so the divisor is never zero; three points give t = 0, 0.5 and 1 from
    // oldest to newest.
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    vertices_[2 * i].v = vertices_[2 * i + 1].v = (1.0f - t) * v0 + t * v3;
  }
}

void Trail::Draw(const D3DXMATRIX*) {
  if (vertexCount_ < 3) return;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  if (!device) return;
  g_TextureManager.SetTexture(0, texture);
  device->SetFVF(kTrailFvf);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, static_cast<UINT>(vertexCount_ - 2), vertices_.data(),
                          sizeof(TrailVertex));
}

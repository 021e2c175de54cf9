/*
 * Builds textured quads as four vertex records and hands them to the Direct3D 9 device straight
 * from the sprite's own memory. A flat sprite works out its corner positions again at every draw
 * from pivot, scale and rotation, while its colours and texture coordinates persist between draws.
 * The 3D sprite keeps untouched local corners beside a working set: ResetTransform copies the
 * first into the second, moves, scalings and turns then build up on the working set in call order,
 * and the draw calls read the result. Without a fresh ResetTransform, new transforms add to the
 * previous ones.
 */
#include "device/draw2d/sprite.h"

#include <cmath>

#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"

namespace {

// The second factor is 1 / 180, so 90 degrees becomes about 1.5708.
constexpr float kDegreesToRadians = 3.1415927f * 0.0055555557f;

// The stride is the full 28-byte record in both layouts. World vertices use 24 of those bytes, and
// the stride carries the read over the next record's x. DrawPrimitiveUP has consumed the data when
// it returns, so the caller may change the records at once.
void DrawStrip(DWORD fvf, const void* vertices) {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  if (!device) return;
  device->SetFVF(fvf);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(SpriteVertex));
}

// The texture's recorded size, or false when the handle resolves to nothing.
bool TextureSize(TextureHandle handle, float* width, float* height) {
  if (handle == 0) return false;
  CTextureManager::TEXTURE_INFO* info = g_TextureManager.Get(handle);
  // A zero size is refused because callers divide by it. Every failure leaves the outputs
  // untouched, which lets Init keep its 256 x 256 defaults.
  if (!info || info->width == 0 || info->height == 0) return false;
  *width = info->width;
  *height = info->height;
  return true;
}

// Source x 64 and width 32 on a 256-pixel-wide texture give u0 = 0.25 and u1 = 0.375. Both texture
// sides must be non-zero.
void SetCoordinates(SpriteVertex* v, int sourceX, int sourceY, int w, int h, float tw, float th) {
  const float u0 = sourceX / tw, u1 = (sourceX + w) / tw, v0 = sourceY / th, v1 = (sourceY + h) / th;
  v[0].u = v[2].u = u0;
  v[1].u = v[3].u = u1;
  v[0].v = v[1].v = v0;
  v[2].v = v[3].v = v1;
}

}  // namespace

void CSpriteBase::SetColor(D3DCOLOR color) {
  for (SpriteVertex& v : vertices) v.color = color;
}

void CSpriteBase::SetColors(const D3DCOLOR* colors) {
  for (int i = 0; i < 4; ++i) vertices[i].color = colors[i];
}

// A gradient set through SetColors collapses to one colour here. Calls compound, since each result
// is the next base: 128 times 128 gives 64, and a third 128 gives 32.
void CSpriteBase::ModulateColor(D3DCOLOR color) {
  const D3DCOLOR base = vertices[0].color;
  D3DCOLOR result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const DWORD a = (base >> shift) & 255, b = (color >> shift) & 255;
    result |= (a * b / 255) << shift;
  }
  SetColor(result);
}

void CSprite::Init(TextureHandle handle, int sourceX, int sourceY, int w, int h, int px, int py) {
  texture = handle;
  width = static_cast<float>(w);
  height = static_cast<float>(h);
  pivotX = static_cast<float>(px);
  pivotY = static_cast<float>(py);
  scaleX = scaleY = 1;
  rotation = 0;
  for (SpriteVertex& v : vertices) {
    v.color = 0xFFFFFFFF;
    v.z = 0.5f;
    v.rhw = 1;
  }
  float tw = 256, th = 256;
  TextureSize(handle, &tw, &th);
  SetCoordinates(vertices, sourceX, sourceY, w, h, tw, th);
}

void CSprite::InitTopLeft(TextureHandle handle, int sourceX, int sourceY, int w, int h) {
  Init(handle, sourceX, sourceY, w, h, 0, 0);
}

// The pivot is scaled with the sprite, so it stays on (x, y): width 32, pivot 16 and scale 2 at x
// = 100 give left 67.5 and right 131.5.
void CSprite::Place(float x, float y) {
  const float left = x - pivotX * scaleX - 0.5f, top = y - pivotY * scaleY - 0.5f;
  const float right = left + width * scaleX, bottom = top + height * scaleY;
  vertices[0].x = vertices[2].x = left;
  vertices[1].x = vertices[3].x = right;
  vertices[0].y = vertices[1].y = top;
  vertices[2].y = vertices[3].y = bottom;
  if (rotation != 0) {
    const float a = rotation * kDegreesToRadians, c = std::cos(a), s = std::sin(a);
    // Turning about (x, y) turns about the pivot. At 90 degrees an offset of (10, 0) becomes (0,
    // 10), which points down because screen y grows downwards.
    for (SpriteVertex& v : vertices) {
      const float dx = v.x - x, dy = v.y - y;
      v.x = x + dx * c - dy * s;
      v.y = y + dx * s + dy * c;
    }
  }
}

void CSprite::Draw(float x, float y) {
  Place(x, y);
  g_TextureManager.SetTexture(0, texture);
  DrawStrip(kSpriteScreenFvf, vertices);
}

void CSprite::DrawKeepTexture(float x, float y) {
  Place(x, y);
  DrawStrip(kSpriteScreenFvf, vertices);
}

void CSprite::DrawTransformed(float x, float y) {
  Place(x, y);
  g_TextureManager.SetTexture(0, texture);
  DrawStrip(kSpriteTransformedFvf, vertices);
}

// Stretches the source rectangle over the given edges; pivot, scale and rotation play no part. The
// next Draw computes its corners afresh, so nothing of this placement carries over.
void CSprite::DrawRect(float left, float top, float right, float bottom) {
  vertices[0].x = vertices[2].x = left - 0.5f;
  vertices[1].x = vertices[3].x = right - 0.5f;
  vertices[0].y = vertices[1].y = top - 0.5f;
  vertices[2].y = vertices[3].y = bottom - 0.5f;
  g_TextureManager.SetTexture(0, texture);
  DrawStrip(kSpriteScreenFvf, vertices);
}

void CSpriteEx::InitQuad(TextureHandle handle, int sourceX, int sourceY, int w, int h) {
  texture = handle;
  float tw = 0, th = 0;
  if (TextureSize(handle, &tw, &th)) {
    textureWidth = tw;
    textureHeight = th;
    uSpan = w / tw;
    vSpan = h / th;
    SetCoordinates(vertices, sourceX, sourceY, w, h, tw, th);
  } else {
    // The vertices keep whatever texture coordinates they had; zero spans tell that no texture
    // size was found.
    textureWidth = textureHeight = uSpan = vSpan = 0;
  }
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  local[0] = D3DXVECTOR3(0, 0, 0);
  local[1] = D3DXVECTOR3(fw, 0, 0);
  local[2] = D3DXVECTOR3(0, fh, 0);
  local[3] = D3DXVECTOR3(fw, fh, 0);
  SetColor(0xFFFFFFFF);
}

void CSpriteEx::ResetTransform() {
  for (int i = 0; i < 4; ++i) transformed[i] = local[i];
}

void CSpriteEx::Translate(float x, float y, float z) {
  for (D3DXVECTOR3& c : transformed) c += D3DXVECTOR3(x, y, z);
}

void CSpriteEx::ScaleX(float s) {
  for (D3DXVECTOR3& c : transformed) c.x *= s;
}
void CSpriteEx::ScaleY(float s) {
  for (D3DXVECTOR3& c : transformed) c.y *= s;
}
void CSpriteEx::ScaleZ(float s) {
  for (D3DXVECTOR3& c : transformed) c.z *= s;
}
// The pivot coordinate stays fixed: with pivot 10 and factor 2, a corner at 30 moves to 50 and one
// at 10 stays.
void CSpriteEx::ScaleXAbout(float pivot, float s) {
  for (D3DXVECTOR3& c : transformed) c.x = (c.x - pivot) * s + pivot;
}
void CSpriteEx::ScaleYAbout(float pivot, float s) {
  for (D3DXVECTOR3& c : transformed) c.y = (c.y - pivot) * s + pivot;
}
void CSpriteEx::ScaleZAbout(float pivot, float s) {
  for (D3DXVECTOR3& c : transformed) c.z = (c.z - pivot) * s + pivot;
}

void CSpriteEx::Rotate(float angleZ, float angleX, float angleY, float px, float py, float pz) {
  if (angleZ != 0) {
    const float a = angleZ * kDegreesToRadians, c = std::cos(a), s = std::sin(a);
    // Both old coordinates are read before either is written, since each new one needs the two of
    // them. The y and x turns below do the same, working on the corners this step leaves.
    for (D3DXVECTOR3& p : transformed) {
      const float x = p.x - px, y = p.y - py;
      p.x = x * c - y * s + px;
      p.y = x * s + y * c + py;
    }
  }
  if (angleY != 0) {
    const float a = angleY * kDegreesToRadians, c = std::cos(a), s = std::sin(a);
    for (D3DXVECTOR3& p : transformed) {
      const float z = p.z - pz, x = p.x - px;
      p.z = z * c - x * s + pz;
      p.x = z * s + x * c + px;
    }
  }
  if (angleX != 0) {
    const float a = angleX * kDegreesToRadians, c = std::cos(a), s = std::sin(a);
    for (D3DXVECTOR3& p : transformed) {
      const float z = p.z - pz, y = p.y - py;
      p.z = z * c - y * s + pz;
      p.y = z * s + y * c + py;
    }
  }
}

void CSpriteEx::DrawAt(float x, float y) {
  for (int i = 0; i < 4; ++i) {
    vertices[i].x = transformed[i].x + x - 0.5f;
    vertices[i].y = transformed[i].y + y - 0.5f;
    // A corner at depth 0 lands in the middle of the 0 to 1 depth range, so transformed z should
    // stay within -0.5 to 0.5.
    vertices[i].z = transformed[i].z + 0.5f;
    vertices[i].rhw = 1;
  }
  g_TextureManager.SetTexture(0, texture);
  DrawStrip(kSpriteScreenFvf, vertices);
}

// The destination needs room for six records. Binding the texture is left to whoever draws the
// list.
void CSpriteEx::AppendTriangles(SpriteVertex* destination, float x, float y) const {
  for (int i = 0; i < 4; ++i) {
    destination[i] = vertices[i];
    destination[i].x = transformed[i].x + x - 0.5f;
    destination[i].y = transformed[i].y + y - 0.5f;
    destination[i].z = transformed[i].z + 0.5f;
    destination[i].rhw = 1;
  }
  // Corners 3, 2, 1 wind the same way round as 0, 1, 2, so culling treats both triangles alike.
  destination[4] = destination[2];
  destination[5] = destination[1];
}

// Overwrites the y, z and rhw fields with world positions; DrawAt fills in all four position
// fields again, so the two may be mixed. The working corners themselves are not changed.
void CSpriteEx::Draw(const D3DXMATRIX* matrix) {
  // The world layout's positions start at each record's y.
  D3DXVec3TransformCoordArray(reinterpret_cast<D3DXVECTOR3*>(&vertices[0].y), sizeof(SpriteVertex), transformed,
                              sizeof(D3DXVECTOR3), matrix, 4);
  g_TextureManager.SetTexture(0, texture);
  DrawStrip(kSpriteWorldFvf, &vertices[0].y);
}

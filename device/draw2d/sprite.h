// Sprites: a texture handle and four ready-made vertex records drawn as a two-triangle strip.
// CSprite places a rectangle of a texture on the screen (pivot, scale, rotation in degrees);
// CSpriteEx keeps its corners in 3D to move, scale and rotate them freely and draws them through a
// matrix or on the screen; CTile is a cell of a sheet. Every screen placement moves the corners half
// a pixel up and left so texels land on pixels. Plain objects owned by their users, drawn on the
// drawing thread with the device lock held. The trail and the Act layouts fill the vertex records
// and corners directly: they rely on the member order below.
#pragma once

#include <cstdint>

#include "framework/core/handles.h"
#include "platform/d3dx9.h"

// One 28-byte record, read in two layouts: screen (x, y, z, rhw, colour, u, v) and world, which
// starts four bytes in (x, y, z = the screen layout's y, z, rhw; then colour, u, v).
struct SpriteVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
static_assert(sizeof(SpriteVertex) == 28);

constexpr DWORD kSpriteScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kSpriteTransformedFvf = D3DFVF_XYZW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kSpriteWorldFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class IColor {
 public:
  virtual ~IColor() = default;
  virtual void SetColor(D3DCOLOR color) = 0;
  virtual void SetColors(const D3DCOLOR* colors) = 0;
  virtual void ModulateColor(D3DCOLOR color) = 0;
};

class CSpriteBase : public IColor {
 public:
  void SetColor(D3DCOLOR color) override;
  void SetColors(const D3DCOLOR* colors) override;
  // Vertex 0's colour times the argument, channel by channel (/ 255, truncating), on all four.
  void ModulateColor(D3DCOLOR color) override;

  TextureHandle texture;
  SpriteVertex vertices[4] = {};  // strip order: top-left, top-right, bottom-left, bottom-right
};

class CTile : public CSpriteBase {
 public:
  float width = 0, height = 0, pivotX = 0, pivotY = 0, scaleX = 1, scaleY = 1, rotation = 0;
  float uOrigin = 0, vOrigin = 0, uStep = 0, vStep = 0;
};

class CSprite : public CSpriteBase {
 public:
  // Texture coordinates from the source rectangle over the texture's recorded size (256 x 256 when
  // the handle resolves to nothing); scale 1, rotation 0, white, z 0.5, rhw 1.
  virtual void Init(TextureHandle handle, int sourceX, int sourceY, int w, int h, int px, int py);
  virtual void InitTopLeft(TextureHandle handle, int sourceX, int sourceY, int w, int h);
  virtual void DrawRect(float left, float top, float right, float bottom);
  // The pivot lands on (x, y).
  virtual void Draw(float x, float y);
  // The same placement drawn as x, y, z, w positions through the device's vertex processing.
  virtual void DrawTransformed(float x, float y);
  // Draw without binding a texture: whatever stage 0 holds is used.
  virtual void DrawKeepTexture(float x, float y);

  float width = 0, height = 0;
  float pivotX = 0, pivotY = 0;
  float scaleX = 1, scaleY = 1;
  float rotation = 0;  // degrees, clockwise on screen

 private:
  void Place(float x, float y);
};

class CSpriteEx : public CSpriteBase {
 public:
  // Corners (0,0,0), (w,0,0), (0,h,0), (w,h,0); the transformed corners are left to the caller.
  void InitQuad(TextureHandle handle, int sourceX, int sourceY, int w, int h);
  void ResetTransform();
  void Translate(float x, float y, float z);
  void ScaleX(float s);
  void ScaleY(float s);
  void ScaleZ(float s);
  void ScaleXAbout(float pivot, float s);
  void ScaleYAbout(float pivot, float s);
  void ScaleZAbout(float pivot, float s);
  // Degrees, about the pivot: first about z, then y, then x; an angle of 0 skips its step.
  void Rotate(float angleZ, float angleX, float angleY, float pivotX, float pivotY, float pivotZ);
  void DrawAt(float x, float y);
  // Six records forming the triangles (0, 1, 2) and (3, 2, 1) of a triangle list; draws nothing.
  void AppendTriangles(SpriteVertex* destination, float x, float y) const;
  // The transformed corners through the matrix, drawn in the world layout.
  virtual void Draw(const D3DXMATRIX* matrix);

  float textureWidth = 0, textureHeight = 0;
  D3DXVECTOR3 local[4];
  D3DXVECTOR3 transformed[4];
  float uSpan = 0, vSpan = 0;
};

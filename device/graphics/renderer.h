// CRenderer: the drawing code's view of the device: a cache of the render and sampler states that
// 2D and 3D drawing switch most, put back after every reset; the frame-ready flag Present reads; the
// saved back buffer and depth-stencil surface for switching render targets back; screen-space lines
// and rectangles. CBaseEffect lets a D3DX effect follow device loss. Drawing threads call these with
// the device lock held (the cache has no lock of its own); OnLost and OnReset run inside a reset.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/graphics/graphics_device.h"
#include "framework/core/handles.h"
#include "platform/d3dx9.h"

class CRenderer : public IRestore {
 public:
  CRenderer() = default;
  virtual ~CRenderer() = default;
  CRenderer(const CRenderer&) = delete;
  CRenderer& operator=(const CRenderer&) = delete;

  // After CGraphicsDevice::Create; false when the renderer already has its device.
  bool Init();
  void OnLost() override;
  void OnReset() override;
  // Shows a finished frame without waiting for the device lock; true when it was presented.
  bool Present();

  void SetFilter(int mode);
  void SetBlendMode(int mode);
  void SetAlphaState(bool alphaBlend, bool alphaTest);
  void SetDepthState(bool zEnable, bool zWriteEnable);
  // Each sends its state only when it differs from the cached value, then stores it.
  void SetCullMode(int mode);
  void SetZFunc(int func);
  void SetAlphaFunc(int func);
  void SetAlphaRef(int ref);

  // A default-pool A8R8G8B8 render-target texture adopted by the texture manager, or handle 0.
  TextureHandle CreateRenderTarget(int width, int height);
  void SetRenderTarget(TextureHandle handle);
  void SetRenderTargetAt(DWORD index, TextureHandle handle);
  void SetDepthStencil(TextureHandle handle);

  // Screen pixels, ARGB colours; every corner moves half a pixel up and left onto pixel centres.
  void DrawLine(D3DCOLOR color, float x0, float y0, float x1, float y1);
  // Each array holds two entries per segment.
  void DrawLines(const D3DCOLOR* colors, const float* xs, const float* ys, int segments);
  void DrawRect(D3DCOLOR color, float left, float top, float right, float bottom, bool filled);

  // Releases the saved surfaces (shutdown, before the device goes).
  void ReleaseSurfaces() { OnLost(); }
  IDirect3DDevice9* GetDevice() const { return device; }
  void SetFrameReady() { frameReady = 1; }

  // What was last sent through the cache. Drawing code changes these only through the setters above,
  // so the cache always matches the device; tests set them to start a sequence from known values.
  IDirect3DDevice9* device = nullptr;
  int blendMode = 0;
  int filter = 0;
  int cullMode = 0;
  BYTE zEnable = 0;
  BYTE zWriteEnable = 0;
  int zFunc = D3DCMP_LESSEQUAL;
  BYTE alphaBlendEnable = 0;
  BYTE alphaTestEnable = 0;
  int alphaFunc = D3DCMP_ALWAYS;
  int alphaRef = 0;
  std::atomic<BYTE> frameReady{0};
  IDirect3DSurface9* savedBackBuffer = nullptr;
  IDirect3DSurface9* savedDepthStencil = nullptr;

 private:
  void SaveSurfaces();
};

extern CRenderer g_Renderer;

// A D3DX effect that follows device loss. The owner creates the effect into `effect`, registers the
// object with CGraphicsDevice::AddEffectListener and releases the effect itself.
class CBaseEffect : public IRestore {
 public:
  CBaseEffect() = default;
  virtual ~CBaseEffect() = default;
  void OnLost() override;
  void OnReset() override;
  // The index of pass in technique, or -1.
  int FindPass(D3DXHANDLE technique, D3DXHANDLE pass);
  // The samplers of the pass's pixel shader: descriptions in one array shared by every call (copy
  // before the next call; one thread, the render manager's set-up).
  void GetPassSamplers(D3DXHANDLE pass, const D3DXPARAMETER_DESC** descriptions, UINT* count);

  ID3DXEffect* effect = nullptr;
};

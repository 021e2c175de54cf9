// What the World's draw side hands the 3D frame: camera, fade colour, tone ratio, lights and the
// frame itself. The render manager implements it once the 3D frame lands; until then the World
// draws into CWorldFrameRecord, which keeps what it was handed (tests read it back) and renders
// nothing. Draw side only, under the World's locks.
#pragma once

#include <vector>

#include "platform/d3dx9math.h"
#include "world/world/light_data.h"

class IWorldRenderer {
 public:
  virtual ~IWorldRenderer() = default;
  virtual void ClearPasses() = 0;
  virtual void SetCamera(const D3DXMATRIX& viewProjection, const D3DXVECTOR3& eye, const D3DXVECTOR3& dir,
                         float nearPlane, float farPlane) = 0;
  virtual void SetFade(float red, float green, float blue, float alpha) = 0;
  virtual void SetLuminanceRatio(float ratio) = 0;
  virtual void ClearLights() = 0;
  virtual void AddLight(const LightData& light) = 0;
  // BeginScene under the device lock; false when no frame can be drawn.
  virtual bool BeginFrame() = 0;
  virtual void MeasureLuminance() = 0;
  virtual void RenderFrame(float margin) = 0;
  virtual void EndFrame() = 0;
};

class CWorldFrameRecord : public IWorldRenderer {
 public:
  void ClearPasses() override { ++clears; }
  void SetCamera(const D3DXMATRIX& vp, const D3DXVECTOR3& e, const D3DXVECTOR3& d, float n, float f) override {
    viewProjection = vp;
    eye = e;
    dir = d;
    nearPlane = n;
    farPlane = f;
    ++cameras;
  }
  void SetFade(float r, float g, float b, float a) override { fade[0] = r, fade[1] = g, fade[2] = b, fade[3] = a; }
  void SetLuminanceRatio(float ratio) override { luminanceRatio = ratio; }
  void ClearLights() override { lights.clear(); }
  void AddLight(const LightData& light) override { lights.push_back(light); }
  bool BeginFrame() override { return beginSucceeds; }
  void MeasureLuminance() override {}
  void RenderFrame(float) override { ++frames; }
  void EndFrame() override {}

  D3DXMATRIX viewProjection{};
  D3DXVECTOR3 eye{}, dir{};
  float nearPlane = 0.0f, farPlane = 0.0f;
  float fade[4] = {};
  float luminanceRatio = 0.0f;
  std::vector<LightData> lights;
  int clears = 0, cameras = 0, frames = 0;
  bool beginSucceeds = true;
};

// The renderer the World draws into; null puts the process's own record back.
IWorldRenderer& GetWorldRenderer();
void SetWorldRenderer(IWorldRenderer* renderer);

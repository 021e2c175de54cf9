// What the World's draw side hands the 3D frame: camera, fade colour, tone ratio, lights, the
// terrain and sky trees and the frame itself (one image, or the two eyes and their anaglyph). The
// program installs the render manager's implementation; by default the World draws into
// CWorldFrameRecord, which keeps what it was handed, in order (tests read it back), and renders
// nothing. Draw side only, under the World's locks.
#pragma once

#include <string>
#include <vector>

#include "platform/d3dx9math.h"
#include "world/world/light_data.h"

class CMeshControllerNodeEx;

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
  // A tree into the passes of its nodes' techniques; the mesh root at its top picks the masks.
  virtual void PushMeshTree(CMeshControllerNodeEx* root) = 0;
  // A tree into one pass only.
  virtual void PushMeshTreeToPass(CMeshControllerNodeEx* root, int pass) = 0;
  // BeginScene under the device lock; false when no frame can be drawn.
  virtual bool BeginFrame() = 0;
  virtual void MeasureLuminance() = 0;
  // The frame into the back buffer, lowered by margin.
  virtual void RenderFrame(float margin) = 0;
  // The frame into an eye's target (0 the left, 1 the right), at its top.
  virtual void RenderEye(int eye) = 0;
  // The two eye targets composed into the back buffer, lowered by margin.
  virtual void ComposeAnaglyph(float margin) = 0;
  virtual void EndFrame() = 0;
};

class CWorldFrameRecord : public IWorldRenderer {
 public:
  struct CameraCall {
    D3DXMATRIX viewProjection;
    D3DXVECTOR3 eye, dir;
    float nearPlane, farPlane;
  };
  struct TreePush {
    CMeshControllerNodeEx* root;
    int pass;  // -1: by technique
  };
  // Starts a new frame's log: what the record keeps stays one frame long however long it runs.
  void ClearPasses() override {
    ++clears;
    calls.assign(1, "ClearPasses");
    cameraCalls.clear();
    treePushes.clear();
  }
  void SetCamera(const D3DXMATRIX& vp, const D3DXVECTOR3& e, const D3DXVECTOR3& d, float n, float f) override {
    viewProjection = vp;
    eye = e;
    dir = d;
    nearPlane = n;
    farPlane = f;
    ++cameras;
    cameraCalls.push_back({vp, e, d, n, f});
    calls.push_back("SetCamera");
  }
  void SetFade(float r, float g, float b, float a) override { fade[0] = r, fade[1] = g, fade[2] = b, fade[3] = a; }
  void SetLuminanceRatio(float ratio) override { luminanceRatio = ratio; }
  void ClearLights() override {
    lights.clear();
    calls.push_back("ClearLights");
  }
  void AddLight(const LightData& light) override {
    lights.push_back(light);
    calls.push_back("AddLight");
  }
  void PushMeshTree(CMeshControllerNodeEx* root) override {
    treePushes.push_back({root, -1});
    calls.push_back("PushMeshTree");
  }
  void PushMeshTreeToPass(CMeshControllerNodeEx* root, int pass) override {
    treePushes.push_back({root, pass});
    calls.push_back("PushMeshTreeToPass " + std::to_string(pass));
  }
  bool BeginFrame() override {
    calls.push_back("BeginFrame");
    return beginSucceeds;
  }
  void MeasureLuminance() override { calls.push_back("MeasureLuminance"); }
  void RenderFrame(float margin) override {
    ++frames;
    calls.push_back("RenderFrame " + std::to_string(static_cast<int>(margin)));
  }
  void RenderEye(int e) override {
    ++frames;
    calls.push_back("RenderEye " + std::to_string(e));
  }
  void ComposeAnaglyph(float margin) override {
    calls.push_back("ComposeAnaglyph " + std::to_string(static_cast<int>(margin)));
  }
  void EndFrame() override { calls.push_back("EndFrame"); }
  // Forgets what was handed so far (not the switch).
  void Clear() {
    bool begin = beginSucceeds;
    *this = CWorldFrameRecord();
    beginSucceeds = begin;
  }

  D3DXMATRIX viewProjection{};
  D3DXVECTOR3 eye{}, dir{};
  float nearPlane = 0.0f, farPlane = 0.0f;
  float fade[4] = {};
  float luminanceRatio = 0.0f;
  std::vector<LightData> lights;
  // Since the last ClearPasses: the cameras, the trees and every call but the fade and the ratio.
  std::vector<CameraCall> cameraCalls;
  std::vector<TreePush> treePushes;
  std::vector<std::string> calls;
  int clears = 0, cameras = 0, frames = 0;
  bool beginSucceeds = true;
};

// The renderer the World draws into; null puts the process's own record back.
IWorldRenderer& GetWorldRenderer();
void SetWorldRenderer(IWorldRenderer* renderer);

// RenderManager: the one renderer of the 3D scene. It owns the four effects that hold every program
// of the 3D frame, the 52 pass records made from them, the frame's render targets, the light list,
// the frame parameters the passes read and the lighting state. Initialize and Finalize run on the
// main thread when the game scene starts and ends; OnLost and OnReset inside a device reset (device
// and listener locks held); per-frame calls on the thread that draws the World, under the device
// lock while drawing. It has no lock of its own: holding the device lock while drawing is what keeps
// a reset from releasing its objects in the middle of a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/draw2d/sprite.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "framework/app/game_subsystems.h"
#include "framework/core/handles.h"
#include "model/render/effect_pass.h"
#include "model/render/light_parameter.h"
#include "model/render/scene_view.h"

class CMeshController;

// The light record the World hands to AddLight.
struct RenderLight {
  std::uint8_t kind = 0;  // 0 point, 1 spot; the frame skips other kinds
  D3DXVECTOR4 centre{0, 0, 0, 0};
  D3DXVECTOR3 direction{0, 0, 0};
  D3DXVECTOR4 colour{0, 0, 0, 0};
  float radius = 0;
  float coneAngle = 0;  // full cone angle, degrees
};

enum RenderEffectIndex : int { kEffectMesh = 0, kEffectSkin = 1, kEffectSky = 2, kEffectScreen = 3, kEffectCount = 4 };
constexpr int kRenderPassCount = 52;

// One row of the pass table: the effect and the pass of a record, effect -1 for an empty record.
struct RenderPassEntry {
  int effect;
  const char* pass;
};
const RenderPassEntry& RenderPassTable(int index);

class RenderManager : public IRestore {
 public:
  RenderManager() = default;
  ~RenderManager();
  RenderManager(const RenderManager&) = delete;
  RenderManager& operator=(const RenderManager&) = delete;

  // Starts the texture threads, makes effects, passes and targets, registers for resets; always true.
  bool Initialize();
  // Undoes Initialize: listener removed, texture threads stopped, every device object released.
  void Finalize();
  void OnLost() override;
  void OnReset() override;
  void CreateEffects();
  void ReleaseEffects();
  void CreateTargets();
  void ReleaseTargets();
  // Mean green level (0..1) of the lower three quarters of the luminance target, sampled every 8th
  // pixel; kept as it was when the read-back fails.
  void MeasureLuminance();
  // Replaces the two tone-curve textures (synchronous loads; handle 0 when a name does not load).
  void SetTimeTextures(const char* nameA, const char* nameB);
  void AddLight(const RenderLight& light);
  // Exit-time teardown of the containers; textures are Finalize's.
  void DestroyGlobal();

  EffectPass* Pass(int index) {
    return index >= 0 && index < static_cast<int>(passes.size()) ? passes[index].get() : nullptr;
  }
  // The colour target as the Acts see it ("hTargetColor0"): the same handle across device resets.
  TextureHandle GetColorTarget() const { return stableColor; }
  // The shadow and outline switches the script functions write.
  bool ShadowEnabled() const;
  bool OutlineEnabled() const;

  int width = 0, height = 0;
  FrameParameters frame;
  // Lighting state: the time of day's two light-parameter sets, their blend, the measured
  // luminance, the eye adaptation, the screen colour and the adaptation rate.
  LightParameterBlend lighting;

  std::vector<CBaseEffect> effects;
  std::vector<std::unique_ptr<EffectPass>> passes;

  // Targets (handle 0: none; selecting 0 as render target 0 selects the back buffer).
  TextureHandle colorTarget, sceneTarget, leftEyeTarget, rightEyeTarget, depthTarget;
  TextureHandle shadowMap, skinShadowMap, shadowDepthStencil, skyTarget;
  TextureHandle luminanceTarget, brightTarget, glowTarget, toneCurveTarget;
  TextureHandle bloomA[4], bloomB[4];
  TextureHandle readBack;
  TextureHandle stableColor;
  IDirect3DSurface9* luminanceSurface = nullptr;  // borrowed: the textures hold them
  IDirect3DSurface9* readBackSurface = nullptr;

  CSprite screenQuad;
  float frustumPlanes[4][4] = {};
  TextureHandle toneCurveA, toneCurveB, environmentCube;
  std::vector<RenderLight> lights;
  int lightCount = 0;

  // A frame's submission (render_manager_scene.cpp), on the thread that draws the World in its
  // draw-prepare: the camera state (kept in `scene`, copied into the frame parameters and the
  // frustum planes), and the walks that push mesh trees and billboards into the pass records.
  void ClearPasses();
  void SetCamera(const D3DXMATRIX& viewProjection, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction, float nearZ,
                 float farZ);
  void SetViewProjection(const D3DXMATRIX& viewProjection);
  void SetShadowLight(const D3DXVECTOR3& sunDirection);
  bool IsInFrustum(const CMeshControllerNodeEx& node) const { return scene.IsInFrustum(node); }
  LodMasks SelectLod(const CMeshControllerNodeEx& root) const { return scene.SelectLod(root, ShadowEnabled()); }
  void PushMeshTree(CMeshControllerNodeEx* node, std::int32_t drawMask, std::int32_t loadMask,
                    std::int32_t releaseMask);
  void PushMeshTreeToPass(CMeshControllerNodeEx* node, std::int32_t pass, std::int32_t drawMask, std::int32_t loadMask,
                          std::int32_t releaseMask);
  void PushSkinnedMesh(CMeshController& controller, std::int32_t lodMask, std::uint8_t castShadow);
  bool PushSkinnedMeshLod(const D3DXVECTOR3& position, CMeshController& controller);
  void PushSkinnedTree(CMeshControllerNodeEx* node, std::int32_t lodMask, std::int32_t flag);
  void PushTreeToPass(CMeshControllerNodeEx* node, std::int32_t pass, std::int32_t a, std::int32_t b);
  void PushBillboard(const D3DXMATRIX& world, CSpriteEx* sprite, std::int32_t kind, D3DCOLOR colour);

  // The frame's first step: eye adaptation and the lighting values onto the four effects.
  void UploadLightParameter();

  // The frame render (render_frame.cpp), between BeginScene and EndScene under the device lock:
  // the pushed passes into one image, composed into target (0: the back buffer) at height y.
  void RenderFrame(TextureHandle target, float y);
  // One bloom level: A blurred across into B and back into A.
  void Blur(int size, TextureHandle a, TextureHandle b);
  // The two eye targets, rendered by two RenderFrame calls, composed into the back buffer at y.
  void ComposeAnaglyph(float y);

  SceneView scene;

 private:
  void ClearNewTargets();
  TextureHandle CreateD3DXTarget(int w, int h, DWORD usage, D3DFORMAT format);
};

extern RenderManager g_RenderManager;

// The render manager as the game scene's seam: Initialize and Finalize of g_RenderManager.
IRenderManager& GetRenderManagerSystem();

/*
 * Forwards the World's drawing interfaces to the global render manager, texture manager and
 * graphics device. The adapters have no data members: what they set lives in g_RenderManager, so
 * the order of calls matters. A frame clears the passes, sets the camera, queues meshes and
 * lights, and then renders between BeginFrame and EndFrame. Meshes whose root is not a
 * CMeshControllerNodeEx are left out without an error.
 */
#include "world/world/render_manager_adapters.h"

#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "model/mesh/mesh_controller.h"
#include "model/render/render_manager.h"

namespace {

// Lighting is a blend between two loaded parameter sets, from and to. LoadPair must come before
// Blend, which works on the pair stored in the render manager.
class TimeOfDayOnRenderManager : public ITimeOfDayLighting {
 public:
  void LoadPair(const std::string& a, const std::string& b) override {
    LightParameterBlend& lighting = g_RenderManager.lighting;
    LightParameter::Load(a.c_str(), &lighting.from);
    LightParameter::Load(b.c_str(), &lighting.to);
    // A new pair starts wholly at its first set, so the current values are valid even before the
    // first Blend.
    lighting.current = lighting.from;
    lighting.weight = 0.0f;
  }
  void SetTimeTextures(const std::string& first, const std::string& second) override {
    g_RenderManager.SetTimeTextures(first.c_str(), second.c_str());
  }
  void SetTimeOfDayTexture(const std::string& name) override {
    TextureHandle& cube = g_RenderManager.environmentCube;
    // The old cube is given back before its handle is overwritten, as the handle is the only thing
    // here by which it can be released.
    if (cube) g_TextureManager.Release(cube);
    cube = g_TextureManager.Load(name.c_str());
  }
  void Blend(float x) override { LightParameter::Blend(&g_RenderManager.lighting, x); }
};

class WorldOnRenderManager : public IWorldRenderer {
 public:
  void ClearPasses() override { g_RenderManager.ClearPasses(); }
  void SetCamera(const D3DXMATRIX& viewProjection, const D3DXVECTOR3& eye, const D3DXVECTOR3& dir, float nearPlane,
                 float farPlane) override {
    g_RenderManager.SetCamera(viewProjection, eye, dir, nearPlane, farPlane);
  }
  void SetFade(float red, float green, float blue, float alpha) override {
    float* colour = g_RenderManager.lighting.screenColour;
    colour[0] = red, colour[1] = green, colour[2] = blue, colour[3] = alpha;
  }
  void SetLuminanceRatio(float ratio) override { g_RenderManager.lighting.adaptationRate = ratio; }
  void ClearLights() override { g_RenderManager.lightCount = 0; }
  // The position's w and the light's alpha travel as the fourth components of centre and colour.
  // The kind is passed on unchanged, including the one that is neither point nor spot.
  void AddLight(const LightData& light) override {
    RenderLight r;
    r.kind = light.kind;
    r.centre = D3DXVECTOR4(light.x, light.y, light.z, light.w);
    r.direction = D3DXVECTOR3(light.xDir, light.yDir, light.zDir);
    r.colour = D3DXVECTOR4(light.r, light.g, light.b, light.a);
    r.radius = light.radius;
    r.coneAngle = light.angle;
    g_RenderManager.AddLight(r);
  }
  void PushMeshTree(CMeshControllerNodeEx* root) override { g_RenderManager.PushMeshTree(root, 0, 0, 0); }
  void PushMeshTreeToPass(CMeshControllerNodeEx* root, int pass) override {
    g_RenderManager.PushMeshTreeToPass(root, pass, 0, 0, 0);
  }
  // On success the device lock stays held until EndFrame, so the two calls must come in pairs. On
  // failure the lock is not held, whether the device was missing or BeginScene failed, and
  // EndFrame must not be called.
  bool BeginFrame() override {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    if (!device) return false;
    g_GraphicsDevice.DeviceLock().Enter();
    if (FAILED(device->BeginScene())) {
      g_GraphicsDevice.DeviceLock().Leave();
      return false;
    }
    return true;
  }
  void MeasureLuminance() override { g_RenderManager.MeasureLuminance(); }
  void RenderFrame(float margin) override { g_RenderManager.RenderFrame(TextureHandle{}, margin); }
  void RenderEye(int eye) override {
    // The margin is 0 for the single eyes and is applied once, when ComposeAnaglyph puts the two
    // pictures together.
    g_RenderManager.RenderFrame(eye == 0 ? g_RenderManager.leftEyeTarget : g_RenderManager.rightEyeTarget, 0.0f);
  }
  void ComposeAnaglyph(float margin) override {
    g_RenderManager.ComposeAnaglyph(margin);
    // What the 2D drawing after the World expects: blended and alpha-tested.
    g_Renderer.SetAlphaState(true, true);
  }
  void EndFrame() override {
    // The lock is left even when the device is gone by now, since BeginFrame has entered it.
    if (IDirect3DDevice9* device = g_GraphicsDevice.GetDevice()) device->EndScene();
    g_GraphicsDevice.DeviceLock().Leave();
  }
};

// Null for a missing mesh, for a mesh without a root (dynamic_cast of null gives null) and for a
// root of another node type, so callers need one test.
CMeshControllerNodeEx* RootOf(CMeshController* mesh) {
  return mesh ? dynamic_cast<CMeshControllerNodeEx*>(mesh->Root()) : nullptr;
}

class CharacterOnRenderManager : public ICharacterRenderer {
 public:
  // The mask keeps its bits but changes sign: 255 arrives as -1.
  void PushSkinnedMesh(std::uint8_t lodMask, bool nearFlag, CMeshController* mesh) override {
    if (!RootOf(mesh)) return;
    g_RenderManager.PushSkinnedMesh(*mesh, static_cast<std::int8_t>(lodMask), nearFlag ? 1 : 0);
  }
};

class ObjectOnRenderManager : public IObjectRenderer {
 public:
  void PushMeshTree(CMeshControllerNode* root) override {
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(root)) g_RenderManager.PushMeshTree(ex, 0, 0, 0);
  }
  void PushMeshTreeToPass(CMeshControllerNode* root, int pass) override {
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(root)) g_RenderManager.PushMeshTreeToPass(ex, pass, 0, 0, 0);
  }
};

class MovieOnRenderManager : public IMovieRenderer {
 public:
  void PushSkinnedMeshLod(const D3DXVECTOR3& position, CMeshController* mesh) override {
    if (RootOf(mesh)) g_RenderManager.PushSkinnedMeshLod(position, *mesh);
  }
  void PushSkinnedTree(CMeshController* mesh) override {
    if (CMeshControllerNodeEx* root = RootOf(mesh)) g_RenderManager.PushSkinnedTree(root, 1, 0);
  }
  void PushTreeToPass(CMeshController* mesh, int pass) override {
    if (CMeshControllerNodeEx* root = RootOf(mesh)) g_RenderManager.PushTreeToPass(root, pass, 0, 0);
  }
};

}  // namespace

// The adapter is made on the first call and lives until the program ends, so the reference can be
// kept. The four functions below work the same way.
ICharacterRenderer& RenderManagerCharacterRenderer() {
  static CharacterOnRenderManager adapter;
  return adapter;
}

IObjectRenderer& RenderManagerObjectRenderer() {
  static ObjectOnRenderManager adapter;
  return adapter;
}

IMovieRenderer& RenderManagerMovieRenderer() {
  static MovieOnRenderManager adapter;
  return adapter;
}

ITimeOfDayLighting& RenderManagerTimeOfDay() {
  static TimeOfDayOnRenderManager adapter;
  return adapter;
}

IWorldRenderer& RenderManagerWorldRenderer() {
  static WorldOnRenderManager adapter;
  return adapter;
}

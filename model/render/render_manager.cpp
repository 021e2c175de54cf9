/*
 * Builds and tears down what the 3D frame draws with: the compiled effects, the table of pass
 * records and the render targets, with the raw texture pointers the passes read gathered in one
 * shared frame record. Start-up creates all of it under the device lock and then registers for
 * device loss. A loss releases effects and targets, a reset makes them anew, and one colour handle
 * survives both. Between frames the code also reads back average luminance for the eye adaptation,
 * swaps the time-of-day tone curves and collects dynamic lights. Pointers to textures and surfaces
 * are borrowed, so they must be refreshed or nulled whenever the targets change.
 */
#include "model/render/render_manager.h"

#include <SDL_log.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "device/draw2d/debug_text.h"
#include "device/graphics/texture_manager.h"
#include "model/render/effect_sources.h"

RenderManager g_RenderManager;

namespace {

// The pass records by index: effect and pass name; records 10 and 38 stay empty.
const RenderPassEntry kPassTable[kRenderPassCount] = {
    {kEffectMesh, "General"},
    {kEffectMesh, "GeneralWithShadow"},
    {kEffectMesh, "ToonWithShadow"},
    {kEffectMesh, "Alpha"},
    {kEffectMesh, "AlphaLightMap"},
    {kEffectMesh, "Add"},
    {kEffectMesh, "Multi"},
    {kEffectMesh, "LightMap"},
    {kEffectMesh, "LightMapWithShadow"},
    {kEffectMesh, "LightMapWithReflect"},
    {-1, nullptr},
    {kEffectMesh, "MultiLightMap"},
    {kEffectMesh, "MultiLightMapWithShadow"},
    {kEffectMesh, "VolumeFog"},
    {kEffectMesh, "VolumeLight"},
    {kEffectMesh, "VolumeCCW"},
    {kEffectMesh, "Wire"},
    {kEffectMesh, "Wire2"},
    {kEffectMesh, "OutlineNormal"},
    {kEffectMesh, "ShadowMap"},
    {kEffectMesh, "ShadowMap2"},
    {kEffectSkin, "General"},
    {kEffectSkin, "Add"},
    {kEffectSkin, "Toon"},
    {kEffectSkin, "Toon"},
    {kEffectSkin, "ToonWithReflection"},
    {kEffectSkin, "ToonWithReflection"},
    {kEffectSkin, "OutlineNormal"},
    {kEffectSkin, "OutlineShadowMap"},
    {kEffectSkin, "Normal"},
    {kEffectSkin, "Wire"},
    {kEffectSky, "Sky"},
    {kEffectSky, "SkyDome"},
    {kEffectMesh, "BillboardGeneral"},
    {kEffectMesh, "BillboardAlpha"},
    {kEffectMesh, "BillboardAdd"},
    {kEffectMesh, "BillboardSub"},
    {kEffectMesh, "BillboardModulate"},
    {-1, nullptr},
    {kEffectSky, "LightScattering"},
    {kEffectScreen, "Outline"},
    {kEffectScreen, "Fill"},
    {kEffectScreen, "Luminance"},
    {kEffectScreen, "HighBrightness"},
    {kEffectScreen, "Tone"},
    {kEffectScreen, "Add"},
    {kEffectScreen, "GaussX"},
    {kEffectScreen, "GaussY"},
    {kEffectScreen, "PointLight"},
    {kEffectScreen, "SpotLight"},
    {kEffectScreen, "Finalize"},
    {kEffectScreen, "Anaglyph"},
};
// An index into kPassTable, equal to pass::kSkinOutlineShadowMap; it has to move if the table's
// order ever does.
constexpr int kOutlineShadowMapPass = 28;

// Null for an empty handle and for one the texture manager has no entry for, so a target that
// could not be created becomes a null input.
IDirect3DBaseTexture9* TextureOf(TextureHandle handle) {
  if (!handle) return nullptr;
  const CTextureManager::TEXTURE_INFO* info = g_TextureManager.Get(handle);
  return info ? info->texture : nullptr;
}

// The level-0 surface of a handle's texture, borrowed (the texture keeps it alive), or null.
IDirect3DSurface9* SurfaceOf(TextureHandle handle) {
  IDirect3DTexture9* texture = handle ? g_TextureManager.GetTexture2D(handle) : nullptr;
  IDirect3DSurface9* surface = nullptr;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface))) return nullptr;
  surface->Release();
  return surface;
}

// Emptying the handle makes a second call do nothing, which lets teardown paths overlap.
void ReleaseHandle(TextureHandle& handle) {
  if (handle) g_TextureManager.Release(handle);
  handle = {};
}

// Holds no state: both calls go to the one global manager.
class CRenderManagerSystem : public IRenderManager {
 public:
  bool Initialize() override { return g_RenderManager.Initialize(); }
  void Finalize() override { g_RenderManager.Finalize(); }
};

}  // namespace

// An index outside 0 to 51 gives the same effect of -1 as the empty records 10 and 38, so callers
// need one test for both. The reference stays valid because both sources are static.
const RenderPassEntry& RenderPassTable(int index) {
  static const RenderPassEntry none{-1, nullptr};
  return index >= 0 && index < kRenderPassCount ? kPassTable[index] : none;
}

IRenderManager& GetRenderManagerSystem() {
  static CRenderManagerSystem system;
  return system;
}

RenderManager::~RenderManager() { DestroyGlobal(); }

// The switches are read afresh at each call. RenderFrame takes each value once at its start, so a
// change midway cannot split a frame.
bool RenderManager::ShadowEnabled() const { return GetRenderSwitches().shadowEnabled != 0; }
bool RenderManager::OutlineEnabled() const { return GetRenderSwitches().outlineEnabled != 0; }

bool RenderManager::Initialize() {
  g_TextureManager.StartThreads();
  width = 1280;
  height = 720;
  lightCount = 0;
  {
    // The lock covers just the creation of device objects and is released at the end of this
    // block, before the restore listener is added.
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    CreateEffects();
    CreateTargets();
  }
  lighting.measuredLuminance = 0.5f;
  lighting.luminanceAdjust = 0;
  lighting.lightmapAdjust = 0;
  lighting.screenColour[0] = lighting.screenColour[1] = lighting.screenColour[2] = 0;
  lighting.screenColour[3] = 1;
  lighting.adaptationRate = 1.0f;
  GetRenderSwitches() = {1, 1};
  // Registered last, so that a loss or reset is reported only once there are effects and targets
  // to release.
  g_GraphicsDevice.AddRestoreListener(this);
  return true;
}

// The restore listener goes first; otherwise a reset during teardown could recreate what is being
// released.
void RenderManager::Finalize() {
  g_GraphicsDevice.RemoveRestoreListener(this);
  g_TextureManager.StopThreads();
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  ReleaseHandle(toneCurveA);
  ReleaseHandle(toneCurveB);
  ReleaseHandle(environmentCube);
  ReleaseEffects();
  ReleaseTargets();
  // ReleaseTargets only unloads this entry to keep the handle usable across resets; at shutdown
  // the handle itself is given up too.
  ReleaseHandle(stableColor);
  colorTarget = {};
}

// Direct3D 9 refuses to reset a device while default-pool resources exist, so the targets must be
// gone by then. The tone curves and the environment cube keep their handles here.
void RenderManager::OnLost() {
  ReleaseEffects();
  ReleaseTargets();
}

void RenderManager::OnReset() {
  CreateTargets();
  CreateEffects();
}

void RenderManager::CreateEffects() {
  // Sized once before any address is taken: listeners and pass records receive pointers to the
  // elements, so the vector must not grow while they are in use.
  effects.resize(kEffectCount);
  IDirect3DDevice9* device = g_Renderer.GetDevice();
  for (int i = 0; i < kEffectCount; ++i) {
    // An effect that already exists is kept and is not registered a second time; without a device
    // the slots stay null, yet the pass records below are still made.
    if (effects[i].effect || !device) continue;
    const EmbeddedEffect& source = RenderEffectSource(i);
    ID3DXEffect* made = nullptr;
    // The frame renders without an effect that fails; the failure is only logged (the build
    // already refuses effect files that do not compile).
    if (FAILED(D3DXCreateEffect(device, source.data, static_cast<UINT>(source.size), nullptr, nullptr, 0, nullptr,
                                &made, nullptr))) {
      SDL_Log("render manager: effect %s was not created", source.name);
      continue;
    }
    effects[i].effect = made;
    g_GraphicsDevice.AddEffectListener(&effects[i]);
  }
  passes.clear();
  passes.resize(kRenderPassCount);
  // Every index gets a record, even 10 and 38, which are never given an effect, so an index can be
  // used without testing the pointer for null.
  for (auto& record : passes) record = std::make_unique<EffectPass>();
  RegisterEffectParameterSetters();
  for (int i = 0; i < kRenderPassCount; ++i) {
    const RenderPassEntry& entry = kPassTable[i];
    if (entry.effect < 0) continue;
    passes[i]->Create(&effects[entry.effect], entry.pass, &frame);
    if (i == kOutlineShadowMapPass) passes[i]->AddShadowPass(&effects[kEffectSkin], &frame);
  }
}

// The passes go before the effects they point to. Each listener is removed before the vector is
// cleared, since its address is an element of that vector; slots without an effect were never
// registered.
void RenderManager::ReleaseEffects() {
  for (auto& record : passes)
    if (record) record->Release();
  passes.clear();
  for (CBaseEffect& effect : effects) {
    if (!effect.effect) continue;
    g_GraphicsDevice.RemoveEffectListener(&effect);
    effect.effect->Release();
    effect.effect = nullptr;
  }
  effects.clear();
}

// Makes a texture with a single level in the default pool, which Direct3D 9 requires for render
// targets and depth stencils. Any failure yields an empty handle.
TextureHandle RenderManager::CreateD3DXTarget(int w, int h, DWORD usage, D3DFORMAT format) {
  IDirect3DDevice9* device = g_Renderer.GetDevice();
  IDirect3DTexture9* texture = nullptr;
  if (!device || FAILED(D3DXCreateTexture(device, static_cast<UINT>(w), static_cast<UINT>(h), 1, usage, format,
                                          D3DPOOL_DEFAULT, &texture)))
    return TextureHandle{};
  const TextureHandle handle = g_TextureManager.AddTexture(texture);
  // With a handle the texture manager owns the texture; without one the reference is still held
  // here and would leak.
  if (!handle) texture->Release();
  return handle;
}

void RenderManager::CreateTargets() {
  // GetRenderTargetData copies only into system memory of the same size, hence 256 x 256 like the
  // luminance target.
  readBack = g_TextureManager.CreateTexture(256, 256, D3DPOOL_SYSTEMMEM);
  readBackSurface = SurfaceOf(readBack);

  // The colour target keeps its handle across resets: a new target's texture moves into the
  // stable handle's entry and the new handle goes with the entry's old (released) contents.
  if (!stableColor) {
    stableColor = g_Renderer.CreateRenderTarget(width, height);
  } else if (TextureHandle fresh = g_Renderer.CreateRenderTarget(width, height)) {
    CTextureManager::TEXTURE_INFO* kept = g_TextureManager.Get(stableColor);
    CTextureManager::TEXTURE_INFO* made = g_TextureManager.Get(fresh);
    if (kept && made) std::swap(*kept, *made);
    g_TextureManager.Release(fresh);
  }
  // An alias of the stable handle, so teardown empties it without releasing it.
  colorTarget = stableColor;

  sceneTarget = g_Renderer.CreateRenderTarget(width, height);
  leftEyeTarget = g_Renderer.CreateRenderTarget(width, height);
  rightEyeTarget = g_Renderer.CreateRenderTarget(width, height);
  skyTarget = g_Renderer.CreateRenderTarget(width / 2, height / 2);
  luminanceTarget = g_Renderer.CreateRenderTarget(256, 256);
  brightTarget = g_Renderer.CreateRenderTarget(256, 256);
  glowTarget = g_Renderer.CreateRenderTarget(256, 256);
  // Shifting gives sides of 256, 128, 64 and 32, the same sizes RenderFrame uses for its
  // reductions and blurs; the two must agree.
  for (int k = 0; k < 4; ++k) bloomA[k] = CreateD3DXTarget(256 >> k, 256 >> k, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8);
  for (int k = 0; k < 4; ++k) bloomB[k] = CreateD3DXTarget(256 >> k, 256 >> k, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8);
  const bool square = g_GraphicsDevice.IsSquareOnly();
  const int side = std::max(width, height);
  // A device limited to square textures gets the longer side twice: 1280 x 1280 in place of 1280 x
  // 720.
  depthTarget = CreateD3DXTarget(square ? side : width, square ? side : height, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8);
  shadowMap = CreateD3DXTarget(1024, 1024, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8);
  skinShadowMap = CreateD3DXTarget(1024, 1024, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8);
  // As large as both shadow maps, because Direct3D 9 does not allow a depth surface smaller than
  // the render target.
  shadowDepthStencil = CreateD3DXTarget(1024, 1024, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8);
  toneCurveTarget = CreateD3DXTarget(256, square ? 256 : 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8);

  // These are plain pointers, not handles, so they are taken again after each creation.
  // RenderFrame keeps changing input0 and input1; the others stay as set here.
  frame.input0 = TextureOf(colorTarget);
  frame.sky = TextureOf(skyTarget);
  frame.input1 = TextureOf(depthTarget);
  frame.depthLight = TextureOf(shadowMap);
  frame.depthLightSkin = TextureOf(skinShadowMap);
  frame.luminance = TextureOf(luminanceTarget);
  luminanceSurface = SurfaceOf(luminanceTarget);
  // Only the A targets are published: Blur goes from A to B and back, so the finished level ends
  // in A.
  for (int k = 0; k < 4; ++k) frame.bloom[k] = TextureOf(bloomA[k]);
  frame.toneCurve = TextureOf(toneCurveTarget);

  screenQuad.InitTopLeft(colorTarget, 0, 0, width, height);
  ClearNewTargets();
}

// Several targets are read before the frame writes them: the bloom levels and the luminance by the
// next frame, the shadow maps while shadows are off, the colour target by the luminance pass with
// the outline off. New targets (at start and after a reset) therefore start from what "nothing
// yet" means for each: black, the luminance the measurement starts from, far depth.
void RenderManager::ClearNewTargets() {
  IDirect3DDevice9* device = g_Renderer.GetDevice();
  if (!device) return;
  struct Start {
    TextureHandle target;
    D3DCOLOR colour;
  };
  std::vector<Start> starts = {
      {colorTarget, 0xFF000000},    {sceneTarget, 0xFF000000},     {leftEyeTarget, 0xFF000000},
      {rightEyeTarget, 0xFF000000}, {skyTarget, 0xFF000000},       {brightTarget, 0xFF000000},
      {glowTarget, 0xFF000000},     {toneCurveTarget, 0xFF000000}, {luminanceTarget, 0xFF808080},
      {depthTarget, 0xFFFF0000},    {shadowMap, 0xFFFFFFFF},       {skinShadowMap, 0xFFFFFFFF}};
  for (int k = 0; k < 4; ++k) {
    starts.push_back({bloomA[k], 0xFF000000});
    starts.push_back({bloomB[k], 0xFF000000});
  }
  // Targets bound together should match in size, and the loop below binds anything from 32 x 32 to
  // the full frame, so the second slot is emptied first.
  g_Renderer.SetRenderTargetAt(1, TextureHandle{});
  for (const Start& s : starts) {
    // A target that failed to be created is skipped; binding its empty handle would select the
    // back buffer and clear that.
    if (!s.target) continue;
    g_Renderer.SetRenderTarget(s.target);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, s.colour, 1.0f, 0);
  }
  g_Renderer.SetRenderTarget(TextureHandle{});
}

// Unbinds before releasing, since the device holds a reference to a bound surface and would keep
// it alive into the reset.
void RenderManager::ReleaseTargets() {
  if (IDirect3DDevice9* device = g_Renderer.GetDevice()) {
    device->SetRenderTarget(0, g_Renderer.savedBackBuffer);
    device->SetRenderTarget(1, nullptr);
    g_Renderer.SetDepthStencil(TextureHandle{});
  }
  ReleaseHandle(readBack);
  if (stableColor) g_TextureManager.Unload(stableColor);
  colorTarget = {};
  for (TextureHandle* h :
       {&sceneTarget, &leftEyeTarget, &rightEyeTarget, &depthTarget, &shadowMap, &skinShadowMap, &shadowDepthStencil,
        &skyTarget, &luminanceTarget, &brightTarget, &glowTarget, &toneCurveTarget})
    ReleaseHandle(*h);
  for (int k = 0; k < 4; ++k) {
    ReleaseHandle(bloomA[k]);
    ReleaseHandle(bloomB[k]);
  }
  // Both surfaces were borrowed from textures released above, so the pointers are dead; null makes
  // MeasureLuminance return early.
  luminanceSurface = nullptr;
  readBackSurface = nullptr;
  frame.input0 = frame.input1 = frame.depthLight = frame.depthLightSkin = frame.sky = frame.luminance = nullptr;
  for (auto& b : frame.bloom) b = nullptr;
  frame.toneCurve = nullptr;
}

// Copies the luminance target to system memory and averages part of it. Each early return leaves
// the previous measurement in place, so the eye adaptation carries on from the last good value.
void RenderManager::MeasureLuminance() {
  IDirect3DDevice9* device = g_Renderer.GetDevice();
  if (!device || !luminanceSurface || !readBackSurface) return;
  if (FAILED(device->GetRenderTargetData(luminanceSurface, readBackSurface))) return;
  D3DLOCKED_RECT locked{};
  const RECT all{0, 0, 256, 256};
  if (FAILED(readBackSurface->LockRect(&locked, &all, D3DLOCK_READONLY))) return;
  // The largest possible sum, 6144 x 255 = 1,566,720, fits easily in 32 bits.
  std::uint32_t sum = 0;
  // Starting at row 64 leaves out the top quarter of the image.
  for (int y = 64; y < 256; ++y) {
    // Rows are stepped by the locked pitch, which may exceed 256 x 4 bytes.
    const auto* row = static_cast<const std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch;
    // Every eighth pixel is read, and of its four bytes only the second: 192 rows x 32 pixels =
    // 6144 samples.
    for (int x = 0; x < 256; x += 8) sum += row[x * 4 + 1];
  }
  readBackSurface->UnlockRect();
  // Mean sample scaled to 0 to 1. If every sample is 128, the sum is 786,432, the mean 128 and the
  // result about 0.502, which is also what the grey of a newly cleared target gives.
  lighting.measuredLuminance = static_cast<float>(sum) * (1.0f / 6144.0f) * (1.0f / 255.0f);
}

// The old curves are released before the new ones load. A null name leaves its handle empty, and
// the tone-curve pass then gets a null texture for that input.
void RenderManager::SetTimeTextures(const char* nameA, const char* nameB) {
  ReleaseHandle(toneCurveA);
  ReleaseHandle(toneCurveB);
  toneCurveA = nameA ? g_TextureManager.Load(nameA) : TextureHandle{};
  toneCurveB = nameB ? g_TextureManager.Load(nameB) : TextureHandle{};
}

void RenderManager::AddLight(const RenderLight& light) {
  // lightCount, not the vector's size, says how many lights are valid. With three stored and a
  // count of 1, the new light overwrites lights[1] and the count becomes 2; the vector grows only
  // when the count has reached its size.
  if (lightCount < static_cast<int>(lights.size()))
    lights[lightCount] = light;
  else
    lights.push_back(light);
  ++lightCount;
}

// Swapping with empty vectors frees their storage, which clear would keep. After Finalize the
// passes and effects are already empty, leaving just the lights to free.
void RenderManager::DestroyGlobal() {
  std::vector<RenderLight>().swap(lights);
  lightCount = 0;
  for (auto& record : passes)
    if (record) record->Release();
  std::vector<std::unique_ptr<EffectPass>>().swap(passes);
  for (CBaseEffect& effect : effects)
    if (effect.effect) {
      effect.effect->Release();
      effect.effect = nullptr;
    }
  std::vector<CBaseEffect>().swap(effects);
}

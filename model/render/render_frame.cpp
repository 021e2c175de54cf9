// The frame render: what the submission pushed into the pass records becomes one image, through the
// tone curve, the shadow maps, the half-size sky, the opaque scene around the screen-space outline,
// fog volumes, transparent meshes, the glow layer, light scattering, billboards, the bright pass
// with the dynamic lights, four bloom levels and the final composition. Drawing thread, under the
// device lock, between BeginScene and EndScene.
#include <cmath>
#include <cstdio>

#include "device/graphics/texture_manager.h"
#include "model/render/frame_trace.h"
#include "model/render/render_manager.h"

namespace {

FrameTrace* g_trace = nullptr;

void Trace(std::string event) {
  if (g_trace) g_trace->events.push_back(std::move(event));
}

IDirect3DBaseTexture9* TextureOf(TextureHandle handle) {
  if (!handle) return nullptr;
  CTextureManager::TEXTURE_INFO* info = g_TextureManager.Get(handle);
  return info ? info->texture : nullptr;
}

const char* kHexDigits = "0123456789ABCDEF";

std::string Hex(D3DCOLOR colour) {
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(colour >> shift) & 0xF];
  return out;
}

}  // namespace

FrameTrace* GetFrameTrace() { return g_trace; }
void SetFrameTrace(FrameTrace* trace) { g_trace = trace; }

namespace {

// The frame's own vocabulary over the render manager's targets, so the trace names what it binds.
class FrameSteps {
 public:
  explicit FrameSteps(RenderManager& rm) : rm_(rm), device_(g_Renderer.GetDevice()) {}

  std::string Name(TextureHandle h) const {
    if (!h) return "none";
    const RenderManager& r = rm_;
    if (h == r.colorTarget) return "colour";
    if (h == r.sceneTarget) return "scene";
    if (h == r.depthTarget) return "depth";
    if (h == r.leftEyeTarget) return "left-eye";
    if (h == r.rightEyeTarget) return "right-eye";
    if (h == r.shadowMap) return "shadow";
    if (h == r.skinShadowMap) return "skin-shadow";
    if (h == r.shadowDepthStencil) return "shadow-depth";
    if (h == r.skyTarget) return "sky";
    if (h == r.luminanceTarget) return "luminance";
    if (h == r.brightTarget) return "bright";
    if (h == r.glowTarget) return "glow";
    if (h == r.toneCurveTarget) return "tone-curve";
    for (int i = 0; i < 4; ++i) {
      if (h == r.bloomA[i]) return "bloomA" + std::to_string(i);
      if (h == r.bloomB[i]) return "bloomB" + std::to_string(i);
    }
    return "other";
  }

  void Target(TextureHandle h) {
    Trace("rt0 " + (h ? Name(h) : std::string("back")));
    g_Renderer.SetRenderTarget(h);
  }
  void Target1(TextureHandle h) {
    Trace("rt1 " + Name(h));
    g_Renderer.SetRenderTargetAt(1, h);
  }
  void DepthStencil(TextureHandle h) {
    Trace("ds " + (h ? Name(h) : std::string("saved")));
    g_Renderer.SetDepthStencil(h);
  }
  void Clear(DWORD flags, D3DCOLOR colour) {
    Trace(std::string("clear ") + ((flags & D3DCLEAR_ZBUFFER) ? "TZ " : "T ") + Hex(colour));
    if (device_) device_->Clear(0, nullptr, flags, colour, 1.0f, 0);
  }
  EffectPass* Pass(int n) { return rm_.Pass(n); }
  void SortDraw(int n) {
    Trace("draw " + std::to_string(n));
    if (EffectPass* p = Pass(n)) {
      p->SortFrontToBack();
      p->DrawBucket();
    }
  }
  void DrawUnsorted(int n) {
    Trace("bucket " + std::to_string(n));
    if (EffectPass* p = Pass(n)) p->DrawBucket();
  }
  void DrawItems(int n) {
    Trace("items " + std::to_string(n));
    if (EffectPass* p = Pass(n)) p->DrawSortedBucket();
  }
  void Screen(int n, CSprite& quad, float y) {
    Trace("screen " + std::to_string(n));
    if (EffectPass* p = Pass(n)) p->DrawScreenPass(&quad, y);
  }
  void ScreenTransformed(int n, CSprite& quad) {
    Trace("screen " + std::to_string(n));
    if (EffectPass* p = Pass(n)) p->DrawScreenPassTransformed(&quad);
  }
  void Inputs(TextureHandle a, TextureHandle b) {
    rm_.frame.input0 = TextureOf(a);
    rm_.frame.input1 = TextureOf(b);
  }
  void Input0(TextureHandle a) { rm_.frame.input0 = TextureOf(a); }
  void SetEffectTexture(const char* name, IDirect3DBaseTexture9* texture) {
    for (int e : {kEffectMesh, kEffectSkin})
      if (e < static_cast<int>(rm_.effects.size()) && rm_.effects[e].effect)
        rm_.effects[e].effect->SetTexture(name, texture);
  }
  ID3DXEffect* ScreenEffect() const {
    return kEffectScreen < static_cast<int>(rm_.effects.size()) ? rm_.effects[kEffectScreen].effect : nullptr;
  }

 private:
  RenderManager& rm_;
  IDirect3DDevice9* device_;
};

void InitQuad(CSprite& quad, TextureHandle texture, int w, int h) { quad.Init(texture, 0, 0, w, h, 0, 0); }

}  // namespace

void RenderManager::RenderFrame(TextureHandle target, float y) {
  FrameSteps s(*this);
  const bool shadows = ShadowEnabled();
  const bool outline = OutlineEnabled();
  const float reduce = 256.0f;

  UploadLightParameter();
  SetShadowLight(SunDirection(lighting.current));
  s.SetEffectTexture("texCube", TextureOf(environmentCube));

  // Tone curve: the two curves of the time of day, blended.
  CSprite quad;
  s.Inputs(toneCurveA, toneCurveB);
  s.Target(toneCurveTarget);
  s.Target1({});
  InitQuad(quad, toneCurveA, 256, 4);
  s.Screen(44, quad, 0);

  if (shadows) {
    s.Target(shadowMap);
    s.Target1({});
    s.DepthStencil(shadowDepthStencil);
    s.Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF);
    s.SortDraw(28);
    s.SortDraw(20);
    s.Target(skinShadowMap);
    s.Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF);
    s.SortDraw(19);
  }

  // Sky at half size.
  s.Target(skyTarget);
  s.DepthStencil({});
  s.Target1({});
  s.Clear(D3DCLEAR_TARGET, 0xFF000000);
  s.SortDraw(31);

  // The opaque scene: into the colour target when the outline is drawn from it, else straight into
  // the second scene target.
  const TextureHandle scene = outline ? colorTarget : sceneTarget;
  s.Inputs(scene, depthTarget);
  s.Target(scene);
  s.Target1(depthTarget);
  s.Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000);
  InitQuad(quad, skyTarget, width / 2, height / 2);
  quad.scaleX = 2.0f;
  quad.scaleY = 2.0f;
  Trace("sky-stretch");
  // The copy is a backdrop: it must neither test nor write depth, or it hides the scene drawn over
  // it; whatever the 2D drawing before this frame left in the depth states does not matter here.
  g_Renderer.SetDepthState(false, false);
  quad.Draw(0, 0);
  s.SortDraw(32);
  if (outline) s.SortDraw(18);
  for (int n : {2, 1, 8, 12, 7, 9, 11, 0, 6}) s.SortDraw(n);

  // Luminance of the colour target, measured by the next frame.
  s.Target(luminanceTarget);
  s.Target1({});
  s.Input0(colorTarget);
  InitQuad(quad, colorTarget, width, height);
  quad.scaleX = reduce / static_cast<float>(width);
  quad.scaleY = reduce / static_cast<float>(height);
  s.Screen(42, quad, 0);

  s.Target(scene);
  s.Target1(depthTarget);
  for (int n : {21, 25, 23}) s.SortDraw(n);

  CSprite& screen = screenQuad;
  if (outline) {
    s.Target(sceneTarget);
    s.Target1({});
    s.Screen(40, screen, 0);
  } else {
    s.Target(sceneTarget);
  }
  s.Target1(depthTarget);
  if (outline) s.SortDraw(27);
  s.SortDraw(26);
  s.SortDraw(24);

  // Fog volumes: their back faces into the colour target, then the volumes over the scene.
  const EffectPass* fog = Pass(13);
  if (fog && (fog->count > 0 || fog->itemCount > 0)) {
    s.Target(colorTarget);
    s.Target1({});
    s.Clear(D3DCLEAR_TARGET, 0xFF000000);
    s.SortDraw(15);
    s.Input0(colorTarget);
    s.Target(sceneTarget);
    s.SortDraw(13);
  }

  Trace("back-to-front 3");
  if (EffectPass* alpha = Pass(3)) {
    alpha->SortBackToFront();
    alpha->DrawBucket();
  }

  // Glow layer.
  s.Target(colorTarget);
  s.Target1({});
  s.Clear(D3DCLEAR_TARGET, 0xFF000000);
  s.SortDraw(5);
  s.SortDraw(22);
  s.DrawItems(35);

  InitQuad(quad, colorTarget, width, height);
  quad.scaleX = reduce / static_cast<float>(width);
  quad.scaleY = reduce / static_cast<float>(height);
  s.Target(glowTarget);
  s.Input0(colorTarget);
  s.Screen(45, quad, 0);

  // Scattering: the second scene target, the sky and the depth combine into the colour target.
  s.Input0(sceneTarget);
  s.Target(colorTarget);
  s.Target1({});
  for (int n : {33, 37, 34})
    if (EffectPass* p = Pass(n)) p->SortFrontToBack();
  s.Screen(39, screen, 0);

  for (int n : {33, 37, 34, 36, 35}) s.DrawItems(n);
  s.SortDraw(5);

  // Bright pass, then the dynamic lights added into it.
  s.Target(brightTarget);
  s.Inputs(colorTarget, glowTarget);
  InitQuad(quad, colorTarget, width, height);
  quad.scaleX = reduce / static_cast<float>(width);
  quad.scaleY = reduce / static_cast<float>(height);
  s.Screen(43, quad, 0);

  if (lightCount > 0) {
    s.Target(sceneTarget);
    s.Clear(D3DCLEAR_TARGET, 0x00000000);
    s.DrawUnsorted(29);
    s.Target(brightTarget);
    s.Input0(sceneTarget);
    if (EffectPass* point = Pass(48))
      for (int i = 0; i < point->sceneCount; ++i) point->sceneSetters[i](*point, i);
    ID3DXEffect* fx = s.ScreenEffect();
    for (int i = 0; i < lightCount && i < static_cast<int>(lights.size()); ++i) {
      const RenderLight& light = lights[i];
      if (light.kind > 1) continue;
      if (fx) {
        fx->SetValue("vLightCenter", &light.centre, 16);
        fx->SetValue("vLightColor", &light.colour, 16);
        if (light.kind == 1) fx->SetValue("vLightDir", &light.direction, 12);
        fx->SetFloat("fLightRadius", light.radius);
        if (light.kind == 1)
          fx->SetFloat("fLightAngleCos", std::cos(light.coneAngle * 0.5f * static_cast<float>(D3DX_PI) / 180.0f));
      }
      s.Screen(light.kind == 1 ? 49 : 48, quad, 0);
    }
  }

  // Bloom: each level a direct reduction of the bright target, then blurred.
  InitQuad(quad, brightTarget, 256, 256);
  g_Renderer.SetFilter(2);  // linear
  static const int kSizes[4] = {256, 128, 64, 32};
  IDirect3DDevice9* device = g_Renderer.GetDevice();
  for (int level = 0; level < 4; ++level) {
    const float size = static_cast<float>(kSizes[level]);
    s.Target(bloomA[level]);
    Trace("reduce " + std::to_string(kSizes[level]));
    g_TextureManager.SetTexture(0, brightTarget);
    if (device) {
      SpriteVertex v[4];
      for (int i = 0; i < 4; ++i) v[i] = quad.vertices[i];
      v[0].x = -0.5f, v[0].y = -0.5f;
      v[1].x = size - 0.5f, v[1].y = -0.5f;
      v[2].x = -0.5f, v[2].y = size - 0.5f;
      v[3].x = size - 0.5f, v[3].y = size - 0.5f;
      device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(SpriteVertex));
    }
  }
  for (int level = 0; level < 4; ++level) Blur(kSizes[level], bloomA[level], bloomB[level]);

  s.Target(target);
  s.Target1({});
  s.Inputs(colorTarget, depthTarget);
  s.Screen(50, screen, y);

  // A known state for the 2D drawing that follows.
  g_Renderer.SetCullMode(D3DCULL_NONE);
  g_Renderer.SetDepthState(false, false);
  g_Renderer.SetAlphaState(false, true);
  if (device) device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  s.SetEffectTexture("texCube", nullptr);
}

void RenderManager::Blur(int size, TextureHandle a, TextureHandle b) {
  FrameSteps s(*this);
  CSprite quad;
  quad.Init(a, 0, 0, size, size, 0, 0);
  if (ID3DXEffect* fx = s.ScreenEffect()) {
    const float side = static_cast<float>(size);
    fx->SetFloat("width", side);
    fx->SetFloat("height", side);
    const D3DXVECTOR4 offsetX(16.0f / side, 0, 0, 0), offsetY(0, 16.0f / side, 0, 0);
    fx->SetValue("gaussOffsetX", &offsetX, 8);
    fx->SetValue("gaussOffsetY", &offsetY, 8);
  }
  s.Input0(a);
  s.Target(b);
  s.ScreenTransformed(46, quad);
  s.Input0(b);
  s.Target(a);
  s.ScreenTransformed(47, quad);
}

void RenderManager::ComposeAnaglyph(float y) {
  FrameSteps s(*this);
  s.Inputs(leftEyeTarget, rightEyeTarget);
  g_Renderer.SetBlendMode(1);
  CSprite quad;
  quad.Init(leftEyeTarget, 0, 0, 1280, 720, 0, 0);
  s.Target({});
  s.Screen(51, quad, y);
  g_Renderer.SetCullMode(D3DCULL_NONE);
  g_Renderer.SetDepthState(false, false);
}

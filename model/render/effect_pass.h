// EffectPass: one pass of one of the render manager's effects bound, once at creation, to what it
// needs: every effect parameter the program knows resolved to a handle and a setter, and a vertex
// declaration built from the pass's vertex inputs. Each frame it collects pushed mesh nodes (or
// billboard items) and draws them by walking those lists. Records are built on the main thread
// (render-manager start-up and device resets, device lock held) and filled and drawn by the thread
// that draws the World; they have no lock of their own. A record owns its chained record and its
// declaration; nodes, sprites and the frame parameters are borrowed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3dx9.h"

class CBaseEffect;
class CMeshControllerNodeEx;
class CMeshEx;
class CAttribute;
class CSprite;
class CSpriteEx;

// What the scene setters and the frame textures of every pass read. The texture pointers are
// looked up from the render manager's target handles; the block owns nothing.
struct FrameParameters {
  IDirect3DBaseTexture9* input0 = nullptr;  // "TextureTargetColor"
  IDirect3DBaseTexture9* input1 = nullptr;  // "TextureTargetDepth"
  IDirect3DBaseTexture9* depthLight = nullptr;
  IDirect3DBaseTexture9* depthLightSkin = nullptr;
  IDirect3DBaseTexture9* light = nullptr;  // nothing fills it
  IDirect3DBaseTexture9* sky = nullptr;
  IDirect3DBaseTexture9* luminance = nullptr;
  IDirect3DBaseTexture9* bloom[4] = {};
  IDirect3DBaseTexture9* toneCurve = nullptr;
  D3DXVECTOR4 cameraPosition{0, 0, 0, 0};   // w stays 0
  D3DXVECTOR4 cameraDirection{0, 0, 0, 0};  // w stays 0
  float near = 0, far = 0;
  D3DXMATRIX viewProjection, viewProjectionTexture, viewProjectionInverse, viewProjectionLight,
      viewProjectionTextureLight, viewProjectionLightSkin, viewProjectionTextureLightSkin;
  D3DXVECTOR3 lightEye{0, 0, 0};
  D3DXVECTOR4 lightDirection{0, 0, 0, 0};
  D3DXVECTOR4 halfDirection{0, 0, 0, 0};

  FrameParameters();
};

class EffectPass;
// A scene, object or material setter: the pass and the setter's own position in its list.
using EffectParameterSetter = void (*)(EffectPass& pass, int position);
// A stream setter binds one vertex buffer of the current mesh.
using EffectStreamSetter = void (*)(EffectPass& pass);

// The three registries (name to setter), filled by RegisterEffectParameterSetters.
using EffectSetterRegistry = std::map<std::string, EffectParameterSetter>;
EffectSetterRegistry& SceneParameterSetters();
EffectSetterRegistry& ObjectParameterSetters();
EffectSetterRegistry& MaterialParameterSetters();
// Inserts or replaces every entry; calling it again changes nothing.
void RegisterEffectParameterSetters();

// The "Shader-Error" texts of a declaration this build cannot make.
extern const char* const kThirdTexCoordMessage;
extern const char* const kThirdColourMessage;

class EffectPass {
 public:
  struct BillboardItem {
    float depth = 0;  // z of the position after viewProjection
    CSpriteEx* sprite = nullptr;
    D3DXMATRIX world;
    D3DCOLOR colour = 0;
  };

  EffectPass() = default;
  ~EffectPass();
  EffectPass(const EffectPass&) = delete;
  EffectPass& operator=(const EffectPass&) = delete;

  // Builds the record; false (record left empty) when the effect has no ID3DXEffect.
  bool Create(CBaseEffect* effect, const char* passName, FrameParameters* frame);
  // Appends a record for the effect's "ShadowMap" pass at the end of the chain.
  bool AddShadowPass(CBaseEffect* effect, FrameParameters* frame);
  // Empties the lists, releases the declaration and destroys the chained record.
  void Release();

  // The only ways to fill a record; ignored without a declaration.
  void PushObject(CMeshControllerNodeEx* node);
  void PushSortedItem(const D3DXMATRIX& world, CSpriteEx* sprite, D3DCOLOR colour);
  void SortFrontToBack();
  void SortBackToFront();

  void DrawBucket();
  void DrawSortedBucket();
  void DrawScreenPass(CSprite* sprite, float y);
  void DrawScreenPassTransformed(CSprite* sprite);
  // The frame's reset of the counts (ClearPasses).
  void ClearCounts() {
    count = 0;
    itemCount = 0;
  }

  // Sort key of a node: camera distance to its bounding sphere's centre minus its radius.
  float SortKey(const CMeshControllerNodeEx* node) const;

  std::unique_ptr<EffectPass> next;
  CBaseEffect* effect = nullptr;
  ID3DXEffect* fx = nullptr;
  D3DXHANDLE technique = nullptr;
  D3DXHANDLE pass = nullptr;
  int passIndex = -1;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  std::vector<EffectParameterSetter> sceneSetters, objectSetters, materialSetters;
  std::vector<EffectStreamSetter> streamSetters;
  std::vector<D3DXHANDLE> sceneHandles, objectHandles, materialHandles;
  D3DXHANDLE diffuseTexture = nullptr;
  int sceneCount = 0, objectCount = 0, materialCount = 0, streamCount = 0;
  std::vector<int> textureIndices;
  int textureCount = 0;
  std::vector<CMeshControllerNodeEx*> bucket;  // storage only grows
  int count = 0;
  std::vector<BillboardItem> items;  // storage only grows
  int itemCount = 0;
  CMeshControllerNodeEx* currentNode = nullptr;
  CMeshEx* currentMesh = nullptr;
  const CAttribute* currentAttribute = nullptr;
  FrameParameters* frame = nullptr;

 private:
  void BindSceneAndObjectParameters();
  void CreateVertexDeclaration();
  void BindMaterialParameters();
  void DrawObject(CMeshControllerNodeEx* node);
  void UnbindTextures();
  float ItemDepth(const D3DXMATRIX& world) const;
};

/*
 * Draws mesh nodes, billboards and full-screen sprites through one pass of a D3DX effect, whose
 * parameters are filled by setter functions. Create matches the effect's semantics and annotations
 * with the registered setters and derives the vertex declaration from the vertex program's inputs.
 * Nodes and items are then pushed, sorted and drawn. In DrawBucket the scene setters run once per
 * record, the object and stream setters once per node and the material setters once per attribute;
 * they read the frame and the current node, mesh and attribute from the record. A chained record
 * draws the same nodes again with its own program.
 */
#include "model/render/effect_pass.h"

#include <SDL_stdinc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "device/draw2d/sprite.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/core/message_owner.h"
#include "model/mesh/material.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_runtime.h"
#include "platform/win32.h"

// The vertex streams provide for two sets of texture coordinates and two of colours; these texts
// report a vertex program that asks for a third.
const char* const kThirdTexCoordMessage = "D3DDECLUSAGE_TEXCOORDが3つ以上設定されています";
const char* const kThirdColourMessage = "D3DDECLUSAGE_COLORが3つ以上設定されています";

FrameParameters::FrameParameters() {
  D3DXMatrixIdentity(&viewProjection);
  viewProjectionTexture = viewProjectionInverse = viewProjectionLight = viewProjectionTextureLight =
      viewProjectionLightSkin = viewProjectionTextureLightSkin = viewProjection;
}

namespace {

IDirect3DDevice9* Device() { return g_Renderer.GetDevice(); }

// Scene vectors reach the effect with w = 0, whatever the frame holds there, so an effect cannot
// take a fourth component from them.
D3DXVECTOR4 WithoutW(const D3DXVECTOR4& v) { return D3DXVECTOR4(v.x, v.y, v.z, 0.0f); }

// ---- Scene setters: the frame parameters, once per pass draw.

template <D3DXVECTOR4 FrameParameters::*member>
void SceneVector(EffectPass& pass, int position) {
  const D3DXVECTOR4 v = WithoutW(pass.frame->*member);
  pass.fx->SetVector(pass.sceneHandles[position], &v);
}

// The member is a template argument, so each frame field gets its own function of the one
// signature that the registries store.
template <D3DXMATRIX FrameParameters::*member>
void SceneMatrix(EffectPass& pass, int position) {
  pass.fx->SetMatrix(pass.sceneHandles[position], &(pass.frame->*member));
}

// ---- Object setters: the current node, once per node.

void ObjectWorld(EffectPass& pass, int position) {
  pass.fx->SetMatrix(pass.objectHandles[position], &pass.currentNode->worldMatrix);
}

template <D3DXMATRIX FrameParameters::*member>
void ObjectWorldTimes(EffectPass& pass, int position) {
  D3DXMATRIX product;
  // D3DX works with row vectors, so the world matrix stands on the left and the frame's matrix
  // applies after it.
  D3DXMatrixMultiply(&product, &pass.currentNode->worldMatrix, &(pass.frame->*member));
  pass.fx->SetMatrix(pass.objectHandles[position], &product);
}

// The first skin controller's palette; a node without one (an unskinned node pushed into a skinned
// pass) gets identity matrices so that its vertices stay where they are. The upload never exceeds
// the parameter's array.
void ObjectBoneCombine(EffectPass& pass, int position) {
  const D3DXHANDLE handle = pass.objectHandles[position];
  D3DXPARAMETER_DESC desc{};
  if (FAILED(pass.fx->GetParameterDesc(handle, &desc))) return;
  // Elements is 0 for a parameter that is no array, which then counts as room for one matrix. A
  // skin of 60 bones and an array of 50 uploads 50.
  const UINT capacity = desc.Elements ? desc.Elements : 1;
  const CMeshControllerNodeEx* node = pass.currentNode;
  if (node->skinCount > 0 && node->skinControllers && node->skinControllers[0].resultMatrices &&
      node->skinControllers[0].boneCount > 0) {
    const CSkinController& skin = node->skinControllers[0];
    pass.fx->SetMatrixArray(handle, skin.resultMatrices.get(), std::min<UINT>(skin.boneCount, capacity));
    return;
  }
  static const std::vector<D3DXMATRIX> identities = [] {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return std::vector<D3DXMATRIX>(64, m);
  }();
  pass.fx->SetMatrixArray(handle, identities.data(), std::min<UINT>(capacity, static_cast<UINT>(identities.size())));
}

void ObjectMeshCenter(EffectPass& pass, int position) {
  // The centre sent is the translation row of the world matrix, that is the node's origin in the
  // world, not the bounding centre that SortKey uses.
  const D3DXMATRIX& m = pass.currentNode->worldMatrix;
  const D3DXVECTOR4 centre(m._41, m._42, m._43, m._44);
  pass.fx->SetVector(pass.objectHandles[position], &centre);
}

void ObjectMeshRadius(EffectPass& pass, int position) {
  // The radius is the mesh's own value, without the scale of the world matrix.
  pass.fx->SetFloat(pass.objectHandles[position], pass.currentMesh ? pass.currentMesh->sphereRadius : 0.0f);
}

// ---- Material setters: the attribute being drawn, or the frame's textures.

// The material of the attribute's k-th material index, or null (no attribute, an index past the
// node's handles, handle 0 or no such material): the setters then bind neutral values.
const CMaterial* AttributeMaterial(const EffectPass& pass, std::size_t k) {
  const CAttribute* attribute = pass.currentAttribute;
  const CMeshControllerNodeEx* node = pass.currentNode;
  // Two lookups, each with its own range test: for k = 1 and material indices {2, 5} the index is
  // 5, and the material is that of the node's handle 5, provided the node has at least six
  // handles.
  if (!attribute || !node || k >= attribute->materialIndices.size()) return nullptr;
  const std::uint32_t index = attribute->materialIndices[k];
  if (index >= node->materialHandles.size() || !node->materialHandles[index]) return nullptr;
  return GetMaterial(node->materialHandles[index]);
}

template <D3DXCOLOR CMaterial::*member>
void MaterialColour(EffectPass& pass, int position) {
  const CMaterial* material = AttributeMaterial(pass, 0);
  const D3DXCOLOR c = material ? material->*member : D3DXCOLOR(0, 0, 0, 0);
  const D3DXVECTOR4 v(c.r, c.g, c.b, c.a);
  pass.fx->SetVector(pass.materialHandles[position], &v);
}

template <float CMaterial::*member>
void MaterialFloat(EffectPass& pass, int position) {
  const CMaterial* material = AttributeMaterial(pass, 0);
  pass.fx->SetFloat(pass.materialHandles[position], material ? material->*member : 0.0f);
}

// Frame textures sit among the material handles because BindMaterialParameters stores them there.
// They need no attribute, which is what lets the screen passes use them.
template <IDirect3DBaseTexture9* FrameParameters::*member>
void FrameTexture(EffectPass& pass, int position) {
  pass.fx->SetTexture(pass.materialHandles[position], pass.frame->*member);
}

template <int k>
void FrameBloom(EffectPass& pass, int position) {
  pass.fx->SetTexture(pass.materialHandles[position], pass.frame->bloom[k]);
}

// Texture slot `slot` of the material of the attribute's k-th material index.
template <int slot, int k>
void MaterialTexture(EffectPass& pass, int position) {
  const CMaterial* material = AttributeMaterial(pass, k);
  IDirect3DBaseTexture9* texture = nullptr;
  // A missing material, an empty slot or an unknown handle binds null, which also replaces the
  // texture left by the attribute before.
  if (material && material->textures[slot]) {
    if (const CTextureManager::TEXTURE_INFO* info = g_TextureManager.Get(material->textures[slot]))
      texture = info->texture;
  }
  pass.fx->SetTexture(pass.materialHandles[position], texture);
}

// Template arguments must be constants, so the digit read at run time is turned into one of four
// ready functions; material indices past the fourth cannot be reached by a semantic.
template <int slot>
EffectParameterSetter TextureSetterOfDigit(char digit) {
  switch (digit) {
    case '0': return &MaterialTexture<slot, 0>;
    case '1': return &MaterialTexture<slot, 1>;
    case '2': return &MaterialTexture<slot, 2>;
    case '3': return &MaterialTexture<slot, 3>;
    default: return nullptr;
  }
}

// The texture setter a texture parameter's semantic chooses: its first letter names the material
// slot, the digit at that letter's place the attribute's material index.
EffectParameterSetter TextureSetterOf(const char* semantic) {
  // The places follow from the spelling: "DiffuseTexture1" has 14 characters before its digit, so
  // it yields the diffuse slot of the attribute's material index 1. A semantic too short for its
  // digit gives '\0' and therefore no setter.
  const std::size_t length = std::strlen(semantic);
  auto digitAt = [&](std::size_t place) { return place < length ? semantic[place] : '\0'; };
  switch (semantic[0]) {
    case 'A': return TextureSetterOfDigit<kTextureAmbient>(digitAt(14));
    case 'D': return TextureSetterOfDigit<kTextureDiffuse>(digitAt(14));
    case 'E': return TextureSetterOfDigit<kTextureEmissive>(digitAt(15));
    case 'S': return TextureSetterOfDigit<kTextureSpecular>(digitAt(15));
    case 'B': return TextureSetterOfDigit<kTextureBump>(digitAt(11));
    default: return nullptr;
  }
}

// ---- Stream setters: one vertex buffer of the current mesh each (none when the mesh lacks it).

CLayerEx* LayerOf(const CMeshEx* mesh, std::size_t index) {
  if (!mesh || index >= mesh->layers.size()) return nullptr;
  return dynamic_cast<CLayerEx*>(mesh->layers[index].get());
}

// Binding null for a buffer the mesh lacks keeps the one of the mesh drawn before from being read
// in its place.
void Bind(UINT stream, IDirect3DVertexBuffer9* buffer, UINT stride) {
  Device()->SetStreamSource(stream, buffer, 0, buffer ? stride : 0);
}

// Stream numbers and strides here and below have to agree with the elements
// CreateVertexDeclaration writes; 12 bytes are three floats.
void StreamPositions(EffectPass& pass) { Bind(0, pass.currentMesh ? pass.currentMesh->positionBuffer : nullptr, 12); }
void StreamNormals(EffectPass& pass) {
  const CLayerEx* layer = LayerOf(pass.currentMesh, 0);
  Bind(1, layer ? layer->normalBuffer : nullptr, 12);
}
void StreamBlend(EffectPass& pass) {
  const CSkinEx* skin = pass.currentMesh && !pass.currentMesh->skins.empty()
                            ? dynamic_cast<const CSkinEx*>(pass.currentMesh->skins[0].get())
                            : nullptr;
  // The 16 bytes hold three float weights at offset 0 and four byte-sized indices at offset 12.
  Bind(2, skin ? skin->weightBuffer : nullptr, 16);
}
void StreamTexCoords0(EffectPass& pass) {
  const CLayerEx* layer = LayerOf(pass.currentMesh, 0);
  Bind(3, layer ? layer->texCoordBuffer : nullptr, 8);
}
void StreamTexCoords1(EffectPass& pass) {
  const CLayerEx* layer = LayerOf(pass.currentMesh, 1);
  Bind(5, layer ? layer->texCoordBuffer : nullptr, 8);
}
void StreamColours0(EffectPass& pass) {
  const CLayerEx* layer = LayerOf(pass.currentMesh, 0);
  Bind(4, layer ? layer->colourBuffer : nullptr, 4);
}
void StreamColours1(EffectPass& pass) {
  const CLayerEx* layer = LayerOf(pass.currentMesh, 1);
  Bind(6, layer ? layer->colourBuffer : nullptr, 4);
}

void ShaderError(const char* text) { MessageBoxA(GetMessageBoxOwner(), text, "Shader-Error", MB_OK); }

// Scratch arrays of pass creation (main thread only, as the records are built there).
D3DXSEMANTIC g_inputs[MAXD3DDECLLENGTH];
// One more than the longest declaration, for the end marker.
D3DVERTEXELEMENT9 g_elements[MAXD3DDECLLENGTH + 1];
D3DXPARAMETER_DESC g_samplers[16];

}  // namespace

EffectSetterRegistry& SceneParameterSetters() {
  static EffectSetterRegistry registry;
  return registry;
}
EffectSetterRegistry& ObjectParameterSetters() {
  static EffectSetterRegistry registry;
  return registry;
}
EffectSetterRegistry& MaterialParameterSetters() {
  static EffectSetterRegistry registry;
  return registry;
}

void RegisterEffectParameterSetters() {
  using F = FrameParameters;
  // Has to run before passes are created: Create looks the setters up once and keeps what it
  // finds, so later entries do not reach an existing pass.
  EffectSetterRegistry& scene = SceneParameterSetters();
  scene["CameraPosition"] = &SceneVector<&F::cameraPosition>;
  scene["CameraDir"] = &SceneVector<&F::cameraDirection>;
  scene["LightDir"] = &SceneVector<&F::lightDirection>;
  scene["HalfDir"] = &SceneVector<&F::halfDirection>;
  scene["ViewProjection"] = &SceneMatrix<&F::viewProjection>;
  scene["ViewProjectionTexture"] = &SceneMatrix<&F::viewProjectionTexture>;
  scene["ViewProjectionInverse"] = &SceneMatrix<&F::viewProjectionInverse>;
  scene["ViewProjectionLight"] = &SceneMatrix<&F::viewProjectionLight>;
  scene["ViewProjectionTextureLight"] = &SceneMatrix<&F::viewProjectionTextureLight>;
  scene["ViewProjectionLightSkin"] = &SceneMatrix<&F::viewProjectionLightSkin>;
  scene["ViewProjectionTextureLightSkin"] = &SceneMatrix<&F::viewProjectionTextureLightSkin>;

  EffectSetterRegistry& object = ObjectParameterSetters();
  object["World"] = &ObjectWorld;
  object["WorldViewProjection"] = &ObjectWorldTimes<&F::viewProjection>;
  object["WorldViewProjectionTexture"] = &ObjectWorldTimes<&F::viewProjectionTexture>;
  object["WorldViewProjectionLight"] = &ObjectWorldTimes<&F::viewProjectionLight>;
  object["WorldViewProjectionTextureLight"] = &ObjectWorldTimes<&F::viewProjectionTextureLight>;
  object["WorldViewProjectionLightSkin"] = &ObjectWorldTimes<&F::viewProjectionLightSkin>;
  object["WorldViewProjectionTextureLightSkin"] = &ObjectWorldTimes<&F::viewProjectionTextureLightSkin>;
  object["BoneCombine"] = &ObjectBoneCombine;
  object["MeshCenter"] = &ObjectMeshCenter;
  object["MeshRadius"] = &ObjectMeshRadius;

  // These keys are matched against the string annotations of a pass. Those that begin with "Text"
  // are also listed as textures to unbind after drawing, so a new texture key needs that
  // beginning.
  EffectSetterRegistry& material = MaterialParameterSetters();
  material["AmbientColor0"] = &MaterialColour<&CMaterial::ambient>;
  material["DiffuseColor0"] = &MaterialColour<&CMaterial::diffuse>;
  material["EmissiveColor0"] = &MaterialColour<&CMaterial::emissive>;
  material["SpecularColor0"] = &MaterialColour<&CMaterial::specular>;
  material["Shininess0"] = &MaterialFloat<&CMaterial::shininess>;
  material["SpecularFactor0"] = &MaterialFloat<&CMaterial::specularFactor>;
  material["ReflectionFactor0"] = &MaterialFloat<&CMaterial::reflectionFactor>;
  material["Opacity0"] = &MaterialFloat<&CMaterial::opacity>;
  material["TextureTargetColor"] = &FrameTexture<&F::input0>;
  material["TextureTargetDepth"] = &FrameTexture<&F::input1>;
  material["TextureTargetDepthLight"] = &FrameTexture<&F::depthLight>;
  material["TextureTargetDepthLightSkin"] = &FrameTexture<&F::depthLightSkin>;
  material["TextureTargetSky"] = &FrameTexture<&F::sky>;
  material["TextureTargetLight"] = &FrameTexture<&F::light>;
  material["TextureTargetBloom0"] = &FrameBloom<0>;
  material["TextureTargetBloom1"] = &FrameBloom<1>;
  material["TextureTargetBloom2"] = &FrameBloom<2>;
  material["TextureTargetBloom3"] = &FrameBloom<3>;
  material["TextureTargetToneCurve"] = &FrameTexture<&F::toneCurve>;
}

EffectPass::~EffectPass() { Release(); }

// A record that was used before needs Release first, because the binding steps append to the
// handle and setter lists. A pass that is not found still returns true: passIndex is then -1 and
// the drawing methods return without drawing.
bool EffectPass::Create(CBaseEffect* baseEffect, const char* passName, FrameParameters* frameParameters) {
  effect = baseEffect;
  fx = baseEffect ? baseEffect->effect : nullptr;
  declaration = nullptr;
  if (!fx) {
    effect = nullptr;
    return false;
  }
  technique = fx->GetTechniqueByName("Tec0");
  pass = passName ? fx->GetPassByName(technique, passName) : nullptr;
  passIndex = pass ? effect->FindPass(technique, pass) : -1;
  frame = frameParameters;
  BindSceneAndObjectParameters();
  CreateVertexDeclaration();
  BindMaterialParameters();
  count = 0;
  itemCount = 0;
  return true;
}

void EffectPass::BindSceneAndObjectParameters() {
  // The registries are keyed by the semantics the effects give their parameters.
  D3DXEFFECT_DESC desc{};
  if (FAILED(fx->GetDesc(&desc))) return;
  for (UINT i = 0; i < desc.Parameters; ++i) {
    const D3DXHANDLE handle = fx->GetParameter(nullptr, i);
    D3DXPARAMETER_DESC p{};
    if (!handle || FAILED(fx->GetParameterDesc(handle, &p)) || !p.Name || !p.Semantic) continue;
    const EffectSetterRegistry& scene = SceneParameterSetters();
    const EffectSetterRegistry& object = ObjectParameterSetters();
    // Handle and setter are appended together, so a setter finds its handle at the position it is
    // called with. A semantic in both registries counts as a scene parameter.
    if (const auto found = scene.find(p.Semantic); found != scene.end()) {
      sceneHandles.push_back(handle);
      sceneSetters.push_back(found->second);
    } else if (const auto other = object.find(p.Semantic); other != object.end()) {
      objectHandles.push_back(handle);
      objectSetters.push_back(other->second);
    }
  }
  sceneCount = static_cast<int>(sceneSetters.size());
  objectCount = static_cast<int>(objectSetters.size());
}

void EffectPass::CreateVertexDeclaration() {
  D3DXPASS_DESC desc{};
  if (!pass || FAILED(fx->GetPassDesc(pass, &desc)) || !desc.pVertexShaderFunction) return;
  UINT inputs = 0;
  // The first call only asks for the number of inputs, which is checked against the scratch array
  // before the second call fills it.
  if (FAILED(D3DXGetShaderInputSemantics(desc.pVertexShaderFunction, nullptr, &inputs)) || inputs > MAXD3DDECLLENGTH ||
      FAILED(D3DXGetShaderInputSemantics(desc.pVertexShaderFunction, g_inputs, &inputs)))
    return;
  std::memset(g_elements, 0, sizeof g_elements);
  // Inputs seen so far per usage; the count detects duplicates and numbers the sets of texture
  // coordinates and colours.
  int used[16] = {};
  bool refused = false;
  auto fail = [&](const char* text) {
    ShaderError(text);
    refused = true;
  };
  for (UINT i = 0; i < inputs; ++i) {
    D3DVERTEXELEMENT9& e = g_elements[i];
    const UINT usage = g_inputs[i].Usage;
    int* counter = usage < 16 ? &used[usage] : nullptr;
    switch (usage) {
      case D3DDECLUSAGE_POSITION:
        if (*counter > 0) {
          fail("D3DDECLUSAGE_POSITIONが複数設定されています");
        } else {
          e = {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0};
          streamSetters.push_back(&StreamPositions);
        }
        break;
      case D3DDECLUSAGE_BLENDWEIGHT:
        if (*counter > 0) {
          fail("D3DDECLUSAGE_BLENDWEIGHTが複数設定されています");
        } else if (i + 1 < inputs && g_inputs[i + 1].Usage == D3DDECLUSAGE_BLENDINDICES) {
          // Weights and indices share stream 2 and must be neighbours, weights first. The weights
          // add no stream setter; the indices that follow add the one for both.
          e = {2, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0};
        } else {
          fail("D3DDECLUSAGE_BLENDINDICESがありません");
        }
        break;
      case D3DDECLUSAGE_BLENDINDICES:
        if (*counter > 0) {
          fail("D3DDECLUSAGE_BLENDINDICESが複数設定されています");
        } else if (i > 0 && g_inputs[i - 1].Usage == D3DDECLUSAGE_BLENDWEIGHT) {
          e = {2, 12, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0};
          streamSetters.push_back(&StreamBlend);
        } else {
          fail("D3DDECLUSAGE_BLENDWEIGHTがありません");
        }
        break;
      case D3DDECLUSAGE_NORMAL:
        if (*counter > 0) {
          fail("D3DDECLUSAGE_NORMALが複数設定されています");
        } else {
          e = {1, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0};
          streamSetters.push_back(&StreamNormals);
        }
        break;
      case D3DDECLUSAGE_TEXCOORD:
      case D3DDECLUSAGE_COLOR: {
        const bool texCoord = usage == D3DDECLUSAGE_TEXCOORD;
        e.Type = texCoord ? D3DDECLTYPE_FLOAT2 : D3DDECLTYPE_UBYTE4;
        e.Usage = static_cast<BYTE>(usage);
        // The index comes from the order of the inputs, not from the program's own number. The
        // first TEXCOORD becomes set 0 on stream 3 and the second set 1 on stream 5; colours use
        // streams 4 and 6 in the same way.
        e.UsageIndex = static_cast<BYTE>(*counter);
        if (*counter >= 2) {
          fail(texCoord ? kThirdTexCoordMessage : kThirdColourMessage);
          break;
        }
        e.Stream = texCoord ? (*counter == 0 ? 3 : 5) : (*counter == 0 ? 4 : 6);
        streamSetters.push_back(texCoord ? (*counter == 0 ? &StreamTexCoords0 : &StreamTexCoords1)
                                         : (*counter == 0 ? &StreamColours0 : &StreamColours1));
        break;
      }
      default: fail("定義できないUSAGEです"); break;
    }
    // Counted after a refusal too, so each further duplicate raises a message of its own.
    if (counter) ++*counter;
  }
  g_elements[inputs] = D3DDECL_END();
  // A declaration that raised a message is not made: the record draws nothing rather than feeding
  // the program from elements that name no stream of the mesh.
  if (!refused && FAILED(Device() ? Device()->CreateVertexDeclaration(g_elements, &declaration) : E_FAIL))
    declaration = nullptr;
  // Without a declaration PushObject and PushSortedItem turn everything away, while the screen
  // passes do not test for one.
  if (refused || !declaration) streamSetters.clear();
  streamCount = static_cast<int>(streamSetters.size());
}

void EffectPass::BindMaterialParameters() {
  if (!pass) return;
  // Material textures: the pixel program's samplers whose semantic names a texture parameter.
  const D3DXPARAMETER_DESC* shared = nullptr;
  UINT samplerCount = 0;
  // The way to a setter has two steps: the sampler's semantic is the name of a texture parameter,
  // and that parameter's own semantic selects the setter.
  effect->GetPassSamplers(pass, &shared, &samplerCount);
  // The cap matches the length of g_samplers; samplers past the sixteenth get no setter.
  samplerCount = std::min<UINT>(samplerCount, 16);
  std::copy(shared, shared + samplerCount, g_samplers);
  for (UINT i = 0; i < samplerCount; ++i) {
    const char* textureName = g_samplers[i].Semantic;
    if (!textureName || !*textureName) continue;
    const D3DXHANDLE texture = fx->GetParameterByName(nullptr, textureName);
    D3DXPARAMETER_DESC desc{};
    if (!texture || FAILED(fx->GetParameterDesc(texture, &desc)) || !desc.Semantic || !*desc.Semantic) continue;
    const EffectParameterSetter setter = TextureSetterOf(desc.Semantic);
    if (!setter) continue;
    // Taken before the push, so it is the place the new handle is about to get in materialHandles.
    textureIndices.push_back(static_cast<int>(materialHandles.size()));
    materialSetters.push_back(setter);
    materialHandles.push_back(texture);
    // DrawSortedBucket does not run the material setters and puts each sprite's texture into this
    // parameter itself.
    if (SDL_strcasecmp(desc.Semantic, "DiffuseTexture0") == 0) diffuseTexture = texture;
  }
  // Annotations name registry entries; the parameter bound is the one of that semantic.
  D3DXPASS_DESC passDesc{};
  if (SUCCEEDED(fx->GetPassDesc(pass, &passDesc))) {
    const UINT annotations = std::min<UINT>(passDesc.Annotations, 32);
    const EffectSetterRegistry& registry = MaterialParameterSetters();
    for (UINT i = 0; i < annotations; ++i) {
      LPCSTR value = nullptr;
      const D3DXHANDLE annotation = fx->GetAnnotation(pass, i);
      if (!annotation || FAILED(fx->GetString(annotation, &value)) || !value) continue;
      const auto found = registry.find(value);
      if (found == registry.end()) continue;
      const D3DXHANDLE parameter = fx->GetParameterBySemantic(nullptr, value);
      if (!parameter) continue;
      // "TextureTargetSky" is listed for unbinding, "Opacity0" is not.
      if (std::strncmp(value, "Text", 4) == 0) textureIndices.push_back(static_cast<int>(materialHandles.size()));
      materialHandles.push_back(parameter);
      materialSetters.push_back(found->second);
    }
  }
  materialCount = static_cast<int>(materialHandles.size());
  textureCount = static_cast<int>(textureIndices.size());
}

bool EffectPass::AddShadowPass(CBaseEffect* baseEffect, FrameParameters* frameParameters) {
  // The new record goes to the end of the chain, since DrawBucket hands its nodes from each record
  // to the next.
  EffectPass* last = this;
  while (last->next) last = last->next.get();
  last->next = std::make_unique<EffectPass>();
  if (last->next->Create(baseEffect, "ShadowMap", frameParameters)) return true;
  last->next.reset();
  return false;
}

void EffectPass::Release() {
  sceneSetters.clear();
  objectSetters.clear();
  materialSetters.clear();
  streamSetters.clear();
  sceneHandles.clear();
  objectHandles.clear();
  materialHandles.clear();
  textureIndices.clear();
  sceneCount = objectCount = materialCount = streamCount = textureCount = 0;
  diffuseTexture = nullptr;
  bucket.clear();
  items.clear();
  count = itemCount = 0;
  // The declaration is released here, while the effect is merely forgotten. Nulling the pointer
  // lets Release run twice, as when the destructor follows an explicit call.
  if (declaration) {
    declaration->Release();
    declaration = nullptr;
  }
  next.reset();
  fx = nullptr;
  effect = nullptr;
  technique = pass = nullptr;
  passIndex = -1;
  currentNode = nullptr;
  currentMesh = nullptr;
  currentAttribute = nullptr;
}

void EffectPass::PushObject(CMeshControllerNodeEx* node) {
  if (!declaration || !node) return;
  // The size grows 0, 1, 3, 7 and so on. count, not the vector's size, says how many entries are
  // valid, so a larger bucket may hold old pointers past it.
  if (count == static_cast<int>(bucket.size())) bucket.resize(2 * bucket.size() + 1);
  bucket[count++] = node;
}

float EffectPass::ItemDepth(const D3DXMATRIX& world) const {
  const D3DXVECTOR3 position(world._41, world._42, world._43);
  D3DXVECTOR3 projected;
  // D3DXVec3TransformCoord divides by w, so this is the depth after projection and not a distance.
  D3DXVec3TransformCoord(&projected, &position, &frame->viewProjection);
  return projected.z;
}

void EffectPass::PushSortedItem(const D3DXMATRIX& world, CSpriteEx* sprite, D3DCOLOR colour) {
  if (!declaration || !frame) return;
  // The test below is written as not (depth >= 0), which also turns away NaN; a NaN among the
  // items would break the ordering the sorts rely on.
  const float depth = ItemDepth(world);
  // Behind the camera, or at w = 0 where the depth has no value.
  if (!(depth >= 0.0f) || !std::isfinite(depth)) return;
  if (itemCount == static_cast<int>(items.size())) items.resize(2 * items.size() + 1);
  BillboardItem& item = items[itemCount++];
  item.depth = depth;
  item.sprite = sprite;
  item.world = world;
  item.colour = colour;
}

// Distance from the eye to the near side of the node's bounding sphere: a centre 10 away with
// radius 3 gives 7. With the eye inside the sphere the key is negative, so the node counts as
// nearer than those the eye is outside of.
float EffectPass::SortKey(const CMeshControllerNodeEx* node) const {
  const D3DXVECTOR3 eye(frame->cameraPosition.x, frame->cameraPosition.y, frame->cameraPosition.z);
  const D3DXVECTOR3 d = node->boundCenter - eye;
  return D3DXVec3Length(&d) - node->boundRadius;
}

namespace {

// Sorts the first n nodes by their keys, each computed once.
template <class Less>
void SortNodes(const EffectPass& pass, std::vector<CMeshControllerNodeEx*>& nodes, int n, Less less) {
  std::vector<std::pair<float, CMeshControllerNodeEx*>> keyed(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) keyed[i] = {pass.SortKey(nodes[i]), nodes[i]};
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  for (int i = 0; i < n; ++i) nodes[i] = keyed[i].second;
}

}  // namespace

void EffectPass::SortFrontToBack() {
  if (!fx) return;
  // Near nodes come first, so that a depth test can drop what they cover.
  SortNodes(*this, bucket, count, [](float a, float b) { return a < b; });
  // The sort stops at itemCount because entries past it are not live; items of equal depth keep
  // the order they were pushed in.
  std::stable_sort(items.begin(), items.begin() + itemCount,
                   [](const BillboardItem& a, const BillboardItem& b) { return a.depth > b.depth; });
}

void EffectPass::SortBackToFront() {
  if (!fx) return;
  SortNodes(*this, bucket, count, [](float a, float b) { return a > b; });
  // Depths are taken again with the frame's present matrix, which may have changed since the items
  // were pushed.
  for (int i = 0; i < itemCount; ++i) items[i].depth = ItemDepth(items[i].world);
  std::stable_sort(items.begin(), items.begin() + itemCount,
                   [](const BillboardItem& a, const BillboardItem& b) { return a.depth < b.depth; });
}

void EffectPass::UnbindTextures() {
  // A D3DX effect holds a reference to each texture set on it, so setting null lets the texture go
  // once the drawing is done.
  for (int t : textureIndices) fx->SetTexture(materialHandles[t], nullptr);
}

void EffectPass::DrawObject(CMeshControllerNodeEx* node) {
  currentNode = node;
  currentMesh = dynamic_cast<CMeshEx*>(node->Mesh());
  if (!currentMesh || !currentMesh->indexBuffer) return;
  // currentNode and currentMesh have to be set before this, as the object and stream setters read
  // them.
  for (int i = 0; i < objectCount; ++i) objectSetters[i](*this, i);
  for (int i = 0; i < streamCount; ++i) streamSetters[i](*this);
  IDirect3DDevice9* device = Device();
  device->SetIndices(currentMesh->indexBuffer);
  for (const auto& attribute : currentMesh->attributes) {
    if (!attribute || attribute->triangleCount == 0 || attribute->vertexCount == 0) continue;
    currentAttribute = attribute.get();
    for (int i = 0; i < materialCount; ++i) materialSetters[i](*this, i);
    // Inside an open pass D3DX sends changed parameters to the device only on CommitChanges; the
    // first call also carries the object parameters set above.
    fx->CommitChanges();
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, attribute->minVertexIndex, attribute->vertexCount,
                                 attribute->startIndex, attribute->triangleCount);
  }
  // With no current attribute, later material setters bind neutral values instead of reading one
  // whose mesh may be gone by then.
  currentAttribute = nullptr;
}

void EffectPass::DrawBucket() {
  for (EffectPass* record = this; record;) {
    // A return here ends the whole chain: an empty first record also keeps the chained ones from
    // drawing.
    if (!record->fx || !record->declaration || record->count == 0 || record->passIndex < 0) return;
    IDirect3DDevice9* device = Device();
    device->SetVertexDeclaration(record->declaration);
    record->fx->SetTechnique(record->technique);
    for (int i = 0; i < record->sceneCount; ++i) record->sceneSetters[i](*record, i);
    UINT passes = 0;
    // With flags 0 D3DX saves the device state at Begin and restores it at End, so End has to
    // follow every Begin that succeeded.
    if (SUCCEEDED(record->fx->Begin(&passes, 0))) {
      if (SUCCEEDED(record->fx->BeginPass(static_cast<UINT>(record->passIndex)))) {
        for (int i = 0; i < record->count; ++i) record->DrawObject(record->bucket[i]);
        record->fx->EndPass();
      }
      record->fx->End();
    }
    record->UnbindTextures();
    EffectPass* chained = record->next.get();
    if (!chained) return;
    // The chained record draws this record's nodes again with its own program.
    if (chained->bucket.size() < static_cast<std::size_t>(record->count)) chained->bucket.resize(record->count);
    // This overwrites the chained bucket and its count, so nodes pushed to a chained record
    // directly are not drawn. The chained record inherits this record's order and needs no sort of
    // its own.
    std::copy(record->bucket.begin(), record->bucket.begin() + record->count, chained->bucket.begin());
    chained->count = record->count;
    record = chained;
  }
}

void EffectPass::DrawSortedBucket() {
  if (!fx || itemCount == 0 || passIndex < 0) return;
  fx->SetTechnique(technique);
  for (int i = 0; i < sceneCount; ++i) sceneSetters[i](*this, i);
  UINT passes = 0;
  if (FAILED(fx->Begin(&passes, 0))) return;
  if (SUCCEEDED(fx->BeginPass(static_cast<UINT>(passIndex)))) {
    for (int i = 0; i < itemCount; ++i) {
      BillboardItem& item = items[i];
      if (!item.sprite) continue;
      fx->SetTexture(diffuseTexture,
                     item.sprite->texture ? g_TextureManager.GetTexture2D(item.sprite->texture) : nullptr);
      fx->CommitChanges();
      // Transform and colour are set again for each item, because several items may point to the
      // same sprite.
      item.sprite->ResetTransform();
      item.sprite->SetColor(item.colour);
      item.sprite->Draw(&item.world);
    }
    fx->EndPass();
  }
  fx->End();
  fx->SetTexture(diffuseTexture, nullptr);
}

void EffectPass::DrawScreenPass(CSprite* sprite, float y) {
  if (!fx || !sprite || passIndex < 0) return;
  // DrawObject leaves the current attribute null, so after mesh drawing the setters supply the
  // frame's textures here, and those that read a material give zeros or null.
  for (int i = 0; i < materialCount; ++i) materialSetters[i](*this, i);
  fx->CommitChanges();
  UINT passes = 0;
  if (SUCCEEDED(fx->Begin(&passes, 0))) {
    if (SUCCEEDED(fx->BeginPass(static_cast<UINT>(passIndex)))) {
      sprite->DrawKeepTexture(0, y);
      fx->EndPass();
    }
    fx->End();
  }
  UnbindTextures();
}

// The same steps as DrawScreenPass, except that the sprite is drawn through DrawTransformed at (0,
// 0) and no y is passed; a change to the shared steps belongs in both.
void EffectPass::DrawScreenPassTransformed(CSprite* sprite) {
  if (!fx || !sprite || passIndex < 0) return;
  for (int i = 0; i < materialCount; ++i) materialSetters[i](*this, i);
  fx->CommitChanges();
  UINT passes = 0;
  if (SUCCEEDED(fx->Begin(&passes, 0))) {
    if (SUCCEEDED(fx->BeginPass(static_cast<UINT>(passIndex)))) {
      sprite->DrawTransformed(0, 0);
      fx->EndPass();
    }
    fx->End();
  }
  UnbindTextures();
}

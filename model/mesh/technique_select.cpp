/*
 * Chooses how a geometry node is drawn and keeps that choice in step with its textures.
 * SelectTechnique gathers the node's materials and layers in a NodeView and hands it to the
 * skinned or the static rules, where the first matching return wins. The choice depends on the
 * textures the materials carry, so RequestTextures asks for them once and selects when a call
 * finds them all ready. LoadTextures selects at once and marks the textures as kept, which blocks
 * the deferred release.
 */
#include "model/mesh/technique_select.h"

#include <string>

#include "device/graphics/texture_manager.h"
#include "model/mesh/material.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_runtime.h"
#include "model/render/pass_index.h"

namespace {

// The match may lie anywhere in the name and case counts, so "add" is also found in "ladder".
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What the selection reads of one geometry node: its mesh, the loaded material behind each
// attribute's first material index (null when the attribute names none, the index lies outside
// the node's handles, the handle is 0 or the material is not loaded), and its two first layers.
class NodeView {
 public:
  // The view holds references and raw material pointers, so it serves one selection and must not
  // be stored.
  NodeView(const CMeshControllerNodeEx& node, const CMesh& mesh) : node_(node), mesh_(mesh) {
    for (const auto& attribute : mesh.attributes) firstMaterials_.push_back(FirstMaterial(*attribute));
    // A missing second layer, or one of another type, stays null, and the layer queries then
    // answer false.
    for (std::size_t i = 0; i < 2 && i < mesh.layers.size(); ++i)
      layers_[i] = dynamic_cast<const CLayer*>(mesh.layers[i].get());
  }

  // Some attribute has no first material handle (none named, out of range, or 0).
  bool SomeHandleMissing() const {
    for (const auto& attribute : mesh_.attributes)
      if (FirstHandle(*attribute) == 0u) return true;
    return false;
  }
  // Some attribute has no loaded first material.
  bool SomeMaterialMissing() const {
    for (const CMaterial* material : firstMaterials_)
      if (!material) return true;
    return false;
  }
  // Every attribute's first material has a texture in the slot (none missing: callers test that).
  bool AllHave(int slot) const {
    for (const CMaterial* material : firstMaterials_)
      if (!material || !material->textures[slot]) return false;
    return true;
  }
  // The largest specular factor of the first materials, starting from -1.
  float LargestSpecularFactor() const {
    float s = -1.0f;
    for (const CMaterial* material : firstMaterials_)
      if (material && material->specularFactor > s) s = material->specularFactor;
    return s;
  }
  const std::vector<const CMaterial*>& FirstMaterials() const { return firstMaterials_; }
  std::size_t LayerCount() const { return mesh_.layers.size(); }
  bool Normals(int layer) const { return layers_[layer] && layers_[layer]->normalCount != 0; }
  bool TexCoords(int layer) const { return layers_[layer] && layers_[layer]->texCoordCount != 0; }
  bool Colours(int layer) const { return layers_[layer] && layers_[layer]->colourCount != 0; }

 private:
  MaterialHandle FirstHandle(const CAttribute& attribute) const {
    // Only entry 0 counts: with indices {3, 1} the result is the node's handle 3, or the empty
    // handle when the node has three handles or fewer.
    if (attribute.materialIndices.empty()) return MaterialHandle{};
    const std::uint32_t index = attribute.materialIndices[0];
    return index < node_.materialHandles.size() ? node_.materialHandles[index] : MaterialHandle{};
  }
  const CMaterial* FirstMaterial(const CAttribute& attribute) const {
    const MaterialHandle handle = FirstHandle(attribute);
    return handle ? GetMaterial(handle) : nullptr;
  }

  const CMeshControllerNodeEx& node_;
  const CMesh& mesh_;
  std::vector<const CMaterial*> firstMaterials_;
  const CLayer* layers_[2] = {nullptr, nullptr};
};

std::int32_t SelectSkinned(const NodeView& view, const std::string& name0, std::uint8_t lodMask, std::uint32_t& flags) {
  if (view.LayerCount() == 0) return pass::kNone;
  // Past this test each first material is known to be loaded, which the loop below relies on when
  // it reads them without a null test.
  if (!view.Normals(0) || view.SomeHandleMissing() || view.SomeMaterialMissing()) return pass::kSkinWire;
  if (Contains(name0, "luminous")) {
    flags |= kTechniqueLuminous;
    return pass::kSkinGeneral;
  }
  if (Contains(name0, "add")) return pass::kSkinAdd;
  std::int32_t technique = pass::kSkinWire;
  float s = -1.0f;
  // The first material with a specular texture settles the technique and ends the scan, so s is
  // the largest factor up to and including that material. Factors 0.2, 0.5 and 0.9 with the
  // texture on the second give s = 0.5.
  for (const CMaterial* material : view.FirstMaterials()) {
    if (material->specularFactor > s) s = material->specularFactor;
    if (!material->textures[kTextureSpecular]) continue;
    // With a name under five characters the mesh's lodMask decides on the outline. A longer name
    // always takes the outlined technique, and "noline" in it only holds back the flag.
    if (name0.size() < 5) {
      if (lodMask == 1) {
        flags |= kTechniqueOutline;
        technique = pass::kSkinToonOutlined;
      } else {
        technique = pass::kSkinToon;
      }
    } else {
      technique = pass::kSkinToonOutlined;
      if (!Contains(name0, "noline")) flags |= kTechniqueOutline;
    }
    break;
  }
  // Without a specular texture the technique is still kSkinWire here and neither line applies, so
  // a positive factor alone changes nothing.
  if (s > 0.0f) {
    if (technique == pass::kSkinToon) technique = pass::kSkinToonWithReflection;
    if (technique == pass::kSkinToonOutlined) technique = pass::kSkinToonWithReflectionOutlined;
  }
  return technique;
}

std::int32_t SelectStatic(const NodeView& view, const std::string& nodeName, const std::string& name0,
                          std::uint32_t& flags) {
  // One attribute without a loaded first material, or without a diffuse texture on it, puts the
  // whole node in the wire pass.
  if (view.SomeMaterialMissing() || !view.AllHave(kTextureDiffuse)) return pass::kWire;
  const bool twoLayers = view.LayerCount() >= 2;
  if (Contains(nodeName, "alpha")) {
    if (twoLayers && view.TexCoords(1) && view.AllHave(kTextureEmissive)) return pass::kAlphaLightMap;
    return pass::kAlpha;
  }
  if (Contains(name0, "add")) return pass::kAdd;
  if (Contains(nodeName, "volumefog")) return pass::kVolumeFog;
  // Unlike "add", this name only sets a flag; the pass is still chosen by the rules below.
  if (Contains(name0, "luminous")) flags |= kTechniqueLuminous;
  if (view.Normals(0) && view.AllHave(kTextureSpecular)) {
    flags |= kTechniqueOutline;
    return pass::kToonWithShadow;
  }
  // The first two rules demand more than the plain light map and would satisfy it too, so
  // kLightMap has to be tested last.
  if (twoLayers) {
    const bool emissive = view.AllHave(kTextureEmissive);
    if (view.Normals(0) && view.TexCoords(1) && emissive && view.LargestSpecularFactor() > 0.0f)
      return pass::kLightMapWithReflect;
    if (view.TexCoords(1) && view.Colours(0) && emissive && view.AllHave(kTextureBump)) return pass::kMultiLightMap;
    if (view.TexCoords(1) && emissive) return pass::kLightMap;
  }
  if (view.Colours(0) && view.AllHave(kTextureBump)) return pass::kMulti;
  return pass::kGeneral;
}

// Every loaded material of the node, in handle order.
template <class F>
void ForEachMaterial(const CMeshControllerNodeEx& node, F&& f) {
  for (MaterialHandle handle : node.materialHandles)
    if (CMaterial* material = handle ? GetMaterial(handle) : nullptr) f(*material);
}

}  // namespace

void SelectTechnique(CMeshControllerNodeEx& node) {
  // Set first, so that an early return leaves no choice from an earlier call behind.
  node.techniqueIndex = pass::kNone;
  node.techniqueFlags = 0;
  const CMesh* mesh = node.Mesh();
  if (!mesh || mesh->attributes.empty() || node.materialHandles.empty()) return;
  const NodeView view(node, *mesh);
  if (mesh->drawFlag == 0) {
    node.techniqueIndex = view.SomeHandleMissing() ? pass::kWire : pass::kWire2;
    return;
  }
  // The handles are sized by the material names, so a node with handles has a name 0.
  const std::string& name0 = mesh->materialNames.empty() ? std::string() : mesh->materialNames[0];
  std::uint32_t flags = 0;
  if (node.skinCount > 0) {
    const auto* runtime = dynamic_cast<const CMeshEx*>(mesh);
    node.techniqueIndex = SelectSkinned(view, name0, runtime ? runtime->lodMask : 0, flags);
  } else {
    node.techniqueIndex = SelectStatic(view, mesh->name, name0, flags);
  }
  node.techniqueFlags = flags;
}

void CMeshControllerNodeEx::LoadTextures(const char* folder) {
  CMeshControllerNode::LoadTextures(folder);
  if (Mesh()) SelectTechnique(*this);
  // texturesKept makes ReleaseTexturesDeferred return early, and texturesRequested stops
  // RequestTextures from asking again.
  texturesKept = 1;
  texturesReady = 1;
  texturesRequested = 1;
}

void CMeshControllerNodeEx::RequestTextures() {
  if (!Mesh()) return;
  if (!texturesRequested) {
    ForEachMaterial(*this, [](CMaterial& material) { material.RequestTextures(nullptr); });
    texturesRequested = 1;
  }
  // Zero handles leave this true, since an absent texture is nothing to wait for; a handle the
  // manager has no entry for counts as not ready.
  bool allLoaded = true;
  ForEachMaterial(*this, [&](CMaterial& material) {
    for (TextureHandle handle : material.textures) {
      if (!allLoaded || !handle) continue;
      // The loader thread writes the state; a stale read only delays the node by a frame.
      const CTextureManager::TEXTURE_INFO* info = g_TextureManager.Get(handle);
      if (!info || info->state != CTextureManager::kReady) allLoaded = false;
    }
  });
  if (!allLoaded) return;
  SelectTechnique(*this);
  texturesReady = 1;
}

void CMeshControllerNodeEx::ReleaseTexturesDeferred() {
  if (!Mesh() || materialHandles.empty() || texturesKept) return;
  ForEachMaterial(*this, [](CMaterial& material) { material.ReleaseTexturesDeferred(); });
  // Clearing both flags makes the next RequestTextures ask again and wait for the textures before
  // it selects.
  texturesReady = 0;
  texturesRequested = 0;
}

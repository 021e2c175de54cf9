/*
 * Reads and writes versioned material files and turns the texture names they hold into texture
 * handles. LoadBytes takes the version off the front and passes it to the virtual Read, which
 * picks the fields by it; Save puts the version ahead of what Write emits, so both sides must keep
 * one field order. Textures are found through the names, so the file is read first. Releasing
 * clears the handles but keeps the names, so the same material can load its textures again.
 */
#include "model/mesh/material.h"

#include "device/graphics/texture_manager.h"
#include "model/anim/model_file.h"

namespace {

using TextureLoader = TextureHandle (CTextureManager::*)(const char*);

// Takes the manager method as a pointer to member, so the immediate and the queued path share one
// rule for building file names.
TextureHandle LoadTextureWith(TextureLoader load, const char* folder, const std::string& name) {
  if (name.empty()) return {};
  std::string path = folder ? std::string(folder) + name : name;
  // With folder "tex/" and name "wall" this asks for "tex/wall.dds", and for "tex/wall.bmp" only
  // when the first call gives a null handle.
  const TextureHandle handle = (g_TextureManager.*load)((path + ".dds").c_str());
  if (handle) return handle;
  return (g_TextureManager.*load)((path + ".bmp").c_str());
}

}  // namespace

// Slot 4 runs from the loading thread; the texture manager is safe to call from any thread.
TextureHandle LoadMaterialTexture(const char* folder, const std::string& name) {
  return LoadTextureWith(&CTextureManager::Load, folder, name);
}

TextureHandle RequestMaterialTexture(const char* folder, const std::string& name) {
  return LoadTextureWith(&CTextureManager::RequestLoad, folder, name);
}

IFactory* MakeBaseMaterialFactory() { return new TFactory<CMaterial>; }

CMaterial::~CMaterial() {
  for (TextureHandle& handle : textures) {
    if (handle) g_TextureManager.Release(handle);
    handle = {};
  }
}

void CMaterial::LoadTextures(const char* folder) {
  // A filled slot is skipped, so its handle is not overwritten and lost; a slot whose earlier load
  // gave null is tried again.
  for (int slot = 0; slot < kMaterialTextureCount; ++slot)
    if (!textures[slot]) textures[slot] = LoadMaterialTexture(folder, textureNames[slot]);
}

void CMaterial::RequestTextures(const char* folder) {
  for (int slot = 0; slot < kMaterialTextureCount; ++slot)
    if (!textures[slot]) textures[slot] = RequestMaterialTexture(folder, textureNames[slot]);
}

void CMaterial::ReleaseTextures() {
  for (TextureHandle& handle : textures) {
    if (handle) g_TextureManager.Release(handle);
    // Clearing the slot keeps the destructor from releasing the same handle a second time.
    handle = {};
  }
}

void CMaterial::ReleaseTexturesDeferred() {
  for (TextureHandle& handle : textures) {
    if (handle) g_TextureManager.RequestRelease(handle);
    handle = {};
  }
}

bool CMaterial::Load(const char* fileName) {
  std::vector<std::uint8_t> bytes;
  if (!ReadModelFile(fileName, bytes)) return false;
  return LoadBytes(bytes.data(), bytes.size());
}

bool CMaterial::LoadBytes(const std::uint8_t* data, std::size_t size) {
  BoundedReader stream(data, size);
  std::uint32_t version = 0;
  return stream.ReadU32(version) && version < kMaterialVersionLimit && Read(stream, version) && stream.Ok();
}

bool CMaterial::Read(BoundedReader& stream, std::uint32_t version) {
  // Up to version 11 the file has a single name, the diffuse one; version 12 adds the other three
  // of slots 0 to 3, and version 15 the bump name after them.
  if (version <= 11) {
    if (!ReadString(textureNames[kTextureDiffuse], stream)) return false;
  } else {
    for (int slot = 0; slot < 4; ++slot)
      if (!ReadString(textureNames[slot], stream)) return false;
  }
  if (version >= 15 && !ReadString(textureNames[kTextureBump], stream)) return false;
  // This order is the file order of the colours, and Write repeats it.
  D3DXCOLOR* colours[4] = {&ambient, &diffuse, &emissive, &specular};
  if (version == 13) {
    std::uint8_t bytes[16];
    if (!stream.Read(bytes, sizeof bytes)) return false;
    for (int c = 0; c < 4; ++c) {
      float* out = &colours[c]->r;
      // Byte c * 4 + k is channel k of colour c: byte 9 is the green of emissive (c = 2, k = 1). A
      // byte of 255 becomes 1.0.
      for (int k = 0; k < 4; ++k) out[k] = bytes[c * 4 + k] * (1.0f / 255.0f);
    }
  } else if (version >= 14) {
    for (D3DXCOLOR* colour : colours)
      if (!stream.ReadF32(colour->r) || !stream.ReadF32(colour->g) || !stream.ReadF32(colour->b) ||
          !stream.ReadF32(colour->a))
        return false;
  }
  // Clears the values first, so fields absent from an older version read as 0 even when the object
  // was loaded before; a version 16 file leaves opacity at 0.
  shininess = specularFactor = reflectionFactor = opacity = 0;
  if (version >= 16 &&
      (!stream.ReadF32(shininess) || !stream.ReadF32(specularFactor) || !stream.ReadF32(reflectionFactor)))
    return false;
  if (version >= 17 && !stream.ReadF32(opacity)) return false;
  return stream.Ok();
}

void CMaterial::Write(ByteWriter& stream) const {
  for (const std::string& textureName : textureNames) stream.WriteString(textureName);
  for (const D3DXCOLOR* colour : {&ambient, &diffuse, &emissive, &specular}) {
    stream.WriteF32(colour->r);
    stream.WriteF32(colour->g);
    stream.WriteF32(colour->b);
    stream.WriteF32(colour->a);
  }
  stream.WriteF32(shininess);
  stream.WriteF32(specularFactor);
  stream.WriteF32(reflectionFactor);
  stream.WriteF32(opacity);
}

bool CMaterial::Save(const char* fileName) const {
  ByteWriter stream;
  // Must name a version for which Read expects every field Write emits: 17 is the first that
  // includes opacity.
  stream.WriteU32(17);
  Write(stream);
  return SaveBytesToFile(fileName, stream);
}

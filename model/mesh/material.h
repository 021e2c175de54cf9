// CMaterial: one material file (".mat"): five texture names and their texture-manager handles,
// four colours and the shading values the renderer hands to the shaders. Loaded materials are
// shared through the material manager; after loading only the texture handles (and a runtime
// material's light-map names) change, on the loading thread.
#pragma once

#include <cstdint>
#include <string>

#include "framework/io/bounded_reader.h"
#include "framework/core/handles.h"
#include "framework/io/byte_writer.h"
#include "model/mesh/mesh.h"
#include "platform/d3dx9.h"

// Material files below this version load.
constexpr std::uint32_t kMaterialVersionLimit = 18;

enum MaterialTextureSlot : int {
  kTextureAmbient = 0,
  kTextureDiffuse = 1,
  kTextureEmissive = 2,
  kTextureSpecular = 3,
  kTextureBump = 4,
  kMaterialTextureCount = 5,
};

class CMaterial : public CMeshObject {
 public:
  CMaterial() = default;
  // Gives back the texture handles it still holds.
  ~CMaterial() override;
  CMaterial(const CMaterial&) = delete;
  CMaterial& operator=(const CMaterial&) = delete;

  // Loads the textures of the slots without a handle at once: folder + name + ".dds", else the
  // same with ".bmp" (folder may be null; no separator is added). Empty names are not looked up.
  virtual void LoadTextures(const char* folder);
  // The same through the texture loader thread (the handles are valid at once, filled later).
  virtual void RequestTextures(const char* folder);
  // Reads a material file (version below 18) through this object's own Read.
  virtual bool Load(const char* fileName);
  // Load's work on a file already in memory (tools, fuzzing).
  bool LoadBytes(const std::uint8_t* data, std::size_t size);
  // Writes the plain layout of version 17; false when the file cannot be written.
  virtual bool Save(const char* fileName) const;
  virtual bool Read(BoundedReader& stream, std::uint32_t version);
  virtual void Write(ByteWriter& stream) const;
  // Give back the five handles (at once, or through the release thread) and clear them.
  virtual void ReleaseTextures();
  virtual void ReleaseTexturesDeferred();

  TextureHandle textures[kMaterialTextureCount] = {};
  std::string textureNames[kMaterialTextureCount];
  // Files below version 13 store no colours: they stay zero.
  D3DXCOLOR ambient, diffuse, emissive, specular;
  float shininess = 0;
  float specularFactor = 0;
  float reflectionFactor = 0;
  float opacity = 0;
};

// The factory the base table holds for class id 8.
IFactory* MakeBaseMaterialFactory();

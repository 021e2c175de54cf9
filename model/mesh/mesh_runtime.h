// The runtime mesh classes the game creates once the mesh system has started: each reads the
// property values of its class in front of its base record and adds what drawing, culling and
// collision need. Drawn geometry lives only in managed-pool Direct3D buffers (they survive a
// device reset); collision meshes keep their triangles in memory and build a Bullet triangle
// array on first request. Objects are read by the loading thread and read-only afterwards, except
// the lazily built collision data (built by the first thread that asks) and a material's
// light-map names (rewritten by the loading thread before its textures load).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/mesh/material.h"
#include "model/mesh/mesh.h"
#include "platform/d3d9.h"

class btTriangleIndexVertexArray;

// Reads a u32 count into `count` and that many elements of `elementSize` bytes straight into a new
// managed-pool buffer (16-bit indices up to 65535, else 32-bit). When the buffer cannot be made or
// locked it stays null and the data is stepped over, so the rest of the file reads in step. False
// only when the stream is short. `maxIndex` receives the largest index read.
bool ReadIndexBuffer(BoundedReader& stream, std::uint32_t& count, IDirect3DIndexBuffer9*& buffer,
                     std::uint32_t* maxIndex = nullptr);
bool ReadVertexBuffer(BoundedReader& stream, std::uint32_t elementSize, std::uint32_t& count,
                      IDirect3DVertexBuffer9*& buffer);

// The LOD mask of a level: bit (level mod 32) of an 8-bit mask, so levels 8-31 give 0.
std::uint8_t LodMaskOfLevel(char level);

class CMeshRootEx : public CMeshRoot {
 public:
  // A file that fails to load leaves the mesh system's records as they were before it.
  bool LoadBytes(const std::uint8_t* data, std::size_t size) override;
  // Schema blocks, the root's values, the tree; then LOD distances x 100 and the bounding sphere.
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  // Grows the sphere over the drawn meshes below node (depth-first) and takes the largest LOD mask.
  void ComputeBoundingSphere(const CMeshNode* node, const D3DXMATRIX& parent);

  D3DXVECTOR3 sphereCenter{};
  float sphereRadius = 0;
  int lodMaskMax = 0;  // compared as signed bytes
  float lodNear0 = 0, lodNear1 = 0, lodNear2 = 0;
  float lodFar0 = 0, lodFar1 = 0, lodFar2 = 0;
};

class CMeshEx : public CMesh {
 public:
  CMeshEx() = default;
  ~CMeshEx() override;

  bool Read(BoundedReader& stream, std::uint32_t version) override;
  // Drawn meshes read straight into buffers; collision meshes keep the data in memory.
  bool ReadIndices(BoundedReader& stream, std::uint32_t version) override;
  // Builds the collision array of a mesh whose triangles are in memory, once.
  void CreateCollisionMesh();
  // One collision attribute byte per triangle from the materials of the mesh-instance node
  // (handles, one per material name), once.
  void CreateTriangleAttributes(const MaterialHandle* materialHandles, std::size_t handleCount);

  btTriangleIndexVertexArray* GetCollisionMesh() const { return collision_.get(); }
  const std::vector<std::uint8_t>& GetTriangleAttributes() const { return triangleAttributes_; }
  bool HasTriangleAttributes() const { return triangleAttributesBuilt_; }

  IDirect3DIndexBuffer9* indexBuffer = nullptr;
  IDirect3DVertexBuffer9* positionBuffer = nullptr;  // 12 bytes per vertex
  std::uint8_t lodMask = 0;
  char lodLevel = 0;
  std::int32_t useFlag = 0;

 private:
  struct CollisionDeleter {
    void operator()(btTriangleIndexVertexArray* array) const;
  };
  std::unique_ptr<btTriangleIndexVertexArray, CollisionDeleter> collision_;
  std::vector<std::uint8_t> triangleAttributes_;
  bool triangleAttributesBuilt_ = false;
};

class CMeshRefEx : public CMeshRef {
 public:
  bool Read(BoundedReader& stream, std::uint32_t version) override;
};

class CMeshNodeEx : public CMeshNode {
 public:
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  char lodLevel = 0;
};

class CAttributeEx : public CAttribute {
 public:
  bool Read(BoundedReader& stream, std::uint32_t version) override;
};

class CLayerEx : public CLayer {
 public:
  ~CLayerEx() override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  bool ReadData(BoundedReader& stream, std::uint32_t version) override;

  IDirect3DVertexBuffer9* normalBuffer = nullptr;    // 12 bytes per vertex
  IDirect3DVertexBuffer9* texCoordBuffer = nullptr;  // 8 bytes
  IDirect3DVertexBuffer9* colourBuffer = nullptr;    // 4 bytes
};

class CSkinEx : public CSkin {
 public:
  ~CSkinEx() override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  bool ReadWeights(BoundedReader& stream, std::uint32_t version) override;

  IDirect3DVertexBuffer9* weightBuffer = nullptr;  // 16 bytes: three float weights, four byte indices
};

class CShapeEx : public CShape {
 public:
  bool Read(BoundedReader& stream, std::uint32_t version) override;
};

class CMaterialEx : public CMaterial {
 public:
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  // Rebuilds the texture names from the saved ones with the light-map suffix of `slot` (".01" for
  // slot 1, none for 0) before the first "LightingMap", and moves them into `folder` when given.
  void SetLightMapNames(const char* folder, int slot);

  std::string savedNames[kMaterialTextureCount];
  std::int32_t collisionAttr = 0;
  std::int32_t collisionMaterial = 0;
};

// One light-map name rewrite: names without "LightingMap" are returned unchanged.
std::string ApplyLightMapName(const std::string& name, const char* folder, const std::string& suffix);

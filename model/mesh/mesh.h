// The records of mesh files (".msh"): a tree of nodes, geometry nodes with their draw ranges,
// vertex streams, skins and shape keys. Every object is made by the factory of its class id, so
// that the runtime classes (mesh_runtime.h) stand in for these base classes once the mesh system
// has started. Readers go through the bounded reader and fail on a short or inconsistent file;
// writers emit the plain layout (no property values). A tree is built by the loading thread and is
// read-only once a manager shares it. The factory table is process-wide: it is filled at static
// initialisation, replaced by the mesh-system start-up and emptied at exit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/io/bounded_reader.h"
#include "framework/io/byte_writer.h"
#include "model/anim/curve_key.h"
#include "model/anim/tree.h"
#include "platform/d3dx9.h"

enum MeshClassId : int {
  kClassMeshRoot = 0,
  kClassMeshRef = 1,
  kClassMeshData = 2,
  kClassMeshNull = 3,
  kClassMeshControllerNode = 4,
  kClassMeshController = 5,
  kClassAttribute = 6,
  kClassLayer = 7,
  kClassMaterial = 8,
  kClassShape = 9,
  kClassSkin = 10,
  kClassTake = 11,
  kClassTakeController = 12,
  kClassIdCount = 13,  // also the id of any name outside the table
};

// Mesh files of these versions load; the writers produce the newest layout the game stores.
constexpr std::uint32_t kMeshVersionMin = 10;
constexpr std::uint32_t kMeshVersionMax = 18;
constexpr std::uint32_t kMeshWriteVersion = 17;
// Index data of more than this many indices is 32-bit, else 16-bit.
constexpr std::uint32_t kMaxShortIndexCount = 65535;

// The class id of an exact class name ("CLSID_MESH_ROOT" ...), 13 for any other name.
int ClassIdFromName(std::string_view name);
// The name of a class id 0 to 12, else null.
const char* ClassNameFromId(int id);

// Reads one string (u32 byte count, then the bytes). False when the count or the bytes are not
// there; when the count cannot be read the string is left as it was.
bool ReadString(std::string& out, BoundedReader& stream);

// Common base of everything a factory makes, so a slot's product can be checked against the
// class its reader expects.
class CMeshObject {
 public:
  virtual ~CMeshObject() = default;
};

class IFactory {
 public:
  virtual ~IFactory() = default;
  // A fresh object (lists empty, counts 0, pointers null), or null when memory runs out.
  virtual CMeshObject* Create() = 0;
  // n fresh objects; empty when memory runs out.
  virtual std::vector<std::unique_ptr<CMeshObject>> CreateArray(std::size_t n) = 0;
};

template <class T>
class TFactory : public IFactory {
 public:
  CMeshObject* Create() override { return new (std::nothrow) T(); }
  std::vector<std::unique_ptr<CMeshObject>> CreateArray(std::size_t n) override {
    std::vector<std::unique_ptr<CMeshObject>> objects;
    try {
      objects.reserve(n);
      for (std::size_t i = 0; i < n; ++i) objects.push_back(std::make_unique<T>());
    } catch (const std::bad_alloc&) {
      objects.clear();
    }
    return objects;
  }
};

// The factory of a class id (null for an empty slot or an id outside 0-12).
IFactory* GetMeshFactory(int id);
// Stores a factory in a slot, deleting the one it held (null empties the slot).
void SetMeshFactory(int id, IFactory* factory);
// Puts a base-class factory into each empty slot of the base classes; runs at static initialisation.
void InstallMeshFactories();

// An object of class id `id` made by its slot's factory, when it is a Base; else null (an empty
// slot, no memory, or a factory of another class, which is then deleted).
template <class Base>
std::unique_ptr<Base> CreateMeshObject(int id) {
  IFactory* factory = GetMeshFactory(id);
  if (!factory) return nullptr;
  std::unique_ptr<CMeshObject> object(factory->Create());
  if (auto* typed = dynamic_cast<Base*>(object.get())) {
    object.release();
    return std::unique_ptr<Base>(typed);
  }
  return nullptr;
}

// A node without geometry: grouping, named transforms, and the base of every node class.
class CMeshNode : public CMeshObject, public TTree<CMeshNode> {
 public:
  CMeshNode();
  virtual int GetClassId() const { return kClassMeshNull; }
  // Reads the node record and the whole subtree; false on a short, inconsistent or too deep file.
  virtual bool Read(BoundedReader& stream, std::uint32_t version);
  virtual void Write(ByteWriter& stream) const;
  // This node when its name matches exactly, else the first match depth-first (children in order).
  virtual CMeshNode* Find(const std::string& name);
  // Appends a child at the end of the list; the node owns it from then on.
  void AppendChild(CMeshNode* child);

  std::string name;
  D3DXMATRIX localMatrix;  // row-vector convention; world = local x parent world
  std::uint32_t nodeId = 0;
  std::uint32_t flags = 0;

 protected:
  bool ReadNodeRecord(BoundedReader& stream, std::uint32_t version);
  void WriteNodeRecord(ByteWriter& stream) const;

  CMeshNode* lastChild_ = nullptr;
};

class CMeshRoot : public CMeshNode {
 public:
  int GetClassId() const override { return kClassMeshRoot; }
  // Reads a whole mesh file (version 10 to 18) through this object's own Read; on failure the
  // tree is left empty.
  virtual bool Load(const char* fileName);
  // Writes the plain layout of the newest version; false when the file cannot be written.
  virtual bool Save(const char* fileName) const;
  // Load's work on a file already in memory (tools, fuzzing).
  virtual bool LoadBytes(const std::uint8_t* data, std::size_t size);
};

// A node naming another mesh file, which the mesh instance attaches below it.
class CMeshRef : public CMeshNode {
 public:
  int GetClassId() const override { return kClassMeshRef; }
};

// One draw range of a mesh: an indexed triangle list with base vertex 0.
class CAttribute : public CMeshObject {
 public:
  virtual bool Read(BoundedReader& stream, std::uint32_t version);
  virtual void Write(ByteWriter& stream) const;

  std::uint32_t startIndex = 0;
  std::uint32_t minVertexIndex = 0;
  std::uint32_t vertexCount = 0;
  std::uint32_t triangleCount = 0;
  // Indices into the mesh's material names; the first also gives the range's collision attribute.
  std::vector<std::uint32_t> materialIndices;
};

class ILayer : public CMeshObject {
 public:
  virtual bool Read(BoundedReader& stream, std::uint32_t version) { return ReadData(stream, version); }
  virtual void Write(ByteWriter& stream) const { WriteData(stream); }
  virtual bool ReadData(BoundedReader& stream, std::uint32_t version) = 0;
  virtual void WriteData(ByteWriter& stream) const = 0;
};

// One set of per-vertex streams: normals, texture coordinates, colours (from version 11).
class CLayer : public ILayer {
 public:
  bool ReadData(BoundedReader& stream, std::uint32_t version) override;
  void WriteData(ByteWriter& stream) const override;

  std::uint32_t normalCount = 0;
  std::vector<D3DXVECTOR3> normals;
  std::uint32_t texCoordCount = 0;
  std::vector<D3DXVECTOR2> texCoords;
  std::uint32_t colourCount = 0;
  std::vector<std::uint32_t> colours;  // 4 bytes each, in file order
};

struct SkinWeight {
  float weights[3];
  std::uint8_t bones[4];
};
static_assert(sizeof(SkinWeight) == 16);

// Skins of this many bones or more get the warning box (the skin effect has fewer matrices).
constexpr std::uint32_t kSkinBoneWarning = 40;

class CSkin : public CMeshObject {
 public:
  virtual bool Read(BoundedReader& stream, std::uint32_t version);
  virtual void Write(ByteWriter& stream) const;
  virtual bool ReadWeights(BoundedReader& stream, std::uint32_t version);
  virtual void WriteWeights(ByteWriter& stream) const;

  std::uint32_t weightCount = 0;
  std::vector<SkinWeight> weights;
  std::uint32_t boneCount = 0;
  std::vector<std::string> boneNames;
  std::vector<D3DXMATRIX> boneMatrices;  // offset matrices, one per bone
};

// Shape keys: stored and read, interpreted by nothing yet.
class CShape : public CMeshObject {
 public:
  virtual bool Read(BoundedReader& stream, std::uint32_t version);
  virtual void Write(ByteWriter& stream) const;
  virtual bool ReadData(BoundedReader& stream, std::uint32_t version);
  virtual void WriteData(ByteWriter& stream) const;

  std::uint32_t vectorCount = 0;
  std::vector<D3DXVECTOR3> firstVectors;
  std::vector<D3DXVECTOR3> secondVectors;
  TCurveKey<float> curve;
};

// A node with geometry. Drawn meshes (draw flag set) are drawn; the others only supply triangles.
class CMesh : public CMeshNode {
 public:
  int GetClassId() const override { return kClassMeshData; }
  // The geometry record, then the node record; then the eight corners of the bounds.
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  void Write(ByteWriter& stream) const override;
  // Index count and data, vertex count and positions. Sets indexCount, vertexCount and maxIndex.
  virtual bool ReadIndices(BoundedReader& stream, std::uint32_t version);
  virtual void WriteIndices(ByteWriter& stream) const;

  // Bytes per index of this mesh's index data: 4 above 65535 indices, else 2.
  std::uint32_t IndexSize() const { return indexCount > kMaxShortIndexCount ? 4 : 2; }

  std::uint8_t drawFlag = 0;
  D3DXVECTOR3 boundsMin{}, boundsMax{};
  D3DXVECTOR3 corners[8]{};  // computed after reading, not stored
  D3DXVECTOR3 sphereCenter{};
  float sphereRadius = 0;
  std::uint32_t indexCount = 0;
  std::vector<std::uint8_t> indexData;  // indexCount x IndexSize() bytes when kept in memory
  std::uint32_t vertexCount = 0;
  std::vector<D3DXVECTOR3> positions;  // when kept in memory
  std::uint32_t triangleCount = 0;
  std::vector<std::int32_t> adjacency;  // 3 per triangle, -1 for an open edge
  std::vector<std::string> materialNames;
  std::vector<std::unique_ptr<CAttribute>> attributes;
  std::vector<std::unique_ptr<ILayer>> layers;
  std::vector<std::unique_ptr<CSkin>> skins;
  std::vector<std::unique_ptr<CShape>> shapes;

 protected:
  // The largest index value read (valid when indexCount > 0): checked against the vertex count.
  std::uint32_t maxIndex_ = 0;
};

// Writes the bytes to a new or truncated file; false when that fails.
bool SaveBytesToFile(const char* fileName, const ByteWriter& bytes);

// Largest value of n little-endian indices of `size` bytes each at data.
std::uint32_t MaxIndexValue(const void* data, std::uint32_t count, std::uint32_t size);

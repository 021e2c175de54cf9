/*
 * Reads and writes mesh files as a tree of nodes and keeps the table of factories that make their
 * objects. CMeshRoot::LoadBytes checks the version, then the virtual Read calls go down the tree:
 * each node creates its children by class id, and a geometry node reads its own data before its
 * node record. Counts are checked against the bytes left before memory is sized by them, and a
 * failure passes up as false until the root drops its children. The Write methods mirror the
 * readers field by field, so a change to one side needs the same change on the other.
 */
#include "model/mesh/mesh.h"

#include "model/mesh/mesh_controller.h"

#include <cstring>
#include <new>

#include "framework/core/message_owner.h"
#include "framework/io/file_reader.h"
#include "model/anim/model_file.h"
#include "model/mesh/material.h"
#include "platform/win32.h"

namespace {

// Indexed by class id, so the order must follow MeshClassId; ClassIdFromName returns the position
// of the match.
constexpr const char* kClassNames[kClassIdCount] = {"CLSID_MESH_ROOT",
                                                    "CLSID_MESH_REF",
                                                    "CLSID_MESH_DATA",
                                                    "CLSID_MESH_NULL",
                                                    "CLSID_MESH_CONTROLLER_NODE",
                                                    "CLSID_MESH_CONTROLLER",
                                                    "CLSID_ATTR",
                                                    "CLSID_LAYER",
                                                    "CLSID_MATERIAL",
                                                    "CLSID_SHAPE",
                                                    "CLSID_SKIN",
                                                    "CLSID_TAKE",
                                                    "CLSID_TAKE_CONTROLLER"};

// The smallest record each list entry can have (property values may be empty), so that a count
// is checked against the bytes left before anything is made for it.
constexpr std::uint64_t kMinChildBytes = 4;  // a class id (ids outside 0-3 have nothing more)
// Four range fields and the material index count, 5 x 4 bytes.
constexpr std::uint64_t kMinAttributeBytes = 20;
// The normal count and the texture coordinate count; the colour count is left out because version
// 10 files do not have it.
constexpr std::uint64_t kMinLayerBytes = 8;
// The weight count and the bone count, both possibly 0.
constexpr std::uint64_t kMinSkinBytes = 8;
constexpr std::uint64_t kMinShapeBytes = 4 + 16;  // vector count and a one-key curve

// The table is a local static, built on first use, so it exists when the static initialiser below
// or one in another source file asks for it.
std::array<std::unique_ptr<IFactory>, kClassIdCount>& FactoryTable() {
  static std::array<std::unique_ptr<IFactory>, kClassIdCount> table;
  return table;
}

// The base factories are in place before any code that could load a mesh runs.
struct InstallAtStart {
  InstallAtStart() { InstallMeshFactories(); }
} installAtStart;

// Reads a count and that many elements of T in one read; the count is checked first.
template <class T>
bool ReadArray(BoundedReader& stream, std::uint32_t& count, std::vector<T>& out) {
  // The check comes before the resize, so a damaged count fails here instead of asking for a huge
  // block of memory.
  if (!stream.ReadU32(count) || !stream.CheckCount(count, sizeof(T))) return false;
  out.resize(count);
  // Fills the elements as raw bytes, so T must be a plain type whose memory layout equals the file
  // layout.
  return stream.Read(out.data(), std::size_t(count) * sizeof(T));
}

template <class T>
void WriteArray(ByteWriter& stream, const std::vector<T>& values) {
  // Writes the vector's own size, not the separate count field of the object, so the count always
  // fits the data that follows.
  stream.WriteU32(static_cast<std::uint32_t>(values.size()));
  stream.Write(values.data(), values.size() * sizeof(T));
}

// Reads count records of class id `id` into list, each made by the factory and read by `read`.
template <class Base, class ReadFn>
bool ReadList(BoundedReader& stream, int id, std::uint64_t minBytes, std::vector<std::unique_ptr<Base>>& list,
              ReadFn read) {
  std::uint32_t count = 0;
  if (!stream.ReadU32(count) || !stream.CheckCount(count, minBytes)) return false;
  // Entries of an earlier read are dropped. If a later record fails, the objects finished before
  // it stay in the list.
  list.clear();
  list.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<Base> object = CreateMeshObject<Base>(id);
    // A list entry has a record in the file whatever happens, so a missing object loses the step.
    if (!object) {
      stream.Fail();
      return false;
    }
    if (!read(*object)) return false;
    list.push_back(std::move(object));
  }
  return true;
}

}  // namespace

int ClassIdFromName(std::string_view name) {
  for (int id = 0; id < kClassIdCount; ++id)
    if (name == kClassNames[id]) return id;
  return kClassIdCount;
}

const char* ClassNameFromId(int id) { return id >= 0 && id < kClassIdCount ? kClassNames[id] : nullptr; }

bool ReadString(std::string& out, BoundedReader& stream) { return stream.ReadString(out); }

IFactory* GetMeshFactory(int id) { return id >= 0 && id < kClassIdCount ? FactoryTable()[id].get() : nullptr; }

void SetMeshFactory(int id, IFactory* factory) {
  if (id < 0 || id >= kClassIdCount) {
    // The function owns the factory from the call on, so one with a bad id is deleted here and the
    // caller must not use it again.
    delete factory;
    return;
  }
  FactoryTable()[id].reset(factory);
}

void InstallMeshFactories() {
  auto& table = FactoryTable();
  auto fill = [&](int id, IFactory* (*make)()) {
    // Only an empty slot is filled, so a replacement factory set earlier survives a second call;
    // make runs only when its result is kept.
    if (!table[id]) table[id].reset(make());
  };
  fill(kClassMeshRoot, [] { return static_cast<IFactory*>(new TFactory<CMeshRoot>); });
  fill(kClassMeshRef, [] { return static_cast<IFactory*>(new TFactory<CMeshRef>); });
  fill(kClassMeshData, [] { return static_cast<IFactory*>(new TFactory<CMesh>); });
  fill(kClassMeshNull, [] { return static_cast<IFactory*>(new TFactory<CMeshNode>); });
  fill(kClassMeshControllerNode, [] { return static_cast<IFactory*>(new TFactory<CMeshControllerNode>); });
  // 5 has no base class (only the runtime controller is made by id); 11 and 12 stay empty.
  fill(kClassAttribute, [] { return static_cast<IFactory*>(new TFactory<CAttribute>); });
  fill(kClassLayer, [] { return static_cast<IFactory*>(new TFactory<CLayer>); });
  fill(kClassShape, [] { return static_cast<IFactory*>(new TFactory<CShape>); });
  fill(kClassSkin, [] { return static_cast<IFactory*>(new TFactory<CSkin>); });
  fill(kClassMaterial, [] { return MakeBaseMaterialFactory(); });
}

// Returns 0 for no indices as well as for indices that are all 0, so callers must look at the
// count too. Any size other than 4 is read as 2 bytes.
std::uint32_t MaxIndexValue(const void* data, std::uint32_t count, std::uint32_t size) {
  std::uint32_t largest = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t v = 0;
    if (size == 4) {
      // Copied rather than read through a cast pointer, because the data is a byte buffer with no
      // promised alignment.
      std::memcpy(&v, bytes + std::size_t(i) * 4, 4);
    } else {
      std::uint16_t s;
      std::memcpy(&s, bytes + std::size_t(i) * 2, 2);
      v = s;
    }
    if (v > largest) largest = v;
  }
  return largest;
}

// ---- nodes

CMeshNode::CMeshNode() { D3DXMatrixIdentity(&localMatrix); }

// The last child is remembered, so appending needs no walk along the siblings. The child must not
// be in another list, as its sibling link is overwritten, and childCount must stay exact because
// WriteNodeRecord stores it ahead of the children.
void CMeshNode::AppendChild(CMeshNode* child) {
  child->nextSibling = nullptr;
  (lastChild_ ? lastChild_->nextSibling : firstChild) = child;
  lastChild_ = child;
  ++childCount;
}

bool CMeshNode::Read(BoundedReader& stream, std::uint32_t version) { return ReadNodeRecord(stream, version); }

// Not virtual, so that CMesh::Read can call it for the node part after its geometry without coming
// back to itself.
bool CMeshNode::ReadNodeRecord(BoundedReader& stream, std::uint32_t version) {
  // Held for the whole call, so nested children count towards the depth limit and a deeply nested
  // file fails instead of exhausting the stack.
  BoundedReader::DepthGuard depth(stream);
  if (!depth.Entered()) return false;
  if (!ReadString(name, stream) || !stream.ReadValue(localMatrix)) return false;
  // Versions 10 and 11 have neither field, 12 and 13 only the id; a missing field keeps its value.
  if (version >= 12 && !stream.ReadU32(nodeId)) return false;
  if (version >= 14 && !stream.ReadU32(flags)) return false;
  std::uint32_t count = 0;
  if (!stream.ReadU32(count) || !stream.CheckCount(count, kMinChildBytes)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t id = 0;
    if (!stream.ReadU32(id)) return false;
    // Only node classes are children; any other id has no record, and the next entry follows.
    if (id > kClassMeshNull) continue;
    std::unique_ptr<CMeshNode> child = CreateMeshObject<CMeshNode>(static_cast<int>(id));
    if (!child) continue;
    CMeshNode* raw = child.release();
    // Linked before it reads, so a failure deletes it with the tree.
    AppendChild(raw);
    // The call is virtual: a geometry child reads its mesh data first and then its own node
    // record, which can recurse again.
    if (!raw->Read(stream, version)) return false;
  }
  return stream.Ok();
}

void CMeshNode::Write(ByteWriter& stream) const { WriteNodeRecord(stream); }

void CMeshNode::WriteNodeRecord(ByteWriter& stream) const {
  stream.WriteString(name);
  stream.WriteValue(localMatrix);
  // The id and flags are written without a version test because kMeshWriteVersion, 17, is past the
  // versions that introduced them.
  stream.WriteU32(nodeId);
  stream.WriteU32(flags);
  stream.WriteU32(childCount);
  for (const CMeshNode* child = firstChild; child; child = child->nextSibling) {
    stream.WriteU32(static_cast<std::uint32_t>(child->GetClassId()));
    child->Write(stream);
  }
}

CMeshNode* CMeshNode::Find(const std::string& wanted) {
  // The node itself is tested before its children, so with duplicate names the one nearest the
  // start of the file order wins.
  if (name == wanted) return this;
  for (CMeshNode* child = firstChild; child; child = child->nextSibling)
    if (CMeshNode* found = child->Find(wanted)) return found;
  return nullptr;
}

bool CMeshRoot::Load(const char* fileName) {
  std::vector<std::uint8_t> bytes;
  if (!ReadModelFile(fileName, bytes)) return false;
  return LoadBytes(bytes.data(), bytes.size());
}

bool CMeshRoot::LoadBytes(const std::uint8_t* data, std::size_t size) {
  BoundedReader stream(data, size);
  std::uint32_t version = 0;
  // The conditions stop at the first failure, so a version outside 10 to 18 is refused before any
  // node is read.
  bool ok = stream.ReadU32(version) && version >= kMeshVersionMin && version <= kMeshVersionMax &&
            Read(stream, version) && stream.Ok();
  if (!ok) {
    DeleteChildren();
    // Without this the next AppendChild would write its link into a deleted node.
    lastChild_ = nullptr;
  }
  return ok;
}

namespace {

bool WriteFileBytes(const char* fileName, const ByteWriter& bytes) {
  if (!fileName) return false;
  CFileWriter writer;
  if (!writer.Open(fileName)) return false;
  const auto& data = bytes.Bytes();
  // The write counts as done only when the writer's byte total equals the full size, so a partial
  // write is reported as a failure.
  return writer.Write(data.data(), static_cast<std::uint32_t>(data.size())) && writer.GetBytesRead() == data.size();
}

}  // namespace

bool CMeshRoot::Save(const char* fileName) const {
  ByteWriter stream;
  stream.WriteU32(kMeshWriteVersion);
  Write(stream);
  return WriteFileBytes(fileName, stream);
}

// Gives other record types, such as CMaterial::Save, the same file writing as meshes.
bool SaveBytesToFile(const char* fileName, const ByteWriter& bytes) { return WriteFileBytes(fileName, bytes); }

// ---- geometry

bool CMesh::ReadIndices(BoundedReader& stream, std::uint32_t) {
  if (!stream.ReadU32(indexCount)) return false;
  // IndexSize depends on indexCount, so the count must be read first: 65535 indices take 2 bytes
  // each, 65536 take 4.
  const std::uint32_t size = IndexSize();
  if (!stream.CheckCount(indexCount, size)) return false;
  indexData.resize(std::size_t(indexCount) * size);
  if (!stream.Read(indexData.data(), indexData.size())) return false;
  // The vertex count follows the indices in the file, so the largest index is kept here and
  // CMesh::Read compares it once both are known.
  maxIndex_ = MaxIndexValue(indexData.data(), indexCount, size);
  return ReadArray(stream, vertexCount, positions);
}

void CMesh::WriteIndices(ByteWriter& stream) const {
  // The size comes from indexCount but the count from the bytes held, so the two must agree: 600
  // bytes of 2-byte indices give 300.
  const std::uint32_t size = IndexSize();
  const std::uint32_t count = static_cast<std::uint32_t>(indexData.size() / size);
  stream.WriteU32(count);
  stream.Write(indexData.data(), std::size_t(count) * size);
  WriteArray(stream, positions);
}

bool CMesh::Read(BoundedReader& stream, std::uint32_t version) {
  if (!stream.ReadU8(drawFlag) || !stream.ReadValue(boundsMin) || !stream.ReadValue(boundsMax) ||
      !stream.ReadValue(sphereCenter) || !stream.ReadF32(sphereRadius))
    return false;
  if (!ReadIndices(stream, version)) return false;
  // Every index names a vertex: draws and triangle walks index the positions with them.
  if (indexCount > 0 && maxIndex_ >= vertexCount) {
    stream.Fail();
    return false;
  }
  // Each triangle has three 4-byte adjacency entries, 12 bytes in all.
  if (!stream.ReadU32(triangleCount) || !stream.CheckCount(triangleCount, 12)) return false;
  adjacency.resize(std::size_t(triangleCount) * 3);
  if (!stream.Read(adjacency.data(), adjacency.size() * 4)) return false;
  // Triangles of a collision mesh are walked over the index data.
  if (drawFlag == 0 && std::uint64_t(triangleCount) * 3 > indexCount) {
    stream.Fail();
    return false;
  }
  std::uint32_t names = 0;
  // Even an empty name takes its 4-byte length.
  if (!stream.ReadU32(names) || !stream.CheckCount(names, 4)) return false;
  materialNames.assign(names, {});
  for (auto& materialName : materialNames)
    if (!ReadString(materialName, stream)) return false;
  // The four lists follow each other in this fixed order with no tags between them, so a record
  // that reads too much or too little shifts everything behind it.
  if (!ReadList<CAttribute>(stream, kClassAttribute, kMinAttributeBytes, attributes,
                            [&](CAttribute& a) { return a.Read(stream, version); }) ||
      !ReadList<ILayer>(stream, kClassLayer, kMinLayerBytes, layers,
                        [&](ILayer& l) { return l.Read(stream, version); }) ||
      !ReadList<CSkin>(stream, kClassSkin, kMinSkinBytes, skins, [&](CSkin& s) { return s.Read(stream, version); }) ||
      !ReadList<CShape>(stream, kClassShape, kMinShapeBytes, shapes,
                        [&](CShape& s) { return s.Read(stream, version); }))
    return false;
  if (!ReadNodeRecord(stream, version)) return false;
  const D3DXVECTOR3& a = boundsMin;
  const D3DXVECTOR3& b = boundsMax;
  // The first two corners are the minimum and the maximum, the other six the mixed ones;
  // neighbours in the array need not share an edge.
  const D3DXVECTOR3 corners8[8] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {a.x, a.y, b.z}, {a.x, b.y, a.z},
                                   {a.x, b.y, b.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {b.x, b.y, a.z}};
  std::copy(std::begin(corners8), std::end(corners8), corners);
  return stream.Ok();
}

void CMesh::Write(ByteWriter& stream) const {
  stream.WriteU8(drawFlag);
  stream.WriteValue(boundsMin);
  stream.WriteValue(boundsMax);
  stream.WriteValue(sphereCenter);
  stream.WriteF32(sphereRadius);
  WriteIndices(stream);
  // The count is derived from the adjacency entries, so triangleCount is not used and a remainder
  // of one or two entries is not written.
  const std::size_t triangles = adjacency.size() / 3;
  stream.WriteU32(static_cast<std::uint32_t>(triangles));
  stream.Write(adjacency.data(), triangles * 3 * 4);
  stream.WriteU32(static_cast<std::uint32_t>(materialNames.size()));
  for (const auto& materialName : materialNames) stream.WriteString(materialName);
  stream.WriteU32(static_cast<std::uint32_t>(attributes.size()));
  for (const auto& a : attributes) a->Write(stream);
  stream.WriteU32(static_cast<std::uint32_t>(layers.size()));
  for (const auto& l : layers) l->Write(stream);
  stream.WriteU32(static_cast<std::uint32_t>(skins.size()));
  for (const auto& s : skins) s->Write(stream);
  stream.WriteU32(static_cast<std::uint32_t>(shapes.size()));
  for (const auto& s : shapes) s->Write(stream);
  // Comes last, as in Read, because it also writes the children and their whole subtrees.
  WriteNodeRecord(stream);
}

// ---- list records

bool CAttribute::Read(BoundedReader& stream, std::uint32_t) {
  // Needed only for the read; the vector's size carries the number afterwards.
  std::uint32_t count = 0;
  return stream.ReadU32(startIndex) && stream.ReadU32(minVertexIndex) && stream.ReadU32(vertexCount) &&
         stream.ReadU32(triangleCount) && ReadArray(stream, count, materialIndices);
}

void CAttribute::Write(ByteWriter& stream) const {
  stream.WriteU32(startIndex);
  stream.WriteU32(minVertexIndex);
  stream.WriteU32(vertexCount);
  stream.WriteU32(triangleCount);
  WriteArray(stream, materialIndices);
}

bool CLayer::ReadData(BoundedReader& stream, std::uint32_t version) {
  // Each stream has its own count, and the counts are not compared with each other or with the
  // mesh's vertex count.
  if (!ReadArray(stream, normalCount, normals) || !ReadArray(stream, texCoordCount, texCoords)) return false;
  if (version >= 11) return ReadArray(stream, colourCount, colours);
  return true;
}

void CLayer::WriteData(ByteWriter& stream) const {
  WriteArray(stream, normals);
  WriteArray(stream, texCoords);
  // Written even when empty: the reader of a version 17 file expects a colour count.
  WriteArray(stream, colours);
}

// A separate virtual step, so a derived skin can take the weights differently while Read still
// handles the bones.
bool CSkin::ReadWeights(BoundedReader& stream, std::uint32_t) { return ReadArray(stream, weightCount, weights); }

void CSkin::WriteWeights(ByteWriter& stream) const { WriteArray(stream, weights); }

bool CSkin::Read(BoundedReader& stream, std::uint32_t version) {
  if (!ReadWeights(stream, version)) return false;
  // Each bone has at least a name length and its matrix.
  if (!stream.ReadU32(boneCount) || !stream.CheckCount(boneCount, 4 + sizeof(D3DXMATRIX))) return false;
  // A warning, not a failure: 40 bones bring it up, 39 do not. The box blocks this thread until it
  // is closed, then reading goes on.
  if (boneCount >= kSkinBoneWarning) MessageBoxA(GetMessageBoxOwner(), "", "", MB_OK);
  // Both lists get their full size first, so entry i of each belongs to the same bone.
  boneNames.assign(boneCount, {});
  boneMatrices.assign(boneCount, D3DXMATRIX());
  for (std::uint32_t i = 0; i < boneCount; ++i)
    if (!ReadString(boneNames[i], stream) || !stream.ReadValue(boneMatrices[i])) return false;
  return true;
}

void CSkin::Write(ByteWriter& stream) const {
  WriteWeights(stream);
  // The names decide how many bones are written.
  stream.WriteU32(static_cast<std::uint32_t>(boneNames.size()));
  for (std::size_t i = 0; i < boneNames.size(); ++i) {
    stream.WriteString(boneNames[i]);
    stream.WriteValue(i < boneMatrices.size() ? boneMatrices[i] : D3DXMATRIX());
  }
}

bool CShape::ReadData(BoundedReader& stream, std::uint32_t) {
  // Each entry takes one vector from both arrays, 2 x 12 = 24 bytes. The file stores all first
  // vectors and then all second ones, not pairs.
  if (!stream.ReadU32(vectorCount) || !stream.CheckCount(vectorCount, 2 * sizeof(D3DXVECTOR3))) return false;
  firstVectors.resize(vectorCount);
  secondVectors.resize(vectorCount);
  return stream.Read(firstVectors.data(), std::size_t(vectorCount) * sizeof(D3DXVECTOR3)) &&
         stream.Read(secondVectors.data(), std::size_t(vectorCount) * sizeof(D3DXVECTOR3));
}

void CShape::WriteData(ByteWriter& stream) const {
  // One count serves both arrays, so the shorter one sets it and extra vectors of the longer are
  // not written.
  const std::size_t n = std::min(firstVectors.size(), secondVectors.size());
  stream.WriteU32(static_cast<std::uint32_t>(n));
  stream.Write(firstVectors.data(), n * sizeof(D3DXVECTOR3));
  stream.Write(secondVectors.data(), n * sizeof(D3DXVECTOR3));
}

bool CShape::Read(BoundedReader& stream, std::uint32_t version) {
  // The curve directly follows the vectors, so it can be read only after ReadData has consumed
  // exactly its part.
  return ReadData(stream, version) && ReadCurveKeysFloat(stream, curve);
}

void CShape::Write(ByteWriter& stream) const {
  WriteData(stream);
  WriteCurveKeys(stream, curve);
}

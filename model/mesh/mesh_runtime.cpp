/*
 * Reads mesh and material records into runtime objects and sends drawn geometry straight from the
 * stream into managed Direct3D 9 buffers. A tree load starts in CMeshRootEx::LoadBytes, goes
 * through Read, which selects the records for the file version and reads the nodes, and ends with
 * the LOD distances and the bounding sphere. Property values are decoded through the shared
 * GetMeshRecords state before the data of the base class, so the records must be selected before a
 * node is read. Meshes with drawFlag 0 keep their triangles in memory, and a Bullet array is built
 * from them later on request.
 */
#include "model/mesh/mesh_runtime.h"

#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/graphics/graphics_device.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_system.h"

namespace {

// Bytes of the stream the failed buffer would have held: read into a scratch area so the indices
// can still be checked and the file stays in step.
bool ReadIntoScratch(BoundedReader& stream, std::size_t bytes, std::vector<std::uint8_t>& scratch) {
  // Allocates the whole block at once, so the caller has to check the count against the stream
  // first.
  scratch.resize(bytes);
  return stream.Read(scratch.data(), bytes);
}

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
template <class Buffer>
void ReleaseBuffer(Buffer*& buffer) {
  if (buffer) buffer->Release();
  buffer = nullptr;
}

D3DXVECTOR3 NormalizeOrZero(const D3DXVECTOR3& v) {
  // The test below is negated so that a NaN length also ends in the zero vector.
  const float length = D3DXVec3Length(&v);
  // A zero vector has no direction and moves nothing.
  if (!(length > 0.0f)) return D3DXVECTOR3(0, 0, 0);
  return D3DXVECTOR3(v.x / length, v.y / length, v.z / length);
}

}  // namespace

// The index width follows from the number of indices, not from their values: 60000 indices take 2
// bytes each, 120000 in all, while 70000 take 4 bytes each, 280000 in all. A buffer passed in is
// released first, so on failure the caller is left with null and not with the old buffer.
bool ReadIndexBuffer(BoundedReader& stream, std::uint32_t& count, IDirect3DIndexBuffer9*& buffer,
                     std::uint32_t* maxIndex) {
  ReleaseBuffer(buffer);
  if (maxIndex) *maxIndex = 0;
  if (!stream.ReadU32(count)) return false;
  if (count == 0) return true;
  const bool wide = count > kMaxShortIndexCount;
  const std::uint32_t size = wide ? 4 : 2;
  // Has to pass before the byte size is used, since that size decides how much is allocated below.
  if (!stream.CheckCount(count, size)) return false;
  const std::size_t bytes = std::size_t(count) * size;
  IDirect3DIndexBuffer9* created = nullptr;
  if (IDirect3DDevice9* device = g_GraphicsDevice.GetDevice()) {
    // The device lock covers the creation only; it is given back at the end of this block, before
    // the file data is copied in.
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    if (FAILED(device->CreateIndexBuffer(static_cast<UINT>(bytes), 0, wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                         D3DPOOL_MANAGED, &created, nullptr)))
      created = nullptr;
  }
  void* data = nullptr;
  if (created && SUCCEEDED(created->Lock(0, 0, &data, 0)) && data) {
    // On a short read the new buffer must still be unlocked and released here, because the caller
    // has not received it yet.
    const bool ok = stream.Read(data, bytes);
    if (ok && maxIndex) *maxIndex = MaxIndexValue(data, count, size);
    created->Unlock();
    if (!ok) {
      created->Release();
      return false;
    }
    buffer = created;
    return true;
  }
  // Reached with no device, a failed creation or a failed lock. The indices then pass through
  // memory so that maxIndex is still filled, and the result is true with a null buffer and a
  // nonzero count; callers must test the pointer, not the count.
  ReleaseBuffer(created);
  std::vector<std::uint8_t> scratch;
  if (!ReadIntoScratch(stream, bytes, scratch)) return false;
  if (maxIndex) *maxIndex = MaxIndexValue(scratch.data(), count, size);
  return true;
}

bool ReadVertexBuffer(BoundedReader& stream, std::uint32_t elementSize, std::uint32_t& count,
                      IDirect3DVertexBuffer9*& buffer) {
  ReleaseBuffer(buffer);
  if (!stream.ReadU32(count)) return false;
  if (count == 0) return true;
  if (!stream.CheckCount(count, elementSize)) return false;
  const std::size_t bytes = std::size_t(count) * elementSize;
  IDirect3DVertexBuffer9* created = nullptr;
  if (IDirect3DDevice9* device = g_GraphicsDevice.GetDevice()) {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    if (FAILED(device->CreateVertexBuffer(static_cast<UINT>(bytes), 0, 0, D3DPOOL_MANAGED, &created, nullptr)))
      created = nullptr;
  }
  void* data = nullptr;
  if (created && SUCCEEDED(created->Lock(0, 0, &data, 0)) && data) {
    const bool ok = stream.Read(data, bytes);
    created->Unlock();
    if (!ok) {
      created->Release();
      return false;
    }
    buffer = created;
    return true;
  }
  ReleaseBuffer(created);
  // Vertex data needs no scan for a largest value, so it is skipped instead of being read into
  // memory as the indices are.
  return stream.Skip(bytes);
}

// Level 3 gives 1 << 3 = 8. Level 8 gives 256, which the cut to 8 bits turns into 0; level -1
// becomes shift 31 and also ends as 0.
std::uint8_t LodMaskOfLevel(char level) {
  // A shift by 32 or more is undefined in C++; the count is taken modulo 32 explicitly.
  const unsigned shift = static_cast<unsigned>(static_cast<int>(static_cast<signed char>(level))) & 31u;
  return static_cast<std::uint8_t>((1u << shift) & 0xFFu);
}

// ---- root

bool CMeshRootEx::LoadBytes(const std::uint8_t* data, std::size_t size) {
  // The snapshot must be taken before the base load, because reading a file changes the shared
  // records. A successful load keeps its changes.
  const MeshRecordsSnapshot before;
  if (CMeshRoot::LoadBytes(data, size)) return true;
  before.Restore();
  return false;
}

// currentRoot is used only after SelectNodeRecords has accepted the version, and the remaining
// reads follow the order of the stream. The sphere comes after them because it walks the finished
// tree.
bool CMeshRootEx::Read(BoundedReader& stream, std::uint32_t version) {
  lodNear0 = lodNear1 = lodNear2 = lodFar0 = lodFar1 = lodFar2 = 0;
  if (!SelectNodeRecords(version)) {
    stream.Fail();
    return false;
  }
  if (!ReadSchemaBlocks(stream)) return false;
  if (!GetMeshRecords().currentRoot->ReadValues(stream, *this)) return false;
  if (!ReadNodeRecord(stream, version)) return false;
  for (float* lod : {&lodNear0, &lodNear1, &lodNear2, &lodFar0, &lodFar1, &lodFar2}) *lod *= 100.0f;
  // ComputeBoundingSphere accumulates into these members, so each read has to start from an empty
  // sphere at the origin.
  lodMaskMax = 0;
  sphereCenter = D3DXVECTOR3(0, 0, 0);
  sphereRadius = 0;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  ComputeBoundingSphere(this, identity);
  // Tested after the scaling, so the replacement is already in scaled units. The other two far
  // distances stay as read, even when they are zero.
  if (lodFar0 <= 0) lodFar0 = 1000000.0f;
  return stream.Ok();
}

// With row vectors, local times parent gives the world matrix of the node, which is then the
// parent matrix of its children. Only meshes with a nonzero drawFlag contribute, but the walk
// still goes on below nodes that do not.
void CMeshRootEx::ComputeBoundingSphere(const CMeshNode* node, const D3DXMATRIX& parent) {
  D3DXMATRIX world;
  D3DXMatrixMultiply(&world, &node->localMatrix, &parent);
  if (node->GetClassId() == kClassMeshData) {
    const auto* mesh = dynamic_cast<const CMesh*>(node);
    if (mesh && mesh->drawFlag != 0) {
      const D3DXVECTOR3 axis(1, 0, 0);
      D3DXVECTOR3 transformedAxis, c;
      // A normal transform ignores translation and a rotation keeps lengths, so the length of the
      // turned x axis is the scale applied to the mesh radius.
      D3DXVec3TransformNormal(&transformedAxis, &axis, &world);
      const float scale = D3DXVec3Length(&transformedAxis);
      D3DXVec3TransformCoord(&c, &mesh->sphereCenter, &world);
      const auto* ex = dynamic_cast<const CMeshEx*>(mesh);
      // As a signed byte the mask of level 7, 0x80, counts as -128 and cannot raise the maximum
      // from 0.
      const int mask = static_cast<signed char>(ex ? ex->lodMask : 0);
      lodMaskMax = std::max(lodMaskMax, mask);
      const D3DXVECTOR3 d(c.x - sphereCenter.x, c.y - sphereCenter.y, c.z - sphereCenter.z);
      // The far reach of the mesh sphere, measured from the current centre. With sphereRadius 10
      // and a mesh of radius 4 at distance 20, u is 24 and h is 7: the centre moves 7 towards the
      // mesh and the radius becomes 17, which spans -10 to 24 along that line.
      const float u = mesh->sphereRadius * scale + D3DXVec3Length(&d);
      if (u > sphereRadius) {
        const float h = (u - sphereRadius) * 0.5f;
        const D3DXVECTOR3 n = NormalizeOrZero(d);
        sphereCenter = D3DXVECTOR3(sphereCenter.x + n.x * h, sphereCenter.y + n.y * h, sphereCenter.z + n.z * h);
        sphereRadius += h;
      }
    }
  }
  for (const CMeshNode* child = node->firstChild; child; child = child->nextSibling)
    ComputeBoundingSphere(child, world);
}

// ---- geometry

void CMeshEx::CollisionDeleter::operator()(btTriangleIndexVertexArray* array) const { delete array; }

CMeshEx::~CMeshEx() {
  // The Bullet array holds bare pointers into the index and position vectors, so it goes before
  // the data it points to.
  collision_.reset();
  ReleaseBuffer(indexBuffer);
  ReleaseBuffer(positionBuffer);
}

bool CMeshEx::Read(BoundedReader& stream, std::uint32_t version) {
  if (!GetMeshRecords().currentMesh->ReadValues(stream, *this)) return false;
  if (!CMesh::Read(stream, version)) return false;
  lodMask = LodMaskOfLevel(lodLevel);
  return true;
}

// drawFlag must already hold its final value here, as it decides whether the data lands in buffers
// or in the vectors that CreateCollisionMesh needs. In the stream the indices come before the
// positions.
bool CMeshEx::ReadIndices(BoundedReader& stream, std::uint32_t version) {
  if (drawFlag == 0) return CMesh::ReadIndices(stream, version);
  return ReadIndexBuffer(stream, indexCount, indexBuffer, &maxIndex_) &&
         ReadVertexBuffer(stream, sizeof(D3DXVECTOR3), vertexCount, positionBuffer);
}

void CMeshEx::CreateCollisionMesh() {
  // Only meshes that keep their triangles in memory have anything to build from.
  if (collision_ || drawFlag != 0) return;
  // Describes the existing vectors without copying them: indexData and positions must not be
  // resized or freed while collision_ exists.
  btIndexedMesh part;
  part.m_numTriangles = static_cast<int>(triangleCount);
  part.m_triangleIndexBase = indexData.empty() ? nullptr : indexData.data();
  part.m_numVertices = static_cast<int>(vertexCount);
  part.m_vertexBase = positions.empty() ? nullptr : reinterpret_cast<const unsigned char*>(positions.data());
  part.m_vertexStride = sizeof(D3DXVECTOR3);
  part.m_vertexType = PHY_FLOAT;
  const bool wide = IndexSize() == 4;
  // Bytes from one triangle to the next: three indices of 4 or 2 bytes.
  part.m_triangleIndexStride = wide ? 12 : 6;
  part.m_indexType = wide ? PHY_INTEGER : PHY_SHORT;
  collision_.reset(new btTriangleIndexVertexArray());
  collision_->addIndexedMesh(part, part.m_indexType);
}

// The first call fixes the result, and later calls with other handles change nothing. Triangles
// outside the attribute ranges keep 0, as do ranges whose material cannot be found; where ranges
// overlap, the later one wins.
void CMeshEx::CreateTriangleAttributes(const MaterialHandle* materialHandles, std::size_t handleCount) {
  if (triangleAttributesBuilt_) return;
  CreateCollisionMesh();
  triangleAttributes_.assign(triangleCount, 0);
  for (const auto& attribute : attributes) {
    std::uint8_t value = 0;
    if (!materialNames.empty() && !attribute->materialIndices.empty() && materialHandles) {
      const std::uint32_t index = attribute->materialIndices[0];
      // A material index past the node's handles names no material.
      const MaterialHandle handle = index < handleCount ? materialHandles[index] : MaterialHandle{};
      if (handle)
        if (const auto* material = dynamic_cast<const CMaterialEx*>(GetMaterial(handle)))
          value = static_cast<std::uint8_t>(material->collisionAttr & 0xFF);
    }
    // startIndex counts indices, so a range with startIndex 300 and 50 triangles covers triangles
    // 100 to 149. The 64-bit sum cannot wrap, and the end is cut to the triangles the mesh has.
    const std::uint64_t first = attribute->startIndex / 3;
    const std::uint64_t end = std::min<std::uint64_t>(first + attribute->triangleCount, triangleCount);
    for (std::uint64_t t = first; t < end; ++t) triangleAttributes_[t] = value;
  }
  triangleAttributesBuilt_ = true;
}

// ---- nodes and list classes

bool CMeshRefEx::Read(BoundedReader& stream, std::uint32_t version) {
  return GetMeshRecords().currentRef->ReadValues(stream, *this) && ReadNodeRecord(stream, version);
}

bool CMeshNodeEx::Read(BoundedReader& stream, std::uint32_t version) {
  return GetMeshRecords().currentNode->ReadValues(stream, *this) && ReadNodeRecord(stream, version);
}

bool CAttributeEx::Read(BoundedReader& stream, std::uint32_t version) {
  MeshRecords& r = GetMeshRecords();
  const auto& record = version >= 13 ? r.attributeNew : r.attributeOld;
  return record.ReadValues(stream, *this) && CAttribute::Read(stream, version);
}

CLayerEx::~CLayerEx() {
  ReleaseBuffer(normalBuffer);
  ReleaseBuffer(texCoordBuffer);
  ReleaseBuffer(colourBuffer);
}

bool CLayerEx::Read(BoundedReader& stream, std::uint32_t version) {
  MeshRecords& r = GetMeshRecords();
  const auto& record = version >= 13 ? r.layerNew : r.layerOld;
  return record.ReadValues(stream, *this) && ReadData(stream, version);
}

// The three blocks follow each other in the stream without tags, so their order and element sizes
// must match the file. Before version 11 there is no colour block, and colourBuffer is left alone.
bool CLayerEx::ReadData(BoundedReader& stream, std::uint32_t version) {
  if (!ReadVertexBuffer(stream, 12, normalCount, normalBuffer) ||
      !ReadVertexBuffer(stream, 8, texCoordCount, texCoordBuffer))
    return false;
  return version < 11 || ReadVertexBuffer(stream, 4, colourCount, colourBuffer);
}

CSkinEx::~CSkinEx() { ReleaseBuffer(weightBuffer); }

bool CSkinEx::Read(BoundedReader& stream, std::uint32_t version) {
  MeshRecords& r = GetMeshRecords();
  const auto& record = version >= 12 ? r.skinNew : r.skinOld;
  return record.ReadValues(stream, *this) && CSkin::Read(stream, version);
}

bool CSkinEx::ReadWeights(BoundedReader& stream, std::uint32_t) {
  return ReadVertexBuffer(stream, sizeof(SkinWeight), weightCount, weightBuffer);
}

bool CShapeEx::Read(BoundedReader& stream, std::uint32_t version) {
  return GetMeshRecords().shape.ReadValues(stream, *this) && CShape::Read(stream, version);
}

// ---- materials

bool CMaterialEx::Read(BoundedReader& stream, std::uint32_t version) {
  // Older files carry no property values in front of the base record, so the two collision fields
  // are cleared instead of read.
  if (version >= 11) {
    if (!GetMeshRecords().materialRead.ReadValues(stream, *this)) return false;
  } else {
    collisionAttr = 0;
    collisionMaterial = 0;
  }
  if (!CMaterial::Read(stream, version)) return false;
  // Keeps the names as loaded, since SetLightMapNames overwrites textureNames and starts from
  // these copies each time; suffixes therefore do not pile up over repeated calls.
  for (int i = 0; i < kMaterialTextureCount; ++i) savedNames[i] = textureNames[i];
  specularFactor -= 1.0f;
  return true;
}

// With folder "night" and suffix ".01", "tex/wall_LightingMap.tga" becomes
// "night/wall_.01LightingMap.tga". Only the part after the last '/' survives a folder change, and
// a null folder leaves the path as it is.
std::string ApplyLightMapName(const std::string& name, const char* folder, const std::string& suffix) {
  const std::size_t at = name.find("LightingMap");
  if (at == std::string::npos) return name;
  std::string result = name;
  result.insert(at, suffix);
  if (!folder) return result;
  const std::size_t slash = result.rfind('/');
  if (slash == std::string::npos) return std::string(folder) + "/" + result;
  return std::string(folder) + result.substr(slash);
}

void CMaterialEx::SetLightMapNames(const char* folder, int slot) {
  // Formatted in full: slots of five digits or more get their whole number, not a cut one.
  std::string suffix;
  if (slot > 0) {
    char buffer[16];
    // Two digits are the minimum: slot 1 gives ".01" and slot 123 gives ".123". The longest 32-bit
    // slot needs 12 bytes with the dot and the terminator, so 16 are enough.
    std::snprintf(buffer, sizeof buffer, ".%02d", slot);
    suffix = buffer;
  }
  for (int i = 0; i < kMaterialTextureCount; ++i) textureNames[i] = ApplyLightMapName(savedNames[i], folder, suffix);
}

/*
 * Turns the Fixture structs into the bytes of mesh, material and schema files. MeshFileBytes
 * writes the version and hands the root to PutObject, which writes the class-specific part and
 * then calls PutNodeRecord; that one writes the shared part and goes back to PutObject for the
 * children, so a tree comes out depth first. The version is passed down unchanged, as it decides
 * which fields exist. Values blocks go out exactly as given, so a node's values must suit the
 * file's version.
 */
#include "support/mesh_writer.h"

#include <cmath>

namespace test_support {

Matrix16 IdentityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix16 TranslationMatrix(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

Matrix16 ScaleMatrix(float s) { return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1}; }

namespace {

void PutTable(LeBytes& out, const SchemaTable& table) {
  out.U32(static_cast<std::uint32_t>(table.size()));
  for (const auto& entry : table) out.Str(entry.name).U32(entry.tag);
}

void PutMatrix(LeBytes& out, const Matrix16& m) {
  for (float f : m) out.Float(f);
}

void PutVec3(LeBytes& out, const Vec3& v) { out.Float(v.x).Float(v.y).Float(v.z); }

// Declared ahead because PutObject and PutNodeRecord call each other, once per level of the node
// tree.
void PutNodeRecord(LeBytes& out, std::uint32_t version, const FixtureNode& node);

void PutGeometry(LeBytes& out, std::uint32_t version, const FixtureGeometry& g) {
  out.U8(g.drawFlag);
  PutVec3(out, g.boundsMin);
  PutVec3(out, g.boundsMax);
  PutVec3(out, g.sphereCenter);
  out.Float(g.sphereRadius);
  const auto count = static_cast<std::uint32_t>(g.indices.size());
  out.U32(count);
  for (std::uint32_t index : g.indices) {
    // The number of indices picks the width, not the largest index: 65535 indices take two bytes
    // each, 65536 take four. In the shorter form every index must therefore fit 16 bits.
    if (count > 65535)
      out.U32(index);
    else
      out.U16(static_cast<std::uint16_t>(index));
  }
  out.U32(static_cast<std::uint32_t>(g.positions.size()));
  for (const Vec3& p : g.positions) PutVec3(out, p);
  out.U32(static_cast<std::uint32_t>(g.adjacency.size()));
  for (const auto& triangle : g.adjacency) out.I32(triangle[0]).I32(triangle[1]).I32(triangle[2]);
  out.U32(static_cast<std::uint32_t>(g.materials.size()));
  for (const auto& name : g.materials) out.Str(name);
  out.U32(static_cast<std::uint32_t>(g.attributes.size()));
  for (const auto& a : g.attributes) {
    out.Append(a.values).U32(a.startIndex).U32(a.minVertexIndex).U32(a.vertexCount).U32(a.triangleCount);
    out.U32(static_cast<std::uint32_t>(a.materialIndices.size()));
    for (std::uint32_t m : a.materialIndices) out.U32(m);
  }
  out.U32(static_cast<std::uint32_t>(g.layers.size()));
  for (const auto& l : g.layers) {
    out.Append(l.values);
    out.U32(static_cast<std::uint32_t>(l.normals.size()));
    for (const Vec3& n : l.normals) PutVec3(out, n);
    out.U32(static_cast<std::uint32_t>(l.texCoords.size()));
    for (const Vec2& t : l.texCoords) out.Float(t.x).Float(t.y);
    if (version >= 11) {
      out.U32(static_cast<std::uint32_t>(l.colours.size()));
      for (std::uint32_t c : l.colours) out.U32(c);
    }
  }
  out.U32(static_cast<std::uint32_t>(g.skins.size()));
  for (const auto& s : g.skins) {
    out.Append(s.values).U32(static_cast<std::uint32_t>(s.weights.size()));
    for (const auto& w : s.weights) {
      out.Float(w.weights[0]).Float(w.weights[1]).Float(w.weights[2]);
      out.Raw(w.bones, 4);
    }
    out.U32(static_cast<std::uint32_t>(s.bones.size()));
    for (const auto& [name, matrix] : s.bones) {
      out.Str(name);
      PutMatrix(out, matrix);
    }
  }
  out.U32(static_cast<std::uint32_t>(g.shapes.size()));
  for (const auto& s : g.shapes) {
    // The one count stands for both vector lists, so second must be as long as first or everything
    // after it shifts.
    out.Append(s.values).U32(static_cast<std::uint32_t>(s.first.size()));
    for (const Vec3& v : s.first) PutVec3(out, v);
    for (const Vec3& v : s.second) PutVec3(out, v);
    out.U32(static_cast<std::uint32_t>(s.keyTimes.size()));
    for (std::uint32_t t : s.keyTimes) out.U32(t);
    out.U32(static_cast<std::uint32_t>(s.keyValues.size()));
    for (float v : s.keyValues) out.Float(v);
  }
}

// The object record of a node of class 0 to 3: its values (a root first reads its blocks), the
// geometry of class 2, the node record.
void PutObject(LeBytes& out, std::uint32_t version, const FixtureNode& node) {
  if (node.classId == 0) {
    out.U32(static_cast<std::uint32_t>(node.blocks.size()));
    for (const auto& block : node.blocks) {
      out.Str(block.className);
      PutTable(out, block.table);
    }
  }
  out.Append(node.values);
  // A class 2 node without geometry writes nothing here, not a geometry of zero counts, so the
  // node record follows the values at once.
  if (node.classId == 2 && node.geometry) PutGeometry(out, version, *node.geometry);
  PutNodeRecord(out, version, node);
}

void PutNodeRecord(LeBytes& out, std::uint32_t version, const FixtureNode& node) {
  out.Str(node.name);
  PutMatrix(out, node.local);
  if (version >= 12) out.U32(node.nodeId);
  if (version >= 14) out.U32(node.flags);
  out.U32(static_cast<std::uint32_t>(node.children.size()));
  for (const auto& child : node.children) {
    // No length is written for a class outside 0 to 3, so its id is followed directly by the next
    // sibling. A negative id goes out as its two's complement, -1 as 0xFFFFFFFF.
    out.U32(static_cast<std::uint32_t>(child.classId));
    if (child.classId >= 0 && child.classId <= 3) PutObject(out, version, child);
  }
}

}  // namespace

std::vector<std::uint8_t> SchemaFileBytes(const SchemaTable& table) {
  LeBytes out;
  PutTable(out, table);
  return out.Bytes();
}

LeBytes RootValues(float lodNear0, float lodFar0, float lodNear1, float lodFar1, float lodNear2, float lodFar2) {
  LeBytes out;
  // Name order puts every lodFar before every lodNear, unlike the parameters: RootValues(1, 50)
  // writes 50, 0, 0, 1, 0, 0.
  out.Float(lodFar0).Float(lodFar1).Float(lodFar2).Float(lodNear0).Float(lodNear1).Float(lodNear2);
  return out;
}

// One byte appended as a vector: gcc 12 misreads a one-byte insert into an empty vector as an overflow.
LeBytes OneByte(char value) {
  LeBytes out;
  out.Append(std::vector<std::uint8_t>(1, static_cast<std::uint8_t>(value)));
  return out;
}

LeBytes MeshValues(std::uint32_t version, char lodLevel, std::int32_t useFlag) {
  LeBytes out = OneByte(lodLevel);
  // Version 13 gives five bytes, the level and a 32-bit flag; version 14 gives the level's single
  // byte.
  if (version <= 13) out.I32(useFlag);
  return out;
}

LeBytes NodeValues(char lodLevel) { return OneByte(lodLevel); }

LeBytes MaterialValues(std::int32_t collisionAttr, std::int32_t collisionMaterial) {
  LeBytes out;
  out.I32(collisionAttr).I32(collisionMaterial);
  return out;
}

std::vector<std::uint8_t> MeshFileBytes(std::uint32_t version, const FixtureNode& root) {
  LeBytes out;
  out.U32(version);
  // Works on a copy so that the caller's node keeps its class. With class 0 forced, the blocks are
  // written and any geometry on the node is not.
  FixtureNode asRoot = root;
  asRoot.classId = 0;
  PutObject(out, version, asRoot);
  return out.Bytes();
}

std::vector<std::uint8_t> MaterialFileBytes(std::uint32_t version, const FixtureMaterial& m) {
  LeBytes out;
  out.U32(version);
  if (version >= 11) out.Append(m.values);
  // Up to version 11 a material names one texture, the diffuse one in slot 1. Versions 12 to 14
  // write slots 0 to 3, and version 15 adds slot 4 after them.
  if (version <= 11) {
    out.Str(m.names[1]);
  } else {
    for (int slot = 0; slot < 4; ++slot) out.Str(m.names[slot]);
  }
  if (version >= 15) out.Str(m.names[4]);
  if (version == 13) {
    // Version 13 alone stores colours as bytes, so they must lie in 0 to 1; 0.5 becomes 127.5 and
    // rounds to 128.
    for (float c : m.colours) out.U8(static_cast<std::uint8_t>(std::lround(c * 255.0f)));
  } else if (version >= 14) {
    for (float c : m.colours) out.Float(c);
  }
  if (version >= 16) out.Float(m.shininess).Float(m.specularFactor).Float(m.reflectionFactor);
  if (version >= 17) out.Float(m.opacity);
  return out.Bytes();
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> RegisteredSchemaFiles() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  auto name = [](const char* cls, std::uint32_t version) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s.%03u", cls, version);
    return std::string(buffer);
  };
  const SchemaTable root = {{"lodNear0", 1}, {"lodFar0", 1},  {"lodNear1", 1},
                            {"lodFar1", 1},  {"lodNear2", 1}, {"lodFar2", 1}};
  for (std::uint32_t version = 10; version <= 18; ++version) {
    // The tags agree with the value writers: 9 is the single byte and 0 the 32-bit integer of
    // MeshValues, 1 a float of RootValues. A table changed here needs the same change there.
    SchemaTable mesh = {{"lodLevel", 9}};
    if (version <= 13) mesh.push_back({"useFlag", 0});
    files.emplace_back(name("CMesh", version), SchemaFileBytes(mesh));
    files.emplace_back(name("CMeshRef", version), SchemaFileBytes({}));
    files.emplace_back(name("CMeshRoot", version), SchemaFileBytes(root));
    files.emplace_back(name("CMeshNode", version), SchemaFileBytes({{"lodLevel", 9}}));
  }
  files.emplace_back(name("CAttribute", 17), SchemaFileBytes({}));
  files.emplace_back(name("CLayer", 17), SchemaFileBytes({}));
  files.emplace_back(name("CSkin", 17), SchemaFileBytes({}));
  files.emplace_back(name("CMaterial", 17), SchemaFileBytes({{"collisionAttr", 0}, {"collisionMaterial", 0}}));
  return files;
}

FixtureNode QuadMesh(std::uint32_t version, const std::string& materialName, Vec3 c, float h) {
  FixtureGeometry g;
  g.drawFlag = 1;
  g.boundsMin = {c.x - h, c.y - h, c.z};
  g.boundsMax = {c.x + h, c.y + h, c.z};
  g.sphereCenter = c;
  g.sphereRadius = h * std::sqrt(2.0f);
  g.positions = {{c.x - h, c.y + h, c.z}, {c.x + h, c.y + h, c.z}, {c.x - h, c.y - h, c.z}, {c.x + h, c.y - h, c.z}};
  g.indices = {0, 1, 2, 2, 1, 3};
  // The two triangles share the edge between vertices 1 and 2. It is edge 1 of triangle 0 and edge
  // 0 of triangle 1, so those places name the other triangle.
  g.adjacency = {{-1, 1, -1}, {0, -1, -1}};
  g.materials = {materialName};
  FixtureAttribute a;
  a.vertexCount = 4;
  a.triangleCount = 2;
  a.materialIndices = {0};
  if (version >= 13) a.values = LeBytes();
  g.attributes.push_back(a);
  FixtureLayer layer;
  layer.normals.assign(4, Vec3{0, 0, 1});
  // One entry per position in the same order: the corner at low x and high y gets (0, 0), so v
  // grows as y falls.
  layer.texCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  layer.colours.assign(4, 0xFFFFFFFFu);
  g.layers.push_back(layer);
  FixtureNode mesh;
  mesh.classId = 2;
  mesh.name = "quad";
  mesh.values = MeshValues(version);
  mesh.geometry = g;
  return mesh;
}

}  // namespace test_support

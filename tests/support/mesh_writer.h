// Fixture writers for mesh files (".msh", the layout with property values the game reads),
// material files (".mat") and mesh schema files, written field by field from the formats'
// layouts for any version 10 to 18. Property values are given as raw bytes per object (the
// helpers below encode the records the engine has without schema files), so a fixture can also
// hold values that do not match the tables, foreign child ids and lying counts. Pure; shared by
// the tests and the demo-data generator.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/le_bytes.h"

namespace test_support {

struct Vec2 {
  float x = 0, y = 0;
};
struct Vec3 {
  float x = 0, y = 0, z = 0;
};
using Matrix16 = std::array<float, 16>;  // row by row, translation in the fourth row
Matrix16 IdentityMatrix();
Matrix16 TranslationMatrix(float x, float y, float z);
Matrix16 ScaleMatrix(float s);

struct SchemaEntry {
  std::string name;
  std::uint32_t tag;
};
using SchemaTable = std::vector<SchemaEntry>;
struct SchemaBlock {
  std::string className;
  SchemaTable table;
};
// A schema file (or the table of a block): count, then name and tag per entry.
std::vector<std::uint8_t> SchemaFileBytes(const SchemaTable& table);

// Values of the records the engine registers, in name order, when no schema file changed them.
LeBytes RootValues(float lodNear0, float lodFar0, float lodNear1 = 0, float lodFar1 = 0, float lodNear2 = 0,
                   float lodFar2 = 0);
// "lodLevel", and "useFlag" for versions 10 to 13.
LeBytes MeshValues(std::uint32_t version, char lodLevel = 0, std::int32_t useFlag = 0);
LeBytes NodeValues(char lodLevel = 0);
LeBytes MaterialValues(std::int32_t collisionAttr = 0, std::int32_t collisionMaterial = 0);

struct FixtureAttribute {
  LeBytes values;
  std::uint32_t startIndex = 0, minVertexIndex = 0, vertexCount = 0, triangleCount = 0;
  std::vector<std::uint32_t> materialIndices;
};
struct FixtureLayer {
  LeBytes values;
  std::vector<Vec3> normals;
  std::vector<Vec2> texCoords;
  std::vector<std::uint32_t> colours;  // written from version 11
};
struct FixtureWeight {
  float weights[3] = {1, 0, 0};
  std::uint8_t bones[4] = {0, 0, 0, 0};
};
struct FixtureSkin {
  LeBytes values;
  std::vector<FixtureWeight> weights;
  std::vector<std::pair<std::string, Matrix16>> bones;
};
struct FixtureShape {
  LeBytes values;
  std::vector<Vec3> first, second;
  std::vector<std::uint32_t> keyTimes{0};
  std::vector<float> keyValues{0.0f};
};
struct FixtureGeometry {
  std::uint8_t drawFlag = 1;
  Vec3 boundsMin, boundsMax, sphereCenter;
  float sphereRadius = 0;
  std::vector<std::uint32_t> indices;  // written 16-bit up to 65535 of them, else 32-bit
  std::vector<Vec3> positions;
  std::vector<std::array<std::int32_t, 3>> adjacency;
  std::vector<std::string> materials;
  std::vector<FixtureAttribute> attributes;
  std::vector<FixtureLayer> layers;
  std::vector<FixtureSkin> skins;
  std::vector<FixtureShape> shapes;
};
struct FixtureNode {
  int classId = 3;  // as a child: 0 to 3 write a record; any other id is written alone
  LeBytes values;
  std::vector<SchemaBlock> blocks;  // class 0 only: a root reads its own blocks
  std::string name;
  Matrix16 local = IdentityMatrix();
  std::uint32_t nodeId = 0, flags = 0;      // written from versions 12 and 14
  std::optional<FixtureGeometry> geometry;  // class 2
  std::vector<FixtureNode> children;
};

// A whole mesh file: version, the root's schema blocks, the root's record (class 0).
std::vector<std::uint8_t> MeshFileBytes(std::uint32_t version, const FixtureNode& root);

struct FixtureMaterial {
  LeBytes values;          // written from version 11
  std::string names[5];    // ambient, diffuse, emissive, specular, bump
  float colours[16] = {};  // ambient, diffuse, emissive, specular; r, g, b, a each
  float shininess = 0, specularFactor = 0, reflectionFactor = 0, opacity = 0;
};
std::vector<std::uint8_t> MaterialFileBytes(std::uint32_t version, const FixtureMaterial& material);

// The schema files the start-up reads, listing exactly the registered properties:
// pairs of (file name below the schema folder, bytes).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> RegisteredSchemaFiles();

// A drawn, textured unit quad in the xy plane (two triangles, one draw range of material 0),
// the demo's smallest prop and the tests' drawing fixture.
FixtureNode QuadMesh(std::uint32_t version, const std::string& materialName, Vec3 center, float halfSize);

}  // namespace test_support

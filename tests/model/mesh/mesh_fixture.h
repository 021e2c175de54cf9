// Shared set-up of the mesh tests: one device for the program (graphics_env.h), a fresh mesh
// system per test (started with the schema files the test wrote, or none), and helpers that load
// fixture bytes the way the managers do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_system.h"
#include "support/mesh_writer.h"
#include "support/msgbox_log.h"
#include "support/temp_dir.h"

namespace ts = test_support;

class MeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPackageTable().Clear();
    SetConvertedData(false);
    log_.Clear();
    StartMeshSystem();
  }
  void TearDown() override { ResetMeshSystem(); }

  // Restarts the mesh system with the schema files written so far under index/.
  void StartMeshSystem() {
    ResetMeshSystem();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
  }
  void WriteSchema(const std::string& file, const ts::SchemaTable& table) {
    const auto bytes = ts::SchemaFileBytes(table);
    dir_.Write("index/" + file, std::string(bytes.begin(), bytes.end()));
  }
  std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return dir_.Write(name, std::string(bytes.begin(), bytes.end()));
  }

  // A mesh read by the runtime root factory, or null when it fails to load.
  std::unique_ptr<CMeshRootEx> Load(const std::vector<std::uint8_t>& bytes) {
    auto root = CreateMeshObject<CMeshRootEx>(kClassMeshRoot);
    if (!root || !root->LoadBytes(bytes.data(), bytes.size())) return nullptr;
    return root;
  }
  std::unique_ptr<CMeshRootEx> Load(std::uint32_t version, const ts::FixtureNode& root) {
    return Load(ts::MeshFileBytes(version, root));
  }
  std::unique_ptr<CMaterialEx> LoadMaterialBytes(const std::vector<std::uint8_t>& bytes) {
    auto material = CreateMeshObject<CMaterialEx>(kClassMaterial);
    if (!material || !material->LoadBytes(bytes.data(), bytes.size())) return nullptr;
    return material;
  }

  TempDir dir_;
  test_support::MsgBoxLog log_;
};

// A root with no geometry whose values are the default root record's.
inline ts::FixtureNode EmptyRoot(const std::string& name = "root") {
  ts::FixtureNode root;
  root.classId = 0;
  root.name = name;
  root.values = ts::RootValues(0, 0);
  return root;
}

inline ts::FixtureNode PlainNode(const std::string& name, char lodLevel = 0) {
  ts::FixtureNode node;
  node.classId = 3;
  node.name = name;
  node.values = ts::NodeValues(lodLevel);
  return node;
}

// A collision mesh (draw flag 0) of `triangles` triangles over four vertices.
inline ts::FixtureNode CollisionMesh(std::uint32_t version, std::uint32_t triangles,
                                     std::vector<std::string> materials = {}) {
  ts::FixtureGeometry g;
  g.drawFlag = 0;
  g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  for (std::uint32_t t = 0; t < triangles; ++t) {
    g.indices.insert(g.indices.end(), {0, 1, 2});
    g.adjacency.push_back({-1, -1, -1});
  }
  g.materials = std::move(materials);
  ts::FixtureNode mesh;
  mesh.classId = 2;
  mesh.name = "collision";
  mesh.values = ts::MeshValues(version);
  mesh.geometry = g;
  return mesh;
}

template <class Buffer>
UINT BufferSize(Buffer* buffer, D3DFORMAT* format = nullptr) {
  if (!buffer) return 0;
  typename std::conditional_t<std::is_same_v<Buffer, IDirect3DIndexBuffer9>, D3DINDEXBUFFER_DESC, D3DVERTEXBUFFER_DESC>
      desc{};
  buffer->GetDesc(&desc);
  if (format) *format = desc.Format;
  return desc.Size;
}

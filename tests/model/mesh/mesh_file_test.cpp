// Mesh files: what each version stores, the tree and its lists, index widths, the plain layout
// of the base classes, and damaged files.
#include <btBulletCollisionCommon.h>

#include "model/mesh/mesh_controller.h"
#include "platform/hooks/d3d9.h"
#include "tests/model/anim/sweep.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

// The match is exact: a change of case, a trailing space or an empty name falls through to 13.
TEST(ClassIds, NamesMapToTheirIdsAndAnythingElseTo13) {
  EXPECT_EQ(ClassIdFromName("CLSID_MESH_ROOT"), 0);
  EXPECT_EQ(ClassIdFromName("CLSID_MESH_DATA"), 2);
  EXPECT_EQ(ClassIdFromName("CLSID_SKIN"), 10);
  EXPECT_EQ(ClassIdFromName("CLSID_TAKE_CONTROLLER"), 12);
  EXPECT_EQ(ClassIdFromName("clsid_mesh_root"), 13);
  EXPECT_EQ(ClassIdFromName("CLSID_MESH_ROOT "), 13);
  EXPECT_EQ(ClassIdFromName(""), 13);
  // Takes the ids through both directions, so a name added to one mapping but not to the other is
  // caught.
  for (int id = 0; id < kClassIdCount; ++id) EXPECT_EQ(ClassIdFromName(ClassNameFromId(id)), id);
}

using MeshFileTest = MeshTest;

// Before the mesh-system start-up the table holds the base classes; slot 5 (the controller has no
// base class) and slots 11 and 12 stay empty. The start-up fills 0 to 10 with the runtime classes.
TEST_F(MeshFileTest, FactoryTableBeforeAndAfterStartUp) {
  // The factory table is shared state. This puts the base classes back, so the first half of the
  // test does not depend on what the fixture started.
  ResetMeshSystem();
  for (int id = 0; id < kClassIdCount; ++id)
    EXPECT_EQ(GetMeshFactory(id) != nullptr, id != kClassMeshController && id <= kClassSkin) << id;
  // Create hands over a new object, which the unique_ptr owns. The failed cast to CMeshRootEx
  // shows that it came from a base-class factory.
  std::unique_ptr<CMeshObject> base(GetMeshFactory(kClassMeshRoot)->Create());
  EXPECT_EQ(dynamic_cast<CMeshRootEx*>(base.get()), nullptr);
  StartMeshSystem();
  for (int id = 0; id < kClassIdCount; ++id) EXPECT_EQ(GetMeshFactory(id) != nullptr, id <= kClassSkin) << id;
  // The controller slot was empty before the start-up, so the object made here can only come from
  // a runtime factory.
  std::unique_ptr<CMeshObject> runtime(GetMeshFactory(kClassMeshController)->Create());
  EXPECT_NE(dynamic_cast<CMeshControllerEx*>(runtime.get()), nullptr);
}

// One tree per version: a node with id and flags, below it a drawn quad whose layer has colours
// and whose values hold "useFlag" where the version has it.
TEST_F(MeshFileTest, EachVersionReadsTheFieldsItStores) {
  // Goes one version beyond each end of the accepted range, 10 to 18.
  for (std::uint32_t version = 9; version <= 19; ++version) {
    SCOPED_TRACE(version);
    ts::FixtureNode root = EmptyRoot();
    ts::FixtureNode node = PlainNode("node");
    node.nodeId = 7;
    node.flags = 9;
    ts::FixtureNode quad = ts::QuadMesh(version, "mat", {0, 0, 0}, 1);
    // Replaces the quad's default values so that useFlag is 5, which differs from the 0 expected
    // when the version lacks it.
    quad.values = ts::MeshValues(version, 0, 5);
    node.children.push_back(quad);
    root.children.push_back(node);
    auto mesh = Load(version, root);
    if (version < 10 || version > 18) {
      EXPECT_EQ(mesh, nullptr);
      continue;
    }
    ASSERT_NE(mesh, nullptr);
    const CMeshNode* child = mesh->firstChild;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->name, "node");
    // Fields come and go with the version: nodeId starts at 12, flags start at 14, and useFlag is
    // last read at 13. Version 13 therefore has nodeId and useFlag but no flags.
    EXPECT_EQ(child->nodeId, version >= 12 ? 7u : 0u);
    EXPECT_EQ(child->flags, version >= 14 ? 9u : 0u);
    const auto* data = dynamic_cast<const CMeshEx*>(child->firstChild);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->useFlag, version <= 13 ? 5 : 0);
    ASSERT_EQ(data->layers.size(), 1u);
    const auto* layer = dynamic_cast<const CLayerEx*>(data->layers[0].get());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->colourCount, version >= 11 ? 4u : 0u);
    // Sizes follow from four vertices and six indices: colours 4 * 4 = 16, normals 4 * 12 = 48,
    // texture coordinates 4 * 8 = 32, positions 4 * 12 = 48, and 16-bit indices 6 * 2 = 12.
    EXPECT_EQ(BufferSize(layer->colourBuffer), version >= 11 ? 16u : 0u);
    EXPECT_EQ(BufferSize(layer->normalBuffer), 48u);
    EXPECT_EQ(BufferSize(layer->texCoordBuffer), 32u);
    EXPECT_EQ(BufferSize(data->positionBuffer), 48u);
    EXPECT_EQ(BufferSize(data->indexBuffer), 12u);
    // Drawn geometry lives only in the buffers.
    EXPECT_TRUE(data->indexData.empty());
    EXPECT_TRUE(data->positions.empty());
    EXPECT_TRUE(layer->normals.empty());
  }
}

TEST_F(MeshFileTest, ChildrenKeepFileOrderAndForeignClassIdsHaveNoRecord) {
  ts::FixtureNode root = EmptyRoot();
  ts::FixtureNode attribute;
  attribute.classId = 6;  // written alone: its entry has no record
  // The attribute stands between two plain nodes, so reading a record for it would swallow bytes
  // of "b" and spoil what follows.
  root.children = {PlainNode("a"), attribute, PlainNode("b")};
  ts::FixtureNode ref;
  ref.classId = 1;
  ref.name = "other.msh";
  root.children.push_back(ref);
  auto mesh = Load(17, root);
  ASSERT_NE(mesh, nullptr);
  // Four entries are written but three become nodes; childCount counts the nodes that were made.
  EXPECT_EQ(mesh->childCount, 3u);
  std::vector<std::string> names;
  std::vector<int> ids;
  // Children form a singly linked list, and walking nextSibling gives them in file order.
  for (const CMeshNode* c = mesh->firstChild; c; c = c->nextSibling) {
    names.push_back(c->name);
    ids.push_back(c->GetClassId());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "other.msh"}));
  EXPECT_EQ(ids, (std::vector<int>{3, 3, 1}));
  EXPECT_NE(dynamic_cast<const CMeshRefEx*>(mesh->firstChild->nextSibling->nextSibling), nullptr);
}

TEST_F(MeshFileTest, FindIsExactAndDepthFirst) {
  ts::FixtureNode root = EmptyRoot("top");
  ts::FixtureNode a = PlainNode("a");
  ts::FixtureNode deep = PlainNode("x");
  deep.nodeId = 1;
  a.children.push_back(deep);
  ts::FixtureNode late = PlainNode("x");
  late.nodeId = 2;
  // The tree is top, a, x (id 1), then a second x (id 2) directly under top. A breadth-first
  // search would meet id 2 first, so getting id 1 proves that depth comes first.
  root.children = {a, late};
  auto mesh = Load(17, root);
  ASSERT_NE(mesh, nullptr);
  ASSERT_NE(mesh->Find("x"), nullptr);
  EXPECT_EQ(mesh->Find("x")->nodeId, 1u);
  // The search includes the node it starts from.
  EXPECT_EQ(mesh->Find("top"), mesh.get());
  EXPECT_EQ(mesh->Find("X"), nullptr);
  EXPECT_EQ(mesh->Find("x "), nullptr);
}

// A mesh of n indices (all naming vertex 0), drawn or kept for collision.
ts::FixtureNode IndexedMesh(std::uint32_t n, std::uint8_t drawFlag) {
  ts::FixtureGeometry g;
  g.drawFlag = drawFlag;
  // Index 0 is valid with the single vertex below, so the count can grow without needing more
  // positions.
  g.indices.assign(n, 0);
  g.positions = {{1, 2, 3}};
  // One entry for each whole triangle. With 65536 indices the division gives 21845 and leaves one
  // index over.
  g.adjacency.assign(n / 3, {-1, -1, -1});
  ts::FixtureNode mesh;
  mesh.classId = 2;
  mesh.name = "m";
  mesh.values = ts::MeshValues(17);
  mesh.geometry = g;
  return mesh;
}

// An index buffer uses 16 bits up to 65535 indices and 32 bits from 65536. The number of indices
// decides this, not their values, which are 0 throughout.
TEST_F(MeshFileTest, IndexWidthFollowsTheCount) {
  struct Case {
    std::uint32_t count;
    UINT bytes;
    D3DFORMAT format;
  } cases[] = {{3, 6, D3DFMT_INDEX16}, {65535, 131070, D3DFMT_INDEX16}, {65536, 262144, D3DFMT_INDEX32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ts::FixtureNode root = EmptyRoot();
    // The collision copy is cut to whole triangles: 65536 % 3 is 1, so it gets 65535 indices and
    // stays 16-bit while the drawn mesh beside it is 32-bit.
    root.children = {IndexedMesh(c.count, 1), IndexedMesh(c.count - c.count % 3, 0)};
    auto mesh = Load(17, root);
    ASSERT_NE(mesh, nullptr);
    auto* drawn = dynamic_cast<CMeshEx*>(mesh->firstChild);
    auto* collision = dynamic_cast<CMeshEx*>(mesh->firstChild->nextSibling);
    ASSERT_TRUE(drawn && collision);
    D3DFORMAT format{};
    // Bytes are count times width: 65535 * 2 = 131070, but 65536 * 4 = 262144.
    EXPECT_EQ(BufferSize(drawn->indexBuffer, &format), c.bytes);
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(BufferSize(drawn->positionBuffer), 12u);
    // A mesh kept for collision gets no index buffer. Its indices stay in memory as raw bytes, so
    // their size is the count times IndexSize().
    EXPECT_EQ(collision->indexBuffer, nullptr);
    EXPECT_EQ(collision->indexData.size(), std::size_t(collision->indexCount) * collision->IndexSize());
    collision->CreateCollisionMesh();
    btTriangleIndexVertexArray* array = collision->GetCollisionMesh();
    ASSERT_NE(array, nullptr);
    const btIndexedMesh& part = array->getIndexedMeshArray()[0];
    const bool wide = collision->indexCount > 65535;
    EXPECT_EQ(part.m_indexType, wide ? PHY_INTEGER : PHY_SHORT);
    // The stride covers one triangle of three indices: 3 * 2 = 6 bytes, or 3 * 4 = 12 when wide.
    // Bullet steps through the raw bytes with it, so it has to agree with the index type.
    EXPECT_EQ(part.m_triangleIndexStride, wide ? 12 : 6);
    EXPECT_EQ(part.m_numTriangles, static_cast<int>(collision->triangleCount));
    EXPECT_EQ(part.m_vertexStride, 12);
    collision->CreateCollisionMesh();  // built once
    // The second call keeps the first array, so pointers to it that were already handed out stay
    // valid.
    EXPECT_EQ(collision->GetCollisionMesh(), array);
  }
}

// Index values are checked for drawn and collision meshes alike. The triangle count is checked
// against the indices only for collision meshes, where two triangles need six indices and three
// fail the load.
TEST_F(MeshFileTest, InconsistentGeometryFailsTheLoad) {
  struct Case {
    const char* what;
    std::uint8_t drawFlag;
    std::vector<std::uint32_t> indices;
    std::size_t triangles;
    bool loads;
  } cases[] = {
      {"drawn, indices in range", 1, {0, 1, 3}, 1, true},
      {"drawn, index past the vertices", 1, {0, 1, 4}, 1, false},
      {"collision, index past the vertices", 0, {0, 1, 4}, 1, false},
      {"collision, more triangles than indices", 0, {0, 1, 2}, 2, false},
      {"drawn, adjacency count does not matter", 1, {0, 1, 2}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The base mesh has four vertices, so index 3 is the last valid one and 4 is just past the
    // end.
    ts::FixtureNode mesh = CollisionMesh(17, 0);
    mesh.geometry->drawFlag = c.drawFlag;
    mesh.geometry->indices = c.indices;
    // The triangle count in the file comes from the number of adjacency entries, so it can be made
    // to disagree with the indices.
    mesh.geometry->adjacency.assign(c.triangles, {-1, -1, -1});
    ts::FixtureNode root = EmptyRoot();
    root.children = {mesh};
    EXPECT_EQ(Load(17, root) != nullptr, c.loads);
  }
}

TEST_F(MeshFileTest, SkinsOfFortyBonesShowTheBoxOnceAndLoad) {
  // 39 is the last count without a box and 40 the first with one; both must still load the whole
  // skin.
  for (std::size_t bones : {39u, 40u}) {
    SCOPED_TRACE(bones);
    // Clears the box left by an earlier round, so the count below belongs to this skin alone.
    log_.Clear();
    ts::FixtureNode quad = ts::QuadMesh(17, "m", {0, 0, 0}, 1);
    ts::FixtureSkin skin;
    // One weight entry for each of the quad's four vertices. At 16 bytes apiece they give the
    // 64-byte buffer checked below.
    skin.weights.assign(4, {});
    for (std::size_t i = 0; i < bones; ++i) skin.bones.emplace_back("bone" + std::to_string(i), ts::IdentityMatrix());
    quad.geometry->skins.push_back(skin);
    ts::FixtureNode root = EmptyRoot();
    root.children = {quad};
    auto mesh = Load(17, root);
    ASSERT_NE(mesh, nullptr);
    const auto* data = dynamic_cast<const CMeshEx*>(mesh->firstChild);
    ASSERT_EQ(data->skins.size(), 1u);
    const auto* loaded = dynamic_cast<const CSkinEx*>(data->skins[0].get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->boneNames.size(), bones);
    // The last name shows that the bone list was read to its end and not cut at the limit.
    EXPECT_EQ(loaded->boneNames.back(), "bone" + std::to_string(bones - 1));
    EXPECT_EQ(BufferSize(loaded->weightBuffer), 64u);
    const auto boxes = log_.Boxes();
    ASSERT_EQ(boxes.size(), bones >= 40 ? 1u : 0u);
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].caption, "");
      EXPECT_EQ(boxes[0].text, "");
    }
  }
}

TEST_F(MeshFileTest, FailedBufferLocksLeaveBuffersEmptyAndTheFileInStep) {
  ts::FixtureNode root = EmptyRoot();
  root.children = {ts::QuadMesh(17, "m", {0, 0, 0}, 1), PlainNode("after")};
  // The hook makes the next 100 buffer locks fail, more than this small mesh needs, so none of its
  // buffers can be filled.
  OrvD3D9GetHooks().failLockCount = 100;
  auto mesh = Load(17, root);
  // Reset before the first assertion, because a failing ASSERT leaves the function and later tests
  // would inherit the failing locks.
  OrvD3D9GetHooks().failLockCount = 0;
  ASSERT_NE(mesh, nullptr);
  const auto* data = dynamic_cast<const CMeshEx*>(mesh->firstChild);
  EXPECT_EQ(data->indexBuffer, nullptr);
  EXPECT_EQ(data->positionBuffer, nullptr);
  // Counts and attributes come from the file, not from the buffers, so they are still there when
  // the buffers are null.
  EXPECT_EQ(data->indexCount, 6u);
  EXPECT_EQ(data->attributes.size(), 1u);
  ASSERT_NE(mesh->firstChild->nextSibling, nullptr);
  // The sibling is read correctly only if the loader still consumed the bytes meant for the failed
  // buffers.
  EXPECT_EQ(mesh->firstChild->nextSibling->name, "after");
}

// The base classes read and write the plain layout (no property values, no schema blocks).
TEST_F(MeshFileTest, BaseClassesRoundTripThePlainLayout) {
  // Load creates children through the factory table. With the runtime classes in it, the child
  // would be a CMeshEx and the plain layout would not be read.
  ResetMeshSystem();
  CMeshRoot root;
  root.name = "root";
  root.nodeId = 3;
  auto* mesh = new CMesh;
  mesh->name = "geometry";
  mesh->flags = 0x10;
  mesh->drawFlag = 1;
  mesh->boundsMin = D3DXVECTOR3(-1, -2, -3);
  mesh->boundsMax = D3DXVECTOR3(1, 2, 3);
  mesh->sphereRadius = 4;
  mesh->indexCount = 3;
  // Three indices in six bytes, two bytes for each, in step with the indexCount set above.
  mesh->indexData = {0, 0, 1, 0, 2, 0};
  mesh->vertexCount = 3;
  mesh->positions = {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0)};
  mesh->triangleCount = 1;
  mesh->adjacency = {-1, -1, -1};
  mesh->materialNames = {"a", "b"};
  auto attribute = std::make_unique<CAttribute>();
  attribute->triangleCount = 1;
  attribute->materialIndices = {1, 0};
  mesh->attributes.push_back(std::move(attribute));
  auto layer = std::make_unique<CLayer>();
  // One colour for three vertices is enough here: the list comes back with the length it was saved
  // with.
  layer->colours = {0x11223344u};
  mesh->layers.push_back(std::move(layer));
  auto shape = std::make_unique<CShape>();
  shape->firstVectors = {D3DXVECTOR3(1, 1, 1)};
  shape->secondVectors = {D3DXVECTOR3(2, 2, 2)};
  shape->curve.count = 1;
  // The curve has one key, yet times and values hold two entries. The extra one is the sentinel
  // that closes the list and is not part of count.
  shape->curve.times = {0, kCurveKeySentinel};
  shape->curve.values = {0.5f, 0.5f};
  mesh->shapes.push_back(std::move(shape));
  // Links the mesh into the tree that Save walks. The pointer stays in use afterwards, when the
  // copy that was read is compared with it.
  root.AppendChild(mesh);
  const std::string file = dir_ / "plain.msh";
  ASSERT_TRUE(root.Save(file.c_str()));

  CMeshRoot back;
  ASSERT_TRUE(back.Load(file.c_str()));
  EXPECT_EQ(back.nodeId, 3u);
  const auto* read = dynamic_cast<const CMesh*>(back.firstChild);
  ASSERT_NE(read, nullptr);
  // Makes sure the plain class did the reading, since a CMeshEx would pass the cast to CMesh too.
  EXPECT_EQ(dynamic_cast<const CMeshEx*>(read), nullptr);
  EXPECT_EQ(read->flags, 0x10u);
  EXPECT_EQ(read->indexData, mesh->indexData);
  EXPECT_EQ(read->materialNames, mesh->materialNames);
  EXPECT_EQ(read->attributes[0]->materialIndices, (std::vector<std::uint32_t>{1, 0}));
  const auto* readLayer = dynamic_cast<const CLayer*>(read->layers[0].get());
  EXPECT_EQ(readLayer->colours, (std::vector<std::uint32_t>{0x11223344u}));
  EXPECT_EQ(read->shapes[0]->curve, mesh->shapes[0]->curve);
  // Corners are computed, in the file's fixed order.
  EXPECT_EQ(read->corners[0], D3DXVECTOR3(-1, -2, -3));
  // The first two corners are the minimum and the maximum. After them the order is mixed: corner 2
  // takes only z from the maximum, and corner 7 takes x and y from it.
  EXPECT_EQ(read->corners[1], D3DXVECTOR3(1, 2, 3));
  EXPECT_EQ(read->corners[2], D3DXVECTOR3(-1, -2, 3));
  EXPECT_EQ(read->corners[7], D3DXVECTOR3(1, 2, -3));
}

// A file with every kind of record, for the damaged-input sweep.
std::vector<std::uint8_t> RichFile() {
  ts::FixtureNode root = EmptyRoot();
  // The schema has one block with properties and one with none, so the sweep damages both forms.
  root.blocks = {{"CLSID_MESH_DATA", {{"lodLevel", 9}, {"useFlag", 0}}}, {"CLSID_SHAPE", {}}};
  root.values = ts::RootValues(1, 2, 3, 4, 5, 6);
  ts::FixtureNode quad = ts::QuadMesh(17, "m", {0, 0, 0}, 1);
  ts::FixtureSkin skin;
  skin.weights.assign(4, {});
  skin.bones = {{"b", ts::IdentityMatrix()}};
  quad.geometry->skins.push_back(skin);
  ts::FixtureShape shape;
  shape.first = {{1, 2, 3}};
  shape.second = {{4, 5, 6}};
  quad.geometry->shapes.push_back(shape);
  ts::FixtureNode node = PlainNode("n", 2);
  // Puts a collision mesh below a plain node, which adds a second level and the in-memory geometry
  // path next to the drawn quad.
  node.children = {CollisionMesh(17, 1, {"c"})};
  ts::FixtureNode ref;
  ref.classId = 1;
  ref.name = "sub.msh";
  root.children = {quad, node, ref};
  return ts::MeshFileBytes(17, root);
}

TEST_F(MeshFileTest, EveryCutFailsAndFlippedBytesStayInBounds) {
  const auto bytes = RichFile();
  // The undamaged file must load first. Otherwise the sweep could pass merely because nothing
  // loads at all.
  ASSERT_NE(Load(bytes), nullptr);
  SweepFixture(bytes, [&](const std::vector<std::uint8_t>& variant) { return Load(variant) != nullptr; });
}

TEST_F(MeshFileTest, DeepTreesFailInsteadOfRecursingWithoutEnd) {
  // Built by hand as version 17 with no schema blocks, followed by the root's own values.
  LeBytes file;
  file.U32(17).U32(0).Append(ts::RootValues(0, 0));
  const int depth = 5000;
  for (int i = 0; i < depth; ++i) {
    // A round writes one node that announces one child and stops there, so the next round's node
    // becomes that child and the tree deepens by one.
    file.Str("n");
    for (float f : ts::IdentityMatrix()) file.Float(f);
    file.U32(0).U32(0).U32(1).U32(3).U8(0);  // id, flags, one child of class 3, its lodLevel
  }
  file.Str("leaf");
  for (float f : ts::IdentityMatrix()) file.Float(f);
  // The leaf has no children, which completes the file. Its depth of 5000 is then what makes the
  // load fail, not a cut end.
  file.U32(0).U32(0).U32(0);
  EXPECT_EQ(Load(file.Bytes()), nullptr);
}

}  // namespace

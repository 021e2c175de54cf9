// Schema files and blocks: which values an object's block holds, in which order, and what a file
// changes for the files after it.
#include "tests/model/mesh/mesh_fixture.h"

namespace {

using SchemaTest = MeshTest;

struct RootLods {
  float near0, far0, near1, far1, near2, far2;
};

RootLods Lods(const CMeshRootEx& r) { return {r.lodNear0, r.lodFar0, r.lodNear1, r.lodFar1, r.lodNear2, r.lodFar2}; }

void ExpectLods(const CMeshRootEx& r, const RootLods& want) {
  const RootLods got = Lods(r);
  EXPECT_FLOAT_EQ(got.near0, want.near0);
  EXPECT_FLOAT_EQ(got.far0, want.far0);
  EXPECT_FLOAT_EQ(got.near1, want.near1);
  EXPECT_FLOAT_EQ(got.far1, want.far1);
  EXPECT_FLOAT_EQ(got.near2, want.near2);
  EXPECT_FLOAT_EQ(got.far2, want.far2);
}

TEST_F(SchemaTest, WithoutSchemaFilesTheRegisteredPropertiesAreReadInNameOrder) {
  ts::FixtureNode root = EmptyRoot();
  // Written as lodFar0, lodFar1, lodFar2, lodNear0, lodNear1, lodNear2.
  root.values = ts::RootValues(5, 0, 1, 2, 3, 4);
  auto mesh = Load(17, root);
  ASSERT_NE(mesh, nullptr);
  // Stored x 100; a far distance of 0 for level 0 means "no limit".
  ExpectLods(*mesh, {500, 1000000, 100, 200, 300, 400});
}

// The root schema file of version 17 against the value block a file of that version must hold.
TEST_F(SchemaTest, AFileTableDecidesWhatIsReadSkippedOrAbsent) {
  struct Case {
    const char* what;
    ts::SchemaTable table;
    LeBytes values;
    RootLods want;
  };
  std::vector<Case> cases;
  {
    LeBytes v;
    v.I32(77);  // lodNear0 stored as an int: skipped by its width
    cases.push_back({"other tag", {{"lodNear0", 0}}, v, {0, 1000000, 0, 0, 0, 0}});
  }
  {
    LeBytes v;
    v.Str("text").Float(2);  // "extra" sorts before "lodNear0"
    cases.push_back({"unknown name", {{"lodNear0", 1}, {"extra", 3}}, v, {200, 1000000, 0, 0, 0, 0}});
  }
  {
    LeBytes v;
    v.Float(3);  // only lodFar1 is in the block
    cases.push_back({"registered property missing", {{"lodFar1", 1}}, v, {0, 1000000, 0, 300, 0, 0}});
  }
  {
    LeBytes v;
    v.Float(1).U8(9).Float(2);  // byte order: lodFar0 < lodLevel < lodNear0
    cases.push_back(
        {"byte order of names", {{"lodNear0", 1}, {"lodLevel", 9}, {"lodFar0", 1}}, v, {200, 100, 0, 0, 0, 0}});
  }
  {
    LeBytes v;
    v.Float(1).Float(2);  // a placeholder tag has no value
    cases.push_back({"placeholder tag", {{"lodFar0", 1}, {"lodFar1", 12}, {"lodNear0", 1}}, v, {200, 100, 0, 0, 0, 0}});
  }
  {
    // A damaged schema file is not applied: the registered properties stay.
    LeBytes v = ts::RootValues(1, 2, 3, 4, 5, 6);
    cases.push_back({"tag outside 0-12", {{"lodNear0", 13}}, v, {100, 200, 300, 400, 500, 600}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSchema("CMeshRoot.017", c.table);
    StartMeshSystem();
    ts::FixtureNode root = EmptyRoot();
    root.values = c.values;
    auto mesh = Load(17, root);
    ASSERT_NE(mesh, nullptr);
    ExpectLods(*mesh, c.want);
  }
}

TEST_F(SchemaTest, UseFlagBelongsToVersions10To13) {
  // Version 14's record has no "useFlag": a table listing it skips the value.
  WriteSchema("CMesh.014", {{"lodLevel", 9}, {"useFlag", 0}});
  StartMeshSystem();
  for (std::uint32_t version : {13u, 14u}) {
    SCOPED_TRACE(version);
    ts::FixtureNode quad = ts::QuadMesh(version, "m", {0, 0, 0}, 1);
    LeBytes values;
    values.U8(2).I32(41);
    quad.values = values;
    ts::FixtureNode root = EmptyRoot();
    root.children = {quad};
    auto mesh = Load(version, root);
    ASSERT_NE(mesh, nullptr);
    const auto* data = dynamic_cast<const CMeshEx*>(mesh->firstChild);
    EXPECT_EQ(data->lodLevel, 2);
    EXPECT_EQ(data->useFlag, version == 13 ? 41 : 0);
  }
}

// Blocks of a file change the version-12 records: a version-17 file keeps reading with its schema
// file, and a later version-12 file reads with what the block left.
TEST_F(SchemaTest, BlocksRewriteTheVersion12RecordsForLaterFiles) {
  WriteSchema("CMesh.017", {{"lodLevel", 9}});
  StartMeshSystem();
  ts::FixtureNode root17 = EmptyRoot();
  root17.blocks = {{"CLSID_MESH_DATA", {{"lodLevel", 1}}}};
  ts::FixtureNode quad17 = ts::QuadMesh(17, "m", {0, 0, 0}, 1);
  quad17.values = ts::MeshValues(17, 3);
  root17.children = {quad17};
  auto first = Load(17, root17);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dynamic_cast<const CMeshEx*>(first->firstChild)->lodLevel, 3);

  ts::FixtureNode root12 = EmptyRoot();
  ts::FixtureNode quad12 = ts::QuadMesh(12, "m", {0, 0, 0}, 1);
  LeBytes skipped;
  skipped.Float(5);  // "lodLevel" as the block typed it: a float, skipped
  quad12.values = skipped;
  root12.children = {quad12};
  auto second = Load(12, root12);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(dynamic_cast<const CMeshEx*>(second->firstChild)->lodLevel, 0);

  // The version-12 file's own blocks apply to its own values.
  ts::FixtureNode root12b = EmptyRoot();
  root12b.blocks = {{"CLSID_MESH_DATA", {{"lodLevel", 9}, {"useFlag", 0}}}};
  ts::FixtureNode quad12b = ts::QuadMesh(12, "m", {0, 0, 0}, 1);
  quad12b.values = ts::MeshValues(12, 6, 8);
  root12b.children = {quad12b};
  auto third = Load(12, root12b);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(dynamic_cast<const CMeshEx*>(third->firstChild)->lodLevel, 6);
  EXPECT_EQ(dynamic_cast<const CMeshEx*>(third->firstChild)->useFlag, 8);
}

TEST_F(SchemaTest, ABlockForAClassWithoutRecordShowsTheBoxAndIsSkipped) {
  for (const char* className : {"CLSID_TAKE", "CLSID_TAKE_CONTROLLER", "NotAClass"}) {
    SCOPED_TRACE(className);
    log_.Clear();
    ts::FixtureNode root = EmptyRoot();
    root.blocks = {{className, {{"a", 0}, {"b", 3}}}, {"CLSID_MESH_NULL", {{"lodLevel", 9}}}};
    root.children = {PlainNode("after", 4)};
    auto mesh = Load(17, root);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(dynamic_cast<const CMeshNodeEx*>(mesh->firstChild)->lodLevel, 4);
    const auto boxes = log_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "バインダが定義されていません");
    EXPECT_EQ(boxes[0].text, className);
  }
}

// A file that fails leaves the records as they were: here its first block would have turned the
// version-12 node record's "lodLevel" into a skipped int.
TEST_F(SchemaTest, AFailedFileLeavesTheRecordsAsTheyWere) {
  for (std::uint32_t badTag : {13u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(badTag);
    ts::FixtureNode bad = EmptyRoot();
    bad.blocks = {{"CLSID_MESH_NULL", {{"lodLevel", 0}, {"new", 1}}}, {"CLSID_MESH_DATA", {{"lodLevel", badTag}}}};
    EXPECT_EQ(Load(12, bad), nullptr);

    ts::FixtureNode root = EmptyRoot();
    root.children = {PlainNode("n", 5)};
    auto mesh = Load(12, root);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(dynamic_cast<const CMeshNodeEx*>(mesh->firstChild)->lodLevel, 5);
  }
  // Cut short after a good block: the same.
  ts::FixtureNode cut = EmptyRoot();
  cut.blocks = {{"CLSID_MESH_NULL", {{"lodLevel", 0}}}};
  auto bytes = ts::MeshFileBytes(12, cut);
  bytes.resize(bytes.size() - 3);
  EXPECT_EQ(Load(bytes), nullptr);
  ts::FixtureNode root = EmptyRoot();
  root.children = {PlainNode("n", 5)};
  auto mesh = Load(12, root);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(dynamic_cast<const CMeshNodeEx*>(mesh->firstChild)->lodLevel, 5);
}

// List classes use their new record from one version on; old records are always empty.
TEST_F(SchemaTest, ListRecordsSwitchByVersion) {
  WriteSchema("CAttribute.017", {{"attr", 0}});
  WriteSchema("CLayer.017", {{"layer", 0}});
  WriteSchema("CSkin.017", {{"skin", 0}});
  StartMeshSystem();
  struct Case {
    std::uint32_t version;
    bool attributeValues, layerValues, skinValues;
  } cases[] = {{11, false, false, false}, {12, false, false, true}, {13, true, true, true}, {18, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ts::FixtureNode quad = ts::QuadMesh(c.version, "m", {0, 0, 0}, 1);
    LeBytes four;
    four.I32(1);
    if (c.attributeValues) quad.geometry->attributes[0].values = four;
    if (c.layerValues) quad.geometry->layers[0].values = four;
    ts::FixtureSkin skin;
    if (c.skinValues) skin.values = four;
    skin.weights.assign(4, {});
    quad.geometry->skins.push_back(skin);
    ts::FixtureNode root = EmptyRoot();
    root.children = {quad, PlainNode("after")};
    auto mesh = Load(c.version, root);
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->firstChild->nextSibling, nullptr);
    EXPECT_EQ(mesh->firstChild->nextSibling->name, "after");
  }
}

}  // namespace

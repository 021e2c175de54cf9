// The mesh and material managers: sharing by lower-cased name, giving back, always-new materials.
#include "tests/model/mesh/mesh_fixture.h"

namespace {

using ManagerTest = MeshTest;

TEST_F(ManagerTest, MeshesAreSharedByNameWhateverTheCase) {
  const std::string file = WriteBytes("Prop.msh", ts::MeshFileBytes(17, EmptyRoot("prop")));
  std::string upper = file;
  // "Prop.msh" has eight characters, so only the file name changes case and the folder keeps its
  // own.
  upper.replace(upper.size() - 8, 8, "PROP.MSH");
  const MeshHandle a = LoadMesh(file.c_str());
  ASSERT_NE(a, 0u);
  // The second load returns the same handle and adds a reference, which is why two releases are
  // needed below.
  EXPECT_EQ(LoadMesh(upper.c_str()), a);
  // The table stores pointers to meshes, so the slot itself has to be tested before the mesh it
  // points to.
  CMeshRoot** slot = MeshHandleTable().Get(a.Value());
  ASSERT_TRUE(slot && *slot);
  EXPECT_EQ((*slot)->name, "prop");
  EXPECT_NE(dynamic_cast<CMeshRootEx*>(*slot), nullptr);
  // ReleaseMesh returns the references left: 1 keeps the table entry alive, 0 removes it.
  EXPECT_EQ(ReleaseMesh(a), 1);
  EXPECT_NE(MeshHandleTable().Get(a.Value()), nullptr);
  EXPECT_EQ(ReleaseMesh(a), 0);
  EXPECT_EQ(MeshHandleTable().Get(a.Value()), nullptr);
  // One release too many: the name table's box, nothing freed.
  log_.Clear();
  EXPECT_EQ(ReleaseMesh(a), -1);
  ASSERT_EQ(log_.Boxes().size(), 1u);
  EXPECT_EQ(log_.Boxes()[0].text, "ObjectAlreadyRelease");
}

TEST_F(ManagerTest, AFailedLoadLeavesNothingAndALaterOneWorks) {
  const std::string file = dir_ / "late.msh";
  // Taken before the failing loads, so that slots they kept would show up in the comparison below.
  const std::uint32_t tableSize = MeshHandleTable().Size();
  EXPECT_EQ(LoadMesh(file.c_str()), 0u);
  WriteBytes("late.msh", {1, 2, 3});  // too short to be a mesh file
  EXPECT_EQ(LoadMesh(file.c_str()), 0u);
  // Reuses the name that has just failed twice, so a remembered failure would make the next load
  // return 0.
  WriteBytes("late.msh", ts::MeshFileBytes(17, EmptyRoot("late")));
  const MeshHandle handle = LoadMesh(file.c_str());
  ASSERT_NE(handle, 0u);
  // An upper bound rather than an exact size, because the load may reuse a free slot instead of
  // growing the table.
  EXPECT_LE(MeshHandleTable().Size(), tableSize + 1);  // the failed loads gave their slots back
  EXPECT_EQ((*MeshHandleTable().Get(handle.Value()))->name, "late");
  EXPECT_EQ(ReleaseMesh(handle), 0);
  EXPECT_EQ(LoadMesh(nullptr), 0u);
}

TEST_F(ManagerTest, MaterialsAreSharedUnlessAlwaysNew) {
  ts::FixtureMaterial m;
  m.values = ts::MaterialValues(1, 2);
  m.names[1] = "d";
  const std::string file = WriteBytes("m.mat", ts::MaterialFileBytes(17, m));
  const MaterialHandle shared = LoadMaterial(file.c_str(), false);
  ASSERT_NE(shared, 0u);
  EXPECT_EQ(LoadMaterial(file.c_str(), false), shared);
  // With true the name is not looked up for sharing, so both calls build a material of their own
  // although the file is already loaded.
  const MaterialHandle fresh1 = LoadMaterial(file.c_str(), true);
  const MaterialHandle fresh2 = LoadMaterial(file.c_str(), true);
  ASSERT_NE(fresh1, 0u);
  ASSERT_NE(fresh2, 0u);
  EXPECT_NE(fresh1, fresh2);
  EXPECT_NE(fresh1, shared);
  CMaterial* a = GetMaterial(fresh1);
  CMaterial* b = GetMaterial(fresh2);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_NE(a, GetMaterial(shared));
  // The 2 is the second argument given to MaterialValues above.
  EXPECT_EQ(dynamic_cast<CMaterialEx*>(a)->collisionMaterial, 2);
  // A fresh material has a single reference, so its first release returns 0 and empties its
  // handle.
  EXPECT_EQ(ReleaseMaterial(fresh2), 0);
  EXPECT_EQ(GetMaterial(fresh2), nullptr);
  EXPECT_EQ(ReleaseMaterial(fresh1), 0);
  // Two shared loads leave 1 here, which also shows that the two fresh loads added nothing to the
  // shared count.
  EXPECT_EQ(ReleaseMaterial(shared), 1);
  EXPECT_NE(GetMaterial(shared), nullptr);
  EXPECT_EQ(ReleaseMaterial(shared), 0);
  EXPECT_EQ(GetMaterial(shared), nullptr);
  EXPECT_EQ(GetMaterial(MaterialHandle{}), nullptr);
  // Failures hold nothing.
  EXPECT_EQ(LoadMaterial((dir_ / "missing.mat").c_str(), false), 0u);
  // The always-new path is tried as well, since it does not go through sharing.
  EXPECT_EQ(LoadMaterial((dir_ / "missing.mat").c_str(), true), 0u);
  // A missing file is reported by the zero handle alone, without a message box.
  EXPECT_TRUE(log_.Boxes().empty());
}

}  // namespace

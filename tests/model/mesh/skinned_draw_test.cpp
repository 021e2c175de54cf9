// A skinned mesh drawn in two poses of its take: the bone palettes of the mesh instance, bound to
// the take controller, skin the vertices read back from the mesh's own buffers, which the
// Direct3D stand-in's fixed-function path draws. Only the moving bone's pixels change.
#include "model/anim/take_controller.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "support/anim_fixtures.h"
#include "tests/device/graphics/graphics_env.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

using SkinnedDrawTest = MeshTest;

// Two quads in one geometry node: the left one on bone "fixed", the right one on bone "arm".
ts::FixtureNode TwoQuads() {
  ts::FixtureNode left = ts::QuadMesh(17, "m", {-0.5f, 0.5f, 0.5f}, 0.3f);
  ts::FixtureNode right = ts::QuadMesh(17, "m", {0.5f, 0.5f, 0.5f}, 0.3f);
  ts::FixtureGeometry& g = *left.geometry;
  const ts::FixtureGeometry& r = *right.geometry;
  g.positions.insert(g.positions.end(), r.positions.begin(), r.positions.end());
  for (std::uint32_t i : r.indices) g.indices.push_back(i + 4);
  g.adjacency = {{-1, 1, -1}, {0, -1, -1}, {-1, 3, -1}, {2, -1, -1}};
  g.attributes[0].vertexCount = 8;
  g.attributes[0].triangleCount = 4;
  ts::FixtureLayer& layer = g.layers[0];
  layer.normals.assign(8, {0, 0, 1});
  layer.texCoords.insert(layer.texCoords.end(), layer.texCoords.begin(), layer.texCoords.end());
  layer.colours.assign(8, 0xFFFFFFFFu);
  g.boundsMin = {-0.8f, 0.2f, 0.5f};
  g.boundsMax = {0.8f, 0.8f, 0.5f};
  ts::FixtureSkin skin;
  ts::FixtureWeight onFixed, onArm;
  onArm.bones[0] = 1;
  for (int i = 0; i < 4; ++i) skin.weights.push_back(onFixed);
  for (int i = 0; i < 4; ++i) skin.weights.push_back(onArm);
  skin.bones = {{"fixed", ts::IdentityMatrix()}, {"arm", ts::IdentityMatrix()}};
  g.skins.push_back(skin);
  ts::FixtureNode root = EmptyRoot("figure");
  root.children = {left};
  return root;
}

std::array<KeyListFixture, 3> At(float y) {
  return {Vec3Keys({0}, {{0, y, 0}}), QuatKeys({0}, {{0, 0, 0, 1}}), Vec3Keys({0}, {{1, 1, 1}})};
}

// The positions skinned with the palette the way the skin effect blends them: three weights and
// the rest on the fourth bone.
std::vector<D3DXVECTOR3> SkinVertices(const CMeshEx& mesh, const CSkinController& palette) {
  const auto* skin = dynamic_cast<const CSkinEx*>(mesh.skins[0].get());
  void* positions = nullptr;
  void* weights = nullptr;
  EXPECT_EQ(mesh.positionBuffer->Lock(0, 0, &positions, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(skin->weightBuffer->Lock(0, 0, &weights, D3DLOCK_READONLY), D3D_OK);
  std::vector<D3DXVECTOR3> out;
  for (std::uint32_t i = 0; i < mesh.vertexCount; ++i) {
    const D3DXVECTOR3 p = static_cast<const D3DXVECTOR3*>(positions)[i];
    const SkinWeight& w = static_cast<const SkinWeight*>(weights)[i];
    const float last = 1 - w.weights[0] - w.weights[1] - w.weights[2];
    D3DXVECTOR3 sum(0, 0, 0);
    for (int k = 0; k < 4; ++k) {
      const float weight = k < 3 ? w.weights[k] : last;
      if (weight == 0 || w.bones[k] >= palette.boneCount) continue;
      D3DXVECTOR3 moved;
      D3DXVec3TransformCoord(&moved, &p, &palette.resultMatrices[w.bones[k]]);
      sum += moved * weight;
    }
    out.push_back(sum);
  }
  mesh.positionBuffer->Unlock();
  skin->weightBuffer->Unlock();
  return out;
}

std::vector<std::uint32_t> DrawFrame(const CMeshEx& mesh, const std::vector<D3DXVECTOR3>& vertices) {
  std::vector<std::uint16_t> indices(mesh.indexCount);
  void* data = nullptr;
  EXPECT_EQ(mesh.indexBuffer->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  std::memcpy(indices.data(), data, indices.size() * 2);
  mesh.indexBuffer->Unlock();
  struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
  };
  std::vector<Vertex> drawn;
  for (const auto& v : vertices) drawn.push_back({v.x, v.y, v.z, 0xFFFFFFFFu});
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    ClearScreen(0xFF000000);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(drawn.size()), UINT(indices.size() / 3),
                                             indices.data(), D3DFMT_INDEX16, drawn.data(), sizeof(Vertex)),
              D3D_OK);
    device->EndScene();
  }
  return ReadScreen();
}

}  // namespace

TEST_F(SkinnedDrawTest, TwoPosesDifferWhereTheMovingBonesVerticesAre) {
  const std::string file = WriteBytes("figure.msh", ts::MeshFileBytes(17, TwoQuads()));
  TakeFileFixture take;
  take.takeNames = {{"rest", 0}, {"drop", 1}};
  take.lengths = {16, 16};
  take.root = {"fixed", 1, {At(0), At(0)}, {{"arm", 1, {At(0), At(-1)}, {}}}};
  const auto bytes = WriteTakeFileFixture(take);
  auto* loaded = new CTake();
  BoundedReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(loaded->Read(reader));
  CTakeController animation;
  ASSERT_TRUE(animation.AppendTake(TakeHandle{}, loaded, true));
  animation.Build();

  CMeshController figure;
  ASSERT_TRUE(figure.Create(file.c_str(), nullptr, nullptr, true));
  figure.Root()->BindBones(animation);
  CMeshControllerNode* node = figure.FindNode("quad");
  ASSERT_NE(node, nullptr);
  const auto* mesh = dynamic_cast<const CMeshEx*>(node->meshNode);
  ASSERT_TRUE(mesh && mesh->positionBuffer && mesh->indexBuffer && mesh->vertexCount == 8);

  std::vector<std::vector<std::uint32_t>> frames;
  for (std::int32_t pose : {animation.FindTake("rest"), animation.FindTake("drop")}) {
    animation.SetGroupTake(0, animation.DefaultGroup(), pose, 0);
    animation.Update(0);
    figure.Root()->UpdateMatrix(figure.placement);
    frames.push_back(DrawFrame(*mesh, SkinVertices(*mesh, node->skinControllers[0])));
  }
  // 64x48 target: the left quad covers x 6-25, y 5-19; the right one x 38-57, y 5-19 at rest and
  // y 29-43 after the drop.
  const auto& rest = frames[0];
  const auto& drop = frames[1];
  EXPECT_EQ(Pixel(rest, 16, 12), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(drop, 16, 12), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(rest, 48, 12), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(rest, 48, 36), 0xFF000000u);
  EXPECT_EQ(Pixel(drop, 48, 12), 0xFF000000u);
  EXPECT_EQ(Pixel(drop, 48, 36), 0xFFFFFFFFu);
  // Nothing changed on the left half, where only the fixed bone's vertices are.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(Pixel(rest, x, y), Pixel(drop, x, y)) << x << "," << y;
}

// A mesh packed with its material and textures loads through the managers and the real texture
// manager, and its buffers draw with the Direct3D stand-in: the pixels show that the position,
// texture-coordinate and index buffers hold what the file held.
#include "device/graphics/texture_manager.h"
#include "support/image_files.h"
#include "support/package_writer.h"
#include "tests/device/graphics/graphics_env.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

using DrawTest = MeshTest;

// Copies by iterator range, so zero bytes inside the file data survive and the length comes from
// the vector, not from a terminator.
std::string Str(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(DrawTest, APackedMeshDrawsItsBuffersWithItsDiffuseTexture) {
  // A 4x4 DXT1 block: the left two columns red, the right two blue.
  const std::string block("\x00\xF8\x1F\x00\x50\x50\x50\x50", 8);
  ts::FixtureMaterial material;
  material.values = ts::MaterialValues(3, 0);
  material.names[kTextureAmbient] = "ambient";
  // Names are stored without folder or extension. LoadTextures finds this one as a .dds and the
  // ambient one as a .bmp.
  material.names[kTextureDiffuse] = "checker";
  ts::FixtureNode root = EmptyRoot("prop");
  // The second argument is the material path without its extension; ".mat" is added when the
  // material is loaded below. No transform is set before drawing, so positions act as clip
  // coordinates: x -0.5 falls at (1 - 0.5) * 32 = 16 and x 0.5 at 48.
  root.children = {ts::QuadMesh(17, "data/model/quad", {0, 0, 0.5f}, 0.5f)};
  const std::string package = dir_.Write(
      "p.dat",
      BuildPackage({{"data/model/quad.msh", Str(ts::MeshFileBytes(17, root))},
                    {"data/model/quad.mat", Str(ts::MaterialFileBytes(17, material))},
                    {"data/texture/checker.dds", test_support::DdsFile("DXT1", 4, 4, 1, 0, 8, block)},
                    {"data/texture/ambient.bmp", test_support::BmpFile(1, 1, 24, {std::string("\x00\xFF\x00", 3)})}}));
  // The package must be in the table before LoadMesh, because the "data/..." names exist only
  // inside it.
  ASSERT_TRUE(GetPackageTable().LoadPackage(package.c_str()));

  const MeshHandle meshHandle = LoadMesh("data/model/quad.msh");
  ASSERT_TRUE(meshHandle);
  CMeshRoot* meshRoot = GetMesh(meshHandle);
  auto* quad = dynamic_cast<CMeshEx*>(meshRoot->Find("quad"));
  ASSERT_NE(quad, nullptr);
  ASSERT_EQ(quad->materialNames.size(), 1u);
  const MaterialHandle materialHandle = LoadMaterial((quad->materialNames[0] + ".mat").c_str(), false);
  ASSERT_TRUE(materialHandle);
  CMaterial* loaded = GetMaterial(materialHandle);
  // The trailing slash is part of the argument, since folder and name are simply joined.
  loaded->LoadTextures("data/texture/");
  ASSERT_NE(loaded->textures[kTextureDiffuse], 0u);
  ASSERT_NE(loaded->textures[kTextureAmbient], 0u);  // found as the bitmap
  // Width 1 tells the bitmap from the 4-wide checker texture.
  EXPECT_EQ(g_TextureManager.Get(loaded->textures[kTextureAmbient])->width, 1);

  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  const auto* layer = dynamic_cast<const CLayerEx*>(quad->layers[0].get());
  ASSERT_TRUE(layer && layer->texCoordBuffer && quad->positionBuffer && quad->indexBuffer);
  // Positions and texture coordinates sit in separate streams, 0 and 3, so both offsets are 0. The
  // strides set below follow from the types: 3 floats make 12 bytes, 2 floats make 8.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {3, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ClearScreen(0xFF000000);
    // The declaration has no normals, so lighting must be off for the plain texture colour to
    // reach the pixels.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, quad->positionBuffer, 0, 12);
    device->SetStreamSource(3, layer->texCoordBuffer, 0, 8);
    device->SetIndices(quad->indexBuffer);
    device->SetTexture(0, g_TextureManager.GetTexture2D(loaded->textures[kTextureDiffuse]));
    // The attribute supplies the vertex range, first index and triangle count, so a wrong value
    // there also shows in the pixels.
    const CAttribute& range = *quad->attributes[0];
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, range.minVertexIndex, range.vertexCount,
                                           range.startIndex, range.triangleCount),
              D3D_OK);
    device->EndScene();
  }
  const auto pixels = ReadScreen();
  // The quad spans the middle half of the 64x48 target: x 16-47, y 12-35.
  EXPECT_EQ(Pixel(pixels, 20, 24), 0xFFFF0000u);
  // Column 44 lies in the right half of the quad and samples the blue texels, while column 20
  // samples the red ones.
  EXPECT_EQ(Pixel(pixels, 44, 24), 0xFF0000FFu);
  EXPECT_EQ(Pixel(pixels, 20, 13), 0xFFFF0000u);
  EXPECT_EQ(Pixel(pixels, 5, 24), 0xFF000000u);
  // Column 32 is within the quad's width, so only its lower edge at row 35 can leave this pixel
  // black.
  EXPECT_EQ(Pixel(pixels, 32, 40), 0xFF000000u);

  {
    // Unbinds what the draw bound before the declaration, textures and mesh buffers are released,
    // so the device keeps no hold on them.
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    device->SetTexture(0, nullptr);
    device->SetVertexDeclaration(nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(3, nullptr, 0, 0);
    device->SetIndices(nullptr);
  }
  decl->Release();
  EXPECT_EQ(ReleaseMaterial(materialHandle), 0);  // the material gives its textures back
  EXPECT_EQ(ReleaseMesh(meshHandle), 0);
  // The package table is shared between tests, so its entries must not outlive this one.
  GetPackageTable().Clear();
}

}  // namespace

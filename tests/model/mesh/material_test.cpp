// Material files: the fields each version stores, and texture loading by name.
#include "device/graphics/texture_manager.h"
#include "support/image_files.h"
#include "tests/model/anim/sweep.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

using MaterialTest = MeshTest;

// Fills the fields with mostly different values, so that one read from the wrong place in the file
// shows up in the checks.
ts::FixtureMaterial FullMaterial() {
  ts::FixtureMaterial m;
  m.values = ts::MaterialValues(5, 6);
  m.names[0] = "amb";
  m.names[1] = "dif";
  m.names[2] = "emi";
  m.names[3] = "spe";
  m.names[4] = "bump";
  // The sixteen floats are four colours of four components. The first, 15/255, comes back as
  // ambient.r and the last, 16 * 15 = 240 over 255, as specular.a.
  for (int i = 0; i < 16; ++i) m.colours[i] = (i + 1) * 15 / 255.0f;  // exact as bytes too
  m.shininess = 8;
  m.specularFactor = 3;
  m.reflectionFactor = 0.25f;
  m.opacity = 0.5f;
  return m;
}

TEST_F(MaterialTest, EachVersionReadsTheFieldsItStores) {
  // Runs one past the newest accepted version: 10 to 17 load and 18 is refused.
  for (std::uint32_t version = 10; version <= 18; ++version) {
    SCOPED_TRACE(version);
    // The same full material is passed for each version, so a default value in the result means
    // that version does not store the field.
    auto material = LoadMaterialBytes(ts::MaterialFileBytes(version, FullMaterial()));
    if (version >= 18) {
      EXPECT_EQ(material, nullptr);
      continue;
    }
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->collisionAttr, version >= 11 ? 5 : 0);
    EXPECT_EQ(material->collisionMaterial, version >= 11 ? 6 : 0);
    // The diffuse name is the one texture name that the accepted versions have in common; ambient
    // and specular join at 12 and bump at 15.
    EXPECT_EQ(material->textureNames[kTextureDiffuse], "dif");
    EXPECT_EQ(material->textureNames[kTextureAmbient], version >= 12 ? "amb" : "");
    EXPECT_EQ(material->textureNames[kTextureSpecular], version >= 12 ? "spe" : "");
    EXPECT_EQ(material->textureNames[kTextureBump], version >= 15 ? "bump" : "");
    EXPECT_EQ(material->savedNames[kTextureDiffuse], "dif");
    const float colour = version >= 13 ? 15 / 255.0f : 0.0f;
    EXPECT_NEAR(material->ambient.r, colour, 1e-6);
    // Checking the first and last of the sixteen components catches a colour block that is read
    // too short or out of step.
    EXPECT_NEAR(material->specular.a, version >= 13 ? 240 / 255.0f : 0.0f, 1e-6);
    EXPECT_EQ(material->shininess, version >= 16 ? 8.0f : 0.0f);
    // Stored 0 before version 16, and always lowered by one after reading.
    EXPECT_EQ(material->specularFactor, version >= 16 ? 2.0f : -1.0f);
    EXPECT_EQ(material->reflectionFactor, version >= 16 ? 0.25f : 0.0f);
    // Opacity arrives one version later than shininess and the two factors, so version 16 still
    // gives 0.
    EXPECT_EQ(material->opacity, version >= 17 ? 0.5f : 0.0f);
    EXPECT_EQ(material->textures[kTextureDiffuse], 0u);  // textures load on request only
  }
}

TEST_F(MaterialTest, EveryCutFails) {
  const auto bytes = ts::MaterialFileBytes(17, FullMaterial());
  // The callback only reports whether a variant loaded; SweepFixture makes the variants from the
  // valid bytes.
  SweepFixture(bytes, [&](const std::vector<std::uint8_t>& v) { return LoadMaterialBytes(v) != nullptr; });
}

TEST_F(MaterialTest, TexturesLoadAsDdsThenBitmapByPlainConcatenation) {
  const std::string block("\x00\xF8\x00\x00\x00\x00\x00\x00", 8);
  dir_.Write("tex/difA.dds", test_support::DdsFile("DXT1", 4, 4, 1, 0, 8, block));
  dir_.Write("tex/ambA.bmp", test_support::BmpFile(1, 1, 24, {std::string("\x00\x00\xFF", 3)}));
  CMaterial material;
  material.textureNames[kTextureAmbient] = "ambA";
  // The name has no extension. The .dds form is tried first and the .bmp form after it, so the two
  // files written above cover both outcomes.
  material.textureNames[kTextureDiffuse] = "difA";
  material.textureNames[kTextureEmissive] = "missing";
  const std::string folder = (dir_ / "tex") + "/";
  material.LoadTextures(folder.c_str());
  EXPECT_NE(material.textures[kTextureAmbient], 0u);
  EXPECT_NE(material.textures[kTextureDiffuse], 0u);
  EXPECT_EQ(material.textures[kTextureEmissive], 0u);
  // Bump was given no name, so its slot stays 0 just like the slot whose file is missing.
  EXPECT_EQ(material.textures[kTextureBump], 0u);
  // A copy is needed because ReleaseTextures sets the material's own handles to 0, and the handle
  // is checked once more after that.
  const TextureHandle diffuse = material.textures[kTextureDiffuse];
  ASSERT_NE(g_TextureManager.Get(diffuse), nullptr);
  EXPECT_EQ(g_TextureManager.Get(diffuse)->width, 4);
  // A slot that holds a handle is left alone.
  material.LoadTextures(folder.c_str());
  EXPECT_EQ(material.textures[kTextureDiffuse], diffuse);
  // No separator is added: without the trailing slash nothing is found.
  CMaterial other;
  other.textureNames[kTextureDiffuse] = "difA";
  // The joined path ends in "texdifA" instead of "tex/difA", and no such file was written.
  other.LoadTextures((dir_ / "tex").c_str());
  EXPECT_EQ(other.textures[kTextureDiffuse], 0u);
  // Requests give their handles at once for files that exist, and none for the others.
  CMaterial requested;
  requested.textureNames[kTextureDiffuse] = "difA";
  requested.textureNames[kTextureSpecular] = "missing";
  requested.RequestTextures(folder.c_str());
  EXPECT_EQ(requested.textures[kTextureDiffuse], diffuse);  // shared with the loaded one
  EXPECT_EQ(requested.textures[kTextureSpecular], 0u);
  // Both materials hold a reference to the diffuse texture, so it disappears from the manager only
  // after the second of these two releases.
  requested.ReleaseTextures();
  material.ReleaseTextures();
  for (TextureHandle handle : material.textures) EXPECT_EQ(handle, 0u);
  EXPECT_EQ(g_TextureManager.Get(diffuse), nullptr);
  EXPECT_TRUE(log_.Boxes().empty());
}

}  // namespace

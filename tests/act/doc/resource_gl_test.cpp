// Image and chip resources against real textures (headless device): the candidate names and their
// order, PNG files, the file's rectangle against the whole image, borrowed textures of clones, and
// chip textures loaded once per entry.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "act/doc/act.h"
#include "act/doc/act_resource_chip.h"
#include "device/graphics/texture_manager.h"
#include "framework/io/file_reader.h"
#include "support/image_files.h"
#include "support/temp_dir.h"
#include "tests/device/graphics/graphics_env.h"

namespace {

using test_support::BmpFile;

// A 24-bit bitmap of one colour whose size tells the tests which file was loaded.
std::string Bitmap(int width, int height) {
  std::vector<std::string> rows(static_cast<std::size_t>(height),
                                std::string(static_cast<std::size_t>(width) * 3, '\x40'));
  return BmpFile(width, height, 24, rows);
}

// An RGBA PNG of one colour.
std::string Png(int width, int height, std::uint32_t rgba) {
  // Uses libpng's simplified interface; rgba holds red in the highest byte and alpha in the
  // lowest.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = static_cast<std::uint8_t>(rgba >> 24);
    pixels[i + 1] = static_cast<std::uint8_t>(rgba >> 16);
    pixels[i + 2] = static_cast<std::uint8_t>(rgba >> 8);
    pixels[i + 3] = static_cast<std::uint8_t>(rgba);
  }
  png_alloc_size_t size = 0;
  // With no buffer, this call only works out the size needed; the second call writes the image.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second call stores the number of bytes really written in size, so the string is trimmed to
  // it.
  out.resize(size);
  return out;
}

// Holds a resource for the length of a scope, so that it is released even when an ASSERT leaves
// the test early.
struct Image {
  CActResource2D* r = new CActResource2D();
  ~Image() { CActResource::ResetSelfHandle(r); }
  CActResource2D* operator->() { return r; }
};

class ActResourceGlTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConvertedData(false); }
  // Asks the texture manager and not the resource, so the width comes from the loaded texture. A
  // handle it does not know gives -1, which no bitmap here can have.
  int LoadedWidth(const CActResource2D& r) {
    const auto* info = g_TextureManager.Get(r.texture);
    return info ? info->width : -1;
  }
  TempDir dir_;
};

TEST_F(ActResourceGlTest, TheCandidatesAreTriedInOrderAndTheFirstThatLoadsIsKept) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    int width;
  } cases[] = {
      {"bitmap before png and bare",
       {{"t1.bmp", Bitmap(2, 2)}, {"t1.png", Png(3, 3, 0xFF0000FF)}, {"t1", Bitmap(4, 4)}},
       2},
      {"png before bare", {{"t2.png", Png(3, 3, 0xFF0000FF)}, {"t2", Bitmap(4, 4)}}, 3},
      {"the bare name last", {{"t3", Bitmap(4, 4)}}, 4},
  };
  // The counter builds the names t1, t2 and t3, so the order of the cases must match the file
  // names in them.
  int i = 1;
  for (const Case& c : cases) {
    for (auto& [name, bytes] : c.files) dir_.Write("data/act/" + name, bytes);
    Image image;
    image->stTextureName = "t" + std::to_string(i++);
    ASSERT_TRUE(image->LoadTexture((dir_ / "data/act").c_str())) << c.name;
    EXPECT_EQ(LoadedWidth(*image.r), c.width) << c.name;
    EXPECT_EQ(image->image_width, c.width) << c.name;
    EXPECT_EQ(image->src_width, static_cast<float>(c.width)) << c.name;  // made at run time: the whole image
  }
  // Trailing separators are not doubled.
  for (const char* tail : {"/", "\\"}) {
    Image image;
    // Reuses the bare file t3 that the last case above left in the folder.
    image->stTextureName = "t3";
    const std::string base = dir_ / "data/act";
    EXPECT_TRUE(image->LoadTexture((base + tail).c_str())) << tail;
  }
}

TEST_F(ActResourceGlTest, AnEmptyBaseMeansTheCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back at the end. The checks in
  // between are EXPECTs, because an ASSERT would return before that happens.
  std::filesystem::current_path(dir_.path());
  dir_.Write("here.bmp", Bitmap(5, 1));
  Image image;
  image->stTextureName = "here";
  EXPECT_TRUE(image->LoadTexture(""));
  EXPECT_EQ(image->image_width, 5);
  std::filesystem::current_path(previous);
}

TEST_F(ActResourceGlTest, PngPixelsArriveAsTexels) {
  // Four different channel values make a swapped order visible: red 0x11, green 0x22, blue 0x33
  // and alpha 0x44 become 0x44112233 once alpha moves to the top.
  dir_.Write("p.png", Png(2, 2, 0x11223344));
  Image image;
  image->stTextureName = "p";
  ASSERT_TRUE(image->LoadTexture(dir_.path().c_str()));
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(image->texture);
  ASSERT_NE(texture, nullptr);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  const std::uint32_t texel = *static_cast<const std::uint32_t*>(locked.pBits);
  texture->UnlockRect(0);
  EXPECT_EQ(texel, 0x44112233u);  // A8R8G8B8
  // A valid eight-byte PNG signature followed by six bytes of junk, so the failure has to come
  // from decoding and not from recognising the format.
  dir_.Write("bad.png", std::string("\x89PNG\r\n\x1a\nbroken", 14));
  Image bad;
  bad->stTextureName = "bad.png";
  EXPECT_FALSE(bad->LoadTexture(dir_.path().c_str()));
  EXPECT_EQ(bad->texture, 0u);
}

TEST_F(ActResourceGlTest, AFileRectangleIsKeptAndAnEmptyNameReleasesNothing) {
  dir_.Write("r.bmp", Bitmap(8, 4));
  Image image;
  image->stTextureName = "r";
  image->wholeImage = false;  // as read from a file
  // The rectangle runs from 16 to 48, well outside the 8 by 4 bitmap, yet loading must neither
  // clip nor replace it. Only the image size is taken from the file.
  image->src_x = 16;
  image->src_width = 32;
  ASSERT_TRUE(image->LoadTexture(dir_.path().c_str()));
  EXPECT_EQ(image->src_x, 16.0f);
  EXPECT_EQ(image->src_width, 32.0f);
  EXPECT_EQ(image->image_width, 8);
  EXPECT_EQ(image->image_height, 4);
  const TextureHandle texture = image->texture;
  image->stTextureName.clear();
  EXPECT_FALSE(image->LoadTexture(dir_.path().c_str()));
  // The call fails before the old texture is let go, so the resource keeps a usable handle.
  EXPECT_EQ(image->texture, texture);
}

TEST_F(ActResourceGlTest, ClonesBorrowTheTexture) {
  dir_.Write("c.bmp", Bitmap(2, 2));
  Image image;
  image->stTextureName = "c";
  ASSERT_TRUE(image->LoadTexture(dir_.path().c_str()));
  const TextureHandle texture = image->texture;
  CActResource* copy = image->Clone();
  auto* clone = static_cast<CActResource2D*>(copy);
  EXPECT_EQ(clone->texture, texture);
  EXPECT_TRUE(clone->borrowed);
  // Releasing a borrowed texture clears the clone's handle only; the manager must still hold the
  // texture, ready for use, for the original.
  EXPECT_TRUE(clone->Release());
  EXPECT_EQ(clone->texture, 0u);
  CActResource::ResetSelfHandle(copy);
  ASSERT_NE(g_TextureManager.Get(texture), nullptr);
  EXPECT_EQ(g_TextureManager.Get(texture)->state, CTextureManager::kReady);

  // A borrowed texture without a name of its own cannot come back after a release.
  Image target;
  // Builds the borrowed state by hand with no texture name, which leaves LoadTexture nothing to
  // look for.
  target->texture = texture;
  target->borrowed = true;
  target->Release();
  EXPECT_EQ(target->texture, 0u);
  EXPECT_FALSE(target->LoadTexture(nullptr));
  EXPECT_NE(g_TextureManager.Get(texture), nullptr);
}

TEST_F(ActResourceGlTest, ChipTexturesLoadOncePerEntryWithoutTheBareName) {
  dir_.Write("data/map/tiles.png", Png(4, 4, 0xFFFFFFFF));
  dir_.Write("data/map/more", Bitmap(2, 2));  // the bare name is never tried for chips
  CChipData table;
  table.textures = {{1, "tiles", {}}, {2, "more", {}}, {1, "tiles", {}}};
  const std::string folder = dir_ / "data/map";
  // One call handles each entry with id 1, here the first and the third. As both are named
  // "tiles", they end up with the same handle.
  EXPECT_TRUE(table.LoadTexture(1, folder.c_str()));
  EXPECT_NE(table.textures[0].handle, 0u);
  EXPECT_EQ(table.textures[2].handle, table.textures[0].handle);  // shared by name
  EXPECT_FALSE(table.LoadTexture(1, folder.c_str()));             // nothing new
  // Only the extensionless file "more" exists, so no candidate for a chip texture matches it.
  EXPECT_FALSE(table.LoadTexture(2, folder.c_str()));
}

TEST_F(ActResourceGlTest, AnActLoadsItsResourcesFromItsBasePath) {
  dir_.Write("act/title.bmp", Bitmap(6, 3));
  CAct act;
  auto* image = new CActResource2D();
  image->stTextureName = "title";
  act.resources.push_back(image);
  auto* missing = new CActResource2D();
  missing->stTextureName = "absent";
  act.resources.push_back(missing);
  // One missing image makes the result false, but the other resource is loaded all the same.
  EXPECT_FALSE(act.LoadResources((dir_ / "act").c_str()));  // one of two failed
  EXPECT_EQ(image->image_width, 6);
  EXPECT_EQ(missing->texture, 0u);
  // The failed load leaves the width the resource was constructed with.
  EXPECT_EQ(missing->image_width, 256);
  EXPECT_TRUE(act.OnLostDevice());
  // Losing the device drops the handle but not the name, and the reset below can load the texture
  // again from it.
  EXPECT_EQ(image->texture, 0u);
  act.OnResetDevice();
  EXPECT_NE(image->texture, 0u);
}

}  // namespace

// The test program has its own main because the graphics environment must be registered before the
// tests run. GoogleTest takes ownership of the environment object and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GraphicsEnvironment);
  return RUN_ALL_TESTS();
}

// The texture manager: sharing by name, releases and their boxes, the stage cache, the DDS and
// bitmap loaders with bad files, created and adopted textures, text into textures.
#include <cstring>

#include "device/draw2d/mfont.h"
#include "device/graphics/bitmap_data.h"
#include "device/graphics/texture_manager.h"
#include "framework/io/file_reader.h"
#include "support/image_files.h"
#include "support/msgbox_log.h"
#include "support/temp_dir.h"
#include "tests/device/graphics/graphics_env.h"

namespace {

using test_support::BmpFile;
using test_support::DdsFile;

// Exercises the process-wide texture manager against the one shared device: a test writes a small
// image to a temporary directory, loads it for a handle, then inspects the result through Get, or
// through GetTexture2D and a read-only lock. Manager, device and hooks outlive each test, so a
// test has to give back the references it takes; a leftover would change reference counts, slot
// reuse or stage bindings seen by later tests. The fixture supplies a fresh directory, a 2 x 2 red
// bitmap and reset hooks.
class TextureManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is global and redirects bitmap loads to converted file names, so it must be off for
    // red.bmp itself to be opened.
    SetConvertedData(false);
    red_ = dir_.Write("red.bmp",
                      BmpFile(2, 2, 24, {std::string("\0\0\xFF\0\0\xFF", 6), std::string("\0\0\xFF\0\0\xFF", 6)}));
  }
  // A failure count armed by one test would otherwise carry over and hit the next test's texture
  // creation.
  void TearDown() override { OrvD3D9ResetHooks(); }
  TempDir dir_;
  std::string red_;
};

TEST_F(TextureManagerTest, SharedByLowerCasedNameAndFreedByTheLastRelease) {
  const TextureHandle a = g_TextureManager.Load(red_.c_str());
  ASSERT_NE(a, 0u);
  std::string upper = red_;
  // "red.bmp" is 7 characters long, so only the file name changes case and the directory part
  // stays as it was.
  upper.replace(upper.size() - 7, 7, "RED.BMP");
  // The name table folds case; the file system does not, so the second name only finds the first.
  EXPECT_EQ(g_TextureManager.Load(upper.c_str()), a);
  const auto* info = g_TextureManager.Get(a);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->width, 2);
  EXPECT_EQ(info->state, CTextureManager::kReady);
  // The two loads above took one reference each on the same handle, so the count goes from 2 to 1
  // here and to 0 at the second release.
  EXPECT_TRUE(g_TextureManager.Release(a));
  EXPECT_NE(g_TextureManager.Get(a), nullptr);  // one reference left
  EXPECT_TRUE(g_TextureManager.Release(a));
  EXPECT_EQ(g_TextureManager.Get(a), nullptr);
}

TEST_F(TextureManagerTest, ReleasingTwiceShowsTheBoxAndFreesNothing) {
  test_support::MsgBoxLog log;
  log.Clear();
  const TextureHandle a = g_TextureManager.Load(red_.c_str());
  ASSERT_TRUE(g_TextureManager.Release(a));
  // The single reference is already gone, so the handle is stale: the call must return false and
  // report exactly one box.
  EXPECT_FALSE(g_TextureManager.Release(a));
  const auto boxes = log.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "ReferenceCount-Error");
  EXPECT_EQ(boxes[0].text, "ObjectAlreadyRelease");
  // The boxes were collected before this call, so only the return value is checked for the zero
  // handle.
  EXPECT_FALSE(g_TextureManager.Release(TextureHandle{}));
}

TEST_F(TextureManagerTest, AnUnnamedTextureInAReusedSlotIsFreedByItsRelease) {
  test_support::MsgBoxLog log;
  log.Clear();
  const TextureHandle named = g_TextureManager.Load(red_.c_str());
  ASSERT_TRUE(g_TextureManager.Release(named));
  // The default pool matters: Direct3D 9 refuses a device reset while such a texture is alive, so
  // the Reset at the end exposes a release that did not really free it.
  const TextureHandle blank = g_TextureManager.CreateTexture(8, 8, D3DPOOL_DEFAULT);
  ASSERT_NE(blank, 0u);
  // The low 16 bits of a handle are the slot index. Equal indices prove the reuse this test
  // depends on, since the slot's previous owner had a name and the new one has none.
  EXPECT_EQ(blank.Value() & 0xFFFF, named.Value() & 0xFFFF);  // the same slot, a new serial
  EXPECT_TRUE(g_TextureManager.Release(blank));
  EXPECT_EQ(g_TextureManager.Get(blank), nullptr);
  EXPECT_TRUE(log.Boxes().empty());
  // And the device can be reset: no default-pool texture is left behind.
  EXPECT_TRUE(g_GraphicsDevice.Reset());
}

TEST_F(TextureManagerTest, StageCacheBindsOnlyOnChange) {
  const TextureHandle a = g_TextureManager.Load(red_.c_str());
  const TextureHandle b = g_TextureManager.CreateTexture(4, 4, D3DPOOL_MANAGED);
  using Call = OrvD3D9StateCall;
  OrvD3D9RecordStateCalls(true);
  g_TextureManager.SetTexture(1, TextureHandle{});
  g_TextureManager.SetTexture(1, TextureHandle{});  // handle 0 always unbinds
  g_TextureManager.SetTexture(1, a);
  g_TextureManager.SetTexture(1, a);  // cached: nothing
  g_TextureManager.SetTexture(1, b);
  g_TextureManager.Release(b);        // unbinds the stage that holds it
  g_TextureManager.SetTexture(1, b);  // stale: binds nothing, and is cached
  g_TextureManager.SetTexture(1, b);
  // Eight calls were made above but six binds are expected: the second bind of a and the second
  // bind of the stale b are answered by the cache.
  const auto calls = OrvD3D9TakeStateCalls();
  OrvD3D9RecordStateCalls(false);
  // The last field is 1 for a bound texture and 0 for none, so a and b look the same here; order
  // and number tell them apart.
  const std::vector<Call> expected = {{Call::Texture, 1, 0, 0}, {Call::Texture, 1, 0, 0}, {Call::Texture, 1, 0, 1},
                                      {Call::Texture, 1, 0, 1}, {Call::Texture, 1, 0, 0}, {Call::Texture, 1, 0, 0}};
  EXPECT_EQ(calls, expected);
  g_TextureManager.SetTexture(1, TextureHandle{});
  // Unload keeps the handle and its name but frees the texture.
  ASSERT_TRUE(g_TextureManager.Unload(a));
  ASSERT_NE(g_TextureManager.Get(a), nullptr);
  EXPECT_EQ(g_TextureManager.Get(a)->texture, nullptr);
  EXPECT_EQ(g_TextureManager.Get(a)->state, CTextureManager::kReleased);
  // Unload dropped the texture but not the reference, so the handle still needs its release, and
  // that release succeeds.
  EXPECT_TRUE(g_TextureManager.Release(a));
}

// A DXT1 block covers 4 x 4 texels in 8 bytes.
std::string Blocks(int count, char fill) { return std::string(static_cast<size_t>(count) * 8, fill); }

// Sides are rounded up to whole blocks: 6 gives (6 + 3) / 4 = 2, while 3 and 1 give 1. The levels
// therefore take 32, 8 and 8 bytes and start at offsets 0, 32 and 40.
TEST_F(TextureManagerTest, DdsLevelsFollowTheBlockRule) {
  // 6 x 6 DXT1 with three levels: 2x2, 1x1 and 1x1 blocks. Level 0 of a file that sets the pitch
  // flag still holds four blocks (the block rule, rounding up).
  const std::string data = Blocks(4, 'a') + Blocks(1, 'b') + Blocks(1, 'c');
  const std::string file = dir_.Write("six.dds", DdsFile("DXT1", 6, 6, 3, 0x8 | 0x20000, 0, data));
  const TextureHandle h = g_TextureManager.Load(file.c_str());
  ASSERT_NE(h, 0u);
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(h);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetLevelCount(), 3u);
  for (UINT level = 0; level < 3; ++level) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Each level was filled with its own letter, so a wrong size for one level shows up as a wrong
    // first byte in the next. Rounding 6 down to one block, for example, would make level 1 start
    // with 'a'.
    EXPECT_EQ(static_cast<const char*>(locked.pBits)[0], "abc"[level]);
    texture->UnlockRect(level);
  }
  EXPECT_EQ(g_TextureManager.Get(h)->width, 6);
  g_TextureManager.Release(h);
}

TEST_F(TextureManagerTest, BadDdsFilesFailTheLoad) {
  // In the first case 8 x 8 DXT1 needs 4 blocks, 32 bytes, and gets 24. The second is cut at 100
  // bytes, inside the 128 that magic and header occupy. In the fourth, adding 3 to the width for
  // block rounding would already overflow a signed 32-bit int.
  const std::string cases[] = {
      DdsFile("DXT1", 8, 8, 1, 0, 0, Blocks(3, 'x')),                       // truncated data
      DdsFile("DXT5", 8, 8, 1, 0, 0, std::string(64, 'x')).substr(0, 100),  // truncated header
      DdsFile("ABCD", 4, 4, 1, 0, 0, Blocks(1, 'x')),           // unsupported: the bitmap loader fails on "DDS "
      DdsFile("DXT1", 0x7FFFFFFF, 4, 1, 0, 0, Blocks(1, 'x')),  // absurd size
      DdsFile("DXT1", 4, 4, 1, 0, 0, Blocks(1, 'x'), 0x200),    // a cube map without its faces
  };
  int i = 0;
  for (const std::string& bytes : cases) {
    const std::string file = dir_.Write("bad" + std::to_string(i++) + ".dds", bytes);
    // The counter was advanced while building the file name, hence the minus one in the message.
    EXPECT_EQ(g_TextureManager.Load(file.c_str()), 0u) << "case " << i - 1;
  }
  EXPECT_EQ(g_TextureManager.Load((dir_ / "missing.dds").c_str()), 0u);
  // A failed name leaves nothing behind: loading it again tries again.
  EXPECT_EQ(g_TextureManager.Load((dir_ / "bad0.dds").c_str()), 0u);
}

TEST_F(TextureManagerTest, CubeMapDdsIsBoundAsACube) {
  std::string faces;
  for (int f = 0; f < 6; ++f) faces += Blocks(1, static_cast<char>('0' + f));
  // 0xFE00 is the cube map bit 0x200 plus the six face bits 0x400 to 0x8000; the data holds one
  // 8-byte block for each face.
  const std::string file = dir_.Write("sky.dds", DdsFile("DXT1", 4, 4, 1, 0, 0, faces, 0xFE00));
  const TextureHandle h = g_TextureManager.Load(file.c_str());
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(g_TextureManager.Get(h)->cube);
  // A cube map has no 2D interface to hand out, so callers of GetTexture2D must be ready for null
  // even when the handle is valid.
  EXPECT_EQ(g_TextureManager.GetTexture2D(h), nullptr);
  EXPECT_EQ(g_TextureManager.Get(h)->texture->GetType(), D3DRTYPE_CUBETEXTURE);
  g_TextureManager.Release(h);
}

TEST_F(TextureManagerTest, BitmapTexturesHoldTheirPixels) {
  const TextureHandle h = g_TextureManager.Load(red_.c_str());
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(h);
  ASSERT_NE(texture, nullptr);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Index 1 is the second pixel of the first row. The file stores blue, green, red as 00 00 FF
  // with no alpha, and the loader has to fill in alpha FF.
  EXPECT_EQ(static_cast<const std::uint32_t*>(locked.pBits)[1], 0xFFFF0000u);
  texture->UnlockRect(0);
  g_TextureManager.Release(h);
}

TEST_F(TextureManagerTest, CreatedAndAdoptedTextures) {
  // The hook fails one creation only, so the first call returns the zero handle and the next one
  // succeeds.
  OrvD3D9GetHooks().failCreateTextureCount = 1;
  EXPECT_EQ(g_TextureManager.CreateTexture(4, 4, D3DPOOL_MANAGED), 0u);
  const TextureHandle h = g_TextureManager.CreateTexture(20, 10, D3DPOOL_SYSTEMMEM);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(g_TextureManager.Get(h)->height, 10);
  IDirect3DTexture9* raw = nullptr;
  ASSERT_EQ(g_GraphicsDevice.GetDevice()->CreateTexture(32, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &raw, nullptr),
            D3D_OK);
  // Only the raw pointer is passed, so the width of 32 must be read from the texture itself. The
  // test makes no Release call on raw; from here on it goes through the adopted handle.
  const TextureHandle adopted = g_TextureManager.AddTexture(raw);
  EXPECT_EQ(g_TextureManager.Get(adopted)->width, 32);
  EXPECT_TRUE(g_TextureManager.Release(adopted));
  EXPECT_TRUE(g_TextureManager.Release(h));
}

TEST_F(TextureManagerTest, RenderTextOutsideTheTextureCopiesNothing) {
  const TextureHandle h = g_TextureManager.CreateTexture(16, 16, D3DPOOL_MANAGED);
  CMFont font;
  FontStyle style;
  std::strcpy(style.faceName, "ＭＳ ゴシック");
  style.height = 12;
  style.SetColorPair(255, 255, 255);
  font.SetStyle(style);
  // Starting from 7 shows that the call really writes the width, even when nothing fits.
  int w = 7, hh = 7;
  // Column 16 is one past the last column of a 16-wide texture, which leaves 16 - 16 = 0 columns
  // for text.
  g_TextureManager.RenderText(h, "A", &font, 16, 0, &w, &hh);
  EXPECT_LE(w, 0);
  g_TextureManager.RenderText(h, "A", &font, 0, 0, &w, &hh);
  EXPECT_GT(w, 0);
  EXPECT_LE(w, 16);
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(h);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  int opaque = 0;
  // Alpha is the top byte of an A8R8G8B8 texel, so this counts texels that are not fully
  // transparent.
  for (int i = 0; i < 16 * 16; ++i) opaque += (static_cast<const std::uint32_t*>(locked.pBits)[i] >> 24) != 0;
  texture->UnlockRect(0);
  EXPECT_GT(opaque, 0);
  g_TextureManager.Release(h);
}

}  // namespace

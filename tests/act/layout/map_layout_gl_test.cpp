// The map-chip layout drawn on a headless device: a 2 x 2 tiling of a white chip at half the
// placement's and half the layout's opacity over black reads back as 63 in every channel, the
// pixels right of and below the tiles stay black, and an invisible placement leaves its tile out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "act/doc/act_layer.h"
#include "act/doc/act_resource_chip.h"
#include "act/layout/map_layout.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "framework/io/bounded_reader.h"
#include "framework/io/file_reader.h"
#include "platform/hooks/d3d9.h"
#include "support/image_files.h"
#include "support/map_layout_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace act_fixture;

// One test draws a chip layout into the render target and reads the pixels back. main registers
// the environment below, so the device and renderer exist before the test body runs. The test
// writes a chip file and its bitmap to a temporary directory, loads them as a resource, hangs that
// on a layer, then reads a layout from record bytes and attaches it to the layer. Update must come
// before Draw, since it builds the sprites that Draw submits inside the scene.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, 256, 256));
    ASSERT_TRUE(g_Renderer.Init());
  }
  void TearDown() override {
    // The renderer is unregistered and gives up its surfaces while the device still exists; the
    // device goes last.
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

std::string WhiteBitmap() {
  // A row is 32 x 3 = 96 bytes, already a multiple of four, so the bitmap needs no row padding.
  return test_support::BmpFile(32, 32, 24, std::vector<std::string>(32, std::string(32 * 3, '\xFF')));
}

TEST(MapLayoutDraw, TiledChipsTakeBothOpacities) {
  SetConvertedData(false);
  TempDir dir;
  ChipFileFixture chips;
  // The chip with the lowest id gets no cache entry, so filler takes id 0 and the drawn tile has
  // id 1.
  ChipFixture filler, tile;
  filler.chipID = 0;
  filler.textureID = 1;
  filler.width = filler.height = 32;
  tile = filler;
  tile.chipID = 1;
  chips.chips = {filler, tile};
  chips.textures = {{1, "white"}};
  const std::vector<std::uint8_t> file = WriteChipFile(chips);
  dir.Write("map/tiles.chp", std::string(file.begin(), file.end()));
  dir.Write("map/white.bmp", WhiteBitmap());
  CActResourceChip* resource = new CActResourceChip();
  resource->stChipFile = "tiles.chp";
  ASSERT_TRUE(resource->Load((dir / "map").c_str()));
  CActLayer* layer = new CActLayer();
  layer->resource = resource->SelfHandle();
  layer->dst_x = 10.0f;
  layer->dst_y = 20.0f;

  MapLayoutFixture f;
  // The fifth placement would cover (74, 84) to (106, 116) on screen; the black pixel expected at
  // (90, 100) lies inside it.
  f.placements = {{1, 0, 0}, {1, 32, 0}, {1, 0, 32}, {1, 32, 32}, {1, 64, 64}};
  const std::vector<std::uint8_t> bytes = WriteMapLayout(f);
  BoundedReader reader(bytes.data(), bytes.size());
  C2DMapLayout layout;
  ASSERT_TRUE(layout.Read(reader, 1));
  ASSERT_EQ(layout.Attach(layer), S_OK);
  ASSERT_EQ(layout.PreArrangement(), S_OK);
  layout.alpha = 0.5f;
  for (auto& p : layout.placements) p.alpha = 0.5f;
  // Index 4 is still the placement at (64, 64) after sorting, because its left is the largest.
  layout.placements[4].visible = false;
  ASSERT_EQ(layout.Update(), S_OK);
  // The invisible placement keeps its slot in the visible list, hence 5 and not 4.
  EXPECT_EQ(layout.visibleCount, 5);

  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  EXPECT_EQ(layout.Draw(0.0f, 0.0f), S_OK);
  device->EndScene();

  std::vector<std::uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(OrvD3D9ReadRenderTarget(device, &pixels, &w, &h));
  // Pixels are stored row by row, w to a row; the mask drops alpha so that opaque black compares
  // equal to 0.
  auto at = [&](int x, int y) {
    return pixels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] & 0xFFFFFF;
  };
  // The tiles cover (10, 20) to (74, 84): each reads 63 (0.25 x 255, truncated) in every channel.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{11, 21}, {41, 21}, {11, 51}, {72, 82}, {42, 52}})
    EXPECT_EQ(at(x, y), 0x3F3F3Fu) << x << "," << y;
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{8, 30}, {76, 30}, {30, 86}, {90, 100}})
    EXPECT_EQ(at(x, y), 0u) << x << "," << y;

  CActLayer::ResetSelfHandle(layer);
  CActResource::ResetSelfHandle(resource);
}

}  // namespace

// The file has its own main because the environment must be registered before the tests run;
// googletest takes ownership of it and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);
  return RUN_ALL_TESTS();
}

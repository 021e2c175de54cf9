// A script moving, re-chipping and re-sorting placements and changing chip rectangles while a
// drawing thread culls the same layout under the lock the player hands the layout: the script
// methods take that lock, so the two sides never meet (checked under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "act/doc/act_layer.h"
#include "act/doc/act_resource_chip.h"
#include "act/layout/map_layout.h"
#include "framework/core/critical_section.h"
#include "framework/io/bounded_reader.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "support/map_layout_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace act_fixture;

TEST(MapLayoutThreads, ScriptMethodsAndCullingAreSerialisedByTheLayerLock) {
  SetConvertedData(false);
  TempDir dir;
  ChipFileFixture chips;
  for (std::int32_t id = 0; id < 4; ++id) {
    ChipFixture c;
    c.chipID = id;
    c.textureID = 1 + id % 2;
    c.width = c.height = static_cast<std::int16_t>(16 + 16 * id);
    chips.chips.push_back(c);
  }
  chips.textures = {{1, "ground"}, {2, "walls"}};
  const std::vector<std::uint8_t> file = WriteChipFile(chips);
  dir.Write("map/tiles.chp", std::string(file.begin(), file.end()));
  CActResourceChip* resource = new CActResourceChip();
  resource->stChipFile = "tiles.chp";
  ASSERT_TRUE(resource->Load((dir / "map").c_str()));
  CActLayer* layer = new CActLayer();
  layer->resource = resource->SelfHandle();

  MapLayoutFixture f;
  for (std::int32_t i = 0; i < 200; ++i) f.placements.push_back({1 + i % 3, (i * 37) % 900, (i * 53) % 500});
  const std::vector<std::uint8_t> bytes = WriteMapLayout(f);
  BoundedReader reader(bytes.data(), bytes.size());
  C2DMapLayout layout;
  ASSERT_TRUE(layout.Read(reader, 1));
  ASSERT_EQ(layout.Attach(layer), S_OK);
  QV::CCriticalSection layerLock;
  layout.SetScriptLock(&layerLock);

  HSQUIRRELVM vm = CreateScriptVM();
  ASSERT_NE(vm, nullptr);
  ASSERT_EQ(C2DMapLayout::RegisterScriptClass(vm), S_OK);
  {
    Sqrat::StackGuard guard(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "map", -1);
    Sqrat::PushInstance<C2DMapLayout>(vm, &layout, false);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(vm, -3, SQFalse)));
  }

  std::atomic<bool> stop{false};
  std::atomic<int> culls{0};
  std::thread drawer([&] {
    while (!stop.load()) {
      {
        QV::ScopedLock lock(&layerLock);
        layout.Update();
        culls.fetch_add(1);
      }
      // A drawing thread waits for its next frame between culls; without a pause here it takes the
      // lock straight back and the script's calls starve behind it (minutes under a race checker).
      ::usleep(200);
    }
  });
  const std::string source =
      "local hits = 0;"
      "for (local round = 0; round < 60; ++round) {"
      "  for (local i = 0; i < map.chipCount; i += 7) {"
      "    map.SetChipLayout(i, (i * 11 + round * 5) % 900, (i * 3 + round) % 500);"
      "    map.SetChipID(i, 1 + (i + round) % 3);"
      "  }"
      "  map.SetChipRect(1 + round % 3, 0, 0, 16 + round % 40, 16 + round % 30);"
      "  map.PreArrangement();"
      "  if (map.GetChipByPosition(100, 100) >= 0) ++hits;"
      "}"
      "done <- map.GetChipID(0) >= 0;";
  {
    Sqrat::StackGuard guard(vm);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, source.data(), static_cast<SQInteger>(source.size()), "t", SQTrue)));
    sq_pushroottable(vm);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue)));
  }
  while (culls.load() < 10) std::this_thread::yield();
  stop.store(true);
  drawer.join();
  {
    QV::ScopedLock lock(&layerLock);
    // The script's last sort holds: the placements are in order of left, then top.
    for (std::size_t i = 1; i < layout.placements.size(); ++i) {
      const auto& a = layout.placements[i - 1];
      const auto& b = layout.placements[i];
      EXPECT_TRUE(a.left < b.left || (a.left == b.left && a.top <= b.top)) << i;
    }
  }
  CloseScriptVM();
  CActLayer::ResetSelfHandle(layer);
  CActResource::ResetSelfHandle(resource);
}

}  // namespace

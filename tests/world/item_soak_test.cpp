// A long run of a World whose script makes a stage object and an item every tick and releases
// them again: nothing is left behind and the heap stays flat. Released items are finished by the
// World's reset (items have no per-frame collect pass), so the run resets the World every 200
// ticks as a stage restart would. The heap figures are printed; under the address sanitizer,
// whose quarantine holds freed blocks, only what is left behind is checked.
#include <gtest/gtest.h>
#include <malloc.h>

#include <btBulletDynamicsCommon.h>

#include <cstdio>
#include <string>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_system.h"
#include "support/object_fixtures.h"
#include "support/temp_dir.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

namespace {

namespace ts = test_support;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapFiguresMean = false;
#else
constexpr bool kHeapFiguresMean = true;
#endif

constexpr const char* kSoakScript = R"nut(
items <- [];
n <- 0;
made <- 0;
failure <- "";
function Init() { world.SetState(0); }
function Update() {
  try { Step(); } catch (e) { ::failure = e; }
}
function Step() {
  ::n++;
  local at = Vector3();
  at.x = (::n % 50) * 40 - 1000;
  at.y = 1500;
  at.z = 100 + (::n % 7) * 10;
  world.CreateObject("soak", 1 + ::n % 2, at, Vector3(), function(arg) { lifeTime = 3; }, null, null);
  local item = world.CreateItem("crate", 10, at);
  if (item != null) ::made++;
  ::items.append(item);
  if (::items.len() > 8) {
    ::items[0].Release();
    ::items.remove(0);
  }
}
)nut";

std::size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(ItemSoak, ObjectsAndItemsMadeAndReleasedForTwentyThousandTicksKeepTheHeapFlat) {
  TempDir dir;
  SetConvertedData(false);
  RegisterScriptApi();
  InitializeMeshSystemFrom((dir / "index").c_str());
  for (const auto& [name, bytes] : ts::ObjectStageFiles())
    dir.Write("stage/" + name, std::string(bytes.begin(), bytes.end()));
  const std::string folder = dir / "stage/";
  CMeshControllerEx terrain;
  ASSERT_TRUE(
      terrain.CreateWithMaterials((folder + "objstage.msh").c_str(), folder.c_str(), folder.c_str(), nullptr, false));
  terrain.BuildPointMap("");
  WorldProperty p;
  p.massMin = 1;
  p.scriptName = dir.Write("soak.nut", kSoakScript);
  const auto objects = WriteMotionDataFixture(ts::ObjectListFixture(folder));
  p.objectName = dir.Write("objects.dat", std::string(objects.begin(), objects.end()));
  const auto items = WriteMotionDataFixture(ts::ItemListFixture(folder));
  p.itemName = dir.Write("items.dat", std::string(items.begin(), items.end()));
  {
    World world;
    world.SetTerrainMesh(&terrain);
    world.Init(p);
    world.Start();
    const int bodies = world.DynamicsWorld()->getNumCollisionObjects();
    std::size_t early = 0;
    for (int tick = 1; tick <= 20000; ++tick) {
      world.Update();
      // The draw pass lets go of what scripts released.
      world.objects.DrawReferenced();
      world.items.DrawReferenced();
      if (tick % 200 == 0) world.Reset();
      if (tick == 2000) early = HeapInUse();
    }
    const std::size_t late = HeapInUse();
    HSQOBJECT failure = Sqrat::RootTable().GetSlot("failure").GetObject();
    EXPECT_STREQ(sq_type(failure) == OT_STRING ? sq_objtostring(&failure) : "not a string", "");
    EXPECT_EQ(Sqrat::RootTable().GetSlot("made").GetObject()._unVal.nInteger, 20000) << "an item every tick";
    std::printf("heap in use after 2000 ticks: %zu bytes, after 20000: %zu bytes (%+lld)\n", early, late,
                static_cast<long long>(late) - static_cast<long long>(early));
    if (kHeapFiguresMean) {
      EXPECT_LT(late, early + 256 * 1024) << "the heap grows with the ticks";
    }
    EXPECT_LE(world.objects.LiveList().size(), 4u);
    EXPECT_LE(world.items.LiveList().size(), 9u);
    EXPECT_LE(world.DynamicsWorld()->getNumCollisionObjects(), bodies + 4 + 9);
    world.Shutdown();
  }
  terrain.Release();
  ResetMeshSystem();
  CloseScriptVM();
}

}  // namespace

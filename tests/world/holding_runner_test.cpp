// Items and vehicles as a character's script sees them, through the headless world runner: an
// item that falls and rests, "SearchItem" skipping hidden and carried items, "HoldItem" and
// "ReleaseItem", a move-type-3 character that cannot hold, and boarding a vehicle.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/character_fixtures.h"
#include "support/msgbox_log.h"
#include "support/object_fixtures.h"
#include "support/temp_dir.h"
#include "support/vehicle_fixtures.h"
#include "support/world_fixtures.h"

namespace {

namespace ts = test_support;

// Update counts its own calls in step, and the gaps between the numbered steps give the world time
// to act: the crate, made at z 300 in step 1, has until step 150 to come down to about z 20, and a
// hold asked for in step 150 is checked in step 152. With the hero at (-1000, -1000),
// SearchItem(500) has the crate and the hidden item each 100 away in y, so visibility alone
// separates them, while the far one lies about 2828 away and fails on range.
constexpr const char* kWorldScript = R"nut(
step <- 0;
function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }
function Caught(f) { try { f(); } catch (e) { return true; } return false; }
function Near(a, b, d) { return fabs(a - b) <= d; }
function Init() {
  world.SetState(0);
  ::hero <- world.CreateCharacter("hero", "data/chr/hero.dat", V(-1000, -1000, 0), null);
  world.SetCameraTarget(::hero);
  ::car <- world.CreateVehicle("car", 1, V(-1500, -1500, 0));
  TestExpect("CreateVehicle gives a Vehicle", ::car instanceof ::Vehicle);
  TestExpect("a vehicle mesh without its points gives none", world.CreateVehicle("x", 2, V(0, 0, 0)) == null);
}
function Update() {
  ::step++;
  local h = ::hero;
  if (::step == 1) {
    // Made after the World's start, which puts every body made before it to sleep.
    ::crate <- world.CreateItem("crate", 10, V(-1000, -900, 300));
    ::hidden <- world.CreateItem("hidden", 10, V(-1000, -1100, 20));
    ::hidden.isVisible = false;
    ::far <- world.CreateItem("far", 10, V(1000, 1000, 20));
  } else if (::step == 150) {
    TestExpect("the crate rests on the ground", Near(::crate.z, 20, 3));
    local found = h.SearchItem(500);
    TestExpect("SearchItem finds the free visible item in range only", found.len() == 1 && found[0] == ::crate);
    TestExpect("HoldItem refuses a number", Caught(function() { ::hero.HoldItem(5, "center"); }));
    TestExpect("and a vehicle", Caught(function() { ::hero.HoldItem(::car, "center"); }));
    h.HoldItem(null, "center");
    h.HoldItem(::crate, "center");
  } else if (::step == 152) {
    TestExpect("a carried item is not found", h.SearchItem(500).len() == 0);
    TestExpect("it hangs at the hand", Near(::crate.x, h.x, 200) && Near(::crate.y, h.y, 200) && Near(::crate.z, h.z, 200));
    ::handX <- ::crate.x;
    ::handZ <- ::crate.z;
    h.ReleaseItem(::crate);
  } else if (::step == 153) {
    TestExpect("ReleaseItem drops it at the hand", Near(::crate.x, ::handX, 1) && Near(::crate.z, ::handZ, 40));
    TestExpect("and it can be found again", h.SearchItem(500).len() == 1);
    h.SetMoveType(3);
    h.HoldItem(::crate, "center");
    TestExpect("a move-type-3 character does not take it", h.SearchItem(500).len() == 1);
    h.SetMoveType(0);
  } else if (::step == 160) {
    TestExpect("SearchVehicle finds nothing by range", h.SearchVehicle(100000).len() == 0);
    TestExpect("GetOnVehicle refuses null", !h.GetOnVehicle(null));
    TestExpect("and a number", Caught(function() { ::hero.GetOnVehicle(1); }));
    TestExpect("GetOnVehicle boards the vehicle", h.GetOnVehicle(::car));
    TestExpect("the rider leaves the world", !h.isActive);
    TestExpect("the camera looks from the vehicle", camera.mode == 1);
    ::car.Release();
  } else if (::step == 163) {
    TestExpect("a released vehicle cannot be boarded", !h.GetOnVehicle(::car));
    ExitGame();
  }
}
)nut";

// The checks run in another process, so this test only prepares a data folder, starts the runner
// on it and judges the exit status and the printed text.
TEST(HoldingRunner, ItemsFallAreFoundHeldAndDroppedAndAVehicleIsBoarded) {
  TempDir dir;
  // These names already begin with the folder passed in, so they are written as they come; the
  // item and vehicle names below need their folder put in front.
  for (const auto& [name, bytes] : ts::CharacterAssetFiles("data/chr")) dir.Write(name, bytes);
  dir.Write("data/chr/hero.nut", "function Init(arg) {}");
  // The definition refers to its script by the same relative path under which it was just written;
  // the two must change together.
  const auto hero = WriteMotionDataFixture(ts::CharacterDefinition("data/chr", {"data/chr/hero.nut"}));
  dir.Write("data/chr/hero.dat", std::string(hero.begin(), hero.end()));
  for (const auto& [name, bytes] : ts::ObjectStageFiles()) {
    // One mesh of the set serves as the ground and goes where the boot script's terrainName
    // points; the others go under the prefix given to the item list.
    const std::string file = name == "objstage.msh" ? "data/stage/terrain.msh" : "data/item/" + name;
    dir.Write(file, std::string(bytes.begin(), bytes.end()));
  }
  const auto items = WriteMotionDataFixture(ts::ItemListFixture("data/item/"));
  dir.Write("data/item/items.dat", std::string(items.begin(), items.end()));
  for (const auto& [name, bytes] : ts::VehicleMeshFiles())
    dir.Write("data/vehicle/" + name, std::string(bytes.begin(), bytes.end()));
  const auto vehicles = WriteMotionDataFixture(ts::VehicleListFixture("data/vehicle/"));
  // Unlike the item list and the camera table, this path is not set in the boot script.
  dir.Write("data/vehicle/motion/vehicle.dat", std::string(vehicles.begin(), vehicles.end()));
  dir.Write("data/world/camera.csv", ts::CameraCsv({{40, 0, 500, 0, -80, 80, 100, 0, 20, 300000}}));
  dir.Write("data/script/world.nut", kWorldScript);
  // Each path here must match a file written above, and the properties are filled in before
  // CreateWorld receives them.
  dir.Write("data/script/boot.nut", R"nut(
local p = WorldProperty();
p.scriptName = "data/script/world.nut";
p.terrainRootName = "data/stage/";
p.terrainName = "data/stage/terrain.msh";
p.itemName = "data/item/items.dat";
p.cameraName = "data/world/camera.csv";
p.massMin = 1;
CreateWorld(p);
)nut");
  const std::string log = dir / "boxes.log";
  const std::string out = dir / "out.txt";
  // The two variables are set for this one command only. Quotes keep a path with spaces in one
  // piece, and 2>&1 comes after the redirection so that errors land in the same file as normal
  // output.
  const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + log + "' '" + WORLD_RUNNER + "' '" +
                              dir.path().string() + "' 200 > '" + out + "' 2>&1";
  // The result is a wait status, not the exit code: on Linux an exit with 1 arrives as 256, hence
  // the WIFEXITED and WEXITSTATUS macros below.
  const int status = std::system(command.c_str());
  const std::string output = ReadFileBytes(out);
  std::string boxes;
  // Logged boxes are gathered only to explain a bad exit; a box by itself does not fail the test.
  for (const ts::LoggedBox& b : ts::MsgBoxLog(log).Boxes()) boxes += b.caption + ": " + b.text + "\n";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << boxes;
  // Checked apart from the exit status, so a printed FAIL counts even when the runner ends with 0.
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
}

}  // namespace

// Stage objects as scripts see them, through the headless world runner: a generated object list
// loaded by the World from its "objectName", objects made by "CreateObject" with init, update and
// release functions, their life time, the script class, and the game scene's real draw pass.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/msgbox_log.h"
#include "support/object_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace ts = test_support;

// The script checks itself by counting frames in step. The object "timed" starts with lifeTime 3,
// so after two updates, at step 3, it has 1 left. The third update comes later in that same frame,
// while step is still 3, so its release function records "timed 3" and step 4 is the first to see
// it. "plain" takes the changed copy (500, 2, 3) as its velocity and is then set back to zero, so
// that it stands still until its release at step 6.
constexpr const char* kWorldScript = R"nut(
step <- 0;
updates <- 0;
released <- [];
function Init() {
  world.SetState(0);
  ::timed <- world.CreateObject("timed", 1, Vector3(), Vector3(), function(arg) {
    type = 4; lifeTime = arg; vx = 2;
    SetReleaseFunction(function() { ::released.append(name + " " + ::step); });
  }, function() { ::updates++; }, 3);
  TestExpect("CreateObject returns the object with its init function's settings",
             ::timed != null && ::timed.name == "timed" && ::timed.lifeTime == 3 && ::timed.type == 4);
  local at = Vector3(); at.x = 1; at.y = 2; at.z = 3;
  local turn = Vector3(); turn.x = 90;
  ::plain <- world.CreateObject("plain", 2, at, turn, null, null, null);
  TestExpect("position and rotation are taken, type 2 and mass 0.01 by default",
             ::plain.x == 1 && ::plain.z == 3 && ::plain.yaw == 90 && ::plain.type == 2 && fabs(::plain.mass - 0.01) < 0.000001);
  TestExpect("an unknown template makes no object", world.CreateObject("x", 42, null, null, null, null, null) == null);
  TestExpect("a template showing an Act that did not load makes no object",
             world.CreateObject("x", 3, null, null, null, null, null) == null);
  TestExpect("a template past the resource list makes no object",
             world.CreateObject("x", 4, null, null, null, null, null) == null);
  local p = ::plain.vPos;
  p.x = 500;
  TestExpect("vPos reads as a copy", ::plain.x == 1);
  ::plain.vVel = p;
  TestExpect("vVel is written by copying", ::plain.vx == 500 && ::plain.vz == 3);
  ::plain.vVel = Vector3();
}
function Update() {
  ::step++;
  // The world script runs before the objects in each frame: at step s they were updated s - 1 times.
  if (::step == 3) {
    TestExpect("the update function runs once per frame", ::updates == 2);
    TestExpect("not released before its life time ends", ::released.len() == 0 && ::timed.lifeTime == 1);
  } else if (::step == 4) {
    TestExpect("the release function runs in the third update with the object as this",
               ::released.len() == 1 && ::released[0] == "timed 3");
  } else if (::step == 6) {
    TestExpect("the update function is gone with the object", ::updates == 3);
    TestExpect("the release function ran once", ::released.len() == 1);
    ::plain.Release();
  } else if (::step == 8) {
    ::stale <- ::plain.name;
  } else if (::step == 9) {
    TestExpect("a released object's instance reaches nothing", ::stale == null);
    ExitGame();
  }
}
)nut";

// Runs the world runner as a process of its own and judges it by its exit status, its printed
// output and its message box log. The checks on the objects themselves are in kWorldScript.
TEST(ObjectRunner, ObjectsFromTheListWithInitUpdateReleaseAndLifeTime) {
  TempDir dir;
  for (const auto& [name, bytes] : ts::ObjectStageFiles())
    dir.Write("data/obj/" + name, std::string(bytes.begin(), bytes.end()));
  // The list gets the same relative prefix that the loop above writes the files under, so the two
  // must change together.
  const auto list = WriteMotionDataFixture(ts::ObjectListFixture("data/obj/"));
  dir.Write("data/world/objects.dat", std::string(list.begin(), list.end()));
  dir.Write("data/script/world.nut", kWorldScript);
  // The boot script creates the world from the two files written above; its paths must match the
  // ones given to dir.Write.
  dir.Write("data/script/boot.nut", R"nut(
local p = WorldProperty();
p.scriptName = "data/script/world.nut";
p.objectName = "data/world/objects.dat";
CreateWorld(p);
)nut");
  const std::string log = dir / "boxes.log";
  const std::string out = dir / "out.txt";
  // The assignments in front of the program name set the variables for that one process and leave
  // the test's own environment alone. The single quotes keep a path with spaces in one piece, and
  // 2>&1 after the redirection sends error output to the same file, which the failure messages
  // below print.
  const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + log + "' '" + WORLD_RUNNER + "' '" +
                              dir.path().string() + "' 100 > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = ReadFileBytes(out);
  std::string boxes;
  for (const ts::LoggedBox& b : ts::MsgBoxLog(log).Boxes()) boxes += b.caption + ": " + b.text + "\n";
  // system() returns a wait status, not an exit code, so WEXITSTATUS has a meaning only when
  // WIFEXITED holds.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << boxes;
  // The word counts wherever it stands in the output, so text printed by the script must not
  // contain it in capitals.
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  // At step 8 the script reads the name of the released "plain". That read shows one CallStack box
  // and yields null, and the script goes on to step 9. Boxes with another caption are not counted
  // here but appear in the failure text.
  int stackBoxes = 0;
  for (const ts::LoggedBox& b : ts::MsgBoxLog(log).Boxes()) stackBoxes += b.caption == "CallStack";
  EXPECT_EQ(stackBoxes, 1) << "the stale instance's read\n" << boxes;
}

// Act objects through the script class: made from the Act entry that loaded, refused for the one
// that did not and for an index past the list; "CreateTrail" with capacities a trail cannot use and
// with a usable one, and the Act clock moved by the script while the game scene draws every tick.
constexpr const char* kActWorldScript = R"nut(
step <- 0;
function Init() {
  world.SetState(0);
  ::glow <- world.CreateObject("glow", 1, Vector3(), Vector3(), function(arg) { vx = 3; }, function() { time += 16; }, null);
  TestExpect("an object from the Act that loaded", ::glow != null && ::glow.time == 0);
  TestExpect("none from the Act file that is not there",
             world.CreateObject("x", 2, Vector3(), Vector3(), null, null, null) == null);
  TestExpect("none from an index past the list", world.CreateObject("x", 3, Vector3(), Vector3(), null, null, null) == null);
  ::glow.CreateTrail(0);
  ::glow.CreateTrail(1);
  ::glow.CreateTrail(-3);
  ::glow.CreateTrail(8);
  ::plain <- world.CreateObject("plain", 1, Vector3(), Vector3(), null, null, null);
  TestExpect("a second object of the same Act", ::plain != null);
  ::plain.red = 7.5; ::plain.alpha = -1;
}
function Update() {
  ::step++;
  if (::step == 70) {
    TestExpect("the update function moves the Act clock", ::glow.time == 69 * 16);
    TestExpect("and the object moves", ::glow.x == 69 * 3);
    ::glow.CreateTrail(4);
    ::glow.Release();
  } else if (::step == 80) {
    ExitGame();
  }
}
)nut";

// Step 70 comes after 69 object updates, so the script expects a time of 69 * 16 = 1104 and an x
// of 69 * 3 = 207. In that same step it makes a new trail and releases the object, then lets ten
// more steps pass before it exits, so the run continues well past the release.
TEST(ObjectRunner, ActObjectsWithTrailsThroughTheScriptClass) {
  TempDir dir;
  for (const auto& [name, bytes] : ts::ObjectStageFiles())
    dir.Write("data/obj/" + name, std::string(bytes.begin(), bytes.end()));
  for (const auto& [name, bytes] : ts::ActObjectFiles("data/obj/")) dir.Write("data/obj/" + name, bytes);
  const auto list = WriteMotionDataFixture(ts::ActObjectListFixture("data/obj/"));
  dir.Write("data/world/objects.dat", std::string(list.begin(), list.end()));
  dir.Write("data/script/world.nut", kActWorldScript);
  dir.Write("data/script/boot.nut", R"nut(
local p = WorldProperty();
p.scriptName = "data/script/world.nut";
p.objectName = "data/world/objects.dat";
CreateWorld(p);
)nut");
  const std::string out = dir / "out.txt";
  const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + (dir / "boxes.log") + "' '" +
                              WORLD_RUNNER + "' '" + dir.path().string() + "' 200 > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = ReadFileBytes(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  // Stricter than the count in the first test: a box of any caption fails. The refused
  // CreateObject calls and the trail capacities 0, 1 and -3 must therefore pass without one.
  EXPECT_TRUE(ts::MsgBoxLog(dir / "boxes.log").Boxes().empty()) << output;
}

}  // namespace

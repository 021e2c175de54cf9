// The World as scripts see it, through the headless world runner: each case writes a fixture
// folder (boot script, world scripts, tables from the generators), runs the runner on it and
// reads its verdict and its box log.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/msgbox_log.h"
#include "support/temp_dir.h"
#include "support/world_fixtures.h"

namespace {

using test_support::LoggedBox;

// What one run of the runner leaves behind. The default exit code of -1 matches neither 0 nor 1,
// the two codes the tests expect, so a run that did not end normally cannot pass for a verdict.
struct RunResult {
  int exitCode = -1;
  // The runner's standard output and error together; the tests append it to their failure
  // messages, since a failed script check shows there and not in the C++ assertion.
  std::string output;
  std::vector<LoggedBox> boxes;
};

// The property every case's boot script starts from.
constexpr const char* kPrelude = R"nut(
function Property(script) {
  local p = WorldProperty();
  p.scriptName = script;
  p.timeTableName = "data/world/time.csv";
  p.mapPointName = "data/world/points.csv";
  p.cameraName = "data/world/camera.csv";
  return p;
}
)nut";

// The checks live in the scripts as TestExpect calls and reach C++ through the exit code, so a
// plain 0 stands for the whole script. GoogleTest builds a new fixture object for each test, which
// gives every test its own folder; several Run calls inside one test share that folder and
// overwrite its boot script and output.
class WorldRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace test_support;
    // The light, sky and map names in these rows have no files written for them here; the tests
    // using this table check the clock and not what the rows name.
    dir_.Write("data/world/time.csv", TimeTableCsv({{"0:06", "l6.lp", "s6.dds", "map6", "t6.dds"},
                                                    {"0:12", "l12.lp", "s12.dds", "map12", "t12.dds"},
                                                    {"0:18", "l18.lp", "s18.dds", "map18", "t18.dds"}}));
    // The rows cover the parser's edges: a full row, a fraction (12.5 reads as 12), a row with its
    // last columns missing (they read 0) and an empty name, which ends the table so that "after"
    // never becomes a point.
    dir_.Write("data/world/points.csv", MapPointCsv({{"gate", "100", "200", "0", "50", "90", "1", "7"},
                                                     {"half", "12.5", "3", "0", "0", "0", "0", "0"},
                                                     {"short", "5"},
                                                     {"", "1", "1"},
                                                     {"after", "1", "1", "1", "1", "1", "1", "1"}}));
    dir_.Write("data/world/camera.csv", CameraCsv({{40, 0, 500, 0, -80, 80, 100, 0, 20, 300000}}));
  }

  void Write(const std::string& name, const std::string& text) { dir_.Write(name, text); }

  // Writes the boot script behind the prelude, runs the runner as a child process and collects the
  // results after it has ended. The tick count is handed to the runner as its limit, so a script
  // that never calls ExitGame still comes back. World scripts must be written before this call.
  RunResult Run(const std::string& boot, int ticks = 200) {
    Write("data/script/boot.nut", std::string(kPrelude) + boot);
    const std::string log = dir_ / "boxes.log";
    const std::string out = dir_ / "out.txt";
    // The paths stand in single quotes for the shell, so they may hold spaces but no single quote.
    // The virtual clock makes elapsed time depend on frames instead of the machine's speed, which
    // exact time checks need. Standard error is redirected after standard output so that both land
    // in the same file.
    const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + log + "' '" + WORLD_RUNNER +
                                "' '" + dir_.path().string() + "' " + std::to_string(ticks) + " > '" + out + "' 2>&1";
    RunResult r;
    const int status = std::system(command.c_str());
    // The exit code may be read from the status only after a normal exit; a signal or a failed
    // std::system call gives -1 instead.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = ReadFileBytes(out);
    r.boxes = test_support::MsgBoxLog(log).Boxes();
    return r;
  }

  // Counts boxes by exact caption; each comparison adds 0 or 1.
  static int Count(const std::vector<LoggedBox>& boxes, const std::string& caption) {
    int n = 0;
    for (const LoggedBox& b : boxes) n += b.caption == caption;
    return n;
  }

  TempDir dir_;
};

// Two scripts work together through the root table: the world script counts its own updates in
// tick, and the boot script's Global counts frames. Global goes on running while the World is
// idle, so it can see that tick stands still and then wake the World.
TEST_F(WorldRunner, StatesPauseFrameCountClockAndPoints) {
  // Steps are spread over ticks because the clock's clamping and its day, hour and minute show
  // only after a further update. Day 1, 12:30 is 86400000 + 45000000 = 131400000 ms, and the upper
  // stop of 431999999 is one below five days of 86400000. Tick 3 must end in state 0, or the later
  // ticks would not run. Tick 8 goes idle and records itself in idleFrom, so idleFrom is 8.
  Write("data/script/world.nut", R"nut(
tick <- 0;
seen <- [];
function Init() {
  ::stateInInit <- world.GetState();
  world.SetState(0);
}
function Update() {
  ::tick++;
  ::seen.append(world.count);
  if (::tick == 3) {
    world.SetPause(true);
    TestExpect("SetPause(true) in state 0 pauses", world.GetState() == 1 && world.pause);
    world.SetPause(true);
    TestExpect("SetPause(true) in state 1 stays paused", world.GetState() == 1);
    world.SetPause(false);
    TestExpect("SetPause(false) in state 1 plays", world.GetState() == 0 && !world.pause);
    world.SetState(2);
    world.SetPause(true);
    TestExpect("SetPause in state 2 changes nothing", world.GetState() == 2 && !world.pause);
    world.SetPause(false);
    TestExpect("SetPause(false) in state 2 changes nothing", world.GetState() == 2);
    world.SetState(0);
  } else if (::tick == 4) {
    time.Set(1, 12, 30);
    TestExpect("Set(1, 12, 30) gives 131400000", time.count == 131400000);
    TestExpect("Get(1, 12, 30) gives the same and leaves the clock", time.Get(1, 12, 30) == 131400000);
  } else if (::tick == 5) {
    TestExpect("after an update day 1, hour 12, minute 30", time.day == 1 && time.hour == 12 && time.minute == 30);
    time.count = 431999500;
    time.SetSpeed(1000);
  } else if (::tick == 6) {
    TestExpect("the clock stops at 431999999", time.count == 431999999);
  } else if (::tick == 7) {
    TestExpect("and stays there", time.count == 431999999);
    time.SetSpeed(-5000);
    time.count = 3000;
  } else if (::tick == 8) {
    TestExpect("a negative speed stops the clock at 0", time.count == 0);
    world.SetState(7);
    ::idleFrom <- ::tick;
  }
}
)nut");
  // The checks after CreateWorld run before any frame, hence a count of 1. Global waits until
  // frame 12, when the eight ticks are over and idleFrom exists. State 7 is then replaced by -5,
  // two frames later tick must still be 8, and one frame after SetState(0) it must be 9. The eight
  // counts in seen must read 1 to 8, which also shows that pausing and resuming within tick 3
  // skipped no number.
  const RunResult r = Run(R"nut(
frame <- 0;
function Global() {
  ::frame++;
  if (::frame == 12) {
    TestExpect("state 7 is idle: the world script is not updated", ::tick == ::idleFrom && world.GetState() == 7);
    world.SetState(-5);
  } else if (::frame == 14) {
    TestExpect("state -5 is idle too", ::tick == ::idleFrom && world.GetState() == -5);
    world.SetState(0);
  } else if (::frame == 15) {
    TestExpect("state 0 updates again", ::tick == ::idleFrom + 1);
    local ok = true;
    for (local i = 0; i < 8; i++) ok = ok && ::seen[i] == i + 1;
    TestExpect("count runs 1, 2, 3, ... from the start", ok);
    ExitGame();
  }
}
CreateWorld(Property("data/script/world.nut"));
TestExpect("the state is -1 until Init calls SetState", ::stateInInit == -1);
TestExpect("Init's SetState(0) holds", world.GetState() == 0);
TestExpect("count is 1 after the start", world.count == 1);
SetGlobalUpdateFunction(Global);

local g = point.gate;
TestExpect("gate from the table", g.x == 100.0 && g.y == 200.0 && g.z == 0.0 && g.radius == 50.0 && g.direction == 90.0);
TestExpect("a decimal column reads as its integer part", point.half.x == 12.0 && point.half.y == 3.0);
TestExpect("missing columns read 0", point.short.x == 5.0 && point.short.y == 0.0 && point.short.radius == 0.0);
TestExpect("rows after an empty name are not read", !("after" in point));
TestExpect("a new point's val is null", g.val == null);
local copy = Point(g);
copy.x = 5;
TestExpect("a copied point is a record of its own", copy.x == 5.0 && g.x == 100.0 && copy.radius == 50.0);
local made = Point();
TestExpect("a script-made point starts at zero", made.x == 0.0 && made.radius == 0.0 && made.val == null);

TestExpect("the mesh classes are registered", ("MeshController" in getroottable()) && ("MeshControllerPoint" in getroottable()));

local v = Vector3();
v.x = 1; v.y = 2; v.z = 3;
local first = world.CreatePoint("door", v, 10.0, 45.0, 2, 3);
v.x = 4;
local second = world.CreatePoint("door", v, 20.0, 45.0, 2, 3);
TestExpect("CreatePoint twice keeps one record with the second values", first.x == 4.0 && first.radius == 20.0);
TestExpect("and the table holds the second instance's values", point.door.radius == 20.0);
local temp = world.CreatePointTemp("hidden", v, 1.0, 0.0, 0, 0);
TestExpect("a temporary point is not in the point table", !("hidden" in point) && temp.x == 4.0);
world.ReleasePoint("gate");
TestExpect("a released point's entry is null and the key stays", ("gate" in point) && point.gate == null);
world.ReleasePoint("gate");
TestExpect("a second release changes nothing", ("gate" in point) && point.gate == null);
)nut");
  EXPECT_EQ(0, r.exitCode) << r.output;
  // Script errors caught nowhere would show as call-stack boxes; none may appear, not even for the
  // second ReleasePoint of the same name.
  EXPECT_EQ(0, Count(r.boxes, "CallStack")) << r.output;
}

TEST_F(WorldRunner, FailingUpdateShowsOneBoxAndIsDropped) {
  // Update counts the call before it fails on the null value, so calls tells how often it was
  // entered. Init must set state 0, because a World left at -1 does not update its script.
  Write("data/script/broken.nut", R"nut(
calls <- 0;
function Init() { world.SetState(0); }
function Update() { ::calls++; local nothing = null; nothing.Fail(); }
)nut");
  // By frame 5 a repeated Update would have raised calls above 1, while world.count has to keep
  // pace with the frames.
  const RunResult r = Run(R"nut(
frame <- 0;
function Global() {
  if (++::frame == 5) {
    TestExpect("the failing Update ran once", ::calls == 1);
    TestExpect("the World goes on", world.count == 5);
    ExitGame();
  }
}
CreateWorld(Property("data/script/broken.nut"));
SetGlobalUpdateFunction(Global);
)nut");
  EXPECT_EQ(0, r.exitCode) << r.output;
  // Exactly one box proves that the error was reported and not repeated. The assertion stops the
  // test here otherwise, so the loop below always meets its one box.
  ASSERT_EQ(1, Count(r.boxes, "Error-Update")) << r.output;
  for (const LoggedBox& b : r.boxes) {
    if (b.caption == "Error-Update") {
      EXPECT_EQ("data/script/broken.nut", b.text);
    }
  }
}

TEST_F(WorldRunner, ReplacingAndReleasingTheWorld) {
  // This script has no Init, so its World stays in state -1; its Release only records the moment
  // at which it is called.
  Write("data/script/first.nut", R"nut(
function Release() { ::order.append("first released"); }
)nut");
  // The append stands at the top level and therefore runs while the script is loading, before
  // Init. That lets the order list tell loading apart from the old World's Release.
  Write("data/script/second.nut", R"nut(
::order.append("second script");
function Init() { world.SetState(0); }
)nut");
  // The list order must exist before the Worlds are made, as both scripts append to it. The old
  // instances are kept in locals because CreateWorld replaces the globals. ReleaseWorld is called
  // a second time to show that it is harmless with no World left.
  const RunResult r = Run(R"nut(
order <- [];
CreateWorld(Property("data/script/first.nut"));
local oldWorld = world;
local oldTime = time;
local light = world.CreatePointLight(Vector3(), 1.0, 1.0, 1.0, 1.0, 100.0);
local gate = point.gate;
CreateWorld(Property("data/script/second.nut"));
TestExpect("the old Release runs before the new script", order.len() == 2 && order[0] == "first released" && order[1] == "second script");
TestExpect("the new World is in force", world.GetState() == 0);
TestExpect("the old World's instances reach nothing", oldWorld.count == null && oldTime.count == null && light.x == null && gate.x == null);
oldWorld.SetState(3);
TestExpect("a method on a stale World does nothing", world.GetState() == 0);
ReleaseWorld();
TestExpect("world, point, camera and time are null", world == null && point == null && camera == null && time == null);
ReleaseWorld();
ExitGame();
)nut");
  EXPECT_EQ(0, r.exitCode) << r.output;
  // The five are the reads of oldWorld.count, oldTime.count, light.x and gate.x, and the call
  // oldWorld.SetState(3). The reads are joined by &&, so all four happen only because each one
  // before gave null; a wrong value would also lower this count.
  EXPECT_EQ(5, Count(r.boxes, "CallStack")) << "one call-stack box per stale access\n" << r.output;
}

// Covers a World that goes away while its own script function is still on the call stack, first by
// release and then by replacement.
TEST_F(WorldRunner, WorldReleasedFromItsOwnUpdateFinishesThatUpdate) {
  Write("data/script/self.nut", R"nut(
function Init() { world.SetState(0); }
function Update() { ReleaseWorld(); }
)nut");
  // Property comes from the prelude in the boot script and is found here through the shared root
  // table. The replacement script has to define both callbacks: with this Init left in place the
  // new World would reach state 0, and with this Update it would be replaced again.
  Write("data/script/swap.nut", R"nut(
function Init() { world.SetState(0); }
function Update() { CreateWorld(Property("data/script/bare.nut")); }
)nut");
  // World scripts run into the root table: the new one replaces the callbacks it defines.
  Write("data/script/bare.nut", "function Init() {}\nfunction Update() {}\n");
  // The first World is gone by frame 2, where Global makes the swapping one. By frame 3 that one
  // has replaced itself, and state -1 with count 1 identifies the bare World, since the swapping
  // script's Init sets state 0.
  const RunResult r = Run(R"nut(
frame <- 0;
function Global() {
  ++::frame;
  if (::frame == 2) {
    TestExpect("released from its own Update", world == null);
    CreateWorld(Property("data/script/swap.nut"));
  } else if (::frame == 3) {
    TestExpect("replaced from its own Update: the new World has run no frame", world.GetState() == -1 && world.count == 1);
    ExitGame();
  }
}
CreateWorld(Property("data/script/self.nut"));
SetGlobalUpdateFunction(Global);
)nut");
  EXPECT_EQ(0, r.exitCode) << r.output;
}

// An empty property and names of missing files must both give a World in state -1 with an empty
// point table, without any error box.
TEST_F(WorldRunner, EmptyPropertyAndMissingFilesStillMakeAWorld) {
  const RunResult r = Run(R"nut(
CreateWorld(WorldProperty());
TestExpect("a World without script, tables or camera file", world.GetState() == -1 && world.count == 1);
TestExpect("its point table is empty", point.len() == 0);
local p = WorldProperty();
p.scriptName = "data/script/none.nut";
p.timeTableName = "data/none.csv";
p.mapPointName = "data/none.csv";
p.cameraName = "data/none.csv";
CreateWorld(p);
TestExpect("missing files load nothing", world.GetState() == -1 && point.len() == 0 && time.count == 0);
local made = World();
TestExpect("a World a script made has nothing behind it", made.count == null);
made.SetState(0);
ExitGame();
)nut");
  EXPECT_EQ(0, r.exitCode) << r.output;
  // Both boxes come from the script-made World, one for reading count and one for calling
  // SetState; the missing files add none.
  EXPECT_EQ(2, Count(r.boxes, "CallStack")) << r.output;
}

TEST_F(WorldRunner, VectorsAndTheirFunctions) {
  // No World is needed here. The numbers give exact roots, so == is enough: (2, 3, 6) has 4 + 9 +
  // 36 = 49 and length 7. Components outside a plane are nonzero, so that including one by mistake
  // would show, as with the 12 in (3, 4, 12), whose XY length is 5. The copy (0, 8, 9) has squared
  // length 64 + 81 = 145. Expected errors are caught and counted: five values that are no vector
  // and seven bad argument lists.
  const RunResult r = Run(R"nut(
function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }
function Same(v, x, y, z) { return v.x == x && v.y == y && v.z == z; }
local a = V(1, 2, 3), b = V(4, 6, 8);
local d = D3DXVECTOR3();
local cases = [
  ["new Vector3 is zero", Same(Vector3(), 0, 0, 0)],
  ["new D3DXVECTOR3 is zero", Same(d, 0, 0, 0)],
  ["+ makes a third vector", Same(a + b, 5, 8, 11) && Same(a, 1, 2, 3) && Same(b, 4, 6, 8)],
  ["- makes a third vector", Same(b - a, 3, 4, 5)],
  ["Vec3Add", Same(Vec3Add(a, b), 5, 8, 11) && Same(a, 1, 2, 3)],
  ["Vec3Sub", Same(Vec3Sub(a, b), -3, -4, -5)],
  ["Vec3Mul by component", Same(Vec3Mul(a, b), 4, 12, 24)],
  ["Vec3Div by component", Same(Vec3Div(b, V(2, 3, 4)), 2, 2, 2)],
  ["Vec3Length", Vec3Length(V(2, 3, 6)) == 7.0],
  ["Vec3LengthSq", Vec3LengthSq(V(2, 3, 6)) == 49.0],
  ["Vec3LengthXY", Vec3LengthXY(V(3, 4, 12)) == 5.0],
  ["Vec3LengthXYSq", Vec3LengthXYSq(V(3, 4, 12)) == 25.0],
  ["LengthZX of (3, 7, 4)", V(3, 7, 4).LengthZX() == 5.0],
  ["LengthYZ and its square", V(9, 3, 4).LengthYZ() == 5.0 && V(9, 3, 4).LengthYZSq() == 25.0],
  ["Length, LengthSq, LengthXY, LengthXYSq, LengthZXSq", V(2, 3, 6).Length() == 7.0 && V(2, 3, 6).LengthSq() == 49.0 && V(3, 4, 1).LengthXY() == 5.0 && V(3, 4, 1).LengthXYSq() == 25.0 && V(3, 1, 4).LengthZXSq() == 25.0],
];
foreach (c in cases) TestExpect(c[0], c[1]);

local m = V(2, 4, 8); m.Mul(0.5);
local q = V(2, 4, 8); q.Div(2.0);
TestExpect("Div(2) equals Mul(0.5)", Same(m, 1, 2, 4) && Same(q, 1, 2, 4));
d.x = 7; d.y = 8; d.z = 9;
local copy = Vec3Get(d);
copy.x = 0;
TestExpect("Vec3Get of a D3DXVECTOR3 is a Vector3 copy", (copy instanceof Vector3) && d.x == 7.0 && copy.LengthSq() == 145.0);
local dst = V(0, 0, 0), src = V(1, 2, 3);
Vec3Set(dst, src);
src.x = 5;
TestExpect("Vec3Set changes the destination only", Same(dst, 1, 2, 3) && src.x == 5.0);
local n = V(3, 0, 4); Vec3Normalize(n);
local n2 = V(0, 0, 2); n2.Normalize();
TestExpect("normalise", Same(n, 0.6, 0, 0.8) && Same(n2, 0, 0, 1));
local s = V(0, 0, 0); s.Set(a);
TestExpect("Set copies", Same(s, 1, 2, 3));

local refused = 0;
foreach (bad in [null, 3, "text", {}, WorldProperty()]) {
  try { Vec3Length(bad); } catch (e) { refused++; }
}
TestExpect("a value that is no vector is a script error", refused == 5);
local made = [
  ["Vector3(x, y, z)", Vector3(1, 2.5, -3), 1, 2.5, -3],
  ["D3DXVECTOR3(x, y, z)", D3DXVECTOR3(4, 5, 6), 4, 5, 6],
  ["Vector3 copied from a D3DXVECTOR3", Vector3(d), 7, 8, 9],
  ["D3DXVECTOR3 copied from a Vector3", D3DXVECTOR3(a), 1, 2, 3],
];
foreach (c in made) TestExpect(c[0], Same(c[1], c[2], c[3], c[4]));
local original = Vector3(1, 1, 1), copied = Vector3(original);
copied.x = 9;
TestExpect("a copied vector is a vector of its own", original.x == 1.0 && (copied instanceof Vector3));
local badArguments = 0;
foreach (build in [function() { return Vector3(1, 2); }, function() { return Vector3(1, 2, 3, 4); },
                   function() { return Vector3("x", 2, 3); }, function() { return Vector3(null); },
                   function() { return Vector3(LightData()); }, function() { return D3DXVECTOR3(1); },
                   function() { return D3DXVECTOR3(1, null, 3); }]) {
  try { build(); } catch (e) { badArguments++; }
}
TestExpect("other argument lists are script errors", badArguments == 7);
local light = LightData();
TestExpect("a script-made LightData starts at zero", light.x == 0.0 && light.a == 0.0);
light.radius = 5;
local lightCopy = LightData(light);
lightCopy.radius = 9;
TestExpect("a copied LightData is a record of its own", light.radius == 5.0 && lightCopy.radius == 9.0);
ExitGame();
)nut");
  EXPECT_EQ(0, r.exitCode) << r.output;
}

// Tests the runner's own verdict, on which the other tests rely: without it a script that stopped
// early or checked nothing could pass unnoticed.
TEST_F(WorldRunner, VerdictNeedsEveryCheckAndExitGame) {
  struct Case {
    const char* what;
    const char* boot;
    int exitCode;
  };
  const Case cases[] = {
      {"all held, ExitGame", "TestExpect(\"a\", true); ExitGame();", 0},
      {"one failed", "TestExpect(\"a\", true); TestExpect(\"b\", false); ExitGame();", 1},
      {"no ExitGame", "TestExpect(\"a\", true);", 1},
      {"no check made", "ExitGame();", 1},
  };
  // Five ticks are plenty, as the boot scripts do their work at once; the case without ExitGame
  // has to run out of ticks to end.
  for (const Case& c : cases) EXPECT_EQ(c.exitCode, Run(c.boot, 5).exitCode) << c.what;
}

TEST_F(WorldRunner, GlobalsOfTheScriptApi) {
  // The start time is taken in the boot script, and at frame 3 exactly 48 ms must have passed,
  // which is 16 ms a frame on the virtual clock.
  const RunResult r = Run(R"nut(
frame <- 0;
start <- timeGetTime();
function Global() {
  if (++::frame == 3) {
    TestExpect("timeGetTime follows the clock", timeGetTime() - ::start == 48);
    ExitGame();
  }
}
TestExpect("QV_025_102 does nothing", QV_025_102() == null);
TestExpect("GetStackTop is an integer", typeof GetStackTop() == "integer");
TestExpect("GetUserName is text", typeof GetUserName() == "string");
ClearConsole();
SetConsolePos(3, 4);
MessageBox("hello");
SetGlobalUpdateFunction(Global);
)nut");
  EXPECT_EQ(0, r.exitCode) << r.output;
  // A single box means that none of the other calls raised one. It is an assertion because the
  // lines below index the first box.
  ASSERT_EQ(1u, r.boxes.size());
  EXPECT_EQ("Message", r.boxes[0].caption);
  EXPECT_EQ("hello", r.boxes[0].text);
}

}  // namespace

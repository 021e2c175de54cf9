// Characters as scripts see them, through the headless world runner: a generated character whose
// definition script records its callbacks, driven by a world script that checks what it saw.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/character_fixtures.h"
#include "support/msgbox_log.h"
#include "support/temp_dir.h"
#include "support/walk_stage_fixture.h"
#include "support/world_fixtures.h"

namespace {

namespace ts = test_support;

// What the definition's scripts record: the callbacks in order, EndTake frames, key frames.
constexpr const char* kHeroScript = R"nut(
function Init(arg) {
  ::log.append("Init head " + this.meshIndexHead);
  this.meshIndexHead = arg.head;
  this.takeIndexHead = arg.head;
}
function Update() { ::updates++; }
function BeginTake() {
  ::log.append("BeginTake " + this.take);
  if (::chain && this.take == 1) {
    ::chain = false;
    this.takeNext = 2;
  }
}
function EndTake() { ::endTakes.append(this.frame); }
function BeginKeyFrame() {
  ::keys.append([this.take, this.keyFrame, this.frame, this.str.funcName, this.val.atk, this.val.stateAir,
                 this.flag.isAir, this.flag.enableCancel, this.volume]);
  if (::valCopy == null) ::valCopy = CharacterValue(this.val);
}
)nut";

// The script checks itself by step number. Init looks at creation; Update counts its calls and
// acts at steps 14, 40, 42, 44, 50 and 54, leaving the ticks between for the characters. Blocks
// depend on earlier ones, so a step cannot be moved alone: step 14 starts the looping take and vy
// 1.5, and step 40 expects y near 26 x 1.5 = 39. A frame counts 16 time units, so a take of length
// 96 first ends at frame 6. The last step calls ExitGame.
constexpr const char* kWorldScript = R"nut(
log <- [];
keys <- [];
endTakes <- [];
updates <- 0;
chain <- false;
valCopy <- null;
step <- 0;
function Same(a, b) {
  if (a.len() != b.len()) return false;
  foreach (i, x in a) {
    if (typeof x == "array") { if (!Same(x, b[i])) return false; }
    else if (x != b[i]) return false;
  }
  return true;
}
function Has(a, x) {
  foreach (y in a)
    if (y == x) return true;
  return false;
}
function Init() {
  world.SetState(0);
  ::c <- world.CreateCharacter("hero", "data/chr/hero.dat", Vector3(), {head = 0});
  ::c.SetMoveType(1);  // the runner's World has no ground to stand on
  TestExpect("Init runs before the meshes and can give the character a head",
             Same(::log, ["Init head -1", "BeginTake 0"]) && ::c.meshIndexHead == 0 && ::c.takeIndexHead == 0);
  TestExpect("the first key frame was entered before BeginTake", ::keys.len() == 1 && ::keys[0][3] == "k0");
  ::plain <- world.CreateCharacter("plain", "data/chr/noinit.dat", null, null);
  TestExpect("a definition without Init still makes its character", ::plain != null && ::plain.isActive);
  TestExpect("an unknown definition makes none", world.CreateCharacter("x", "data/chr/none.dat", null, null) == null);
}
function Update() {
  ::step++;
  if (::step == 14) {
    TestExpect("EndTake first at frame 6 for length 96, then every frame",
               ::endTakes.len() >= 3 && Same(::endTakes.slice(0, 3), [6, 8, 10]));
    TestExpect("flag, val and str follow each key frame",
               Same(::keys, [[0, 0, 0, "k0", 1, 0, true, false, 0], [0, 1, 2, "k1", 10, 22, false, true, 20],
                             [0, 2, 4, "k2", 7, 22, false, false, 0]]));
    TestExpect("a copy of val keeps its values", ::valCopy.atk == 1 && ::c.val.atk == 7);
    TestExpect("the script's Update ran once per character frame", ::updates == ::c.frame / 2);
    local v = ::c.vPos;
    v.x = 5;
    local copied = ::c.x == 0;
    ::c.vPos = v;
    TestExpect("vPos reads as a copy and is written by copying", copied && ::c.x == 5 && ::c.vPos.x == 5);
    ::keys.clear();
    ::endTakes.clear();
    ::c.SetTake(1, false);
    ::c.moveType = 1;
    ::c.vy = 1.5;
  } else if (::step == 40) {
    TestExpect("a looping take steps back to key 0 when its wrapped time is at most 32",
               Same(::keys.slice(0, 5), [[1, 0, 0, "l0", 7, 22, false, false, 0], [1, 1, 4, "l1", 7, 22, false, false, 0],
                                         [1, 2, 8, "l2", 7, 22, false, false, 0], [1, 0, 10, "l0", 7, 22, false, false, 0],
                                         [1, 1, 14, "l1", 7, 22, false, false, 0]]));
    TestExpect("a looping take has no EndTake", ::endTakes.len() == 0);
    TestExpect("a flying character moves by vVel times the step factor each character frame, a step late",
               fabs(::c.y - 39) <= 3);
    ::c.vy = 0;
    ::log.clear();
    ::chain = true;
    ::c.takeNext = 1;
  } else if (::step == 42) {
    TestExpect("BeginTake setting takeNext chains a second change in the same frame",
               Same(::log, ["BeginTake 1", "BeginTake 2"]) && ::c.take == 2 && ::c.frame == 2);
    local pos = Vector3(), dir = Vector3();
    ::c.GetAttackCollision(0, 2, pos, dir);
    TestExpect("the hit sphere sits at the head bone", fabs(pos.z - 70) < 0.01 && fabs(dir.z - 1) < 0.0001);
    pos.x = 9;
    pos.z = 9;
    ::c.GetAttackCollision(0, 3, pos, dir);
    ::c.GetAttackCollision(1, 0, pos, dir);
    TestExpect("an axis outside 0-2 or an index past the volumes writes nothing", pos.x == 9 && pos.z == 9);
    ::c.SetMotion(3, 1, false);
    TestExpect("the definition's motion 3 wins over the base's", ::c.motion == 3 && ::c.take == 0);
    ::c.SetMotion(5, 1, false);
    TestExpect("the base definition supplies motion 5", ::c.motion == 5 && ::c.take == 1);
    ::c.SetMotion(9, 0, false);
    TestExpect("an unknown motion changes nothing", ::c.motion == 5 && ::c.take == 1);
    ::c.SetMotion(0, 2, false);

    ::log.clear();
    ::p <- ::c.CreatePartsController("Bip01 Spine", function() { ::log.append("pu"); },
                                     function() { ::log.append("pbt " + ::p.take); }, null,
                                     function() { ::log.append("pbk"); });
    ::p.Enable(-1, 2);
    TestExpect("Enable(-1, 2): take 2 at frame 0, beginKeyFrame and then beginTake",
               Same(::log, ["pbk", "pbt 2"]) && ::p.take == 2 && ::p.frame == 0 && ::p.isEnable);
    local s1 = ::p.str, s2 = ::p.str;
    TestExpect("str reads as a new copy each time", s1 != s2 && s1.funcName == "w0" && s2.funcName == "w0");
    TestExpect("an unknown bone makes no parts controller",
               ::c.CreatePartsController("no bone", null, null, null, null) == null);
  } else if (::step == 44) {
    TestExpect("an enabled parts controller runs its update", Has(::log, "pu"));
    ::p.Disable(0);
    TestExpect("Disable hands the group back", !::p.isEnable);

    ::bad <- world.CreateCharacter("bad", "data/chr/bad.dat", null, null);
    TestExpect("a definition whose first motion is missing still makes a character", ::bad != null);
    ::bad.frameTime = 0;
    TestExpect("frameTime 0 is refused", ::bad.frameTime == 16);
    ::bad.collisionSize = 7;
    local high = ::bad.collisionSize;
    ::bad.collisionSize = -5;
    TestExpect("the collision group is kept within -1..3", high == 3 && ::bad.collisionSize == -1);
    ::c.SetTake(4, false);
    TestExpect("a take the controller lacks is set without a length", ::c.take == 4);
    ::keys.clear();
    ::c.SetTake(3, false);
    TestExpect("a take without key frames enters none", ::keys.len() == 0 && ::c.take == 3);
    ::flagOfBad <- ::bad.flag;
    ::c.ActivateInput();
    local input = ::c.input;
    ::c.ActivateInput();
    TestExpect("ActivateInput gives the character its own input once", input != null && ::c.input == input);
  } else if (::step == 50) {
    TestExpect("a character without a current motion and a failing Update goes on",
               ::bad.isActive && ::bad.motion == 0);
    ::bad.Release();
  } else if (::step == 54) {
    TestExpect("a released and destroyed character's instance reads nothing", ::bad.name == null);
    TestExpect("its key-frame record instance too", ::flagOfBad.isAir == null);
    ExitGame();
  }
}
)nut";

// A walker on the generated flat stage (the ground's top at z 0; stage parts have a collision
// margin of 2, so it stands at z 2 and stops 2 short of the wall at x 300), and a second character
// to find and carry.
constexpr const char* kWalkScript = R"nut(
step <- 0;
states <- [];
peak <- 0;
function V(x, y, z) {
  local v = Vector3();
  v.x = x;
  v.y = y;
  v.z = z;
  return v;
}
function Caught(f) {
  try { f(); } catch (e) { return true; }
  return false;
}
function Init() {
  world.SetState(0);
  ::w <- world.CreateCharacter("walker", "data/chr/walker.dat", V(0, 0, 200), null);
  ::b <- world.CreateCharacter("buddy", "data/chr/walker.dat", V(-200, 0, 0), null);
  ::w.enableRotationFromMotion = false;
  ::b.enableRotationFromMotion = false;
}
function Update() {
  ::step++;
  local w = ::w, b = ::b;
  if (::step == 60) {
    TestExpect("the walker stands on the ground within 60 ticks", w.groundState == 0 && fabs(w.z - 2) < 1);
    w.vVel = V(2, 0, 0);
    ::x0 <- w.x;
  } else if (::step == 160) {
    TestExpect("vVel (2, 0, 0) walks 2 a tick", fabs(w.x - ::x0 - 200) <= 4 && fabs(w.y) < 0.01);
  } else if (::step == 260) {
    TestExpect("the wall stops the walker a radius short", fabs(w.x - 278) <= 3 && w.groundState == 0);
    w.vVel = V(0, 0, 0);
  } else if (::step == 264) {
    ::z0 <- w.z;
    ::peak = w.z;
    w.Jump(600);
    ::states.append(w.groundState);
  } else if (::step > 264 && ::step < 330) {
    if (::states.top() != w.groundState) {
      if (w.groundState == 3) w.Jump(3000);  // airborne: nothing
      ::states.append(w.groundState);
    }
    if (w.z > ::peak) ::peak = w.z;
  } else if (::step == 330) {
    TestExpect("Jump(600) rises, falls and lands", ::states.len() == 4 && ::states[0] == 0 && ::states[1] == 3 &&
                                                       ::states[2] == 1 && ::states[3] == 0);
    TestExpect("a jump while airborne adds nothing", ::peak - ::z0 < 110);
    w.Warp(V(0, 0, 0));
    TestExpect("no path where there is no navigation ground", !w.FindPass(2000, 2000, 0, 10000));
    TestExpect("FindPass reaches the far navigation mesh", w.FindPass(150, 0, 0, 10000));
  } else if (::step == 332) {
    TestExpect("the passage point lies on the shared edge", fabs(w.xPass - 100) < 0.01 && w.yPass >= -200 &&
                                                                w.yPass <= 200);
    TestExpect("GetRelativeDirection gives the signed turn",
               w.GetRelativeDirection(170, -170) == 20 && w.GetRelativeDirection(-170, 170) == -20 &&
                   w.GetRelativeDirection(0, 180) == 180);
    b.group = 1;
    local seen = w.SearchBySight(1000, 90, 180, 0, 1);
    TestExpect("SearchBySight finds the character looked at", seen.len() == 1 && seen[0] == b);
    TestExpect("and not one looked away from", w.SearchBySight(1000, 45, 0, 0, 1).len() == 0);
    TestExpect("nor one of another group", w.SearchBySight(1000, 90, 180, 0, 2).len() == 0);
    b.volume = 100;
    TestExpect("SearchBySound hears within volume x range x ratio / 100", w.SearchBySound(200, 1).len() == 1 &&
                                                                              w.SearchBySound(199, 1).len() == 0);
    b.volume = 0;
    TestExpect("a silent character is never heard", w.SearchBySound(100000, 1).len() == 0);
    TestExpect("SearchItem and SearchVehicle find nothing yet",
               w.SearchItem(1000).len() == 0 && w.SearchVehicle(1000).len() == 0);
    TestExpect("GetOnVehicle refuses", !w.GetOnVehicle(null));
    TestExpect("HoldCharacter refuses a number", Caught(function() { ::w.HoldCharacter(5, "Bip01 R Hand"); }));
    TestExpect("and an instance of another class", Caught(function() { ::w.HoldCharacter(world, "Bip01 R Hand"); }));
    TestExpect("null holds nothing", !Caught(function() { ::w.HoldCharacter(null, "Bip01 R Hand"); }) &&
                                         w.refTo == null);
    TestExpect("HoldHand refuses a number", Caught(function() { ::w.HoldHand(3); }));
    w.Warp(V(250, 0, 0));
    w.HoldCharacter(b, "Bip01 R Hand");
    TestExpect("HoldCharacter links the two", w.refTo == b && b.refFrom == w);
  } else if (::step == 336) {
    b.Warp(V(400, 0, 0));  // carried past the wall
    w.ReleaseCharacter();
    TestExpect("ReleaseCharacter puts it down at the wall", fabs(b.x - 278) <= 3 && w.refTo == null &&
                                                             b.refFrom == null);
    w.SetMoveType(3);
    ::y0 <- w.y;
    w.SetForce(w.x, w.y, w.z + 90, 0, 1000, 0);
  } else if (::step == 356) {
    TestExpect("SetForce moves a move-type-3 body", w.y - ::y0 > 50);
    ::there <- w.vPos;
    w.SetMoveType(0);
    w.vVel = V(0, 0, 0);
    TestExpect("switching back to the controller keeps the place", fabs(w.y - ::there.y) < 0.01);
  } else if (::step == 366) {
    TestExpect("and it stands there", fabs(w.y - ::there.y) < 1 && fabs(w.z - 2) < 1);
    ExitGame();
  }
}
)nut";

// Lays out a data folder in a temporary directory and runs the world runner on it as a separate
// process. What happened there comes back through the exit status, the captured output and the log
// of message boxes, because the runner's objects cannot be reached from here.
class CharacterRunner : public ::testing::Test {
 protected:
  // Writes the character files that the tests share. The world script, the boot script and, where
  // needed, the stage are added later by the test itself or by Run.
  void SetUp() override {
    // The runner gets the temporary folder as its root, so names are relative to it and begin with
    // "data/chr", also where one file refers to another.
    for (const auto& [name, bytes] : ts::CharacterAssetFiles("data/chr")) dir_.Write(name, bytes);
    // The hero's script writes to global tables that the world script creates, so those must exist
    // before the character is made. Its BeginTake answers `chain` once: at take 1 it clears the
    // flag and sets takeNext to 2, which gives step 42 its "BeginTake 1" and "BeginTake 2" in one
    // frame.
    dir_.Write("data/chr/hero.nut", kHeroScript);
    // Without an Init function the character must still be made and active; the lack is reported
    // in an "Error-Init()" box, which the test counts.
    dir_.Write("data/chr/noinit.nut", "function Update() {}");
    // Init asks for motion 9, which the definition lacks, and Update throws whenever it is called.
    // The world script expects this character to be still active at step 50, with motion 0.
    dir_.Write("data/chr/bad.nut", "function Init(arg) { this.motionNext = 9; }\nfunction Update() { throw \"no\"; }");
    // The last argument names a base definition. The hero's own motions are preferred and the base
    // fills the gaps: motion 3 comes from hero.dat, motion 5 from base.dat, and motion 9 is in
    // neither, so asking for it changes nothing.
    WriteDefinition("data/chr/hero.dat",
                    ts::CharacterDefinition("data/chr", {"data/chr/hero.nut"}, "data/chr/base.dat"));
    WriteDefinition("data/chr/base.dat", ts::CharacterBaseDefinition());
    WriteDefinition("data/chr/noinit.dat", ts::CharacterDefinition("data/chr", {"data/chr/noinit.nut"}));
    WriteDefinition("data/chr/bad.dat", ts::CharacterDefinition("data/chr", {"data/chr/bad.nut"}));
    dir_.Write("data/world/camera.csv", ts::CameraCsv({{40, 0, 500, 0, -80, 80, 100, 0, 20, 300000}}));
  }

  // Runs the boot script that makes a World of that script; the runner's output.
  std::string Run(const std::string& worldScript, int ticks, int* status) {
    // The name has to match scriptName in the boot script below, which is how the World finds this
    // script.
    dir_.Write("data/script/world.nut", worldScript);
    // Names a terrain file, so a test that uses Run has to write the stage to data/stage/ first,
    // with its mesh as terrain.msh.
    dir_.Write("data/script/boot.nut", R"nut(
local p = WorldProperty();
p.scriptName = "data/script/world.nut";
p.cameraName = "data/world/camera.csv";
p.terrainRootName = "data/stage/";
p.terrainName = "data/stage/terrain.msh";
CreateWorld(p);
)nut");
    const std::string log = dir_ / "boxes.log";
    const std::string out = dir_ / "out.txt";
    // Settings in front of the command apply to the runner process alone. Single quotes keep paths
    // with spaces whole. 2>&1 comes after the output redirection, so that error output lands in
    // the same file and shows up in the failure messages.
    const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + log + "' '" + WORLD_RUNNER +
                                "' '" + dir_.path().string() + "' " + std::to_string(ticks) + " > '" + out + "' 2>&1";
    *status = std::system(command.c_str());
    // std::system returns after the runner has ended, so the file is complete here. *status holds
    // the raw wait status, not the exit code; callers take it apart with WIFEXITED and
    // WEXITSTATUS.
    return ReadFileBytes(out);
  }

  void WriteDefinition(const std::string& name, const MotionDataFixture& d) {
    // The definition is binary. Building the string from the iterators keeps its zero bytes, where
    // a conversion from a C string would stop at the first.
    const auto bytes = WriteMotionDataFixture(d);
    dir_.Write(name, std::string(bytes.begin(), bytes.end()));
  }

  TempDir dir_;
};

TEST_F(CharacterRunner, CreationMotionKeyFramesPartsControllersAndBadInput) {
  // Does not go through Run: this World has no terrain, and the path of the message box log is
  // needed after the runner has ended.
  dir_.Write("data/script/world.nut", kWorldScript);
  // No terrain is named here, so there is nothing to stand on. The world script therefore gives
  // the hero move type 1, in which it flies by its vVel instead of falling.
  dir_.Write("data/script/boot.nut", R"nut(
local p = WorldProperty();
p.scriptName = "data/script/world.nut";
p.cameraName = "data/world/camera.csv";
CreateWorld(p);
)nut");
  const std::string log = dir_ / "boxes.log";
  const std::string out = dir_ / "out.txt";
  // 200 ticks leave ample room after step 54, at which the world script ends the run itself.
  const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + log + "' '" + WORLD_RUNNER + "' '" +
                              dir_.path().string() + "' 200 > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = ReadFileBytes(out);
  // Two things must hold: a normal exit with code 0, and no "FAIL" in the output, which is the
  // mark searched for on the next line. The whole output is attached to either failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  int initBoxes = 0, stackBoxes = 0;
  for (const ts::LoggedBox& b : ts::MsgBoxLog(log).Boxes()) {
    SCOPED_TRACE(b.caption + ": " + b.text);
    // noinit.dat is the one definition allowed to raise this box. bad.dat does have an Init, and
    // the errors of its Update must not appear under this caption.
    if (b.caption == "Error-Init()") {
      ++initBoxes;
      EXPECT_EQ(b.text, "data/chr/noinit.dat");
    }
    // The comparison yields 0 or 1, so this counts the boxes with that caption.
    stackBoxes += b.caption == "CallStack";
  }
  // Gathers the boxes into one text, used in the messages of the two checks below.
  std::string all;
  for (const ts::LoggedBox& b : ts::MsgBoxLog(log).Boxes()) all += b.caption + ": " + b.text + "\n";
  EXPECT_EQ(initBoxes, 1) << all << "once, for the definition without Init; a failing Update shows none";
  // Step 54 reads two instances whose character is gone, bad.name and flagOfBad.isAir. The check
  // is for at least two boxes, so further call stacks from other script errors do not fail it.
  EXPECT_GE(stackBoxes, 2) << "the stale instances' reads\n" << all;
}

TEST_F(CharacterRunner, AWalkerOnTheFlatStageLandsWalksJumpsFindsCarriesAndIsPushed) {
  for (const auto& [name, bytes] : ts::WalkStageFiles("data/stage/")) {
    // Run's boot script loads data/stage/terrain.msh, so the stage's mesh gets that name. The
    // other stage files keep their own.
    const std::string file = name == "walk.msh" ? "data/stage/terrain.msh" : "data/stage/" + name;
    dir_.Write(file, std::string(bytes.begin(), bytes.end()));
  }
  // The functions are empty because the world script steers the walker from outside, but Init has
  // to be there: a definition without it raises a message box.
  dir_.Write("data/chr/walker.nut", "function Init(arg) {}\nfunction Update() {}");
  MotionDataFixture d = ts::CharacterDefinition("data/chr", {"data/chr/walker.nut"});
  // Half the width gives the radius of 20, which is why the script expects the stop at 300 - 2 -
  // 20 = 278. Half the height is 90, the height above the feet at which it applies its force. The
  // buddy is made from the same definition.
  d.bodyVolumes = {{2, "", {40, 0, 0, 0, 0, 40, 0, 0, 0, 0, 180, 0, 0, 0, 90, 1}}};  // 40 x 40 x 180
  WriteDefinition("data/chr/walker.dat", d);
  int status = 0;
  // The script ends the run at step 366, within the 400 ticks. Its steps build on each other:
  // landed by 60, 200 units walked by 160, at the wall by 260, then a jump from 264 that may rise
  // less than 110, where 600² / 3920 gives about 92. At step 332 the buddy is 200 away with volume
  // 100, so a range of 200 hears it and 199 does not.
  const std::string output = Run(kWalkScript, 400, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
}

}  // namespace

// Cut scenes as scripts see them, through the headless world runner: "PlayMovie" and
// "PlayMovieFade" into the loading and playing states, the camera the movie places, the fade-out at
// the end and the state it goes back to, "StopMovie" while loading, and a movie that does not load.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/io/file_reader.h"
#include "movie_fixture.h"
#include "support/demo_movie.h"
#include "support/demo_world.h"
#include "support/msgbox_log.h"
#include "support/temp_dir.h"
#include "support/world_fixtures.h"

namespace {

// Global is a state machine over ::step: each step starts a movie and later calls watch the
// World's state until it ends, so the steps must stay in this order. Camera 1's first key (100,
// 200, 300) is expected as vEye (100, -200, 300), with y negated. Eyes are taken only below 250 ms
// because the next key is at 300 ms, and the eye may run a frame ahead of movieTime. Step 4 relies
// on the call right after PlayMovie still seeing state 4, which step 1 confirms with states[0].
constexpr const char* kBoot = R"nut(
local p = WorldProperty();
p.scriptName = "data/script/world.nut";
p.timeTableName = "data/world/time.csv";
p.mapPointName = "data/world/points.csv";
p.cameraName = "data/world/camera.csv";

frame <- 0;
step <- 0;
states <- [];
eyes <- [];
fadeFrames <- 0;
function Close(a, b) { return a - b < 0.01 && b - a < 0.01; }
function Near(v, x, y, z) { return Close(v.x, x) && Close(v.y, y) && Close(v.z, z); }
function Global() {
  ::frame++;
  local s = world.GetState();
  if (::step == 0) {
    TestExpect("a movie that does not load: false, the state stays",
               !world.PlayMovie("movie/none.mov", "") && world.GetState() == 0 && !world.isPlayingMovie);
    TestExpect("PlayMovie loads", world.PlayMovie("movie/cut.mov", ""));
    TestExpect("PlayMovie gives isPlayingMovie and state 4", world.isPlayingMovie && world.GetState() == 4);
    ::step = 1;
  } else if (::step == 1) {
    ::states.append(s);
    // movieTime is the time of the last frame's camera; the eye may already be one frame later.
    if (s == 5 && world.movieTime > 0 && world.movieTime < 250) ::eyes.append(camera.vEye);
    if (s == 0) {
      TestExpect("loading, then playing after the first movie draw-prepare",
                 ::states[0] == 4 && ::states[1] == 5);
      local held = ::eyes.len() > 3;
      foreach (e in ::eyes) held = held && Near(e, 100, -200, 300);
      TestExpect("vEye is camera 1's first key and holds between keys", held);
      TestExpect("the movie is over", !world.isPlayingMovie);
      // No fade-in, so the fade-out is counted from 0: the frames with alpha below 1.
      world.alpha = 1.0;
      ::fadeFrames = 0;
      TestExpect("PlayMovieFade loads", world.PlayMovieFade("movie/cut.mov", "", 0, 1000));
      ::step = 2;
    }
  } else if (::step == 2) {
    if (s == 5 && world.alpha < 1.0) ::fadeFrames++;
    if (s == 0) {
      TestExpect("a 1000 fade-out takes 63 frames, then state 0", ::fadeFrames == 63);
      world.SetPause(true);
      world.PlayMovie("movie/cut.mov", "");
      ::step = 3;
    }
  } else if (::step == 3) {
    if (s != 4 && s != 5) {
      TestExpect("with pause set the movie ends in state 1", s == 1 && world.pause && !world.isPlayingMovie);
      world.SetPause(false);
      world.PlayMovie("movie/cut.mov", "");
      ::step = 4;
    }
  } else if (::step == 4) {
    TestExpect("StopMovie during state 4 returns true", s == 4 && world.StopMovie());
    TestExpect("and goes back to state 0", world.GetState() == 0 && !world.isPlayingMovie);
    ExitGame();
  }
}
CreateWorld(p);
SetGlobalUpdateFunction(Global);
)nut";

// The checks run in a child process: boot.nut reports through TestExpect, and this side sees only
// the exit status and the captured text. Three conditions have to hold together: exit status 0, no
// "FAIL" in the text, and the line naming the movie's point.
TEST(MovieRunner, PlayEndFadeStopAndABadMovie) {
  using namespace test_support;
  // Owns the folder the child uses as its data root, so it has to outlive the std::system call and
  // the reading of out.txt.
  TempDir dir;
  // Writes movie/cut.mov and what it refers to. It writes no movie/none.mov, and the script's
  // first check depends on that file being absent.
  movie_fixture::WriteMovieFolder(dir);
  dir.Write("data/world/time.csv", TimeTableCsv({{"0:06", "l6.lp", "s6.dds", "map6", "t6.dds"}}));
  dir.Write("data/world/points.csv", MapPointCsv({{"gate", "100", "200", "0", "50", "90", "1", "7"}}));
  dir.Write("data/world/camera.csv", CameraCsv({{40, 0, 500, 0, -80, 80, 100, 0, 20, 300000}}));
  // Init puts the World in state 0, which step 0 of the boot script expects to find unchanged
  // after the failed PlayMovie.
  dir.Write("data/script/world.nut", "function Init() { world.SetState(0); }\n");
  dir.Write("data/script/boot.nut", kBoot);
  const std::string out = dir / "out.txt";
  // The assignments in front of the program set the variables for that one command, not for the
  // test process. Paths stand in single quotes so that spaces in them survive the shell. "2>&1"
  // comes after the redirection to the file, so error output lands in out.txt too; the other way
  // round it would miss the file.
  const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + (dir / "boxes.log") + "' '" +
                              WORLD_RUNNER + "' '" + dir.path().string() + "' 1000 > '" + out + "' 2>&1";
  // Blocks until the runner has ended, so out.txt is complete when it is read. The result is a
  // wait status, not an exit code, which is why WIFEXITED is asked before WEXITSTATUS below.
  const int status = std::system(command.c_str());
  const std::string output = ReadFileBytes(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  // "stage" is the pointName that TwoActors writes into the movie, while points.csv lists only
  // "gate". The newline in the searched text keeps a longer name that merely begins with "stage"
  // from matching.
  EXPECT_NE(output.find("moviepoint:stage\n"), std::string::npos) << output;
}

// The demo's opening scene played with a fade in and out: each camera's frames show that camera's
// eye (the first camera's two keys, then the second after the switch), the fade's cover ("alpha")
// lies over the first and the last frames, and the World is back in play after it.
constexpr const char* kDemoBoot = R"nut(
local p = WorldProperty();
p.scriptName = "data/script/world.nut";
p.timeTableName = "data/world/time.csv";
p.cameraName = "data/world/camera.csv";

step <- 1;
frames <- [];
function Global() {
  local s = world.GetState();
  if (::step == 1) {
    // The World's script starts the movie in the World's update, after this function's first call.
    if (s == 4) ::step = 2;
  } else if (::step == 2) {
    if (s == 5) ::frames.append({t = world.movieTime, eye = camera.vEye, alpha = world.alpha});
    if (s == 0) {
      local Near = function(v, e) { return fabs(v.x - e[0]) < 0.01 && fabs(v.y - e[1]) < 0.01 && fabs(v.z - e[2]) < 0.01; };
      local counts = [0, 0, 0], wrong = 0;
      foreach (f in ::frames) {
        if (f.t > 50 && f.t < 700) { counts[0]++; if (!Near(f.eye, ::firstEye)) wrong++; }
        if (f.t > 900 && f.t < 1400) { counts[1]++; if (!Near(f.eye, ::firstEyeLater)) wrong++; }
        if (f.t > 1600 && f.t < 2900) { counts[2]++; if (!Near(f.eye, ::secondEye)) wrong++; }
      }
      TestExpect("frames from both cameras, each at its own eye",
                 counts[0] > 10 && counts[1] > 10 && counts[2] > 10 && wrong == 0);
      TestExpect("the fade covers the first and the last frames",
                 ::frames[0].alpha > 0.5 && ::frames[::frames.len() / 2].alpha == 0.0 && ::frames.top().alpha > 0.5);
      TestExpect("back in play after the movie", !world.isPlayingMovie);
      ExitGame();
    }
  }
}
CreateWorld(p);
SetGlobalUpdateFunction(Global);
)nut";

// The script sorts the recorded frames by movieTime into three windows, 50 to 700, 900 to 1400 and
// 1600 to 2900, and compares each with one expected eye. The gaps keep frames close to a key or to
// the camera switch out of the comparison. Each window needs more than 10 frames, so an empty one
// cannot pass unnoticed.
TEST(MovieRunner, TheDemoMovieShowsBothCamerasAndFades) {
  using namespace test_support;
  using D = DemoMovieLayout;
  TempDir dir;
  for (const auto& [name, bytes] : DemoMovieFiles()) dir.Write(name, bytes);
  dir.Write("data/world/time.csv", TimeTableCsv({{"0:06", "l6.lp", "s6.dds", "map6", "t6.dds"}}));
  dir.Write("data/world/camera.csv", CameraCsv({{40, 0, 500, 0, -80, 80, 100, 0, 20, 300000}}));
  // As the demo does it: the World's own script starts the movie in its first update.
  dir.Write("data/script/world.nut", R"nut(
started <- false;
function Init() { world.SetState(0); }
function Update() {
  if (::started) return;
  ::started = true;
  TestExpect("the demo movie loads", world.PlayMovieFade("data/movie/opening.mov", "", 500, 500));
}
)nut");
  // Turns a layout constant into a line of script: the name "firstEye" with {1, 2, 3} gives
  // "::firstEye <- [1.000000, 2.000000, 3.000000];". std::to_string keeps six decimals, far finer
  // than the script's tolerance of 0.01.
  const auto eye = [](const char* name, std::array<float, 3> e) {
    return std::string("::") + name + " <- [" + std::to_string(e[0]) + ", " + std::to_string(e[1]) + ", " +
           std::to_string(e[2]) + "];\n";
  };
  // The three eye tables go in front of the boot script because Global reads them as root table
  // slots. Taking them from DemoMovieLayout avoids a second copy of the numbers in the script.
  dir.Write("data/script/boot.nut", eye("firstEye", D::kFirstEye) + eye("firstEyeLater", D::kFirstEyeLater) +
                                        eye("secondEye", D::kSecondEye) + kDemoBoot);
  const std::string out = dir / "out.txt";
  const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + (dir / "boxes.log") + "' '" +
                              WORLD_RUNNER + "' '" + dir.path().string() + "' 1000 > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = ReadFileBytes(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  // The point's name comes from the layout as well, so renaming it there needs no change here.
  EXPECT_NE(output.find(std::string("moviepoint:") + D::kPoint + "\n"), std::string::npos) << output;
}

// The demo World's own scripts over its generated data: the World opens with the cut scene, goes
// back to play when it ends, uncovers the picture and fires a spark with a trail; no script fails.
constexpr const char* kDemoWorldBoot = R"nut(
::openingMovie <- 1;
::hero <- null;
local property = WorldProperty();
property.scriptName = "data/script/world.nut";
property.terrainRootName = "data/stage/";
property.terrainName = "data/stage/terrain.msh";
property.skyName = "data/stage/sky.msh";
property.timeTableName = "data/stage/time.csv";
property.mapPointName = "data/stage/points.csv";
property.cameraName = "data/stage/camera.csv";
property.objectName = "data/stage/objects.dat";
CreateWorld(property);
frame <- 0;
sawMovie <- false;
SetGlobalUpdateFunction(function() {
  ::frame++;
  if (world.GetState() == 5) ::sawMovie = true;
  if (::frame == 400) {
    TestExpect("the World opened with its cut scene", ::sawMovie);
    TestExpect("and is back in play", world.GetState() == 0 && !world.isPlayingMovie);
    TestExpect("with the picture uncovered", world.alpha == 0.0);
    TestExpect("a spark flew when play started", ::firstSpark && ::hero != null);
    ExitGame();
  }
});
)nut";

// Unlike the two tests above, this one runs the demo's real scripts. Its boot script sets
// ::openingMovie and ::hero before CreateWorld, notes on every frame whether state 5 was seen, and
// judges everything once, at frame 400. The movie therefore has to be over and the picture
// uncovered by then.
TEST(MovieRunner, TheDemoWorldOpensWithItsMovieAndFiresASpark) {
  using namespace test_support;
  TempDir dir;
  // These files hold their contents as bytes, not strings, hence the conversion and a loop apart
  // from the next one.
  for (const auto& [name, bytes] : DemoWorldFiles()) dir.Write(name, std::string(bytes.begin(), bytes.end()));
  // The braces form an initializer list, which works only while the three functions return the
  // same type. Its elements live until the outer loop ends, so the references in the inner loop
  // stay valid.
  for (const auto& group : {DemoMovieFiles(), DemoSparkFiles(), DemoObjectListFiles()})
    for (const auto& [name, bytes] : group) dir.Write(name, bytes);
  // Reads the scripts from the source tree at run time, so an edit to the demo's scripts is tested
  // without copying it here. boot.nut is not in the list: the test supplies its own.
  for (const char* script : {"world.nut", "hero.nut", "opening.nut"})
    dir.Write(std::string("data/script/") + script,
              ReadFileBytes((std::filesystem::path(ORV_DEMO_SOURCE_DIR) / "00/data/script" / script).string()));
  dir.Write("data/script/boot.nut", kDemoWorldBoot);
  // Kept in a variable, unlike in the tests above, because the log is read back after the run.
  const std::string log = dir / "boxes.log";
  const std::string out = dir / "out.txt";
  const std::string command = std::string("ORV_VIRTUAL_CLOCK=1 ORV_MSGBOX_LOG='") + log + "' '" + WORLD_RUNNER + "' '" +
                              dir.path().string() + "' 500 > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = ReadFileBytes(out);
  std::string boxes;
  // Flattens the logged boxes to one "caption: text" line each, so a failure shows what they said
  // and an empty string means there were none.
  for (const LoggedBox& b : MsgBoxLog(log).Boxes()) boxes += b.caption + ": " + b.text + "\n";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << boxes;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  // A logged message box fails the test even when the runner exits with 0 and prints no "FAIL".
  EXPECT_EQ(boxes, "");
}

}  // namespace

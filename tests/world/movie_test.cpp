// The cut-scene player from the engine side: loading, what a failed load keeps and which actors
// and takes a load leaves out, the camera the switch track and the key curves give at a time (no
// interpolation, held keys, no camera), the actors' placement and what the draw side queues for
// them. Movies are generated into a temporary folder that is the working folder, as the model path
// is relative.
#include "world/movie/movie_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "framework/io/file_reader.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "movie_fixture.h"
#include "support/character_fixtures.h"
#include "support/temp_dir.h"
#include "world/actor/camera.h"
#include "world/movie/movie_renderer.h"

namespace {

using namespace movie_fixture;

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    SetConvertedData(false);
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    WriteMovieFolder(dir_);
    SetMovieRenderer(&drawn_);
  }
  void TearDown() override {
    player_.Stop();
    SetMovieRenderer(nullptr);
    ResetMeshSystem();
    std::filesystem::current_path(previous_);
  }
  void WriteCamt(const CamtFixture& f) { dir_.Write("movie/cut.camt", Bytes(WriteCamtFixture(f))); }
  void WriteMovie(const MovieFixture& f, const std::string& name = "movie/cut.mov") {
    dir_.Write(name, Bytes(WriteMovieFixture(f)));
  }
  bool Load() { return player_.Load("movie/cut.mov", "", nullptr); }

  std::filesystem::path previous_;
  TempDir dir_;
  Camera camera_;
  MoviePlayer player_{camera_};
  CMovieDrawRecord drawn_;
};

void ExpectNear(const D3DXVECTOR3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-3f);
  EXPECT_NEAR(v.y, y, 1e-3f);
  EXPECT_NEAR(v.z, z, 1e-3f);
}

TEST_F(MovieTest, LoadsActorsAndPlacesTheCameraAtTimeZero) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Load());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("moviepoint:stage\n"), std::string::npos);
  ASSERT_EQ(player_.ActorCount(), 2);
  for (const MoviePlayer::Actor& actor : player_.Actors()) {
    ASSERT_EQ(actor.takes.size(), 1u);
    EXPECT_EQ(actor.takes[0]->Root()->translationFactor.y, -1.0f);
  }
  EXPECT_EQ(player_.EndTime(), 500u);
  EXPECT_FALSE(player_.running || player_.ending || player_.prepared);
  // Camera 1's first key with y mirrored; it looks along its x axis for the focal distance.
  EXPECT_EQ(player_.CurrentCamera(), 0);
  ExpectNear(camera_.vEye, 100, -200, 300);
  ExpectNear(camera_.vAt, 200, -200, 300);
  EXPECT_FLOAT_EQ(camera_.view, 45.0f / 180.0f * 3.14159265f);
  EXPECT_FLOAT_EQ(camera_.nearPlane, 10);
  EXPECT_FLOAT_EQ(camera_.farPlane, 5000);
  D3DXMATRIX expected;
  D3DXMatrixPerspectiveFovRH(&expected, camera_.view, 1.7777778f, 10, 5000);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(camera_.projection.m[i / 4][i % 4], expected.m[i / 4][i % 4]);
}

TEST_F(MovieTest, CameraByTimeHoldsKeysAndKeepsItsPlaceWithoutACamera) {
  ASSERT_TRUE(Load());
  struct Case {
    std::uint32_t t;
    int camera;
    D3DXVECTOR3 eye, at;
    float fieldOfView;
    bool ending;
  };
  // Times go forward and then back, so the cursors restart from the first key.
  const Case cases[] = {
      {150, 0, {100, -200, 300}, {200, -200, 300}, 45, false},  // between keys: the earlier key, not a blend
      {310, 0, {400, -500, 600}, {500, -500, 600}, 90, false},  // the second key
      {350, 0, {400, -500, 600}, {500, -500, 600}, 90, false},  // camera 0 from 320 ms: nothing moves
      {450, 1, {-50, -10, 0}, {-50, 0, 0}, 60, false},          // camera 2, turned: looks along +y
      {100000, 1, {-50, -10, 0}, {-50, 0, 0}, 60, true},        // far past every last key and the end
      {100, 0, {100, -200, 300}, {200, -200, 300}, 45, true},   // back in time; the end stays requested
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    player_.SetupCamera(c.t);
    EXPECT_EQ(player_.CurrentCamera(), c.camera);
    ExpectNear(camera_.vEye, c.eye.x, c.eye.y, c.eye.z);
    ExpectNear(camera_.vAt, c.at.x, c.at.y, c.at.z);
    EXPECT_FLOAT_EQ(camera_.view, c.fieldOfView / 180.0f * 3.14159265f);
    EXPECT_EQ(player_.ending, c.ending);
  }
}

TEST_F(MovieTest, SwitchTracksThatNameNoCameraLeaveItAndAnEmptyLengthEndsAtOnce) {
  struct Case {
    const char* what;
    std::function<void(CamtFixture&)> edit;
    bool endsAtOnce;
  };
  const Case cases[] = {
      {"camera 0 from the start", [](CamtFixture& f) { f.switchLists = {IntKeys({0}, {0})}; }, false},
      {"a camera past the last record", [](CamtFixture& f) { f.switchLists = {IntKeys({0}, {3})}; }, false},
      {"no switch track", [](CamtFixture& f) { f.switchLists.clear(); }, false},
      {"no take length", [](CamtFixture& f) { f.lengths.clear(), f.takeNames.clear(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CamtFixture f = TwoCameras();
    c.edit(f);
    WriteCamt(f);
    camera_.vEye = D3DXVECTOR3(7, 8, 9);
    ASSERT_TRUE(Load());
    EXPECT_EQ(player_.ending, c.endsAtOnce);
    if (c.endsAtOnce) continue;
    for (std::uint32_t t : {0u, 250u, 100000u}) player_.SetupCamera(t);
    EXPECT_LT(player_.CurrentCamera(), 0);
    ExpectNear(camera_.vEye, 7, 8, 9);
  }
}

TEST_F(MovieTest, AFailedLoadKeepsTheMovieItHad) {
  // Each case writes a second movie (or its files) wrong; the files it names are not the ones the
  // loaded movie holds, so no shared mesh or take stands in for them.
  const std::string damagedCamt = Bytes(WriteCamtFixture(TwoCameras())).substr(0, 60);
  struct Case {
    const char* what;
    std::function<void(MovieFixture&)> edit;
  };
  const Case cases[] = {
      {"missing movie", nullptr},
      {"damaged movie", [](MovieFixture& m) { m.version = 2; }},
      {"missing camera file", [](MovieFixture& m) { m.cameraAnimationFile = "movie/none.camt"; }},
      {"damaged camera file", [](MovieFixture& m) { m.cameraAnimationFile = "movie/bad.camt"; }},
  };
  dir_.Write("movie/bad.camt", damagedCamt);
  ASSERT_TRUE(Load());
  player_.SetupCamera(150);
  const D3DXVECTOR3 eye = camera_.vEye;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("movie/other.mov");
    if (c.edit) {
      MovieFixture m = TwoActors();
      c.edit(m);
      WriteMovie(m, "movie/other.mov");
    }
    EXPECT_FALSE(player_.Load("movie/other.mov", "", nullptr));
    EXPECT_EQ(player_.ActorCount(), 2);
    EXPECT_EQ(player_.CurrentTime(), 150u);
    EXPECT_EQ(player_.CurrentCamera(), 0);
    ExpectNear(camera_.vEye, eye.x, eye.y, eye.z);
  }
}

TEST_F(MovieTest, ActorsWhoseModelDoesNotLoadAreLeftOutAndTakesThatDoNotLoadAreDropped) {
  dir_.Write("movie/bad.tak", Bytes(WriteTakeFileFixture(PelvisTake())).substr(0, 30));
  dir_.Write("data/character/model/bad.msh", "MESH");
  struct Case {
    const char* what;
    std::function<void(MovieFixture&)> edit;
    std::size_t actors;
    std::size_t firstTakes, secondTakes;  // of the actors that loaded, in order
  };
  const Case cases[] = {
      {"missing model", [](MovieFixture& m) { m.entries[0].modelName = "none"; }, 1, 1, 0},
      {"damaged model", [](MovieFixture& m) { m.entries[1].modelName = "bad"; }, 1, 1, 0},
      {"missing take", [](MovieFixture& m) { m.entries[1].takeFileNames = {"movie/none.tak"}; }, 2, 1, 0},
      {"damaged take before a good one",
       [](MovieFixture& m) {
         m.entries[0].takeFileNames = {"movie/bad.tak", "movie/pelvis.tak"};
       },
       2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovieFixture m = TwoActors();
    c.edit(m);
    WriteMovie(m);
    ASSERT_TRUE(Load());
    ASSERT_EQ(player_.Actors().size(), c.actors);
    EXPECT_EQ(player_.ActorCount(), static_cast<int>(c.actors));
    EXPECT_EQ(player_.Actors()[0].takes.size(), c.firstTakes);
    if (c.actors > 1) {
      EXPECT_EQ(player_.Actors()[1].takes.size(), c.secondTakes);
    }
    // The draw side queues only actors that have a take.
    drawn_.Clear();
    player_.UpdateBones();
    player_.Update();
    std::size_t withTakes = 0;
    for (const auto& actor : player_.Actors()) withTakes += actor.takes.empty() ? 0 : 1;
    EXPECT_EQ(drawn_.lodPushes.size() + drawn_.treePushes.size(), withTakes);
    player_.Stop();
  }
}

TEST_F(MovieTest, TakesOfAnotherSkeletonAreDropped) {
  MovieFixture m = TwoActors();
  m.entries[0].takeFileNames = {"movie/pelvis.tak", "movie/body.tak", "movie/pelvis.tak"};
  WriteMovie(m);
  ASSERT_TRUE(Load());
  EXPECT_EQ(player_.Actors()[0].takes.size(), 2u);
}

TEST_F(MovieTest, DrawSideQueuesByPelvisOrWholeInTheExtraPassesAndLetsAnEndingMovieGo) {
  ASSERT_TRUE(Load());
  player_.running = true;
  player_.UpdateBones();
  player_.Update();
  EXPECT_TRUE(player_.prepared);
  CMeshController* withPelvis = player_.Actors()[0].mesh.get();
  CMeshController* plain = player_.Actors()[1].mesh.get();
  ASSERT_EQ(drawn_.lodPushes.size(), 1u);
  EXPECT_EQ(drawn_.lodPushes[0].mesh, withPelvis);
  const D3DXMATRIX& pelvis = player_.Actors()[0].takes[0]->FindNode("Bip01 Pelvis")->animatedMatrix;
  ExpectNear(drawn_.lodPushes[0].position, pelvis._41, pelvis._42, pelvis._43);
  EXPECT_NEAR(pelvis._43, 90, 1e-3f);
  ASSERT_EQ(drawn_.treePushes.size(), 1u);
  EXPECT_EQ(drawn_.treePushes[0], plain);
  ASSERT_EQ(drawn_.passPushes.size(), 2u);
  EXPECT_EQ(drawn_.passPushes[0].mesh, plain);
  EXPECT_EQ(drawn_.passPushes[0].pass, 28);
  EXPECT_EQ(drawn_.passPushes[1].mesh, plain);
  EXPECT_EQ(drawn_.passPushes[1].pass, 29);

  // Ending but still prepared: queued once more; no longer prepared: let go, nothing queued.
  drawn_.Clear();
  player_.ending = true;
  player_.Update();
  EXPECT_TRUE(player_.running);
  EXPECT_EQ(drawn_.treePushes.size(), 1u);
  drawn_.Clear();
  player_.prepared = false;
  player_.Update();
  EXPECT_FALSE(player_.running);
  EXPECT_TRUE(drawn_.treePushes.empty() && drawn_.lodPushes.empty());

  player_.Stop();
  EXPECT_EQ(player_.ActorCount(), 0);
  EXPECT_TRUE(player_.Actors().empty());
}

}  // namespace

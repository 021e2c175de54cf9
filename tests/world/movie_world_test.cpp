// The World's movie states from the engine side: the second mouse button ends a playing movie,
// the draw side lets go of it, and the World goes back to the normal state. The movie has no
// actors, so no mesh system is needed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "device/input/input_device.h"
#include "framework/app/logo.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "movie_fixture.h"
#include "support/temp_dir.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"
#include "world/world/world_renderer.h"

namespace {

TEST(MovieWorld, TheSecondMouseButtonEndsAPlayingMovie) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  SetConvertedData(false);
  RegisterScriptApi();
  GameSubsystems s;
  s.worlds = &GetWorldFactory();
  SetGameSubsystems(s);
  CWorldFrameRecord frame;
  SetWorldRenderer(&frame);

  MovieFixture empty = movie_fixture::TwoActors();
  empty.entries.clear();
  dir.Write("movie/cut.camt", movie_fixture::Bytes(WriteCamtFixture(movie_fixture::TwoCameras())));
  dir.Write("movie/cut.mov", movie_fixture::Bytes(WriteMovieFixture(empty)));
  WorldProperty p;
  p.scriptName = dir.Write("w.nut", "function Init() { world.SetState(0); }");
  CreateWorld(p);
  World& w = *static_cast<World*>(g_World);

  ASSERT_TRUE(w.PlayMovieFade("movie/cut.mov", "", 0, 0));
  EXPECT_EQ(w.state, 4);
  EXPECT_FALSE(w.Draw());  // the first movie frame only queues the actors
  w.Update();
  EXPECT_EQ(w.state, 5);
  EXPECT_TRUE(w.Draw());
  EXPECT_EQ(frame.luminanceRatio, 20.0f);

  g_InputDevice.mouseState.rgbButtons[1] = 0x80;
  w.Update();
  g_InputDevice.mouseState.rgbButtons[1] = 0;
  EXPECT_TRUE(w.movie.ending);
  EXPECT_EQ(w.state, 5);  // the draw side still holds the movie
  w.Draw();
  EXPECT_FALSE(w.movie.running);
  w.Update();
  EXPECT_EQ(w.state, 0);
  EXPECT_FALSE(w.isPlayingMovie);

  ReleaseWorld();
  SetWorldRenderer(nullptr);
  SetGameSubsystems();
  CloseScriptVM();
  std::filesystem::current_path(previous);
}

}  // namespace

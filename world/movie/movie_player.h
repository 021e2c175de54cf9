// MoviePlayer: the World's cut-scene player. A movie file names actors (a character mesh with its
// take files each), a camera animation whose first switch list picks the active camera and whose
// first take length is the end time, and the map point the scene is anchored at. The game thread
// loads, places the camera and evaluates the skeletons; the draw side queues the actors. The flags
// hand the movie between the two: `prepared` once the actors were queued after loading, `running`
// while the draw side holds the movie, `ending` once its end was asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/core/handles.h"
#include "model/anim/camera_animation.h"
#include "model/anim/movie_data.h"
#include "model/anim/take_controller.h"
#include "platform/d3dx9math.h"

class Camera;
class CMeshController;
class CMeshControllerEx;

class MoviePlayer {
 public:
  struct Actor {
    std::unique_ptr<CMeshControllerEx> mesh;
    std::vector<std::unique_ptr<CTakeController>> takes;
  };
  // The four key cursors of one camera record.
  struct CameraCursors {
    TCurveKeyCursor<D3DXVECTOR3> translation;
    TCurveKeyCursor<D3DXQUATERNION> rotation;
    TCurveKeyCursor<D3DXVECTOR3> scale;
    TCurveKeyCursor<float> fieldOfView;
  };

  explicit MoviePlayer(Camera& camera);
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // Loads the movie, its actors and camera animation, starts the music (an empty name plays none),
  // anchors everything at the terrain node named by the movie's point (identity without one) and
  // places the camera for time 0. False, with the movie it had kept, when the movie or camera file
  // does not read (the camera file holds the switch track and the end time). An actor whose model
  // does not load is left out; a take file that does not load is dropped.
  bool Load(const char* movieFile, const char* musicFile, const CMeshControllerEx* terrain);
  // Places the camera for movie time t (ms); at or after the end time the movie is ending.
  void SetupCamera(std::uint32_t t);
  // Evaluates every actor's skeleton from an identity parent.
  void UpdateBones();
  // Draw side: queues the actors and marks the movie prepared; once an ending movie is no longer
  // prepared it only lets go of it (running cleared).
  void Update();
  // Gives back everything the movie loaded and stops its music.
  void Stop();

  const std::vector<Actor>& Actors() const { return actors_; }
  int ActorCount() const { return actorCount_; }
  const MovieData& Data() const { return movieData_; }
  const CameraAnimationSet& CameraAnimations() const { return cameraAnimations_; }
  MusicHandle Music() const { return music_; }
  // The camera record in use (0-based); negative when the switch track names none.
  int CurrentCamera() const { return currentCamera_; }
  std::uint32_t CurrentTime() const { return currentTime_; }
  std::uint32_t EndTime() const { return endTime_; }
  const D3DXMATRIX& AnchorMatrix() const { return anchor_; }

  std::atomic<bool> running{false};
  std::atomic<bool> ending{false};
  std::atomic<bool> prepared{false};
  std::uint32_t startTime = 0;  // timeGetTime when playing started

 private:
  // Appends the movie's actors whose model loads, each with the takes that load and fit.
  static void LoadActors(const MovieData& data, std::vector<Actor>& actors);
  static void ReleaseActors(std::vector<Actor>& actors);
  void PlaceActors();

  Camera& camera_;
  MovieData movieData_;
  MusicHandle music_{};
  std::vector<Actor> actors_;
  int actorCount_ = 0;
  CameraAnimationSet cameraAnimations_;
  std::vector<CameraCursors> cursors_;
  TCurveKeyCursor<std::int32_t> switchCursor_;
  int currentCamera_ = -1;
  std::uint32_t currentTime_ = 0, endTime_ = 0;
  D3DXMATRIX anchor_;
};

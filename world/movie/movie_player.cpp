/*
 * Loads a cut scene and, for a given movie time, poses its camera and actors. Load gathers
 * everything in locals, lets Stop free the previous movie, then takes the new one over and poses
 * time 0. After that SetupCamera sets the camera and each take's frame, UpdateBones turns those
 * frames into bone matrices, and Update hands the meshes to the installed renderer. One anchor
 * matrix places both the camera and the actors, so they stay aligned wherever the scene sits on
 * the map.
 */
#include "world/movie/movie_player.h"

#include <cstdio>
#include <string>

#include "device/sound/bgm_buffer.h"
#include "framework/core/critical_section.h"
#include "model/anim/take.h"
#include "model/mesh/mesh_controller.h"
#include "world/actor/camera.h"
#include "world/movie/movie_renderer.h"

namespace {

constexpr float kAspect = 1.7777778f;  // 16:9
constexpr float kPi = 3.14159265358979f;
constexpr int kExtraPassA = 28, kExtraPassB = 29;
constexpr char kPelvisNode[] = "Bip01 Pelvis";
constexpr char kModelFolder[] = "data/character/model/";

// Stands in when no renderer is installed, so GetMovieRenderer can return a reference and callers
// need no null check.
class CQuietMovieRenderer : public IMovieRenderer {
 public:
  void PushSkinnedMeshLod(const D3DXVECTOR3&, CMeshController*) override {}
  void PushSkinnedTree(CMeshController*) override {}
  void PushTreeToPass(CMeshController*, int) override {}
};

CQuietMovieRenderer g_quietRenderer;
IMovieRenderer* g_movieRenderer = &g_quietRenderer;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// The value of the key a cursor finds at t; `fallback` for a camera without that curve.
template <class T>
T KeyAt(TCurveKeyCursor<T>& cursor, std::uint32_t t, const T& fallback) {
  if (!cursor.keys || cursor.keys->count == 0) return fallback;
  return cursor.keys->values[cursor.MoveTo(t)];
}

}  // namespace

IMovieRenderer& GetMovieRenderer() { return *g_movieRenderer; }
// The pointer is not owned: an installed renderer has to stay alive until another one, or null,
// replaces it.
void SetMovieRenderer(IMovieRenderer* renderer) { g_movieRenderer = renderer ? renderer : &g_quietRenderer; }

MoviePlayer::MoviePlayer(Camera& camera) : camera_(camera), anchor_(Identity()) {}

MoviePlayer::~MoviePlayer() { Stop(); }

bool MoviePlayer::Load(const char* movieFile, const char* musicFile, const CMeshControllerEx* terrain) {
  // Everything is read before the player lets go of what it holds, so a failure changes nothing.
  MovieData data;
  if (!LoadMovieData(data, movieFile)) return false;
  std::vector<Actor> actors;
  LoadActors(data, actors);
  CameraAnimationSet cameras;
  if (!LoadCameraAnimation(cameras, data.cameraAnimationFile.c_str())) {
    // These actors are still local, so Stop would not reach them and they are given back here.
    ReleaseActors(actors);
    return false;
  }
  // Has to come before the moves below; after them it would release the new actors instead of the
  // old.
  Stop();
  movieData_ = std::move(data);
  actors_ = std::move(actors);
  actorCount_ = static_cast<int>(actors_.size());
  cameraAnimations_ = std::move(cameras);
  // One cursor set per camera record at the same index, so SetupCamera can use one number for
  // both.
  cursors_.assign(cameraAnimations_.cameras.size(), CameraCursors());
  for (std::size_t i = 0; i < cursors_.size(); ++i) {
    const CameraAnimation& record = cameraAnimations_.cameras[i];
    cursors_[i].translation.keys = record.translateKeys;
    cursors_[i].rotation.keys = record.rotateKeys;
    cursors_[i].scale.keys = record.scaleKeys;
    cursors_[i].fieldOfView.keys = record.fovKeys;
  }
  switchCursor_ = TCurveKeyCursor<std::int32_t>();
  // The cursor points into cameraAnimations_, so it is set after the move and is valid only while
  // that set stays unchanged.
  if (!cameraAnimations_.switchLists.empty()) switchCursor_.keys = &cameraAnimations_.switchLists[0];
  currentCamera_ = -1;

  if (musicFile && *musicFile) {
    music_ = CreateBgmTrack();
    // Music that cannot start does not fail the load; the track is given back and the movie plays
    // silent.
    if (music_ && !RequestPlayBgm(musicFile, music_, false, 1.0f)) {
      RequestStopBgm(music_);
      music_ = MusicHandle();
    }
  }
  // Cleared before SetupCamera(0) below, which sets ending again at once when the end time is 0.
  running = false;
  ending = false;
  prepared = false;
  currentTime_ = 0;

  std::printf("moviepoint:%s\n", movieData_.pointName.c_str());
  std::fflush(stdout);
  // Without a terrain node of the point's name the scene sits at the origin.
  anchor_ = Identity();
  if (terrain)
    if (const CMeshControllerNode* node = terrain->FindNode(movieData_.pointName.c_str())) anchor_ = node->worldMatrix;
  PlaceActors();
  // Remains the look-at point only if no camera is named at time 0; otherwise SetupCamera replaces
  // it.
  camera_.vAt = D3DXVECTOR3(anchor_._41, anchor_._42, anchor_._43);
  endTime_ = cameraAnimations_.takeLengths.empty() ? 0 : cameraAnimations_.takeLengths[0];
  SetupCamera(0);
  return true;
}

void MoviePlayer::LoadActors(const MovieData& data, std::vector<Actor>& actors) {
  for (const MovieEntry& entry : data.entries) {
    Actor actor;
    actor.mesh = std::make_unique<CMeshControllerEx>();
    const std::string meshFile = kModelFolder + entry.modelName + ".msh";
    // An actor whose model does not load is left out of the scene.
    if (!actor.mesh->CreateWithMaterials(meshFile.c_str(), nullptr, nullptr, nullptr, true)) {
      actor.mesh->Release();
      continue;
    }
    actor.mesh->LoadTextures(nullptr);
    const CTakeNode* skeleton = nullptr;
    for (const std::string& takeFile : entry.takeFileNames) {
      const TakeHandle handle = LoadTake(takeFile.c_str());
      CTake* take = handle ? GetTake(handle) : nullptr;
      // A take that does not load, or one of another skeleton than the actor's first, cannot drive
      // this mesh: it is dropped.
      if (!take || (skeleton && !take->IsSameTree(*skeleton))) {
        if (handle) ReleaseTake(handle);
        continue;
      }
      auto controller = std::make_unique<CTakeController>();
      controller->AppendTake(handle, take, true);
      controller->Build();
      if (CMeshControllerNode* root = actor.mesh->Root()) root->BindBones(*controller);
      // The first take that is kept sets the skeleton. If the first file fails and the second
      // loads, later ones are compared with the second.
      if (!skeleton) skeleton = take;
      actor.takes.push_back(std::move(controller));
    }
    // An actor whose takes were all dropped is still kept, and Update skips it.
    actors.push_back(std::move(actor));
  }
}

void MoviePlayer::ReleaseActors(std::vector<Actor>& actors) {
  for (Actor& actor : actors) {
    if (actor.mesh) actor.mesh->Release();
    for (auto& takes : actor.takes) takes->Clear();
  }
  actors.clear();
}

void MoviePlayer::PlaceActors() {
  const D3DXVECTOR3 position(anchor_._41, anchor_._42, anchor_._43);
  D3DXQUATERNION rotation;
  D3DXQuaternionRotationMatrix(&rotation, &anchor_);
  for (Actor& actor : actors_)
    for (auto& takes : actor.takes) {
      takes->ResetPose("", 0, &position, &rotation);
      // Negates the root's y translation, the same sign change SetupCamera makes to the camera's
      // translation.
      if (CTakeControllerNode* root = takes->Root()) root->translationFactor.y = -1.0f;
    }
}

void MoviePlayer::SetupCamera(std::uint32_t t) {
  currentTime_ = t;
  // Tested before the returns below, so a movie without a usable camera still ends. A smaller t
  // later does not clear the flag.
  if (t >= endTime_) ending = true;
  if (!switchCursor_.keys || switchCursor_.keys->count == 0) return;
  const std::int32_t number = switchCursor_.keys->values[switchCursor_.MoveTo(t)];
  // 0 (or less) names no camera, and so does a number past the last record: the camera stays.
  if (number <= 0 || static_cast<std::size_t>(number) > cursors_.size()) return;
  currentCamera_ = number - 1;
  const CameraAnimation& record = cameraAnimations_.cameras[currentCamera_];
  CameraCursors& c = cursors_[currentCamera_];
  D3DXVECTOR3 translation = KeyAt(c.translation, t, D3DXVECTOR3(0, 0, 0));
  const D3DXQUATERNION rotation = KeyAt(c.rotation, t, D3DXQUATERNION(0, 0, 0, 1));
  const D3DXVECTOR3 scale = KeyAt(c.scale, t, D3DXVECTOR3(1, 1, 1));
  // The curve holds degrees and the camera radians. The fallback converts the current view to
  // degrees so that converting back below leaves it as it was: 1.0 becomes about 57.3, then 1.0
  // again.
  const float fieldOfView = KeyAt(c.fieldOfView, t, camera_.view * 180.0f / kPi);
  translation.y = -translation.y;

  D3DXMATRIX s, r, m;
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  D3DXMatrixRotationQuaternion(&r, &rotation);
  D3DXMatrixMultiply(&m, &s, &r);
  // Scale times rotation has an empty translation row, so adding to it places the camera in movie
  // space; the anchor then carries it into the world.
  m._41 += translation.x;
  m._42 += translation.y;
  m._43 += translation.z;
  D3DXMatrixMultiply(&m, &m, &anchor_);

  camera_.nearPlane = record.nearPlane;
  camera_.farPlane = record.farPlane;
  camera_.view = fieldOfView * (1.0f / 180.0f) * kPi;
  camera_.vEye = D3DXVECTOR3(m._41, m._42, m._43);
  D3DXMatrixPerspectiveFovRH(&camera_.projection, camera_.view, kAspect, camera_.nearPlane, camera_.farPlane);
  // The movie camera looks along its local x axis.
  const D3DXVECTOR3 x(1, 0, 0);
  D3DXVECTOR3 direction;
  D3DXVec3TransformNormal(&direction, &x, &m);
  // The direction is not normalised, so scale along x stretches the distance: scale 2 with a focal
  // length of 50, under an unscaled anchor, puts vAt 100 from the eye.
  camera_.vAt = camera_.vEye + direction * record.focalLength;

  for (Actor& actor : actors_)
    for (auto& takes : actor.takes) takes->SetGroupFrame(t, takes->DefaultGroup(), 0);
}

void MoviePlayer::UpdateBones() {
  // An identity parent is enough because PlaceActors already gave the anchor's position and
  // rotation to the takes.
  const D3DXMATRIX identity = Identity();
  for (Actor& actor : actors_)
    for (auto& takes : actor.takes)
      if (CTakeControllerNode* root = takes->Root())
        root->EvaluateSubtree(identity, D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1));
}

void MoviePlayer::Update() {
  // An ending movie is still queued while prepared is set. Once prepared is false, this call only
  // clears running, which tells the other side that the draw side has let go.
  if (ending && !prepared) {
    running = false;
    return;
  }
  IMovieRenderer& renderer = GetMovieRenderer();
  for (Actor& actor : actors_) {
    if (actor.takes.empty()) continue;
    if (CTakeControllerNode* pelvis = actor.takes[0]->FindNode(kPelvisNode)) {
      const D3DXMATRIX& w = pelvis->animatedMatrix;
      renderer.PushSkinnedMeshLod(D3DXVECTOR3(w._41, w._42, w._43), actor.mesh.get());
    } else {
      renderer.PushSkinnedTree(actor.mesh.get());
      renderer.PushTreeToPass(actor.mesh.get(), kExtraPassA);
      renderer.PushTreeToPass(actor.mesh.get(), kExtraPassB);
    }
    if (CMeshControllerNode* root = actor.mesh->Root()) root->UpdateMatrix(actor.mesh->placement);
  }
  // Set even when no actor was queued, so an empty scene also counts as prepared.
  prepared = true;
}

void MoviePlayer::Stop() {
  running = false;
  actorCount_ = 0;
  ReleaseActors(actors_);
  cursors_.clear();
  switchCursor_ = TCurveKeyCursor<std::int32_t>();
  currentCamera_ = -1;
  if (music_) {
    {
      // The track pointer is used only under the lock, and the inner scope releases the lock
      // before the stop request.
      QV::ScopedLock guard(BgmLock());
      if (BgmBuffer* track = GetBgmTrack(music_)) track->Stop();
    }
    RequestStopBgm(music_);
    music_ = MusicHandle();
  }
}

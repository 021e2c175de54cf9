/*
 * Runs one stage from loading to teardown: it builds terrain, physics, navigation, actors and
 * script hooks, updates them frame by frame and draws the result. The state number picks three
 * handlers, for update, post-update and draw preparation, through which Update and Draw work. The
 * update side changes the scene under updateLock; the draw side only tries that lock and gives up
 * the frame when it is taken, and updatedSinceDraw tells it whether there is something new. Init
 * comes before Start, which runs the script function looked up there.
 */
#include "world/world/world.h"

#include <algorithm>
#include <cmath>

#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"
#include "device/input/input_device.h"
#include "device/sound/bgm_buffer.h"
#include "device/sound/sound_device.h"
#include "framework/app/game_script_api.h"
#include "framework/app/logo.h"
#include "framework/core/message_owner.h"
#include "framework/io/csv_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_script.h"
#include "model/render/pass_index.h"
#include "world/actor/record_class.h"
#include "world/navigation/navigation_debug.h"
#include "world/world/character_reach.h"
#include "world/world/ray_test.h"
#include "world/world/world_renderer.h"

namespace {

constexpr float kLightReach = 10000.0f;
constexpr float kFrameWidth = 1280.0f;
constexpr float kFrameHeight = 720.0f;
constexpr btScalar kBoundsMargin = 1000.0f;
constexpr unsigned short kBroadphaseHandles = 16384;
// Gravity acts along negative z, so z is up. The characters receive the same value through
// CharacterWorld.
constexpr btScalar kGravity = -1960.0f;
constexpr int kFadeStep = 16;  // fade counter units per frame
constexpr float kMovieLuminanceRatio = 20.0f;
constexpr int kDrawSideWaitTurns = 2000;                            // 1 ms each
constexpr int kSolverMode = SOLVER_USE_WARMSTARTING | SOLVER_SIMD;  // 260

void SetRootGlobal(const char* name, const Sqrat::Object& value) {
  if (HSQUIRRELVM v = Sqrat::DefaultVM()) Sqrat::RootTable(v).Bind(name, value);
}

}  // namespace

// The characters get pointers to this World's own camera, step factor and navigation, so the World
// must stay at its address while they exist.
World::World() : entry_(this) {
  characters.SetWorld(CharacterWorld{&camera, &stepFactor, kGravity, &navigation, &characters, this}, &collisionRoot_);
}

World::~World() {
  // A World destroyed without its shutdown (a failed start) still gives its bodies back first.
  if (!shutDown_) {
    items.ReleaseAll();
    vehicles.ReleaseAll();
    objects.ReleaseAll();
    characters.ReleaseAll();
    g_GraphicsDevice.RemoveRestoreListener(this);
  }
  // After a Shutdown this is the second call, so the steps inside must cope with what is already
  // released.
  DestroyDynamicsWorld();
  // Shutdown lets go of the init and update functions but not of these two, which are held until
  // here.
  release_.Release();
  onHit_.Release();
}

// The order follows what each step needs. The script runs first because its functions are looked
// up afterwards, the time table comes before the terrain, which asks it for a light map, and the
// physics world comes after the collision tree, whose boxes give its bounds.
void World::Init(const WorldProperty& record) {
  property = record;
  // A script that cannot be run has shown its box; the World is built with what loaded.
  RunScript(property.scriptName.c_str());
  time.LoadTimeTable(property.timeTableName.c_str());
  SetupTerrain();
  // The stage's collision, the navigation graph, the stage objects, the item and the vehicle
  // definitions are built below.
  camera.Init(property.cameraName.c_str(), &collisionRoot_);
  if (HSQUIRRELVM v = Sqrat::DefaultVM()) {
    Sqrat::RootTable root(v);
    init_ = Sqrat::GetScriptFunction(root, "Init");
    update_ = Sqrat::GetScriptFunction(root, "Update");
    release_ = Sqrat::GetScriptFunction(root, "Release");
    onHit_ = Sqrat::GetScriptFunction(root, "OnHit");
    root.Bind("world", RecordObject<World>(v, entry_.Handle()));
    // The table must exist before LoadMapPoints, because CreatePoint puts each point into it and
    // PushPoint does nothing without a table.
    pointTable_ = Sqrat::Table(v);
    root.Bind("point", pointTable_);
  }
  LoadMapPoints(property.mapPointName.c_str());
  collisionRoot_.massMin = property.massMin;
  std::vector<CollisionBox> boxes;
  BuildCollisionTree(boxes);
  CreateNavigationWorld(navigation, terrainMesh_);
  if (!property.useDynamicMaterial) LoadMaterialsPlainly();
  CreateDynamicsWorld(boxes);
  // The root needs the world before CreateBodies; the ray tests also reach the world through this
  // pointer.
  collisionRoot_.dynamicsWorld = dynamicsWorld_.get();
  collisionRoot_.CreateBodies();
  // The mesh instance follows its dynamic parts from now on.
  if (terrainMesh_) terrainMesh_->CollectPhysicsNodes();
  objects.SetWorld({dynamicsWorld_.get(), &onHit_, &camera});
  // Without a readable list the World goes on without templates, without definitions no items.
  if (!property.objectName.empty()) objects.LoadStageObjects(property.objectName.c_str());
  items.SetDynamicsWorld(dynamicsWorld_.get());
  if (!property.itemName.empty()) items.Load(property.itemName.c_str());
  vehicles.SetDynamicsWorld(dynamicsWorld_.get());
  vehicles.Load();
  red = green = blue = 0.0f;
  alpha = 1.0f;
  // No stage state yet: the idle handlers only clear the passes and show the fade, here black at
  // full alpha, until a state is set.
  state = -1;
  InstallIdle();
  updatedSinceDraw = false;
  g_GraphicsDevice.AddRestoreListener(this);
}

void World::Start() {
  time.Reset();
  if (state != -1) {
    state = -1;
    InstallIdle();
  }
  camera.ResetToStart();
  enableAnaglyph = false;
  luminanceAjustRatio = 1.0f;
  pause = false;
  count = 1;
  // Together with the 1/60 in UpdateNormal this gives physics steps of 2/60, or 1/30 of a second.
  stepFactor = 2;
  isPlayingMovie = false;
  init_.ExecuteIfSet();
  if (dynamicsWorld_) {
    // The stage and whatever the script made start asleep and wake when touched. Ghosts (the
    // characters' collision volumes) are left awake: nothing wakes a ghost, and a sleeping one
    // never sees the sleeping stage again, so a character made in Init would never be pushed out
    // of a wall it stands in.
    btCollisionObjectArray& all = dynamicsWorld_->getCollisionObjectArray();
    for (int i = 0; i < all.size(); ++i)
      if (!btGhostObject::upcast(all[i])) all[i]->setActivationState(ISLAND_SLEEPING);
  }
}

// Goes back to the beginning without loading anything again: lights and collected actors go,
// terrain points and camera return to their start, and the script's Init runs once more. The lock
// is held throughout, so the draw side cannot prepare a frame from a half-reset scene. Unlike
// Start, it leaves the step factor and the anaglyph switch as they are.
void World::Reset() {
  QV::ScopedLock guard(updateLock);
  lights_.clear();
  ResetTerrainPoints();
  items.Collect();
  vehicles.Collect();
  objects.Collect();
  time.Reset();
  if (state != -1) {
    state = -1;
    InstallIdle();
  }
  camera.ResetToStart();
  count = 1;
  pause = false;
  isPlayingMovie = false;
  luminanceAjustRatio = 1.0f;
  init_.ExecuteIfSet();
}

void World::Shutdown() {
  if (shutDown_) return;
  // From here on an update handler that is still running on this World stops at its next check.
  shutDown_ = true;
  g_GraphicsDevice.RemoveRestoreListener(this);
  GetWorldRenderer().ClearPasses();
  // The script's Release runs while actors, physics and the global names still exist, so it can
  // still use them; what follows takes them away.
  release_.ExecuteIfSet();
  init_.Release();
  update_.Release();
  // The record and the global names go before the actors, so scripts no longer reach the World by
  // name while it is taken apart.
  entry_.Drop();
  SetRootGlobal("world", Sqrat::Object());
  SetRootGlobal("point", Sqrat::Object());
  items.ReleaseAll();
  vehicles.ReleaseAll();
  objects.ReleaseAll();
  characters.ReleaseAll();
  movie.Stop();
  DestroyNavigationWorld(navigation);
  time.DropScriptHandle();
  camera.DropScriptHandle();
  ClearCameraGlobal();
  SetRootGlobal("time", Sqrat::Object());
  DestroyDynamicsWorld();
  // The meshes go after the bodies: the stage's collision parts point into the terrain's nodes.
  terrainMesh_ = nullptr;
  terrain_.Release();
  sky_.Release();
}

void World::Update() {
  (this->*updateHandler_)();
  ++count;
}

// ---- states ----

void World::InstallTriple(int newState) {
  // Sets the three handlers together, so that update, post-update and drawing belong to the same
  // state. States 2 and 3 draw as usual but update nothing, 4 waits for a movie to load, 5 plays
  // it, and any other number is idle.
  switch (newState) {
    case 0:
      updateHandler_ = &World::UpdateNormal;
      postUpdateHandler_ = &World::PostUpdateNormal;
      drawPrepareHandler_ = &World::PrepareDrawNormal;
      break;
    case 1:
      updateHandler_ = &World::UpdatePaused;
      postUpdateHandler_ = &World::PostUpdateNormal;
      drawPrepareHandler_ = &World::PrepareDrawNormal;
      break;
    case 2:
    case 3:
      updateHandler_ = &World::UpdateNone;
      postUpdateHandler_ = &World::PostUpdateNormal;
      drawPrepareHandler_ = &World::PrepareDrawNormal;
      break;
    case 4:
      updateHandler_ = &World::UpdateMovieStart;
      postUpdateHandler_ = &World::PostUpdateMovie;
      drawPrepareHandler_ = &World::PrepareDrawMovie;
      break;
    case 5:
      updateHandler_ = &World::UpdateMovie;
      postUpdateHandler_ = &World::PostUpdateMovie;
      drawPrepareHandler_ = &World::PrepareDrawMovie;
      break;
    default: InstallIdle(); break;
  }
}

void World::InstallIdle() {
  updateHandler_ = &World::UpdateIdle;
  postUpdateHandler_ = &World::PostUpdateNone;
  drawPrepareHandler_ = &World::PrepareDrawIdle;
}

// Clearing updatedSinceDraw makes the normal and movie drawing wait for an update by the new
// handlers. Setting the current state again changes nothing, not even that flag.
void World::SetState(int newState) {
  QV::ScopedLock guard(updateLock);
  if (newState == state) return;
  state = newState;
  InstallTriple(newState);
  updatedSinceDraw = false;
}

// Switches only between states 0 and 1. During a movie or in any other state the call is ignored
// and the pause flag keeps its value, which UpdateMovie and StopMovie read to choose the state to
// return to.
void World::SetPause(bool newPause) {
  QV::ScopedLock guard(updateLock);
  if (state == 1 && !newPause) {
    state = 0;
  } else if (state == 0 && newPause) {
    state = 1;
  } else {
    return;
  }
  InstallTriple(state);
  pause = newPause;
  updatedSinceDraw = false;
}

// ---- update ----

void World::CallScriptUpdate() {
  // A failing update function is reported once and then dropped, so the message box does not come
  // back every frame; the World goes on without it.
  if (update_.IsEmpty()) return;
  if (ExecuteScriptFunction(update_)) return;
  MessageBoxA(GetMessageBoxOwner(), property.scriptName.c_str(), "Error-Update", MB_OK);
  update_.Release();
}

// Work alternates by frame. With count at 1 the characters move, follow the result of the last
// physics step, place what they hold and move the camera target; with count at 2 the physics makes
// its step. Objects, vehicles, camera and time run in both.
void World::UpdateNormal() {
  const bool odd = (count & 1) != 0;
  {
    QV::ScopedLock guard(updateLock);
    CallScriptUpdate();
    if (shutDown_) return;  // the script released or replaced this World
    if (odd) characters.Update();
    objects.Update();
    vehicles.Update();
    if (shutDown_) return;
  }
  // Bullet is offered 1 second but allowed one sub-step, so exactly one fixed step is made: with a
  // step factor of 2 it would like 30 steps of 1/30 and runs 1. The step is made outside the lock
  // taken here.
  if (!odd && dynamicsWorld_)
    dynamicsWorld_->stepSimulation(1.0f, 1, static_cast<btScalar>(stepFactor) * (btScalar(1) / 60));
  {
    QV::ScopedLock guard(updateLock);
    if (odd) {
      characters.ForEach([](Character& c) { c.SyncAfterPhysics(); });
      characters.ForEach([](Character& c) { c.PlaceHeld(); });
    }
    // The target is kept as a handle and looked up anew each frame, so a character that is gone
    // clears it and leaves no dangling pointer.
    Character* target = cameraTarget ? characters.Get(cameraTarget) : nullptr;
    if (!target) cameraTarget = 0;
    if (odd && target) camera.target = CameraTargetPosition(*target);
    camera.Update();
    time.Advance();
    if (terrainMesh_) terrainMesh_->UpdatePoints();
    (this->*postUpdateHandler_)();
    updatedSinceDraw = true;
  }
  PlaceListener();
}

// Paused, the script, the camera and the time still advance, but actors and physics stand still.
// The post-update is the normal one, so the picture stays up to date.
void World::UpdatePaused() {
  {
    QV::ScopedLock guard(updateLock);
    CallScriptUpdate();
    if (shutDown_) return;
    camera.Update();
    time.Advance();
    (this->*postUpdateHandler_)();
    updatedSinceDraw = true;
  }
  PlaceListener();
}

void World::UpdateIdle() { updatedSinceDraw = true; }

// Ready means that the movie is prepared and that no texture request is still waiting.
bool World::MovieReady() const { return movie.prepared && g_TextureManager.GetRequestCount() == 0; }

void World::UpdateMovieStart() {
  movieTime = 0;
  // The start time is taken only when loading is done, so loading does not eat into the movie.
  // SetState clears updatedSinceDraw, which is set again at the end of this same frame.
  if (MovieReady()) {
    if (movie.Music()) ResumeBgm(movie.Music());
    movie.startTime = timeGetTime();
    movie.running = true;
    SetState(5);
  }
  QV::ScopedLock guard(updateLock);
  (this->*postUpdateHandler_)();
  updatedSinceDraw = true;
}

// Plays until the ending flag is set, by the right mouse button or from elsewhere, then fades out
// and hands back to state 0 or 1. While the movie is ending its camera is no longer moved, but
// time and bones go on.
void World::UpdateMovie() {
  if (g_InputDevice.mouseState.rgbButtons[1] & 0x80) movie.ending = true;
  if (movie.ending) {
    // The movie keeps playing while the screen fades out, then until the draw side lets go.
    bool leave = true;
    // The counter moves 16 per frame. With a length of 160 and the counter at 0, alpha goes 0,
    // 0.1, 0.2 and so on, and the eleventh frame reaches 1 and may leave. A length of 0 skips the
    // fade and leaves at once.
    if (fadeOutLength != 0) {
      alpha = static_cast<float>(fadeCounter) / static_cast<float>(fadeOutLength);
      if (fadeCounter < fadeOutLength) {
        fadeCounter += kFadeStep;
        leave = false;
      } else {
        fadeCounter = fadeOutLength;
      }
    }
    if (leave) {
      movie.prepared = false;
      // Leaving also needs running to be false. Until then this branch falls through and the frame
      // is updated as before, with prepared cleared again each time.
      if (!movie.running) {
        if (pause) {
          QV::ScopedLock guard(updateLock);
          state = 1;
          InstallTriple(1);
          updatedSinceDraw = false;
        } else {
          SetState(0);
        }
        movie.Stop();
        isPlayingMovie = false;
        return;
      }
    }
  } else {
    // The fade-in runs the counter down from its length: at 160 alpha starts at 1, then 0.9, and
    // stays at 0 once the counter has reached 0.
    if (fadeInLength != 0) {
      alpha = static_cast<float>(fadeCounter) / static_cast<float>(fadeInLength);
      fadeCounter = std::max(fadeCounter - kFadeStep, 0);
    }
    movieTime = static_cast<int>(movie.CurrentTime());
  }
  QV::ScopedLock guard(updateLock);
  if (!movie.ending) {
    movie.SetupCamera(timeGetTime() - movie.startTime);
    camera.Update();
  }
  time.Advance();
  (this->*postUpdateHandler_)();
  updatedSinceDraw = true;
}

void World::PostUpdateMovie() {
  camera.UpdateFrustum();
  movie.UpdateBones();
}

void World::PostUpdateNormal() {
  // The frustum and the characters follow the same odd frames as UpdateNormal, so it is brought up
  // to date in the frame that moved the camera target.
  if (count & 1) {
    camera.UpdateFrustum();
    characters.PostUpdate();
  }
  objects.PostUpdate();
  items.PostUpdate();
  vehicles.PostUpdate();
}

// The listener's front uses only the horizontal part of the view line, which keeps it at right
// angles to the fixed up vector (0, 0, 1). Both settings are deferred and take effect together at
// the commit.
void World::PlaceListener() {
  IDirectSound3DListener8* listener = g_SoundDevice.listener;
  if (!listener) return;
  const D3DXVECTOR3& eye = camera.vEye;
  float fx = eye.x - camera.vAt.x, fy = eye.y - camera.vAt.y;
  const float length = std::sqrt(fx * fx + fy * fy);
  if (length > 0.0f) {
    fx /= length;
    fy /= length;
  } else {
    // An eye straight above or below the look-at point has no horizontal front: keep a valid one.
    fx = 0.0f;
    fy = 1.0f;
  }
  listener->SetPosition(eye.x, eye.y, eye.z, DS3D_DEFERRED);
  listener->SetOrientation(fx, fy, 0.0f, 0.0f, 0.0f, 1.0f, DS3D_DEFERRED);
  listener->CommitDeferredSettings();
}

// ---- draw side ----

void World::CollectDrawnLights(const D3DXVECTOR3& eye, std::vector<LightData>& out) {
  // Distance is measured to the light's centre and its radius is not counted: a light 10050 units
  // away with a radius of 200 is left out, one at exactly 10000 is kept.
  for (const LightNode& node : lights_) {
    const LightData& l = node.data;
    if (!(l.a > 0.0f)) continue;
    const D3DXVECTOR3 d(l.x - eye.x, l.y - eye.y, l.z - eye.z);
    if (D3DXVec3Length(&d) <= kLightReach) out.push_back(l);
  }
}

// Fills the render manager from the current scene. True means that there is something to render:
// without a new update the passes queued last time are still there and are rendered again. False,
// when the update side holds the lock, makes Draw skip this frame.
bool World::PrepareDrawNormal() {
  if (!updatedSinceDraw) return true;
  if (!updateLock.TryEnter()) return false;
  IWorldRenderer& renderer = GetWorldRenderer();
  camera.UpdateViewMatrix();
  time.ApplyTimeOfDay();
  renderer.ClearPasses();
  // The eye and direction snapshots are passed along with the matrix; CopyStereoCamera builds the
  // two eyes from the same snapshots.
  renderer.SetCamera(camera.viewProjection, camera.eyeSnapshot, camera.dirSnapshot, camera.nearPlane, camera.farPlane);
  renderer.SetFade(red, green, blue, alpha);
  renderer.SetLuminanceRatio(luminanceAjustRatio);
  characters.DrawReferenced();
  objects.DrawReferenced();
  items.DrawReferenced();
  vehicles.DrawReferenced();
  renderer.ClearLights();
  std::vector<LightData> drawn;
  CollectDrawnLights(camera.vEye, drawn);
  for (const LightData& light : drawn) renderer.AddLight(light);
  updateLock.Leave();
  PushTerrainAndSky(renderer);
  updatedSinceDraw = false;
  return true;
}

bool World::PrepareDrawMovie() {
  if (!updatedSinceDraw) return true;
  if (!updateLock.TryEnter()) return false;
  // The first frame after loading is not drawn: the actors are only queued.
  const bool wasPrepared = movie.prepared;
  IWorldRenderer& renderer = GetWorldRenderer();
  camera.UpdateViewMatrix();
  time.ApplyTimeOfDay();
  renderer.ClearPasses();
  renderer.SetCamera(camera.viewProjection, camera.vEye, camera.vDir, camera.nearPlane, camera.farPlane);
  renderer.SetFade(red, green, blue, alpha);
  renderer.SetLuminanceRatio(kMovieLuminanceRatio);
  movie.Update();
  PushTerrainAndSky(renderer);
  renderer.ClearLights();
  std::vector<LightData> drawn;
  CollectDrawnLights(camera.vEye, drawn);
  for (const LightData& light : drawn) renderer.AddLight(light);
  updateLock.Leave();
  return wasPrepared;
}

// Needs no new update and sets no camera: passes and lights are emptied, so the frame carries the
// fade colour and no meshes.
bool World::PrepareDrawIdle() {
  if (!updateLock.TryEnter()) return false;
  IWorldRenderer& renderer = GetWorldRenderer();
  time.ApplyTimeOfDay();
  renderer.ClearPasses();
  renderer.ClearLights();
  renderer.SetFade(red, green, blue, alpha);
  updateLock.Leave();
  return true;
}

void World::PushTerrainAndSky(IWorldRenderer& renderer) {
  if (terrainMesh_)
    if (auto* root = dynamic_cast<CMeshControllerNodeEx*>(terrainMesh_->Root())) renderer.PushMeshTree(root);
  if (auto* root = dynamic_cast<CMeshControllerNodeEx*>(sky_.Root())) {
    renderer.PushMeshTreeToPass(root, pass::kSky);
    renderer.PushMeshTreeToPass(root, pass::kSkyDome);
  }
}

// Copies what RenderEyes needs while the lock is held, so the eyes can be rendered after it is
// left. The offset is horizontal and at right angles to the view direction: for dir (0, 1, 0),
// dist equal to distTarget and a move ratio of 1, s is 4 and the offset (4, 0, 0), so the eyes
// stand 8 apart.
World::StereoCamera World::CopyStereoCamera() const {
  StereoCamera c;
  c.at = camera.atSnapshot;
  c.eye = camera.eyeSnapshot;
  c.up = camera.up;
  c.dir = camera.dirSnapshot;
  c.projection = camera.projection;
  c.nearPlane = camera.nearPlane;
  c.farPlane = camera.farPlane;
  // The eyes stand apart sideways by a share of the camera's distance; a camera without a target
  // distance (one that sits on its target) gets no separation rather than an eye at infinity.
  const float s = camera.distTarget != 0.0f ? camera.dist * 4.0f / camera.distTarget * camera.moveRatio : 0.0f;
  c.offset = D3DXVECTOR3(s * c.dir.y, -s * c.dir.x, 0.0f);
  return c;
}

// Both eyes look at the same point, so the two pictures meet there and their depth differs in
// front of it and behind it. Each eye sets its camera just before its render, as the render
// manager holds one camera.
void World::RenderEyes(IWorldRenderer& renderer, const StereoCamera& c, float margin) {
  for (int eye = 0; eye < 2; ++eye) {
    const D3DXVECTOR3 position = eye == 0 ? c.eye + c.offset : c.eye - c.offset;
    D3DXVECTOR3 dir = c.at - position;
    D3DXVec3Normalize(&dir, &dir);
    D3DXMATRIX view, viewProjection;
    D3DXMatrixLookAtRH(&view, &position, &c.at, &c.up);
    D3DXMatrixMultiply(&viewProjection, &view, &c.projection);
    renderer.SetCamera(viewProjection, position, dir, c.nearPlane, c.farPlane);
    renderer.RenderEye(eye);
  }
  renderer.ComposeAnaglyph(margin);
}

// Preparation needs updateLock, while the rendering after it runs under drawLock. False means that
// no frame was drawn.
bool World::Draw() {
  StereoCamera stereo{};
  const bool anaglyph = enableAnaglyph;
  if (!anaglyph) {
    if (!(this->*drawPrepareHandler_)()) return false;
  } else {
    // Without a new update nothing is drawn here, unlike the plain path. The lock is entered here
    // and again inside the handler by the same thread, so it must allow nested entry; holding it
    // keeps the copied camera in step with the queued meshes.
    if (!updatedSinceDraw) return false;
    if (!updateLock.TryEnter()) return false;
    (this->*drawPrepareHandler_)();
    stereo = CopyStereoCamera();
    updateLock.Leave();
  }
  IWorldRenderer& renderer = GetWorldRenderer();
  QV::ScopedLock draw(drawLock);
  if (!renderer.BeginFrame()) return false;
  renderer.MeasureLuminance();
  const float margin =
      (static_cast<float>(g_GraphicsDevice.GetPresentParameters().BackBufferHeight) - kFrameHeight) * 0.5f;
  // The margin centres a 720-line picture: a back buffer 800 lines high gives 40, and one of 600
  // would give -60 and is held at 0.
  const float m = margin > 0.0f ? margin : 0.0f;
  if (!anaglyph)
    renderer.RenderFrame(m);
  else
    RenderEyes(renderer, stereo, m);
  // The level makers' view of the navigation graph, over the finished picture (still in the scene).
  if (navigation.debugView) navigation.debugView->Draw(camera.viewProjection, kFrameWidth, kFrameHeight, m);
  renderer.EndFrame();
  return true;
}

// ---- lights ----

std::uint32_t World::CreatePointLight(const D3DXVECTOR3& position, float a, float r, float g, float b, float radius) {
  QV::ScopedLock guard(updateLock);
  LightData d;
  d.kind = LightData::kPoint;
  d.x = position.x, d.y = position.y, d.z = position.z;
  d.w = 1.0f;
  d.r = r, d.g = g, d.b = b, d.a = a;
  d.radius = radius;
  d.angle = 0.0f;
  return lights_.emplace_back(d).entry.Handle();
}

std::uint32_t World::CreateSpotLight(const D3DXVECTOR3& position, const D3DXVECTOR3& direction, float a, float r,
                                     float g, float b, float radius, float angle) {
  QV::ScopedLock guard(updateLock);
  LightData d;
  d.kind = LightData::kSpot;
  d.x = position.x, d.y = position.y, d.z = position.z;
  d.w = 1.0f;
  d.xDir = direction.x, d.yDir = direction.y, d.zDir = direction.z;
  d.r = r, d.g = g, d.b = b, d.a = a;
  d.radius = radius;
  d.angle = angle;
  return lights_.emplace_back(d).entry.Handle();
}

// A light is recognised by its address in the list, not by its values, so a copy of the record
// matches nothing and the call then does nothing.
void World::ReleaseLight(const LightData* light) {
  QV::ScopedLock guard(updateLock);
  for (auto it = lights_.begin(); it != lights_.end(); ++it)
    if (&it->data == light) {
      lights_.erase(it);
      return;
    }
}

// ---- points ----

void World::PushPoint(const std::string& name, std::uint32_t handle) {
  HSQUIRRELVM v = pointTable_.GetVM();
  if (!v || pointTable_.IsNull()) return;
  Sqrat::Table(pointTable_).SetValue(name.c_str(), RecordObject<EventPoint>(v, handle));
}

// A known name keeps its entry and handle and only its values change, so what already refers to
// the point sees the new ones. A duplicate name in the map table therefore ends with the values of
// its last row.
std::uint32_t World::CreatePoint(const std::string& name, const EventPoint& point) {
  QV::ScopedLock guard(updateLock);
  auto it = points_.find(name);
  if (it != points_.end())
    it->second.point = point;
  else
    it = points_.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(point)).first;
  const std::uint32_t handle = it->second.entry.Handle();
  PushPoint(name, handle);
  return handle;
}

// Temporary points have a map of their own and are not put into the script's point table, so a
// name can exist in both without one replacing the other.
std::uint32_t World::CreatePointTemp(const std::string& name, const EventPoint& point) {
  QV::ScopedLock guard(updateLock);
  auto it = pointsTemp_.find(name);
  if (it != pointsTemp_.end())
    it->second.point = point;
  else
    it = pointsTemp_.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(point)).first;
  return it->second.entry.Handle();
}

void World::ReleasePoint(const std::string& name) {
  // The script's name is emptied before the point is erased, so the table does not keep a record
  // whose point is gone.
  if (!pointTable_.IsNull()) Sqrat::Table(pointTable_).SetValue(name.c_str(), Sqrat::Object());
  QV::ScopedLock guard(updateLock);
  points_.erase(name);
}

void World::ReleasePointTemp(const std::string& name) {
  QV::ScopedLock guard(updateLock);
  pointsTemp_.erase(name);
}

const EventPoint* World::FindPoint(const std::string& name) const {
  auto it = points_.find(name);
  return it == points_.end() ? nullptr : &it->second.point;
}

const EventPoint* World::FindPointTemp(const std::string& name) const {
  auto it = pointsTemp_.find(name);
  return it == pointsTemp_.end() ? nullptr : &it->second.point;
}

// Starts loading a movie and enters state 4; a failed load returns false before anything here has
// changed. The counter starts at the full fade-in length because the fade-in counts down.
bool World::PlayMovieFade(const std::string& movieFile, const std::string& musicFile, int fadeIn, int fadeOut) {
  QV::ScopedLock guard(updateLock);
  if (!movie.Load(movieFile.c_str(), musicFile.c_str(), terrainMesh_)) return false;
  fadeInLength = fadeCounter = fadeIn;
  fadeOutLength = fadeOut;
  if (state != 4) {
    state = 4;
    InstallTriple(4);
  }
  camera.mode = -1;  // the movie drives the camera
  camera.dist = 0.0f;
  camera.up = D3DXVECTOR3(0, 0, 1);
  const Camera::Row& row = camera.CurrentRow();
  camera.view = row[0];
  camera.nearPlane = row[8];
  camera.farPlane = row[9];
  isPlayingMovie = true;
  movieTime = 0;
  // Set, not cleared as in SetState, because PrepareDrawMovie must run for the movie to be
  // prepared.
  updatedSinceDraw = true;
  return true;
}

// Polls up to 2000 times with a sleep of 1 ms, so it gives up after 2 seconds or a little more.
// The flag is set on each turn because the movie's draw preparation returns early without it.
template <class Done>
bool World::WaitForDrawSide(Done done) {
  for (int turn = 0; turn < kDrawSideWaitTurns; ++turn) {
    if (done()) return true;
    updatedSinceDraw = true;
    Sleep(1);
  }
  return done();
}

// Ends the movie from outside the update, in two waits: for loading to finish if it is still in
// state 4, then for running to become false. This method takes updateLock only around its own
// changes and not during the waits, since PrepareDrawMovie has to enter it to get anywhere.
bool World::StopMovie() {
  // A draw side that never answers must not hang the script thread: after the wait the movie is
  // taken from it as if it had let go.
  if (state == 4) {
    WaitForDrawSide([this] { return MovieReady(); });
    movie.running = true;
  }
  {
    QV::ScopedLock guard(updateLock);
    movie.ending = true;
    movie.prepared = false;
  }
  if (!WaitForDrawSide([this] { return !movie.running; })) movie.running = false;
  QV::ScopedLock guard(updateLock);
  // The pause flag was left alone during the movie, so a World that was paused before it returns
  // to the paused state.
  const int target = pause ? 1 : 0;
  if (state != target) {
    state = target;
    InstallTriple(target);
    updatedSinceDraw = false;
  }
  camera.ResetToStart();
  movie.Stop();
  isPlayingMovie = false;
  return true;
}

// Reads name, x, y, z, radius, direction, kind and tag in that order: a row of gate, 100, 200, 0,
// 50, 90, 1, 7 gives direction 90, kind 1 and tag 7. Numbers are read as whole ones, and the first
// row without a name ends the table.
void World::LoadMapPoints(const char* fileName) {
  CsvReader csv;
  if (!fileName || !csv.Open(fileName) || csv.RowCount() == 0) return;
  do {
    char name[256] = {};
    csv.ReadStringBuffer(sizeof name, name);
    if (name[0] == '\0') break;
    EventPoint p;
    p.x = static_cast<float>(csv.ReadInt());
    p.y = static_cast<float>(csv.ReadInt());
    p.z = static_cast<float>(csv.ReadInt());
    p.radius = static_cast<float>(csv.ReadInt());
    p.direction = static_cast<float>(csv.ReadInt());
    p.kind = csv.ReadInt();
    p.tag = csv.ReadInt();
    CreatePoint(name, p);
  } while (csv.NextRow());
}

// ---- terrain ----

void World::SetupTerrain() {
  // An empty folder is none: the reference nodes' files are then loaded by their bare names.
  const char* folder = property.terrainRootName.empty() ? nullptr : property.terrainRootName.c_str();
  // The terrain is built once; terrainMesh_ is set only when it has a root, so a null pointer is
  // how the other methods know that there is no usable terrain.
  if (!terrainMesh_) {
    const std::string lightMap = time.CurrentLightMapName();
    terrain_.CreateWithMaterials(property.terrainName.c_str(), folder, nullptr,
                                 lightMap.empty() ? nullptr : lightMap.c_str(), true);
    terrain_.BuildPointMap("terrain");
    terrain_.CollectPhysicsNodes();
    if (terrain_.Root()) terrainMesh_ = &terrain_;
  }
  sky_.CreateWithMaterials(property.skyName.c_str(), folder, nullptr, nullptr, true);
}

void World::LoadMaterialsPlainly() {
  for (CMeshControllerEx* mesh : {&terrain_, &sky_}) {
    if (CMeshControllerNode* root = mesh->Root()) root->LoadMaterials(nullptr);
    mesh->LoadTextures(nullptr);
  }
}

// ---- physics ----

void World::ResetTerrainPoints() {
  auto* top = terrainMesh_ ? dynamic_cast<CMeshControllerNodeEx*>(terrainMesh_->Root()) : nullptr;
  if (!top) return;
  if (top->point) top->point->Reset();
  for (CMeshControllerNode* child = top->firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) CMeshControllerNodeEx::ResetPoints(ex);
}

// Looks up a node of the terrain mesh by name, not one of the points from the map table. Without a
// terrain, a place for the result or such a node it returns false and writes nothing.
bool World::GetPoint(const std::string& nodeName, D3DXVECTOR3* out) const {
  if (!terrainMesh_ || !out) return false;
  float position[3];
  if (!terrainMesh_->GetNodePosition(nodeName, position)) return false;
  *out = D3DXVECTOR3(position[0], position[1], position[2]);
  return true;
}

Sqrat::Object World::GetMeshController(std::int32_t id) const {
  return terrainMesh_ ? terrainMesh_->GetPointObject(id) : Sqrat::Object();
}

// The mask is cut to 16 bits, so a script's -1 becomes 0xFFFF and hits every group.
bool World::RayTest(const D3DXVECTOR3& from, const D3DXVECTOR3& to, int mask, D3DXVECTOR3* hit) const {
  return RayTestClosest(from, collisionRoot_, nullptr, to, static_cast<std::uint16_t>(mask & 0xFFFF), hit, nullptr);
}

// Transforms the eight corners of every box into the world; the bits of corner choose min or max,
// so corner 5 takes max x, min y and max z. The range starts at the origin and therefore contains
// it: one box from x 200 to 500 gives -1000 to 1500, and no boxes at all give 1000 to each side.
void ComputeBroadphaseBounds(const std::vector<CollisionBox>& boxes, btVector3& min, btVector3& max) {
  D3DXVECTOR3 lo(0.0f, 0.0f, 0.0f), hi(0.0f, 0.0f, 0.0f);
  for (const CollisionBox& box : boxes)
    for (int corner = 0; corner < 8; ++corner) {
      const D3DXVECTOR3 local((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                              (corner & 4) ? box.max.z : box.min.z);
      D3DXVECTOR3 p;
      D3DXVec3TransformCoord(&p, &local, &box.world);
      lo.x = std::fmin(lo.x, p.x), lo.y = std::fmin(lo.y, p.y), lo.z = std::fmin(lo.z, p.z);
      hi.x = std::fmax(hi.x, p.x), hi.y = std::fmax(hi.y, p.y), hi.z = std::fmax(hi.z, p.z);
    }
  min = btVector3(lo.x - kBoundsMargin, lo.y - kBoundsMargin, lo.z - kBoundsMargin);
  max = btVector3(hi.x + kBoundsMargin, hi.y + kBoundsMargin, hi.z + kBoundsMargin);
}

// Collects the bounds of each part that has a mesh, walking the finished tree from the root.
// Without a terrain or a tree the list stays empty, which ComputeBroadphaseBounds accepts.
void World::BuildCollisionTree(std::vector<CollisionBox>& boxes) {
  auto* top = terrainMesh_ ? dynamic_cast<CMeshControllerNodeEx*>(terrainMesh_->Root()) : nullptr;
  if (!top || !collisionRoot_.BuildTree(top, &collisionRoot_)) return;
  auto walk = [&boxes](auto& self, const CollisionNode* part) -> void {
    if (part->controllerNode)
      if (const CMesh* mesh = part->controllerNode->Mesh())
        boxes.push_back({mesh->boundsMin, mesh->boundsMax, part->controllerNode->worldMatrix});
    for (const CollisionNode* child = part->firstChild; child; child = child->nextSibling) self(self, child);
  };
  walk(walk, &collisionRoot_);
}

void World::CreateDynamicsWorld(const std::vector<CollisionBox>& boxes) {
  // Bullet's contact-added hook is the stage meshes' own (their internal edges), set once per process.
  collisionConfiguration_ = std::make_unique<btDefaultCollisionConfiguration>();
  dispatcher_ = std::make_unique<btCollisionDispatcher>(collisionConfiguration_.get());
  btVector3 min, max;
  ComputeBroadphaseBounds(boxes, min, max);
  // The handle count limits how many objects the broadphase can hold. The null argument lets
  // Bullet make its own pair cache, and false keeps the accelerator for ray casts.
  broadphase_ = std::make_unique<btAxisSweep3>(min, max, kBroadphaseHandles, nullptr, false);
  ghostPairCallback_ = std::make_unique<btGhostPairCallback>();
  // Without this callback Bullet does not fill the ghost objects' lists of overlapping objects,
  // which the characters' volumes depend on.
  broadphase_->getOverlappingPairCache()->setInternalGhostPairCallback(ghostPairCallback_.get());
  solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
  dynamicsWorld_ = std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(), solver_.get(),
                                                             collisionConfiguration_.get());
  dynamicsWorld_->setGravity(btVector3(0.0f, 0.0f, kGravity));
  dynamicsWorld_->getDispatchInfo().m_enableSPU = false;
  dynamicsWorld_->getSolverInfo().m_solverMode = kSolverMode;
  // Motion states are extrapolated by the time left over after the step (one step ahead of their
  // bodies with this step rule), as the engine's readers of them were written for.
  dynamicsWorld_->setLatencyMotionStateInterpolation(false);
  // stepSimulation reports the sub-steps it would have liked; the tick callback counts those run.
  dynamicsWorld_->setInternalTickCallback(
      [](btDynamicsWorld* dynamics, btScalar) { ++static_cast<World*>(dynamics->getWorldUserInfo())->physicsSteps_; },
      this);
  // Items keep their fast falls from ending deep in the ground.
  dynamicsWorld_->setInternalTickCallback(
      [](btDynamicsWorld* dynamics, btScalar timeStep) {
        static_cast<World*>(dynamics->getWorldUserInfo())->items.LimitFastMotion(timeStep);
      },
      this, true);
}

// The actor managers lose their pointer to the world before it is destroyed. Its parts are freed
// after it in the reverse of the order in which they were made, because the world still uses the
// broadphase and the dispatcher while it is being destroyed.
void World::DestroyDynamicsWorld() {
  objects.SetWorld({});
  items.SetDynamicsWorld(nullptr);
  vehicles.SetDynamicsWorld(nullptr);
  dynamicsWorld_.reset();
  // The stage's bodies go after the world that held them; the terrain forgets its parts.
  collisionRoot_.Clear();
  collisionRoot_.dynamicsWorld = nullptr;
  if (terrainMesh_) terrainMesh_->CollectPhysicsNodes();
  solver_.reset();
  broadphase_.reset();
  ghostPairCallback_.reset();
  dispatcher_.reset();
  collisionConfiguration_.reset();
}

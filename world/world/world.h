// The World: the one game world that exists at a time (behind g_World, replaced under WorldLock).
// It owns the physics world, the four actor managers, the camera, the clock, the lights and the map
// points, and holds the world script's callbacks. Its state picks a triple of handlers (update,
// post-update, draw-prepare). The game thread runs the update handler once per tick (UpdateWorld);
// the draw side runs Draw under WorldLock. updateLock keeps the update, the draw-prepare and the
// script methods that change lights, points and states apart; the draw side only tries it. drawLock
// is held from BeginScene to EndScene. Init loads the terrain and the sky from the property's names
// (the terrain with its light maps and scripted points) and builds the stage's collision tree and
// the navigation graph over the terrain. States 4 and 5 play a cut scene through the movie player.
#pragma once

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "framework/app/game_subsystems.h"
#include "framework/core/critical_section.h"
#include "framework/tools/parameter_dialog.h"
#include "framework/script/sqrat_function.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "device/graphics/graphics_device.h"
#include "device/sound/sound_world.h"
#include "world/actor/actor_managers.h"
#include "world/actor/camera.h"
#include "world/actor/record_ref.h"
#include "world/actor/time.h"
#include "world/movie/movie_player.h"
#include "world/navigation/navigation.h"
#include "world/world/event_point.h"
#include "world/world/light_data.h"

// The broadphase box of a terrain: its collision meshes' boxes (each box's eight corners through
// its node's world matrix), always including the origin, grown by 1000 units on every side.
struct CollisionBox {
  D3DXVECTOR3 min, max;
  D3DXMATRIX world;
};

class IWorldRenderer;

class World : public IWorld, public IRestore {
 public:
  World();
  ~World() override;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // IRestore: the World keeps nothing on the device.
  void OnLost() override {}
  void OnReset() override {}

  // IWorld: the life cycle and the frame as the game scene drives them.
  void Init(const WorldProperty& property) override;
  void Start() override;
  void Shutdown() override;
  // The current update handler, then count + 1 (the frame counter the odd/even split reads).
  void Update() override;
  bool Draw() override;

  // Script methods and their engine side.
  void SetState(int state);
  void SetPause(bool pause);
  void Reset();
  // Lights: a new record at the end of the list; its script handle.
  std::uint32_t CreatePointLight(const D3DXVECTOR3& position, float a, float r, float g, float b, float radius);
  std::uint32_t CreateSpotLight(const D3DXVECTOR3& position, const D3DXVECTOR3& direction, float a, float r, float g,
                                float b, float radius, float angle);
  // Removes the light with that record; nothing when it is not in the list.
  void ReleaseLight(const LightData* light);
  // Points: the record stored under the name (overwritten in place); its script handle.
  std::uint32_t CreatePoint(const std::string& name, const EventPoint& point);
  std::uint32_t CreatePointTemp(const std::string& name, const EventPoint& point);
  void ReleasePoint(const std::string& name);
  void ReleasePointTemp(const std::string& name);
  void LoadMapPoints(const char* fileName);
  // Movies: loads the movie and enters the loading state (false, nothing changed, when it does
  // not load); StopMovie ends a movie, or none, and goes back to the normal or paused state.
  bool PlayMovieFade(const std::string& movieFile, const std::string& musicFile, int fadeIn, int fadeOut);
  bool StopMovie();
  // The closest hit of the ray from `from` to `to` in the dynamics world, filter group all bits and
  // the given mask (cut to 16 bits); writes the hit point only on a hit.
  bool RayTest(const D3DXVECTOR3& from, const D3DXVECTOR3& to, int mask, D3DXVECTOR3* hit) const;
  // The world position of the terrain node of that name into out; false, out untouched, without one.
  bool GetPoint(const std::string& nodeName, D3DXVECTOR3* out) const;
  // The terrain's scripted point with that id as its "MeshController" object, or null.
  Sqrat::Object GetMeshController(std::int32_t id) const;
  // The lights the draw-prepare hands over: a > 0 and within 10000 units of the eye, in list order.
  void CollectDrawnLights(const D3DXVECTOR3& eye, std::vector<LightData>& out);

  std::uint32_t ScriptHandle() const { return entry_.Handle(); }
  const EventPoint* FindPoint(const std::string& name) const;
  const EventPoint* FindPointTemp(const std::string& name) const;
  std::size_t LightCount() const { return lights_.size(); }
  bool IsShutDown() const { return shutDown_; }
  // Steps of the dynamics world so far (one per even frame in the playing state).
  int PhysicsSteps() const { return physicsSteps_; }
  btDiscreteDynamicsWorld* DynamicsWorld() const { return dynamicsWorld_.get(); }
  btAxisSweep3* Broadphase() const { return broadphase_.get(); }
  // A terrain that stands in for the one Init would load from the property (not owned; it must
  // outlive the World): handed in before Init, it is used as it is (its points, materials and
  // textures are the caller's), and the World's own terrain stays empty.
  void SetTerrainMesh(CMeshControllerEx* mesh) { terrainMesh_ = mesh; }
  // The terrain in use (the loaded one, or the one handed in), null without one; the sky instance
  // (without a root when it did not load).
  CMeshControllerEx* TerrainMesh() const { return terrainMesh_; }
  const CMeshControllerEx& Sky() const { return sky_; }
  // The root of the stage's collision tree: it holds the dynamics world and the minimum mass.
  CollisionNode& CollisionRoot() { return collisionRoot_; }

  WorldProperty property;
  CharacterManager characters;
  std::uint32_t cameraTarget = 0;  // the character's handle: a weak reference
  ObjectManager objects;
  ItemManager items;
  VehicleManager vehicles;
  // The developer's parameter window: nothing opens it or adds a parameter to it in this game.
  ParameterDialog::CParameterDlg parameterDialog;
  int fadeInLength = 0, fadeOutLength = 0, fadeCounter = 0;
  int movieTime = 0;
  bool isPlayingMovie = false;
  float red = 0.0f, green = 0.0f, blue = 0.0f, alpha = 1.0f;
  float luminanceAjustRatio = 1.0f;
  Camera camera;
  Time time;
  Navigation navigation;  // the terrain's navigation graph, built in Init
  MoviePlayer movie{camera};
  int state = -1;
  int count = 1;
  int stepFactor = 2;
  bool pause = false;
  std::atomic<bool> updatedSinceDraw{false};  // the draw side reads it before it tries the lock
  bool enableAnaglyph = false;
  QV::CCriticalSection updateLock;
  QV::CCriticalSection drawLock;

 private:
  using Handler = void (World::*)();
  using PrepareHandler = bool (World::*)();
  struct LightNode {
    explicit LightNode(const LightData& d) : data(d), entry(&data) {}
    LightData data;
    RecordEntry<LightData> entry;
  };
  struct PointNode {
    explicit PointNode(const EventPoint& p) : point(p), entry(&point) {}
    EventPoint point;
    RecordEntry<EventPoint> entry;
  };

  void InstallTriple(int newState);
  void InstallIdle();
  void UpdateNormal();
  void UpdatePaused();
  void UpdateIdle();
  void UpdateMovieStart();
  void UpdateMovie();
  void PostUpdateMovie();
  bool PrepareDrawMovie();
  // The movie has been queued once and no texture is still waiting to load.
  bool MovieReady() const;
  // Turns of StopMovie's waits for the draw side, setting updatedSinceDraw on each; false when the
  // draw side did not answer in time (none is drawing, or the caller holds updateLock).
  template <class Done>
  bool WaitForDrawSide(Done done);
  void UpdateNone() {}
  void PostUpdateNormal();
  void PostUpdateNone() {}
  bool PrepareDrawNormal();
  bool PrepareDrawIdle();
  // The terrain's tree by technique and the sky's into passes 31 and 32, those that exist.
  void PushTerrainAndSky(IWorldRenderer& renderer);
  // The frame's two eyes around the camera copied by the anaglyph path, then their composition.
  struct StereoCamera {
    D3DXVECTOR3 at, eye, up, dir, offset;
    D3DXMATRIX projection;
    float nearPlane, farPlane;
  };
  StereoCamera CopyStereoCamera() const;
  void RenderEyes(IWorldRenderer& renderer, const StereoCamera& stereo, float margin);
  // The world script's Update; a failing call shows "Error-Update" once and drops the function.
  void CallScriptUpdate();
  void PlaceListener();
  // The terrain (with the light maps of the time table's current row and its scripted points) and
  // the sky from the property's names; a mesh that does not load leaves its instance empty.
  void SetupTerrain();
  // The materials and textures of the terrain and the sky loaded once more with no folder.
  void LoadMaterialsPlainly();
  void CreateDynamicsWorld(const std::vector<CollisionBox>& boxes);
  // Builds the collision tree over the terrain mesh and lists its collision meshes' boxes.
  void BuildCollisionTree(std::vector<CollisionBox>& boxes);
  void DestroyDynamicsWorld();
  // The terrain root's scripted point, then every child's subtree, back to their placements.
  void ResetTerrainPoints();
  void PushPoint(const std::string& name, std::uint32_t handle);

  Handler updateHandler_ = &World::UpdateIdle;
  Handler postUpdateHandler_ = &World::PostUpdateNone;
  PrepareHandler drawPrepareHandler_ = &World::PrepareDrawIdle;

  Sqrat::Function init_, update_, release_, onHit_;
  std::unique_ptr<btDefaultCollisionConfiguration> collisionConfiguration_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
  std::unique_ptr<btAxisSweep3> broadphase_;
  std::unique_ptr<btGhostPairCallback> ghostPairCallback_;
  std::unique_ptr<btDiscreteDynamicsWorld> dynamicsWorld_;
  CMeshControllerEx terrain_, sky_;
  CMeshControllerEx* terrainMesh_ = nullptr;  // &terrain_ once it loaded, or the one handed in
  CollisionNode collisionRoot_;
  Sqrat::Object pointTable_;
  std::map<std::string, PointNode> points_;
  std::unordered_map<std::string, PointNode> pointsTemp_;
  std::list<LightNode> lights_;
  int physicsSteps_ = 0;
  bool shutDown_ = false;
  RecordEntry<World> entry_;
};

void ComputeBroadphaseBounds(const std::vector<CollisionBox>& boxes, btVector3& min, btVector3& max);

// Binds "World" (an instance made by a script has no World behind it) and "WorldProperty".
void RegisterWorldClasses();
// Binds "LightData" (a script-made record has kind 255 and is in no World's list).
void RegisterLightDataClass();
// Binds "Point".
void RegisterPointClass();

// Makes a new World for CreateWorld.
IWorldFactory& GetWorldFactory();
// The World as the sound players see it: the camera eye and the characters by name while a World
// exists.
ISoundWorld& GetWorldSoundView();

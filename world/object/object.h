// Stage objects: scripted things of the World made from the templates of its stage object list (a
// motion-data file whose records are the templates and whose mesh entries name what they show).
// Scripts move an object through its position, velocity, scale and angles and a per-frame
// function; by its collision type it is a rigid body moved by physics (1), or it tests its move
// every frame with a swept shape (2), a ghost overlap (3) or a ray (4) and reports each hit to the
// World script's "OnHit". It may live a limited number of frames and call a function when that
// time runs out. An object of the Act kind shows the first layer of an Act of the list as a
// billboard, or a trail of its recent positions textured from it. Script instances of objects hold a checked handle.
// Game thread inside the World's update lock; Draw on the draw side inside the same lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "act/player/act_manager.h"
#include "framework/core/handles.h"
#include "framework/script/sqrat_function.h"
#include "model/anim/motion_data.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "platform/d3dx9math.h"
#include "world/actor/record_ref.h"
#include "world/object/attack_object.h"
#include "world/object/trail.h"
#include "world/world/render_object.h"

class btCollisionShape;
class btDiscreteDynamicsWorld;
class btPairCachingGhostObject;
class btRigidBody;
class Camera;
class ObjectManager;

// The owner kind of an object's body or ghost.
constexpr std::int32_t kOwnerKindObject = 8;

// What objects read of their World: its dynamics world, its script's "OnHit" (dropped by the
// objects when it fails) and its camera. Set by the World.
struct ObjectWorld {
  btDiscreteDynamicsWorld* dynamicsWorld = nullptr;
  Sqrat::Function* onHit = nullptr;
  const Camera* camera = nullptr;
};

// What an object's draw hands the render manager. The program installs the render manager's
// implementation; by default nothing is queued, and a CObjectDrawRecord set in its place keeps
// what it was handed (tests read it back). Draw side.
class IObjectRenderer {
 public:
  virtual ~IObjectRenderer() = default;
  virtual void PushMeshTree(CMeshControllerNode* root) = 0;
  // A second push of the tree into a numbered pass (held items).
  virtual void PushMeshTreeToPass(CMeshControllerNode* root, int pass) = 0;
  // An Act object's sprite or trail into the billboard pass of its blend kind. Queues nothing
  // unless a renderer takes it.
  virtual void PushBillboard(const D3DXMATRIX& /*world*/, CSpriteEx* /*sprite*/, std::int32_t /*kind*/,
                             D3DCOLOR /*colour*/) {}
};

class CObjectDrawRecord : public IObjectRenderer {
 public:
  void PushMeshTree(CMeshControllerNode* root) override { pushes.push_back(root); }
  void PushMeshTreeToPass(CMeshControllerNode* root, int pass) override { passPushes.push_back({root, pass}); }
  struct Billboard {
    D3DXMATRIX world;
    CSpriteEx* sprite;
    std::int32_t kind;
    D3DCOLOR colour;
  };
  void PushBillboard(const D3DXMATRIX& world, CSpriteEx* sprite, std::int32_t kind, D3DCOLOR colour) override {
    billboards.push_back({world, sprite, kind, colour});
  }
  std::vector<CMeshControllerNode*> pushes;
  std::vector<std::pair<CMeshControllerNode*, int>> passPushes;
  std::vector<Billboard> billboards;
};

// The renderer objects draw into; null puts back the default, which queues nothing.
IObjectRenderer& GetObjectRenderer();
void SetObjectRenderer(IObjectRenderer* renderer);

// What CreateObject is given besides the template id.
struct ObjectArgs {
  std::string name;
  std::int32_t templateId = 0;
  const D3DXVECTOR3* position = nullptr;  // optional
  const D3DXVECTOR3* rotation = nullptr;  // yaw, pitch, roll in degrees; optional
  Sqrat::Object initFunction, updateFunction, initArgument;
};

class Object : public CRenderObjectBase, public AttackObject {
 public:
  Object();
  ~Object() override;

  bool InitFromTemplate(std::size_t templateIndex, ObjectManager& manager, const ObjectArgs& args);

  // CRenderObjectBase
  void Update() override;
  void ReleaseResources() override;
  void PostUpdate() override;
  void Draw() override;
  // AttackObject
  D3DXVECTOR3* GetPosition() override { return &vPos; }
  Sqrat::Object ScriptInstance() const override { return self; }

  // The update handlers.
  void MoveFree();
  void MoveWithBody();
  void MoveSwept();
  void MoveGhost();
  void MoveRay();
  void PostUpdateMesh();
  void PostUpdateAct();
  void DrawMesh();
  void DrawAct();
  // The World's "OnHit"(self, other, kind, index, point); a failing call shows "Error-OnHit()"
  // once and drops the function for the rest of that World.
  void CallOnHit(const Sqrat::Object& self, const Sqrat::Object& other, std::int32_t kind, std::int32_t index,
                 const D3DXVECTOR3& point);

  // Script methods.
  void Warp(const D3DXVECTOR3& position);
  void SetReleaseFunction(const Sqrat::Object& value);
  void SetCollisionScaling(float x, float y, float z);
  // Replaces the trail by a new one of that capacity (a negative one counts as 0). A trail of
  // capacity 2 or less never holds two points, so the object then draws nothing; one the memory
  // cannot hold leaves the object without a trail.
  bool CreateTrail(std::int32_t capacity);

  std::uint32_t ScriptHandle() const { return entry_.Handle(); }
  btRigidBody* Body() const { return body_; }
  btPairCachingGhostObject* Ghost() const { return ghost_; }
  btCollisionShape* Shape() const { return shape_; }
  CMeshControllerEx& Mesh() { return mesh_; }
  bool HasReleaseFunction() const { return !releaseFunction_.IsEmpty(); }
  const D3DXMATRIX& DrawMatrix() const { return drawMatrix_; }
  const D3DXMATRIX& Orientation() const { return orientation_; }
  // The Act of the list a kind-1 object shows (owned by the manager), else null.
  NamespaceGlobal::ActData* Act() const { return act_; }
  Trail* GetTrail() const { return trail_.get(); }

  // Script-visible state.
  Sqrat::Object self;
  D3DXMATRIX worldMatrix;
  std::int32_t id = 0;
  std::int32_t kind = 0;
  std::int32_t type = 2;
  std::int32_t lifeTime = -1;
  float mass = 0.01f;
  std::string name;
  D3DXVECTOR3 vPos{0, 0, 0}, vVel{0, 0, 0};
  float sx = 1, sy = 1, sz = 1;
  float yaw = 0, pitch = 0, roll = 0;
  float blue = 1, green = 1, red = 1, alpha = 1;
  std::int32_t time = 0;
  bool enableBillboard = false;
  bool isVisible = true;

 private:
  using Handler = void (Object::*)();
  void CallUpdateFunction();
  // orientation := placement x Scaling x RotX(roll) x RotY(-pitch) x RotZ(yaw); world := orientation
  // moved to vPos.
  void PlaceFree();
  // The OnHit of a swept or ray hit on that collision object (kinds 2, 4 and 16 only).
  void ReportHit(const btCollisionObject* hit, const D3DXVECTOR3& point);

  RecordEntry<Object> entry_;
  const ObjectWorld* world_ = nullptr;
  D3DXMATRIX placement_;
  Sqrat::Function updateFunction_, releaseFunction_;
  D3DXMATRIX shapeOffset_, orientation_, drawMatrix_;
  CMeshControllerEx mesh_;
  NamespaceGlobal::ActData* act_ = nullptr;
  std::unique_ptr<Trail> trail_;
  btRigidBody* body_ = nullptr;
  btPairCachingGhostObject* ghost_ = nullptr;
  btCollisionShape* shape_ = nullptr;
  CollisionOwner owner_;
  Handler update_ = &Object::MoveFree;
  Handler postUpdate_ = nullptr;
  Handler draw_ = nullptr;
};

class ObjectManager : public TRenderObjectManager<Object> {
 public:
  ObjectManager() = default;
  ~ObjectManager() override;

  void SetWorld(const ObjectWorld& world) { world_ = world; }
  const ObjectWorld& WorldContext() const { return world_; }

  // Reads the stage object list, loads its meshes and Acts (each Act with its resources and a
  // player) and fills the template map and the resource index; false (nothing kept of the file)
  // when it cannot be read.
  bool LoadStageObjects(const char* fileName);
  // A new alive object from the template with that id, or null (unknown id, a template the list
  // cannot make an object from); a failed object leaves nothing behind.
  Object* CreateObject(const ObjectArgs& args);
  void ReleaseAll() override;

  const MotionData* Definition() const { return definition_.get(); }
  const std::vector<std::int32_t>& ResourceIndex() const { return resourceIndex_; }
  const std::vector<MeshHandle>& Meshes() const { return meshes_; }
  const std::map<std::int32_t, std::size_t>& Templates() const { return templates_; }
  const std::vector<std::unique_ptr<NamespaceGlobal::ActData>>& Acts() const { return acts_; }

 private:
  ObjectWorld world_;
  std::unique_ptr<MotionData> definition_;
  std::map<std::int32_t, std::size_t> templates_;
  std::vector<MeshHandle> meshes_;
  std::vector<std::unique_ptr<NamespaceGlobal::ActData>> acts_;
  std::vector<std::int32_t> resourceIndex_;
  std::vector<bool> resourceLoaded_;  // an entry whose resource did not load makes no object
};

// Binds "Object" (instances are made by the engine only).
void RegisterObjectClass();

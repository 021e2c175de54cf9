/*
 * Creates scripted stage objects from templates, moves them, reports what they hit and queues them
 * for drawing as meshes or sprites. CreateObject takes a slot from the manager, and
 * InitFromTemplate sets the member pointers to the move, post-update and draw methods that later
 * calls go through. Moving runs the script's update function first, then tests against the physics
 * world and passes hits to the one OnHit function that the world context holds. Stage data must be
 * loaded before objects can be created, and objects are released before the Acts they point to.
 */
#include "world/object/object.h"

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "act/layout/sprite_layout.h"
#include "framework/core/message_owner.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_script.h"
#include "platform/win32_msgbox.h"
#include "world/actor/camera.h"
#include "world/actor/record_class.h"
#include "world/scriptapi/vector.h"

namespace {

// Degrees to radians: 90 * 0.017453292 is about 1.5708.
constexpr float kDegree = 0.017453292f;
constexpr float kShapeMargin = 2.0f;
// Bullet tests a pair when each side's group is in the other's mask. Group 16 is in neither mask
// below (0x7801 has bits 0 and 11 to 14), so these objects do not hit one another.
constexpr int kObjectGroup = 16;
constexpr int kBodyMask = 1;
constexpr int kTestMask = 0x7801;
constexpr std::size_t kPoolSize = 1024;

// Installed from the start so that the draw methods can use the renderer without a null check.
class NullObjectRenderer : public IObjectRenderer {
 public:
  void PushMeshTree(CMeshControllerNode*) override {}
  void PushMeshTreeToPass(CMeshControllerNode*, int) override {}
};
NullObjectRenderer g_nullRenderer;
IObjectRenderer* g_renderer = &g_nullRenderer;

// With row vectors the leftmost factor acts first: roll about x, then pitch about y, then yaw
// about z.
D3DXMATRIX Rotations(float yawDeg, float pitchDeg, float rollDeg) {
  D3DXMATRIX rx, ry, rz;
  D3DXMatrixRotationX(&rx, rollDeg * kDegree);
  D3DXMatrixRotationY(&ry, pitchDeg * kDegree);
  D3DXMatrixRotationZ(&rz, yawDeg * kDegree);
  return rx * ry * rz;
}

D3DXMATRIX Scaling(float x, float y, float z) {
  D3DXMATRIX s;
  D3DXMatrixScaling(&s, x, y, z);
  return s;
}

D3DXMATRIX Translation(const D3DXVECTOR3& v) {
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, v.x, v.y, v.z);
  return t;
}

// Bullet's basis is for column vectors and the D3DX matrix for row vectors, so the rotation is
// transposed and the origin goes into the last row.
void MatrixFromTransform(const btTransform& t, D3DXMATRIX* out) {
  const btMatrix3x3& b = t.getBasis();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) (*out)(r, c) = b[c][r];
    (*out)(r, 3) = 0;
  }
  (*out)(3, 0) = t.getOrigin().x();
  (*out)(3, 1) = t.getOrigin().y();
  (*out)(3, 2) = t.getOrigin().z();
  (*out)(3, 3) = 1;
}

// The transform has no rotation, so shapes swept or placed with it are tested unturned, whatever
// the object's yaw, pitch and roll.
btTransform At(const D3DXVECTOR3& p) {
  btTransform t;
  t.setIdentity();
  t.setOrigin(btVector3(p.x, p.y, p.z));
  return t;
}

float RowLength(const D3DXMATRIX& m, int r) {
  return std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2));
}

// Callable tables, classes and instances do not count, just script and native functions.
bool IsClosure(const Sqrat::Object& o) {
  const SQObjectType t = sq_type(o.GetObject());
  return t == OT_CLOSURE || t == OT_NATIVECLOSURE;
}

// The "MeshController" object of a stage part's node, or null.
Sqrat::Object PartController(const CollisionOwner& record) {
  // The cast is unchecked: the record must be of a kind whose owner is a mesh node. The callers
  // here pass kinds 4 and 16.
  auto* node = static_cast<CMeshControllerNodeEx*>(record.owner);
  return node && node->point ? node->point->self : Sqrat::Object();
}

// The shape of a template's volume and its local matrix; null for a kind without one.
btConvexShape* ShapeFromVolume(const CBounding* volume, D3DXMATRIX* local) {
  // Set before the kind is known, so the caller gets a usable matrix even when no shape comes
  // back. The caller owns the shape.
  D3DXMatrixIdentity(local);
  if (const auto* sphere = dynamic_cast<const CBoundingSphere*>(volume)) {
    D3DXMatrixTranslation(local, sphere->x, sphere->y, sphere->z);
    return new btSphereShape(sphere->radius);
  }
  if (const auto* box = dynamic_cast<const CBoundingBox*>(volume)) {
    btVector3 half;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) (*local)(r, c) = box->matrix[r][c];
    // Rows hold full edge lengths along the box's axes: a row of length 6 gives a half extent of 3
    // and is left as a unit axis. The centre in the last row is not changed.
    for (int r = 0; r < 3; ++r) {
      const float length = RowLength(*local, r);
      half[r] = 0.5f * length;
      for (int c = 0; c < 3; ++c) (*local)(r, c) = length > 0 ? (*local)(r, c) / length : 0.0f;
    }
    return new btBoxShape(half);
  }
  return nullptr;
}

}  // namespace

IObjectRenderer& GetObjectRenderer() { return *g_renderer; }
// The renderer is not owned and must outlive its use; passing null goes back to the one that draws
// nothing.
void SetObjectRenderer(IObjectRenderer* renderer) { g_renderer = renderer ? renderer : &g_nullRenderer; }

Object::Object() : entry_(this) {
  D3DXMatrixIdentity(&worldMatrix);
  D3DXMatrixIdentity(&placement_);
  D3DXMatrixIdentity(&shapeOffset_);
  D3DXMatrixIdentity(&orientation_);
  D3DXMatrixIdentity(&drawMatrix_);
  // Bodies and ghosts are given the address of this record, so the object has to stay where it is
  // while it has either.
  owner_ = {kOwnerKindObject, 0, this};
}

Object::~Object() {
  ReleaseResources();
  mesh_.Release();
}

// Order matters here: defaults come first, then the caller's arguments, then the script's init
// function, which may change both, and only then is the collision set up from the resulting
// values. On false the object may be half built, and the caller must call ReleaseResources.
bool Object::InitFromTemplate(std::size_t templateIndex, ObjectManager& manager, const ObjectArgs& args) {
  const MotionData* definition = manager.Definition();
  if (!definition || templateIndex >= definition->motions.size()) return false;
  const MotionRecord& record = *definition->motions[templateIndex];
  // A template whose entry lies outside the resource list, or whose resource did not load, makes
  // no object.
  if (record.meshIndex < 0 || static_cast<std::size_t>(record.meshIndex) >= definition->meshFiles.size()) return false;
  const PartFileEntry& entry = definition->meshFiles[record.meshIndex];
  kind = static_cast<std::int32_t>(entry.kind);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) placement_(r, c) = record.transform[r][c];
  world_ = &manager.WorldContext();
  act_ = nullptr;
  if (kind == 1) {
    // meshIndex counts all resources, while Acts() holds just the loaded Acts, hence the lookup.
    // The Act stays the manager's.
    const std::int32_t index = manager.ResourceIndex()[record.meshIndex];
    if (index < 0 || static_cast<std::size_t>(index) >= manager.Acts().size()) return false;
    act_ = manager.Acts()[index].get();
    postUpdate_ = &Object::PostUpdateAct;
    draw_ = &Object::DrawAct;
  } else if (kind == 0) {
    // Unlike an Act, the mesh is an instance of the object's own.
    if (!mesh_.CreateWithMaterials(entry.fileName.c_str(), nullptr, nullptr, nullptr, true)) return false;
    if (mesh_.Root()) mesh_.Root()->LoadMaterials(nullptr);
    mesh_.LoadTextures(nullptr);
    postUpdate_ = &Object::PostUpdateMesh;
    draw_ = &Object::DrawMesh;
  } else {
    return false;
  }

  HSQUIRRELVM v = Sqrat::DefaultVM();
  self = v ? RecordObject<Object>(v, entry_.Handle()) : Sqrat::Object();
  name = args.name;
  time = 0;
  // Update counts down positive values only, so -1 means no time limit.
  lifeTime = -1;
  enableBillboard = false;
  isVisible = true;
  sx = sy = sz = 1;
  blue = green = red = alpha = 1;
  if (args.position) vPos = *args.position;
  if (args.rotation) {
    yaw = args.rotation->x;
    pitch = args.rotation->y;
    roll = args.rotation->z;
  }
  // These are defaults for the init function to change. Setting type there selects the movement: 1
  // a simulated body, 2 a sweep, 3 an overlap test, 4 a ray.
  mass = 0.01f;
  type = 2;
  vVel = D3DXVECTOR3(0, 0, 0);

  // The object is the function's environment, and the count of 2 includes it. The call's result is
  // not looked at, so a failing init function leaves what it had set so far and creation goes on.
  if (v && IsClosure(args.initFunction)) {
    Sqrat::StackGuard guard(v);
    args.initFunction.Push(v);
    self.Push(v);
    args.initArgument.Push(v);
    sq_call(v, 2, SQFalse, Sqrat::ErrorHandling() ? SQTrue : SQFalse);
  }
  if (!args.updateFunction.IsNull()) updateFunction_.Assign(self, args.updateFunction);

  const D3DXMATRIX rotation = Rotations(yaw, pitch, roll);
  orientation_ = placement_ * Scaling(sx, sy, sz) * rotation;
  // The unscaled placement is kept apart because Bullet transforms take no scale.
  const D3DXMATRIX r0 = rotation * Translation(vPos);
  worldMatrix = Scaling(sx, sy, sz) * r0;

  if (record.keyFrameLists.empty() || !record.keyFrameLists[0] || record.keyFrameLists[0]->empty()) return false;
  const KeyFrame& first = *record.keyFrameLists[0]->front();
  // Without a volume the object just moves. This also replaces type 4, although a ray needs no
  // shape.
  if (first.volumes.empty()) type = -1;
  D3DXMATRIX volumeLocal;
  D3DXMatrixIdentity(&volumeLocal);
  btConvexShape* shape = nullptr;
  if ((type == 1 || type == 2 || type == 3) && !first.volumes.empty())
    shape = ShapeFromVolume(first.volumes.front().get(), &volumeLocal);
  // Stored before the switch so that ReleaseResources frees it on whatever path is taken below.
  shape_ = shape;
  // Stays in force for a type that lacks its shape or world.
  update_ = &Object::MoveFree;
  switch (type) {
    case 1:
      if (!shape) break;
      if (!world_->dynamicsWorld) break;
      {
        // The body's origin is the volume's centre, and the motion state converts back to the
        // object's origin. A volume centred at z = 5 gives an offset of -5, so an unrotated body
        // at z = 105 reads back as an object at 100.
        D3DXMatrixInverse(&shapeOffset_, nullptr, &volumeLocal);
        btTransform identity, centre;
        identity.setIdentity();
        centre.setIdentity();
        centre.setOrigin(btVector3(shapeOffset_(3, 0), shapeOffset_(3, 1), shapeOffset_(3, 2)));
        auto* motion = new btDefaultMotionState(identity, centre);
        btVector3 inertia(0, 0, 0);
        // A zero mass makes the body static in Bullet, with zero inertia to match.
        if (mass != 0) shape->calculateLocalInertia(mass, inertia);
        body_ = new btRigidBody(mass, motion, shape, inertia);
        body_->setUserPointer(&owner_);
        world_->dynamicsWorld->addRigidBody(body_, kObjectGroup, kBodyMask);
        btTransform start;
        TransformFromMatrix(volumeLocal * r0, &start);
        body_->setWorldTransform(start);
        // The motion state follows, so that the first read-back before a step sees the start.
        motion->setWorldTransform(start);
        // The velocity is handed over once. MoveWithBody does not read vVel, so later changes to
        // it do not reach the body.
        body_->setLinearVelocity(btVector3(vVel.x, vVel.y, vVel.z));
        // Bullet multiplies the restitutions of the two bodies: 3 against a surface of 0.2 gives
        // 0.6.
        body_->setRestitution(3.0f);
        update_ = &Object::MoveWithBody;
      }
      break;
    case 2:
      shapeOffset_ = volumeLocal;
      if (shape) update_ = &Object::MoveSwept;
      break;
    case 3:
      shapeOffset_ = volumeLocal;
      if (shape) {
        // The ghost is not put into the world here; MoveGhost adds it for the length of each test.
        ghost_ = new btPairCachingGhostObject();
        ghost_->setCollisionShape(shape);
        ghost_->setUserPointer(&owner_);
        btTransform start;
        TransformFromMatrix(volumeLocal * r0, &start);
        ghost_->setWorldTransform(start);
        update_ = &Object::MoveGhost;
      }
      break;
    case 4: update_ = &Object::MoveRay; break;
    default: break;
  }
  if (shape_) shape_->setMargin(kShapeMargin);
  // Gives the object a valid draw matrix before its first update.
  PostUpdate();
  return true;
}

void Object::Update() {
  (this->*update_)();
  // A lifeTime of 3 runs out at the end of the third update. The script's update function has
  // already run by then, so a value it sets is counted down in the same update.
  if (lifeTime > 0 && --lifeTime == 0) {
    if (!releaseFunction_.IsEmpty()) {
      // Copied and cleared before the call, so it runs once, and a release function set from
      // inside it is not wiped afterwards.
      const Sqrat::Function release = releaseFunction_;
      releaseFunction_.Release();
      release.Execute();
    }
    alive = false;
  }
}

void Object::CallUpdateFunction() { updateFunction_.ExecuteIfSet(); }

// orientation_ is kept without vPos because the post-update step may still turn it towards the
// camera before the position is added.
void Object::PlaceFree() {
  orientation_ = placement_ * (Scaling(sx, sy, sz) * Rotations(yaw, -pitch, roll));
  worldMatrix = orientation_;
  worldMatrix(3, 0) += vPos.x;
  worldMatrix(3, 1) += vPos.y;
  worldMatrix(3, 2) += vPos.z;
}

// The script runs before the position changes, so a velocity it sets takes effect in the same
// update.
void Object::MoveFree() {
  CallUpdateFunction();
  vPos += vVel;
  PlaceFree();
}

// Here the simulation leads: vPos is overwritten from the body, so a position that a script writes
// does not last. Warp moves the body itself.
void Object::MoveWithBody() {
  CallUpdateFunction();
  if (!body_ || !body_->getMotionState()) return;
  // The default motion state's graphics transform is the object's placement (the body's
  // transform moved back by the volume's centre).
  const auto* motion = static_cast<const btDefaultMotionState*>(body_->getMotionState());
  MatrixFromTransform(motion->m_graphicsWorldTrans, &worldMatrix);
  orientation_ = Scaling(sx, sy, sz) * placement_ * worldMatrix;
  orientation_(3, 0) = orientation_(3, 1) = orientation_(3, 2) = 0;
  vPos = D3DXVECTOR3(worldMatrix(3, 0), worldMatrix(3, 1), worldMatrix(3, 2));
}

// Expects the user pointer of whatever was hit to be null or a CollisionOwner. Null and kinds not
// listed go unreported.
void Object::ReportHit(const btCollisionObject* hit, const D3DXVECTOR3& point) {
  const auto* record = hit ? static_cast<const CollisionOwner*>(hit->getUserPointer()) : nullptr;
  if (!record) return;
  switch (record->kind) {
    case kOwnerKindPart: {
      // A void pointer must be cast back to the type it came from, so the owner given to the parts
      // has to be an AttackObject pointer, not one to a derived class.
      const auto* owner = static_cast<AttackObject*>(record->owner);
      CallOnHit(self, owner ? owner->ScriptInstance() : Sqrat::Object(), record->kind, record->index, point);
      break;
    }
    case 4:
    case 16: CallOnHit(self, PartController(*record), record->kind, 0, point); break;
    default: break;
  }
}

// The sweep covers the whole step, so a fast object does not skip what lies between its old and
// new place. A hit does not stop it; OnHit decides what follows.
void Object::MoveSwept() {
  CallUpdateFunction();
  auto* convex = static_cast<btConvexShape*>(shape_);
  if (world_ && world_->dynamicsWorld && convex) {
    const D3DXVECTOR3 to = vPos + vVel;
    const btTransform from = At(vPos), end = At(to);
    btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), end.getOrigin());
    result.m_collisionFilterGroup = kObjectGroup;
    result.m_collisionFilterMask = kTestMask;
    world_->dynamicsWorld->convexSweepTest(convex, from, end, result, 0.0f);
    // The reported point is the object's position at the hit, not the contact: a vVel of (10, 0,
    // 0) and a fraction of 0.25 give vPos.x + 2.5.
    if (result.hasHit() && result.m_closestHitFraction < 1.0f)
      ReportHit(result.m_hitCollisionObject, vPos + vVel * result.m_closestHitFraction);
  }
  // Read again after the report, so a velocity changed by OnHit applies to this very step.
  vPos += vVel;
  PlaceFree();
}

// Moves first and tests the new place alone, so anything passed over during the step is not
// noticed.
void Object::MoveGhost() {
  CallUpdateFunction();
  vPos += vVel;
  if (!ghost_ || !world_ || !world_->dynamicsWorld) return;
  btDiscreteDynamicsWorld* dynamics = world_->dynamicsWorld;
  ghost_->setWorldTransform(At(vPos));
  // Adding the ghost makes the broadphase fill its pair cache, which needs a btGhostPairCallback
  // installed in the world's pair cache. The dispatch then computes contacts for these pairs
  // without stepping the world.
  dynamics->addCollisionObject(ghost_, kObjectGroup, kTestMask);
  btDispatcher* dispatcher = dynamics->getDispatcher();
  dispatcher->dispatchAllCollisionPairs(ghost_->getOverlappingPairCache(), dynamics->getDispatchInfo(), dispatcher);

  // The hits are gathered first and reported after the ghost left the world, so that an OnHit
  // that creates or releases objects cannot change the pairs being walked.
  struct Hit {
    CollisionOwner record;
    D3DXVECTOR3 point;
  };
  std::vector<Hit> hits;
  btBroadphasePairArray& pairs = ghost_->getOverlappingPairCache()->getOverlappingPairArray();
  btManifoldArray manifolds;
  for (int i = 0; i < pairs.size(); ++i) {
    manifolds.clear();
    // A pair that has had no contact computation has no algorithm.
    if (pairs[i].m_algorithm) pairs[i].m_algorithm->getAllContactManifolds(manifolds);
    const btCollisionObject* other = nullptr;
    float best = 0;
    D3DXVECTOR3 point(0, 0, 0);
    for (int m = 0; m < manifolds.size(); ++m) {
      const btPersistentManifold* manifold = manifolds[m];
      // Bullet does not fix which of the two comes first in a manifold. The flag selects the other
      // object and the contact point on the ghost's own surface.
      const bool ghostIsA = manifold->getBody0() == ghost_;
      for (int c = 0; c < manifold->getNumContacts(); ++c) {
        const btManifoldPoint& contact = manifold->getContactPoint(c);
        // Negative distance is penetration, and the deepest contact wins: of 0.1, -0.5 and -2 the
        // last is kept. A pair that merely touches leaves other null and is not reported.
        if (contact.getDistance() >= 0 || (other && contact.getDistance() >= best)) continue;
        best = contact.getDistance();
        other = ghostIsA ? manifold->getBody1() : manifold->getBody0();
        const btVector3& p = ghostIsA ? contact.getPositionWorldOnA() : contact.getPositionWorldOnB();
        point = D3DXVECTOR3(p.x(), p.y(), p.z());
      }
    }
    const auto* record = other ? static_cast<const CollisionOwner*>(other->getUserPointer()) : nullptr;
    if (record) hits.push_back({*record, point});
  }
  dynamics->removeCollisionObject(ghost_);
  for (const Hit& hit : hits) {
    // Unlike ReportHit, this passes on unknown kinds too, with a null object. Kind 4 and unknown
    // kinds get the object's position instead of the contact point.
    switch (hit.record.kind) {
      case kOwnerKindPart: {
        const auto* owner = static_cast<AttackObject*>(hit.record.owner);
        CallOnHit(self, owner ? owner->ScriptInstance() : Sqrat::Object(), hit.record.kind, hit.record.index,
                  hit.point);
        break;
      }
      case 4: CallOnHit(self, PartController(hit.record), 4, 0, vPos); break;
      case 16: CallOnHit(self, PartController(hit.record), 16, 0, hit.point); break;
      default: CallOnHit(self, Sqrat::Object(), hit.record.kind, 0, vPos); break;
    }
  }
}

// Tests the line that vPos travels, so the size of the template's volume plays no part.
void Object::MoveRay() {
  CallUpdateFunction();
  if (world_ && world_->dynamicsWorld) {
    const D3DXVECTOR3 to = vPos + vVel;
    const btVector3 from(vPos.x, vPos.y, vPos.z), end(to.x, to.y, to.z);
    btCollisionWorld::ClosestRayResultCallback result(from, end);
    result.m_collisionFilterGroup = kObjectGroup;
    result.m_collisionFilterMask = kTestMask;
    world_->dynamicsWorld->rayTest(from, end, result);
    if (result.hasHit()) ReportHit(result.m_collisionObject, vPos + vVel * result.m_closestHitFraction);
  }
  vPos += vVel;
  PlaceFree();
}

void Object::CallOnHit(const Sqrat::Object& selfObject, const Sqrat::Object& other, std::int32_t hitKind,
                       std::int32_t index, const D3DXVECTOR3& point) {
  // Having no OnHit function is normal, and hits are then dropped.
  if (!world_ || !world_->onHit || world_->onHit->IsEmpty()) return;
  Sqrat::Function& onHit = *world_->onHit;
  HSQUIRRELVM v = onHit.GetVM();
  SQRESULT result;
  {
    Sqrat::StackGuard guard(v);
    onHit.GetClosure().Push(v);
    onHit.GetEnvironment().Push(v);
    selfObject.Push(v);
    other.Push(v);
    sq_pushinteger(v, hitKind);
    sq_pushinteger(v, index);
    // The point is a vector of its own: a script that keeps it keeps a valid copy.
    Sqrat::PushVar(v, NamespaceGlobal::SqVector3(point));
    // The 6 counts the environment: after it come the object, the other side, the kind, the part
    // index and the point.
    result = sq_call(v, 6, SQFalse, Sqrat::ErrorHandling() ? SQTrue : SQFalse);
  }
  if (SQ_SUCCEEDED(result)) return;
  MessageBoxA(GetMessageBoxOwner(), "OnHit", "Error-OnHit()", MB_OK);
  // The function is shared, so a failed call turns hit reports off for all objects of this world.
  // Otherwise the message box would return with every further hit.
  onHit.Release();
}

void Object::PostUpdate() {
  if (postUpdate_) (this->*postUpdate_)();
}

void Object::PostUpdateMesh() {
  drawMatrix_ = orientation_;
  // The camera turn comes before the position is added, so the object turns about its own origin
  // and not about the world's.
  if (enableBillboard && world_ && world_->camera) drawMatrix_ = orientation_ * world_->camera->billboard;
  drawMatrix_(3, 0) += vPos.x;
  drawMatrix_(3, 1) += vPos.y;
  drawMatrix_(3, 2) += vPos.z;
}

void Object::PostUpdateAct() {
  // A trail takes one point per post-update, starting with the one in InitFromTemplate if the init
  // function created it. Its matrix holds the position alone, without rotation or scale.
  if (trail_) {
    D3DXMatrixTranslation(&drawMatrix_, vPos.x, vPos.y, vPos.z);
    trail_->AddPoint(vPos);
    return;
  }
  const CAct* act = act_ ? act_->act.get() : nullptr;
  // Applied before the orientation, so the offset scales and turns with the object: 8 becomes 16
  // at sx = 2 when nothing else changes it.
  const D3DXMATRIX offset = Translation(D3DXVECTOR3(act ? act->offsetX : 0.0f, act ? act->offsetY : 0.0f, 0.0f));
  drawMatrix_ = offset * orientation_;
  if (enableBillboard && world_ && world_->camera) drawMatrix_ = drawMatrix_ * world_->camera->billboard;
  drawMatrix_(3, 0) += vPos.x;
  drawMatrix_(3, 1) += vPos.y;
  drawMatrix_(3, 2) += vPos.z;
}

void Object::Draw() {
  if (draw_) (this->*draw_)();
}

void Object::DrawMesh() {
  if (!isVisible || !mesh_.Root()) return;
  mesh_.Root()->UpdateMatrix(drawMatrix_);
  GetObjectRenderer().PushMeshTree(mesh_.Root());
}

// The objects of one template share its Act and player: each draw sets the frame it shows and
// queues that key's layout, whose sprite does not change with the frame.
void Object::DrawAct() {
  if (!isVisible || !act_ || !act_->player || !act_->act) return;
  CActPlayer& player = *act_->player;
  // Avoids a division by zero for an Act without a resolution. A time of 48 at a resolution of 16
  // shows frame 3; Update does not advance time.
  const std::int32_t resolution = act_->act->resolutionMs > 0 ? act_->act->resolutionMs : 1;
  player.SetCurrentFrame(time / resolution);
  // The player is shared, so the key must be fetched after this object's frame is set.
  const CActKey* key = player.GetActiveKey(0);
  auto* layout = key ? dynamic_cast<C2DLayout*>(key->layout) : nullptr;
  if (!layout) return;
  if (trail_) {
    if (world_ && world_->camera)
      trail_->UpdateVertices(*layout, world_->camera->viewProjection, world_->camera->inverseViewProjection);
    GetObjectRenderer().PushBillboard(drawMatrix_, trail_.get(), layout->blend, 0);
    return;
  }
  GetObjectRenderer().PushBillboard(drawMatrix_, layout, layout->blend, PackObjectColour(alpha, red, green, blue));
}

bool Object::CreateTrail(std::int32_t capacity) {
  try {
    // Replaces an earlier trail. A negative capacity counts as 0.
    trail_ = std::make_unique<Trail>(*this, std::max<std::int32_t>(capacity, 0));
  } catch (const std::bad_alloc&) {
    // A capacity the memory cannot hold: the script gets no trail, the game goes on.
    trail_.reset();
    return false;
  }
  return true;
}

// May be called more than once: CreateObject calls it after a failed init and the destructor calls
// it again, so the pointers are cleared. The body leaves the world before it is deleted, and the
// shape goes last because the body and the ghost refer to it.
void Object::ReleaseResources() {
  if (body_) {
    if (world_ && world_->dynamicsWorld) world_->dynamicsWorld->removeRigidBody(body_);
    delete body_->getMotionState();
    delete body_;
    body_ = nullptr;
  }
  delete ghost_;  // never left in the world between updates
  ghost_ = nullptr;
  delete shape_;
  shape_ = nullptr;
  updateFunction_.Release();
  releaseFunction_.Release();
  self = Sqrat::Object();
}

// Jumps without testing the way there. Body and ghost keep their rotation, and the velocity is not
// touched.
void Object::Warp(const D3DXVECTOR3& position) {
  vPos = position;
  if (body_) {
    btTransform t = body_->getWorldTransform();
    t.setOrigin(btVector3(position.x, position.y, position.z));
    body_->setWorldTransform(t);
  }
  if (ghost_) {
    btTransform t = ghost_->getWorldTransform();
    t.setOrigin(btVector3(position.x, position.y, position.z));
    ghost_->setWorldTransform(t);
  }
}

// Any value that is not a function, null included, clears the current one.
void Object::SetReleaseFunction(const Sqrat::Object& value) {
  if (IsClosure(value))
    releaseFunction_.Assign(self, value);
  else
    releaseFunction_.Release();
}

void Object::SetCollisionScaling(float x, float y, float z) {
  // The shape is made after the init function has run, so a call from there has no effect.
  if (shape_) shape_->setLocalScaling(btVector3(x, y, z));
}

// ---- the manager

ObjectManager::~ObjectManager() { ReleaseAll(); }

bool ObjectManager::LoadStageObjects(const char* fileName) {
  definition_ = std::make_unique<MotionData>();
  if (!LoadMotionData(*definition_, fileName)) {
    definition_.reset();
    return false;
  }
  // If two templates share an id, the later one is used.
  for (std::size_t i = 0; i < definition_->motions.size(); ++i)
    templates_[static_cast<std::int32_t>(definition_->motions[i]->id)] = i;
  const std::vector<PartFileEntry>& entries = definition_->meshFiles;
  // Both lists run parallel to the definition's resource entries, so a record's meshIndex can be
  // used on them directly.
  resourceIndex_.assign(entries.size(), 0);
  resourceLoaded_.assign(entries.size(), false);
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (entries[j].kind == 0) {
      resourceIndex_[j] = static_cast<std::int32_t>(meshes_.size());
      const MeshHandle handle = LoadMesh(entries[j].fileName.c_str());
      meshes_.push_back(handle);
      resourceLoaded_[j] = handle != MeshHandle{};
    } else if (entries[j].kind == 1) {
      auto record = std::make_unique<NamespaceGlobal::ActData>();
      record->act = std::make_unique<CAct>();
      // A failed Act keeps index 0, which may belong to another Act, so resourceLoaded_ must be
      // checked before the index is used.
      if (!LoadActFile(entries[j].fileName.c_str(), record->act.get())) continue;
      record->act->LoadResources(nullptr);
      // The player is given the address of this pointer, so the holder is stored in the record
      // beside it.
      record->actHolder = std::make_unique<CAct*>(record->act.get());
      record->player = CreateActPlayer(record->actHolder.get());
      resourceIndex_[j] = static_cast<std::int32_t>(acts_.size());
      acts_.push_back(std::move(record));
      resourceLoaded_[j] = true;
    }
  }
  // Construct the pool once, so that objects made during play reuse their slots.
  List pool;
  // With 24 objects live this makes 1000 more. Each is taken off the live list at once, which
  // relies on Create adding at the end, and all are handed back together so that their slots
  // become free.
  for (std::size_t n = m_live.size(); n < kPoolSize; ++n) {
    Object* object = Create();
    if (!object) break;
    m_live.pop_back();
    pool.push_back(object);
  }
  ReleaseHandles(pool);
  return true;
}

Object* ObjectManager::CreateObject(const ObjectArgs& args) {
  const auto found = templates_.find(args.templateId);
  if (found == templates_.end() || !definition_) return nullptr;
  const MotionRecord& record = *definition_->motions[found->second];
  if (record.meshIndex < 0 || static_cast<std::size_t>(record.meshIndex) >= resourceLoaded_.size() ||
      !resourceLoaded_[record.meshIndex])
    return nullptr;
  Object* object = Create();
  if (!object) return nullptr;
  // Set before the init function can run, so a Release called from there is not undone.
  object->alive = true;
  if (object->InitFromTemplate(found->second, *this, args)) {
    AddReferenced(object);
    return object;
  }
  // The failed object leaves the created list and gives back what it took.
  object->ReleaseResources();
  m_live.remove(object);
  DropReference(object);
  return nullptr;
}

void ObjectManager::ReleaseAll() {
  // Objects go first because they hold plain pointers to the Acts freed below.
  TRenderObjectManager<Object>::ReleaseAll();
  for (MeshHandle handle : meshes_)
    if (handle != MeshHandle{}) ReleaseMesh(handle);
  meshes_.clear();
  for (std::unique_ptr<NamespaceGlobal::ActData>& record : acts_) DestroyActData(record.get());
  acts_.clear();
  // templates_ keeps its entries, so CreateObject relies on this being null to refuse new objects.
  definition_.reset();
}

// ---- the script class

namespace {

// Generates functions that return a reference to one component, so that one function serves both
// the getter and the setter template.
#define OBJECT_COMPONENT(fn, member, c) \
  float& fn(Object& o) { return o.member.c; }
OBJECT_COMPONENT(PosX, vPos, x)
OBJECT_COMPONENT(PosY, vPos, y)
OBJECT_COMPONENT(PosZ, vPos, z)
OBJECT_COMPONENT(VelX, vVel, x)
OBJECT_COMPONENT(VelY, vVel, y)
OBJECT_COMPONENT(VelZ, vVel, z)
#undef OBJECT_COMPONENT

template <float& (*Ref)(Object&)>
SQInteger GetComponent(HSQUIRRELVM v) {
  bool wrongClass = false;
  Object* self = record_class::Resolve<Object>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is read from an object that is not of its class");
  // An instance of the right class that resolves to no object reads as null in the script instead
  // of raising an error.
  if (!self) return 0;
  sq_pushfloat(v, Ref(*self));
  return 1;
}

template <float& (*Ref)(Object&)>
SQInteger SetComponent(HSQUIRRELVM v) {
  bool wrongClass = false;
  Object* self = record_class::Resolve<Object>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is set on an object that is not of its class");
  if (!self) return 0;
  SQFloat f = 0;
  // Index 1 is the instance and 2 the assigned value. Integers are accepted and converted.
  if (SQ_FAILED(sq_getfloat(v, 2, &f))) return Sqrat::ThrowArgError(v, 2, "number expected");
  Ref(*self) = f;
  return 0;
}

// Vector members read as a new vector holding a copy and are written by copying the given one.
template <D3DXVECTOR3 (*Read)(const Object&), void (*Write)(Object&, const D3DXVECTOR3&)>
SQInteger GetVector(HSQUIRRELVM v) {
  bool wrongClass = false;
  Object* self = record_class::Resolve<Object>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is read from an object that is not of its class");
  if (!self) return 0;
  // Since the script gets a copy, setting vPos.x on it leaves the object where it is; the script
  // must assign the x member or a whole vector.
  Sqrat::PushVar(v, NamespaceGlobal::SqVector3(Read(*self)));
  return 1;
}

template <D3DXVECTOR3 (*Read)(const Object&), void (*Write)(Object&, const D3DXVECTOR3&)>
SQInteger SetVector(HSQUIRRELVM v) {
  bool wrongClass = false;
  Object* self = record_class::Resolve<Object>(v, 1, wrongClass);
  if (wrongClass) return sq_throwerror(v, "the member is set on an object that is not of its class");
  if (!self) return 0;
  const D3DXVECTOR3* value = Sqrat::GetNative<D3DXVECTOR3>(v, 2);
  if (!value) return Sqrat::ThrowArgError(v, 2, "instance of the bound class expected");
  Write(*self, *value);
  return 0;
}

D3DXVECTOR3 ReadPos(const Object& o) { return o.vPos; }
void WritePos(Object& o, const D3DXVECTOR3& p) { o.vPos = p; }
D3DXVECTOR3 ReadVel(const Object& o) { return o.vVel; }
void WriteVel(Object& o, const D3DXVECTOR3& p) { o.vVel = p; }
// The x, y and z of the vector stand for yaw, pitch and roll, as in the rotation argument at
// creation.
D3DXVECTOR3 ReadYpr(const Object& o) { return D3DXVECTOR3(o.yaw, o.pitch, o.roll); }
void WriteYpr(Object& o, const D3DXVECTOR3& p) {
  o.yaw = p.x;
  o.pitch = p.y;
  o.roll = p.z;
}

// Binds both functions under one name, the getter in the class's get table and the setter in its
// set table.
template <SQFUNCTION Get, SQFUNCTION Set, class C>
void AccessorVar(C& cls, const char* name) {
  Sqrat::ClassData& d = C::Data(cls.GetVM());
  cls.BindAccessor(name, &record_class::kNoData, 1, Get, d.getTable);
  cls.BindAccessor(name, &record_class::kNoData, 1, Set, d.setTable);
}

// Only marks the object, so a script may call it from the object's own update or hit function
// while that update is still running. It does not run the release function.
void ScriptRelease(Object& o) { o.alive = false; }
void ScriptWarp(Object& o, D3DXVECTOR3* position) {
  if (position) o.Warp(*position);
}
void ScriptSetReleaseFunction(Object& o, Sqrat::Object value) { o.SetReleaseFunction(value); }
void ScriptSetCollisionScaling(Object& o, float x, float y, float z) { o.SetCollisionScaling(x, y, z); }
// The result is dropped, so a script is not told when the trail could not be made.
void ScriptCreateTrail(Object& o, int capacity) { o.CreateTrail(capacity); }

}  // namespace

void RegisterObjectClass() {
  if (!Sqrat::DefaultVM()) return;
  RecordClassNoConstructor<Object> cls;
  RecordMethod<&ScriptRelease>(cls, "Release");
  RecordMethod<&ScriptWarp>(cls, "Warp");
  RecordMethod<&ScriptSetReleaseFunction>(cls, "SetReleaseFunction");
  RecordMethod<&ScriptSetCollisionScaling>(cls, "SetCollisionScaling");
  RecordMethod<&ScriptCreateTrail>(cls, "CreateTrail");
  RecordVar<&Object::name>(cls, "name");
  RecordVar<&Object::id>(cls, "id");
  // InitFromTemplate reads type and mass right after the init function. Writing them later changes
  // neither the movement nor the body.
  RecordVar<&Object::type>(cls, "type");
  RecordVar<&Object::mass>(cls, "mass");
  // x, y, z and vPos are two views of the same field, as are the velocity members below.
  AccessorVar<&GetComponent<&PosX>, &SetComponent<&PosX>>(cls, "x");
  AccessorVar<&GetComponent<&PosY>, &SetComponent<&PosY>>(cls, "y");
  AccessorVar<&GetComponent<&PosZ>, &SetComponent<&PosZ>>(cls, "z");
  AccessorVar<&GetVector<&ReadPos, &WritePos>, &SetVector<&ReadPos, &WritePos>>(cls, "vPos");
  AccessorVar<&GetComponent<&VelX>, &SetComponent<&VelX>>(cls, "vx");
  AccessorVar<&GetComponent<&VelY>, &SetComponent<&VelY>>(cls, "vy");
  AccessorVar<&GetComponent<&VelZ>, &SetComponent<&VelZ>>(cls, "vz");
  AccessorVar<&GetVector<&ReadVel, &WriteVel>, &SetVector<&ReadVel, &WriteVel>>(cls, "vVel");
  RecordVar<&Object::sx>(cls, "sx");
  RecordVar<&Object::sy>(cls, "sy");
  RecordVar<&Object::sz>(cls, "sz");
  RecordVar<&Object::yaw>(cls, "yaw");
  RecordVar<&Object::pitch>(cls, "pitch");
  RecordVar<&Object::roll>(cls, "roll");
  AccessorVar<&GetVector<&ReadYpr, &WriteYpr>, &SetVector<&ReadYpr, &WriteYpr>>(cls, "vYpr");
  RecordVar<&Object::alpha>(cls, "alpha");
  RecordVar<&Object::red>(cls, "red");
  RecordVar<&Object::green>(cls, "green");
  RecordVar<&Object::blue>(cls, "blue");
  RecordVar<&Object::time>(cls, "time");
  RecordVar<&Object::lifeTime>(cls, "lifeTime");
  RecordVar<&Object::enableBillboard>(cls, "enableBillboard");
  RecordVar<&Object::isVisible>(cls, "isVisible");
  Sqrat::RootTable().Bind("Object", cls);
}

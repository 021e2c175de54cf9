/*
 * Builds props from definition records, switches each one between lying free and being held, and
 * draws it. While an item is free its rigid body drives its world matrix; while it is held a
 * bone's matrix does, and the body is out of the dynamics world. AttachItemToHand and DropBody
 * make the switch, and PostUpdate follows whichever source is current. The manager looks a
 * definition up by number, runs Setup on a new item and takes it back if that fails, so Load has
 * to succeed before CreateItem can return an item.
 */
#include "world/item/item.h"

#include <btBulletDynamicsCommon.h>

#include "framework/script/script_host.h"
#include "model/anim/take_controller.h"
#include "world/actor/record_class.h"
#include "world/character/character.h"
#include "world/object/object.h"
#include "world/world/rigid_body.h"

namespace {

constexpr int kItemGroup = 8;
constexpr int kItemMask = 1;
constexpr int kHeldItemPass = 20;

// Bullet sweeps only convex bodies against fast motion, and an item's body is a compound: a crate
// falling a few metres moves farther in one step than its half size and lands deep in a
// triangle-mesh ground, which the solver cannot always push it back out of. The item sweeps a
// sphere inside its box itself whenever a step would move it more than half that sphere.
constexpr btScalar kSweptSphereShare = 0.9f;

// Lets the sweep see static and kinematic objects but not the item itself, so loose items do not
// brake for one another.
class StaticHit : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  StaticHit(const btCollisionObject* self, const btVector3& from, const btVector3& to)
      : ClosestConvexResultCallback(from, to), self_(self) {
    // The same group and mask DropBody adds the body with, so the sweep meets only what the body
    // itself could collide with.
    m_collisionFilterGroup = kItemGroup;
    m_collisionFilterMask = kItemMask;
  }
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return other != self_ && other->isStaticOrKinematicObject() && ClosestConvexResultCallback::needsCollision(proxy);
  }

 private:
  const btCollisionObject* self_;
};

}  // namespace

Item::Item() : entry_(this) {
  D3DXMatrixIdentity(&worldMatrix_);
  D3DXMatrixIdentity(&bodyOffset_);
}

Item::~Item() {
  ReleaseResources();
  mesh_.Release();
}

bool Item::Setup(const std::string& itemName, const MotionData& definitions, std::size_t index,
                 const D3DXVECTOR3& position, btDiscreteDynamicsWorld* world) {
  if (index >= definitions.motions.size()) return false;
  const MotionRecord& record = *definitions.motions[index];
  // Everything is checked before the body joins the world.
  if (record.keyFrameLists.empty() || !record.keyFrameLists[0] || record.keyFrameLists[0]->empty()) return false;
  if (record.meshIndex < 0 || static_cast<std::size_t>(record.meshIndex) >= definitions.meshFiles.size()) return false;
  id = static_cast<std::int32_t>(index);
  if (!mesh_.CreateWithMaterials(definitions.meshFiles[record.meshIndex].fileName.c_str(), nullptr, nullptr, nullptr,
                                 true))
    return false;
  mesh_.LoadTextures(nullptr);
  body_ = CreateRigidBodyFromMesh(&mesh_, &bodyOffset_);
  if (!body_) return false;
  D3DXMatrixTranslation(&worldMatrix_, position.x, position.y, position.z);
  world_ = world;
  body_->setFriction(0.5f);
  body_->setDamping(0.5f, 0.5f);
  // DropBody places the body from worldMatrix_ and adds it to world_, so both are set first.
  // Nothing after this call can fail, which is why a failed Setup leaves no body in the world.
  DropBody();
  body_->setAngularVelocity(btVector3(1, 1, 0));

  const KeyFrame& first = *record.keyFrameLists[0]->front();
  // A short key frame is accepted: with three values, atk, type and lifeMax are read and the rest
  // become 0.
  const auto value = [&](std::size_t i) { return i < first.values.size() ? first.values[i] : 0; };
  atk = value(0);
  type = value(1);
  lifeMax = value(2);
  breakRate = value(3);
  def = value(4);
  seType = value(5);
  hitCount = value(6);
  forceEquip = first.flags.size() > 1 && first.flags[1];
  carry = first.flags.size() > 2 && first.flags[2];
  iconImageName = first.strings.empty() ? std::string() : first.strings[0];
  // "life" starts full rather than unset.
  life = lifeMax;
  name = itemName;
  if (HSQUIRRELVM v = Sqrat::DefaultVM()) scriptObject_ = RecordObject<Item>(v, entry_.Handle());
  isVisible = true;
  return true;
}

// Predicts the coming step's motion, sweeps a sphere along it and, on a hit, cuts the velocity so
// that the step ends at the contact. It acts on one step only and has to run again before the
// next.
void Item::LimitFastMotion(float timeStep) {
  if (!body_ || !bodyInWorld_ || !world_ || !body_->isActive()) return;
  // The casts rely on CreateRigidBodyFromMesh giving a compound whose child 0 is a box.
  const auto* compound = static_cast<const btCompoundShape*>(body_->getCollisionShape());
  const auto* box = static_cast<const btBoxShape*>(compound->getChildShape(0));
  const btVector3 half = box->getHalfExtentsWithMargin();
  // The smallest half extent keeps the sphere inside the box: half extents 10, 4 and 6 give a
  // radius of 3.6.
  const btScalar radius = half[half.minAxis()] * kSweptSphereShare;
  const btVector3 gravityStep = body_->getGravity() * timeStep;
  const btVector3 predicted = body_->getLinearVelocity() + gravityStep;
  const btVector3 move = predicted * timeStep;
  // Squared lengths are compared, hence 0.25 for one half: with radius 3.6, a move of up to 1.8 is
  // left alone.
  if (move.length2() <= radius * radius * 0.25f) return;
  // The sweep starts at the box's centre, which need not be the body's origin.
  btTransform from = body_->getWorldTransform() * compound->getChildTransform(0);
  from.setRotation(btQuaternion::getIdentity());
  btTransform to = from;
  to.setOrigin(from.getOrigin() + move);
  StaticHit hit(body_, from.getOrigin(), to.getOrigin());
  btSphereShape sphere(radius);
  world_->convexSweepTest(&sphere, from, to, hit);
  // A normal that does not oppose the move means the item is leaving or sliding along the surface,
  // and braking would hold it there.
  if (!hit.hasHit() || hit.m_hitNormalWorld.dot(move) >= 0) return;
  // The physics step adds gravity again, so it is taken off here. With a predicted speed of -20, a
  // hit fraction of 0.25 and a gravity step of -0.5, this sets -4.5; gravity makes it -5, a
  // quarter of the planned move.
  body_->setLinearVelocity(predicted * hit.m_closestHitFraction - gravityStep);
}

void Item::DropBody() {
  if (!body_) return;
  D3DXMATRIX inverse, placed;
  D3DXMatrixInverse(&inverse, nullptr, &bodyOffset_);
  D3DXMatrixMultiply(&placed, &inverse, &worldMatrix_);
  SetBodyTransform(body_, placed);
  // The flag keeps a body that is already in the world from being added twice.
  if (world_ && !bodyInWorld_) {
    world_->addRigidBody(body_, kItemGroup, kItemMask);
    bodyInWorld_ = true;
  }
  handNode_ = nullptr;
}

void Item::PostUpdate() {
  std::shared_ptr<Character*> holder = owner_.lock();
  // The holder is gone either when the shared cell has expired or when the pointer inside it is
  // null.
  if (holder && *holder && handNode_) {
    worldMatrix_ = handNode_->animatedMatrix;
  } else {
    // A holder gone since the last frame lets the item fall from where it hung.
    if (handNode_) DropBody();
    if (body_) BodyToMatrix(bodyOffset_, &worldMatrix_, body_);
  }
  // Translation sits in the matrix's fourth row. These are copies for readers: a value written to
  // x, y or z does not move the item and is overwritten here.
  x = worldMatrix_(3, 0);
  y = worldMatrix_(3, 1);
  z = worldMatrix_(3, 2);
}

void Item::Draw() {
  if (!isVisible || !mesh_.Root()) return;
  mesh_.Root()->UpdateMatrix(worldMatrix_);
  std::shared_ptr<Character*> holder = owner_.lock();
  if (holder && *holder) {
    const Character& c = **holder;
    // A held item disappears together with its holder, whatever its own isVisible says.
    if (!c.isActive || !c.isVisible) return;
    GetObjectRenderer().PushMeshTree(mesh_.Root());
    GetObjectRenderer().PushMeshTreeToPass(mesh_.Root(), kHeldItemPass);
  } else {
    GetObjectRenderer().PushMeshTree(mesh_.Root());
  }
}

// May run more than once, as the destructor calls it again; the mesh is left for the destructor.
void Item::ReleaseResources() {
  if (body_) {
    // The world keeps a plain pointer to the body, so the body leaves it before being destroyed.
    if (bodyInWorld_ && world_) world_->removeRigidBody(body_);
    DestroyBody(body_);
    body_ = nullptr;
  }
  bodyInWorld_ = false;
  handNode_ = nullptr;
  owner_.reset();
  scriptObject_ = Sqrat::Object();
}

void AttachItemToHand(Item& item, Character* character, const std::string& boneName) {
  // Any earlier hold is undone first, so the early returns below leave the item free where it
  // hung.
  if (item.handNode_) item.DropBody();
  item.owner_.reset();
  if (!character) return;
  CTakeControllerNode* node = character->BodyTakes().FindNodeByString(boneName);
  if (!node) return;
  CTakeControllerNode::RaiseLevel(node, 127);
  item.handNode_ = node;
  item.owner_ = character->SelfReference();
  if (item.body_) {
    // Woken before removal, because a body that was asleep would otherwise hang in the air when
    // DropBody puts it back.
    item.body_->activate(false);
    if (item.bodyInWorld_ && item.world_) item.world_->removeRigidBody(item.body_);
  }
  item.bodyInWorld_ = false;
}

bool ItemManager::Load(const char* fileName) {
  auto data = std::make_unique<MotionData>();
  if (!LoadMotionData(*data, fileName)) return false;
  // Replaced only after a successful read; a failed load keeps the old definitions and index.
  definitions_ = std::move(data);
  definitionIndex_.clear();
  for (std::size_t i = 0; i < definitions_->motions.size(); ++i)
    definitionIndex_.emplace(static_cast<std::int32_t>(definitions_->motions[i]->id), i);  // the first wins
  return true;
}

Item* ItemManager::CreateItem(const std::string& name, std::int32_t number, const D3DXVECTOR3& position) {
  const auto found = definitionIndex_.find(number);
  if (!definitions_ || found == definitionIndex_.end()) return nullptr;
  Item* item = Create();
  if (!item) return nullptr;
  item->alive = true;
  if (item->Setup(name, *definitions_, found->second, position, world_)) {
    AddReferenced(item);
    return item;
  }
  // A failed item is cleaned up before its reference is dropped and is not touched afterwards.
  item->ReleaseResources();
  m_live.remove(item);
  DropReference(item);
  return nullptr;
}

void ItemManager::LimitFastMotion(float timeStep) {
  for (Item* item : m_live) item->LimitFastMotion(timeStep);
}

void ItemManager::ReleaseAll() { ReleaseAllAndFreeData(); }

void ItemManager::ReleaseAllAndFreeData() {
  // The qualified name is needed: the class's own ReleaseAll calls this method and would recurse
  // without end.
  TRenderObjectManager<Item>::ReleaseAll();
  definitions_.reset();
  definitionIndex_.clear();
}

namespace {

// Only clears the flag, so the object still exists when the script call returns.
void ScriptRelease(Item& item) { item.alive = false; }

}  // namespace

void RegisterItemClass() {
  if (!Sqrat::DefaultVM()) return;
  RecordClassNoConstructor<Item> cls;
  RecordMethod<&ScriptRelease>(cls, "Release");
  RecordVar<&Item::x>(cls, "x");
  RecordVar<&Item::y>(cls, "y");
  RecordVar<&Item::z>(cls, "z");
  RecordVar<&Item::id>(cls, "id");
  RecordVar<&Item::name>(cls, "name");
  RecordVar<&Item::isVisible>(cls, "isVisible");
  RecordVar<&Item::type>(cls, "type");
  RecordVar<&Item::life>(cls, "life");
  RecordVar<&Item::lifeMax>(cls, "lifeMax");
  RecordVar<&Item::atk>(cls, "atk");
  RecordVar<&Item::def>(cls, "def");
  RecordVar<&Item::breakRate>(cls, "breakRate");
  RecordVar<&Item::seType>(cls, "seType");
  RecordVar<&Item::hitCount>(cls, "hitCount");
  RecordVar<&Item::forceEquip>(cls, "forceEquip");
  RecordVar<&Item::carry>(cls, "carry");
  RecordVar<&Item::iconImageName>(cls, "iconImageName");
  cls.Bind("owner", Sqrat::Object());
  Sqrat::RootTable().Bind("Item", cls);
}

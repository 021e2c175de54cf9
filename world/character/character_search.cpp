// What a character perceives and grabs: paths over the navigation graph, other characters by sight
// and by sound, direction helpers, holding another character at a body node and putting it down
// short of walls, holding hands, and its voice lines.
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <algorithm>
#include <cmath>

#include "device/sound/sound_settings.h"
#include "device/sound/voice_manager.h"
#include "framework/io/csv_reader.h"
#include "world/actor/camera.h"
#include "world/actor/record_class.h"
#include "world/character/character.h"
#include "world/character/character_controller.h"
#include "world/character/character_manager.h"
#include "world/navigation/navigation_debug.h"

namespace {

constexpr float kDegree = 0.017453292f;

D3DXVECTOR3 Translation(const D3DXMATRIX& m) { return {m._41, m._42, m._43}; }
btVector3 Bt(const D3DXVECTOR3& v) { return btVector3(v.x, v.y, v.z); }

// Takes the first entry of headMatrices when there is one and headMatrix otherwise. Searcher and
// target both go through here, so sight is measured from eye to eye.
D3DXVECTOR3 Eye(const Character& c) {
  return c.headMatrices.empty() ? Translation(c.headMatrix) : Translation(c.headMatrices.front());
}

// Sorts nearest first by the distance alone. The sort is stable, so characters at equal distance
// keep the order of the live list.
std::vector<Character*> ByKey(std::vector<std::pair<float, Character*>>& found) {
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Character*> out;
  out.reserve(found.size());
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

}  // namespace

// ---- paths

bool Character::FindPass(const D3DXVECTOR3& point, int limit) {
  Navigation* navigation = world_ ? world_->navigation : nullptr;
  if (!navigation) return false;
  GroundLocation destination;
  FindGroundTriangle(destination, *navigation, point);
  // The search starts from ground_, so that must match where the character stands. On success
  // FollowPath runs at once, so pass and distPass belong to the new path when the caller reads
  // them.
  const bool found = SearchNavigationPath(destination, *navigation, path_, ground_, limit);
  if (found && navigation->debugView) navigation->debugView->SetPath(path_, vPos);
  if (found) FollowPath();
  return found;
}

void Character::FollowPath() {
  if (path_.waypoints.empty()) return;
  if (!path_.arrived) FollowNavigationPath(path_, vPos, ground_);
  // The passage point is the middle of the edge the path leaves the current triangle through.
  std::size_t here = path_.cursor;
  // Looks from the cursor onward for the waypoint of the triangle underfoot, so a character that
  // got ahead is not sent back. With the cursor at 2 and the match at waypoint 4, here becomes 4
  // and the passage point comes from waypoint 5. Without a mesh or a match the cursor stands.
  for (std::size_t i = path_.cursor; ground_.mesh && i < path_.waypoints.size(); ++i)
    if (path_.waypoints[i].triangle == ground_.triangle) {
      here = i;
      break;
    }
  // A waypoint stores the edge it is entered through, so the way out of this triangle is read from
  // the next waypoint. On the last one the goal is the final point itself.
  const std::size_t next = here + 1;
  if (next < path_.waypoints.size()) {
    const PathWaypoint& w = path_.waypoints[next];
    pass = (w.vertices[0] + w.vertices[1]) * 0.5f;
  } else {
    pass = path_.finalPoint;
  }
  distPass = path_.cost;
}

// ---- searches

std::vector<Character*> Character::SearchBySight(float range, float halfAngle, float yaw, float pitch, int groupMask) {
  std::vector<std::pair<float, Character*>> found;
  if (!world_ || !world_->characters) return {};
  const D3DXVECTOR3 eye = Eye(*this);
  const float cy = std::cos(yaw * kDegree), sy = std::sin(yaw * kDegree);
  const float cp = std::cos(pitch * kDegree), sp = std::sin(pitch * kDegree);
  // Z is up: yaw 0 and pitch 0 look along +X, yaw 90 along +Y, and pitch 90 along +Z.
  const D3DXVECTOR3 view(cp * cy, cp * sy, sp);
  // Comparing cosines spares an arc cosine per target. A half angle of 60 gives 0.5, so a target
  // 45 degrees off (about 0.71) passes and one 70 degrees off (about 0.34) does not.
  const float cosHalf = std::cos(halfAngle * kDegree);
  btDiscreteDynamicsWorld* w = DynamicsWorld();
  for (Character* c : world_->characters->LiveList()) {
    if (c == this || !(groupMask & c->group)) continue;
    const D3DXVECTOR3 delta = Eye(*c) - eye;
    const float dist = D3DXVec3Length(&delta);
    // The target's own ratio scales the range: with range 1000 and sightRatio 0.5 it is seen up to
    // 500 units away.
    if (dist > c->sightRatio * range) continue;
    // A target at the eye itself is in every direction.
    if (dist > 0.0f && D3DXVec3Dot(&delta, &view) / dist < cosHalf) continue;
    // The ray comes last because it costs the most. Without a physics world nothing blocks sight,
    // and at distance zero there is no ray to cast.
    if (w && dist > 0.0f) {
      btCollisionWorld::ClosestRayResultCallback ray(Bt(eye), Bt(Eye(*c)));
      ray.m_collisionFilterGroup = -1;
      // Only bodies whose collision group contains bit 1 can block the view; a hit on one of them
      // anywhere between the eyes drops the target.
      ray.m_collisionFilterMask = 1;
      w->rayTest(Bt(eye), Bt(Eye(*c)), ray);
      if (ray.hasHit()) continue;
    }
    found.emplace_back(dist, c);
  }
  return ByKey(found);
}

std::vector<Character*> Character::SearchBySound(float range, int groupMask) {
  std::vector<std::pair<float, Character*>> found;
  if (!world_ || !world_->characters) return {};
  for (Character* c : world_->characters->LiveList()) {
    if (c == this || !(groupMask & c->group) || c->volume <= 0) continue;
    const D3DXVECTOR3 delta = c->vPos - vPos;
    const float dist = D3DXVec3Length(&delta);
    // Volume counts as a percentage: volume 50, range 1000 and volumeRatio 1 are heard up to 500
    // units. Distance runs between positions, not eyes, and no ray is cast, so walls do not
    // matter.
    if (dist <= static_cast<float>(c->volume) * range * c->volumeRatio * 0.01f) found.emplace_back(dist, c);
  }
  return ByKey(found);
}

D3DXVECTOR3 Character::TargetLocalDirection(const D3DXVECTOR3& point) const {
  D3DXMATRIX inverse;
  // A matrix without an inverse is replaced by the identity, which gives the direction in world
  // axes.
  if (!D3DXMatrixInverse(&inverse, nullptr, &alignment)) D3DXMatrixIdentity(&inverse);
  const D3DXVECTOR3 d = point - vPos;
  D3DXVECTOR3 local;
  // Transforming as a normal leaves out the translation, which subtracting vPos has already dealt
  // with. Normalizing afterwards removes any scale the matrix brings in.
  D3DXVec3TransformNormal(&local, &d, &inverse);
  const float length = D3DXVec3Length(&local);
  return length > 0.0f ? local / length : D3DXVECTOR3(0, 0, 0);
}

// ---- holding characters

Character* Character::Holder() const {
  // Both an expired cell and a null pointer in it mean that there is no holder.
  std::shared_ptr<Character*> cell = holder_.lock();
  return cell ? *cell : nullptr;
}

void Character::SetInstanceField(const char* field, const Sqrat::Object& value) {
  HSQUIRRELVM v = Sqrat::DefaultVM();
  if (!v || scriptObject_.IsNull()) return;
  Sqrat::StackGuard guard(v);
  scriptObject_.Push(v);
  // sq_set expects the key and the value on top of the instance, hence the push order and the
  // index -3. It assigns to an existing field and does not create one.
  sq_pushstring(v, field, -1);
  value.Push(v);
  sq_set(v, -3);
}

Character* Character::ReferencedCharacter(const char* field) const {
  HSQUIRRELVM v = Sqrat::DefaultVM();
  if (!v || scriptObject_.IsNull()) return nullptr;
  const Sqrat::Object value = scriptObject_.GetSlot(field);
  if (value.IsNull()) return nullptr;
  Sqrat::StackGuard guard(v);
  value.Push(v);
  bool wrongClass = false;
  Character* c = record_class::Resolve<Character>(v, -1, wrongClass);
  return wrongClass ? nullptr : c;
}

void Character::HoldCharacter(Character* other, const std::string& node) {
  // A rigid body has no ghost to put down from, and a held one no controller to follow the node.
  if (!other || other == this || IsHeld() || !controller_ || !other->controller_) return;
  CTakeControllerNode* n = bodyTakes_.FindNodeByString(node);
  if (!n) return;
  // ReleaseCharacter works from the holder's refTo, so a held character has to be let go by its
  // holder. Otherwise it drops whomever it carries. Together with the IsHeld test above this
  // prevents chains of holders.
  if (Character* h = other->Holder())
    h->ReleaseCharacter();
  else
    other->ReleaseCharacter();
  other->holdNode_ = n;
  SetInstanceField("refTo", other->ScriptObject());
  other->SetInstanceField("refFrom", scriptObject_);
  other->holder_ = self_;
  other->SetInWorld(false);
}

void Character::ReleaseCharacter() {
  Character* q = ReferencedCharacter("refTo");
  // Cleared before the null check, so that a reference which no longer resolves is removed too.
  SetInstanceField("refTo", Sqrat::Object());
  if (!q) return;
  q->SetInstanceField("refFrom", Sqrat::Object());
  q->holder_.reset();
  q->holdNode_ = nullptr;
  q->SetInWorld(true);
  btDiscreteDynamicsWorld* w = DynamicsWorld();
  if (w && ghost_ && q->ghost_ && shape_) {
    // Sweeps the holder's shape from the holder's ghost to the held one, using the holder's
    // collision filter, to find how far the way to the carried position is free.
    const btTransform from = ghost_->getWorldTransform(), to = q->ghost_->getWorldTransform();
    character_physics::BTClosestNotMeConvexResultCallbackWall callback(q->ghost_);
    callback.m_collisionFilterGroup = static_cast<std::uint16_t>(bodyGroup_);
    callback.m_collisionFilterMask = static_cast<std::uint16_t>(bodyMask_);
    w->convexSweepTest(static_cast<const btConvexShape*>(shape_.get()), from, to, callback, 0);
    const btScalar f = callback.hasHit() ? callback.m_closestHitFraction : btScalar(1);
    btTransform placed;
    placed.setIdentity();
    // With a hit at fraction 0.4 on a way of 100 units, the character is put down 40 units from
    // the holder. Without a hit it stays at the full distance.
    placed.setOrigin(from.getOrigin() + (to.getOrigin() - from.getOrigin()) * f);
    q->ghost_->setWorldTransform(placed);
  }
  q->SyncAfterPhysics();
  q->PoseAtPosition();
}

void Character::PlaceHeld() {
  if (!holdNode_) return;
  // Checked before the node is read, because holdNode_ points into the holder's body and must not
  // be used once the holder is gone.
  if (!Holder()) {
    // The holder is gone: the character stands where it was carried to.
    holdNode_ = nullptr;
    SetInWorld(true);
    return;
  }
  const D3DXMATRIX node = holdNode_->animatedMatrix;
  D3DXQUATERNION rotation;
  D3DXQuaternionRotationMatrix(&rotation, &node);
  const D3DXVECTOR3 position = Translation(node);
  bodyTakes_.PlaceRoot(&rotation, &position);
  vPos = position;
  // The ghost sits raised above the node like every other placement, so that a put-down starts
  // from the body's centre.
  if (controller_) controller_->warp(Bt(BodyCentre(vPos)));
  // Keeps the ground triangle up to date while carried, since FindPass starts its search from it.
  if (world_ && world_->navigation) FindGroundTriangle(ground_, *world_->navigation, vPos);
}

// ---- holding hands

void Character::HoldHand(Character* other) {
  if (!other) return;
  EnableBoneChain(leftArm, true);
  EnableBoneChain(other->rightArm, true);
  handPartner = other->self_;
}

void Character::ReleaseHand() {
  // The own arm is switched off even when the partner no longer exists; the partner's arm is
  // touched only while its cell still leads to a character.
  EnableBoneChain(leftArm, false);
  std::shared_ptr<Character*> cell = handPartner.lock();
  if (cell && *cell) EnableBoneChain((*cell)->rightArm, false);
  handPartner.reset();
}

// ---- voice

void Character::CreateVoice(const std::string& file) {
  // Loading again first gives back the handles of the previous file, which also empties the map,
  // so old lines do not win over new ones.
  if (voiceCreated_) ReleaseVoice();
  voice_ = std::make_unique<CVoiceManager>();
  voice_->Create();
  if (IDirectSound3DBuffer8* b = voice_->positional.buffer3D) {
    b->SetMinDistance(200.0f, DS3D_DEFERRED);
    b->SetMaxDistance(4000.0f, DS3D_DEFERRED);
  }
  CsvReader csv;
  if (csv.Open(file.c_str())) {
    bool row = csv.RowCount() > 0;
    while (row) {
      std::string lineName, voiceFile;
      csv.ReadString(lineName);
      csv.ReadString(voiceFile);
      // The first row of a name wins.
      if (voiceLines_.find(lineName) == voiceLines_.end())
        voiceLines_[lineName] = CVoiceManager::LoadVoice(voiceFile.c_str());
      row = csv.NextRow();
    }
  }
  // Set even when the file could not be opened: the voice then exists without any lines, and
  // ReleaseVoice still frees its buffers.
  voiceCreated_ = true;
}

void Character::PlayVoice(const std::string& lineName, int priority) {
  if (!voiceCreated_) return;
  voice_->SetVolume2D(g_SoundSettings.master * g_SoundSettings.voice * g_SoundSettings.voice2D);
  voice_->Play2D(voiceLines_[lineName], priority);
}

void Character::PlayVoice3D(const std::string& lineName, int priority) {
  if (!voiceCreated_ || !world_ || !world_->camera) return;
  const D3DXVECTOR3 d = Translation(headMatrix) - world_->camera->vEye;
  // The squared limit equals 3000 units between head and camera; beyond it the line is not started
  // at all.
  if (D3DXVec3LengthSq(&d) > 9000000.0f) return;
  voice_->SetVolume3D(g_SoundSettings.master * g_SoundSettings.voice * g_SoundSettings.voice3D);
  voice_->Play(voiceLines_[lineName], true, priority);
}

void Character::ReleaseVoice() {
  if (!voiceCreated_) return;
  // The handles must be released before the map is cleared, as it holds them. The flag then turns
  // later play calls and a second release into no-ops.
  for (const auto& [lineName, handle] : voiceLines_) CVoiceManager::ReleaseVoice(handle);
  voiceLines_.clear();
  voice_->ReleaseBuffers();
  voiceCreated_ = false;
}

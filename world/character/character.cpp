/*
 * Builds a scripted character from a motion definition and runs its frame. Create lets the
 * script's Init choose meshes, takes and first motion before it loads them, then poses the
 * skeleton and makes attack parts and body. Update applies requested motion changes, steps the key
 * frames and takes, and turns the root's movement into the walk for the controller; PostUpdate
 * then poses the skeleton and bends the arms, and Draw hands over the result. Scripts ask for a
 * change through motionNext and takeNext, where -1 means no request. The motion, take and key
 * frame pointers refer into the loaded definitions and must not outlive them.
 */
#include "world/character/character.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include "device/input/input.h"
#include "device/sound/voice_manager.h"
#include "framework/core/message_owner.h"
#include "framework/script/script_host.h"
#include "model/anim/take.h"
#include "model/mesh/mesh_runtime.h"
#include "platform/win32_msgbox.h"
#include "world/actor/camera.h"
#include "world/actor/record_class.h"
#include "world/character/character_controller.h"
#include "world/character/character_manager.h"
#include "world/character/character_renderer.h"
#include "world/character/motion_access.h"
#include "world/character/parts_controller.h"

namespace ma = motion_access;

namespace {

constexpr float kDegree = 0.017453292f;
constexpr float kRadianToDegree = 57.29578f;
constexpr float kNearDistance = 3000.0f;
constexpr float kFallSpeed = 5500.0f;
constexpr int kMaxChainedChanges = 1000;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

D3DXVECTOR3 Translation(const D3DXMATRIX& m) { return {m._41, m._42, m._43}; }

// The third argument of the D3DX call is the roll, which turns about the z axis, the vertical one
// here.
D3DXQUATERNION TurnAboutZ(float degrees) {
  D3DXQUATERNION q;
  D3DXQuaternionRotationYawPitchRoll(&q, 0.0f, 0.0f, degrees * kDegree);
  return q;
}

// The heading of a vector in the xy plane, in degrees.
float Heading(const D3DXVECTOR3& v) { return std::atan2(v.y, v.x) * kRadianToDegree; }

// An angle in degrees folded into [-180, 180), the range a heading has.
float WrapDegrees(float degrees) {
  // fmod keeps the sign of its first operand, so a negative remainder needs another 360. 190 gives
  // 370, then 10, then -170; -190 gives -10, then 350, then 170.
  const float folded = std::fmod(degrees + 180.0f, 360.0f);
  return (folded < 0.0f ? folded + 360.0f : folded) - 180.0f;
}

// Turns and scales a direction; the matrix's translation has no effect, unlike in TransformCoord.
D3DXVECTOR3 TransformNormal(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

D3DXVECTOR3 TransformCoord(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

// A zero vector comes back as zero instead of dividing by its length, so callers get no direction
// rather than NaN.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  const float length = D3DXVec3Length(&v);
  return length > 0.0f ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

// sq_set takes the key and value off the stack but leaves the instance, which the guard has to
// drop.
void SetField(HSQUIRRELVM v, const Sqrat::Object& instance, const char* name, const Sqrat::Object& value) {
  Sqrat::StackGuard guard(v);
  instance.Push(v);
  sq_pushstring(v, name, -1);
  value.Push(v);
  sq_set(v, -3);
}

// The handle is taken while the array is still on the stack; the pop then restores the stack's
// height.
Sqrat::Object NewArray(HSQUIRRELVM v) {
  sq_newarray(v, 0);
  Sqrat::Object array = Sqrat::Object::FromStack(v, -1);
  sq_poptop(v);
  return array;
}

}  // namespace

// The table's order is the order of the flags in a key frame, since EnterKeyFrame copies them by
// index. An index out of range is clamped: -1 reads isAir and 99 reads noGravity.
bool& CharacterFlag::At(int i) {
  static constexpr bool CharacterFlag::*kFlags[kCount] = {
      &CharacterFlag::isAir,       &CharacterFlag::enableCancel, &CharacterFlag::enableMove, &CharacterFlag::counter,
      &CharacterFlag::enableGuard, &CharacterFlag::isDownOver,   &CharacterFlag::isDownFace, &CharacterFlag::invin,
      &CharacterFlag::parallel,    &CharacterFlag::targetAtk,    &CharacterFlag::noGravity};
  return this->*kFlags[std::clamp(i, 0, kCount - 1)];
}

// Index order must match the values of a key frame, as for the flags. Volume stands at index 10,
// the same one EnterKeyFrame reads for the character's loudness.
std::int32_t& CharacterValue::At(int i) {
  static constexpr std::int32_t CharacterValue::*kValues[kCount] = {
      &CharacterValue::atk,      &CharacterValue::atkRank,  &CharacterValue::staminaUse, &CharacterValue::fatigueUse,
      &CharacterValue::shokRate, &CharacterValue::downRate, &CharacterValue::cutInRate,  &CharacterValue::deplete,
      &CharacterValue::se,       &CharacterValue::effect,   &CharacterValue::volume,     &CharacterValue::stateGround,
      &CharacterValue::stateAir};
  return this->*kValues[std::clamp(i, 0, kCount - 1)];
}

// The entries keep addresses of this object and of its records, so a character has to stay at one
// place in memory while scripts can reach it.
Character::Character() : entry_(this), flagEntry_(&flag), valueEntry_(&val), stringEntry_(&str) {
  alive = true;
  worldMatrix = headMatrix = alignment = Identity();
}

Character::~Character() {
  if (names_) names_->Erase(nameKey_, this);
  DestroyPhysics();
  ReleaseVoice();
  input_.reset();
  ReleaseModel();
  for (Sqrat::Function& f : callbacks_) f.Release();
}

// Whatever points into the takes or definitions is dropped here together with them: the head bone
// and the arm chains hold take nodes, and the motion map holds plain pointers to records owned by
// the two definitions.
void Character::ReleaseModel() {
  for (auto& part : parts_) part->Destroy();
  parts_.clear();
  bodyMesh_.Release();
  headMesh_.Release();
  bodyTakes_.Clear();
  headTakes_.Clear();
  headBone_ = nullptr;
  leftArm = BoneChain();
  rightArm = BoneChain();
  currentMotion_ = nullptr;
  currentTake_ = nullptr;
  currentKeyFrame_ = nullptr;
  motions_.clear();
  definition_.reset();
  baseDefinition_.reset();
}

// ---- creation

bool Character::Create(const std::string& characterName, const std::string& modelName, CollisionNode* terrain,
                       const CharacterWorld* world, const D3DXVECTOR3* position, const Sqrat::Object& initArgument) {
  // These defaults are set before SetupScript so that Init can replace them. A head index of -1
  // means no head, and motion 0 with take 0 is where the character starts unless Init asks
  // otherwise.
  name = characterName;
  modelName_ = modelName;
  meshName.clear();
  takeIndexBody = 0, takeIndexHead = -1, meshIndexBody = 0, meshIndexHead = -1;
  motionNext = takeNext = motion = keyFrame = frame = 0;
  direction = directionFace = angle = height = 0.0f;
  loop_ = false;
  enableRotationFromMotion = true;
  up = D3DXVECTOR3(0, 0, 1);
  forward = D3DXVECTOR3(0, 1, 0);
  vVel = vDir = pass = D3DXVECTOR3(0, 0, 0);
  distPass = moveType = 0;
  frameTime = 16;
  mass = 1.0f;
  collisionSize = 0;
  useMeshCollision = false;
  isFitGround = true;
  groundState = bumpHeight = 0;
  bumpDirection = 0.0f;
  volumeRatio = sightRatio = 1.0f;
  isActive = false;
  isVisible = true;
  group = -1;
  world_ = world;

  if (!LoadModel(modelName)) return false;
  if (position) vPos = *position;
  self_ = std::make_shared<Character*>(this);
  terrain_ = terrain;
  SetupScript(initArgument);  // a failing Init has shown its box; creation goes on
  // The meshes and takes are loaded after Init because they use the indices it may have chosen.
  // The body is required: without its mesh or takes creation fails.
  if (!LoadPartMesh(0, meshIndexBody, bodyMesh_)) return false;
  if (!SetupPartTakes(bodyMesh_, bodyTakes_, 0, takeIndexBody)) return false;
  // The head is optional. A failure in either half, or the default index of -1, undoes both
  // halves, since later code tests one index or the other to decide whether there is a head.
  if (!LoadPartMesh(1, meshIndexHead, headMesh_) || !SetupPartTakes(headMesh_, headTakes_, 1, takeIndexHead)) {
    headMesh_.Release();
    headTakes_.Clear();
    takeIndexHead = meshIndexHead = -1;
  }
  // Bones need the loaded takes, and InitMotion needs the posed skeleton. The attack parts come
  // after both so that their first placement uses the starting pose.
  SetupBones();
  InitMotion(motionNext, takeNext);
  BuildAttackParts();
  worldMatrix = Identity();
  worldMatrix._41 = vPos.x, worldMatrix._42 = vPos.y, worldMatrix._43 = vPos.z;
  CreateCollisionShape();
  // Set last: until then Update does no more than poll the input, and PostUpdate and Draw return
  // at once.
  isActive = true;
  return true;
}

// Both definitions load into locals first, so a failed load leaves the current ones and their
// motion map as they were.
bool Character::LoadModel(const std::string& modelName) {
  auto own = std::make_unique<MotionData>();
  auto base = std::make_unique<MotionData>();
  if (!LoadMotionDataWithBase(*own, *base, modelName.c_str())) return false;
  definition_ = std::move(own);
  baseDefinition_ = std::move(base);
  motions_.clear();
  // The model's own motions go in first and emplace skips ids already present, so they override
  // the base. If both have id 5, the model's is kept; an id found in the base alone still becomes
  // available.
  for (const auto& m : definition_->motions) motions_[static_cast<std::int32_t>(m->id)] = m.get();
  for (const auto& m : baseDefinition_->motions) motions_.emplace(static_cast<std::int32_t>(m->id), m.get());
  return true;
}

const MotionRecord* Character::FindMotion(int number) const {
  auto it = motions_.find(number);
  return it == motions_.end() ? nullptr : it->second;
}

// Each character gets its own table, in which its script files run; Init and the callbacks are
// then looked up there. The record slots are filled before any file runs, so script code can use
// them from the start. False means no script machine, no Init or a failing Init.
bool Character::SetupScript(const Sqrat::Object& initArgument) {
  HSQUIRRELVM v = Sqrat::DefaultVM();
  if (!v) return false;
  sq_newtable(v);
  environment_ = Sqrat::Object::FromStack(v, -1);
  sq_poptop(v);
  scriptObject_ = RecordObject<Character>(v, entry_.Handle());
  SetField(v, scriptObject_, "u", environment_);
  SetField(v, scriptObject_, "flag", RecordObject<CharacterFlag>(v, flagEntry_.Handle()));
  SetField(v, scriptObject_, "val", RecordObject<CharacterValue>(v, valueEntry_.Handle()));
  SetField(v, scriptObject_, "str", RecordObject<CharacterString>(v, stringEntry_.Handle()));
  meshControllers_ = NewArray(v);
  SetField(v, scriptObject_, "meshCtrl", meshControllers_);
  for (const std::string& file : definition_->scriptFiles) RunScript(file.c_str(), environment_);

  bool ok = false;
  const Sqrat::Object init = environment_.GetSlot("Init");
  if (!init.IsNull()) {
    Sqrat::StackGuard guard(v);
    init.Push(v);
    scriptObject_.Push(v);
    initArgument.Push(v);
    // The count of 2 includes the script object, which Init receives as "this", beside the one
    // real argument. A missing Init leaves ok false and shows the same box as a failing one.
    ok = SQ_SUCCEEDED(sq_call(v, 2, SQFalse, Sqrat::ErrorHandling() ? SQTrue : SQFalse));
  }
  if (!ok) MessageBoxA(GetMessageBoxOwner(), modelName_.c_str(), "Error-Init()", MB_OK);
  // The order of the names must match the callback indices given to CallCallback. They are bound
  // even when Init failed.
  static const char* const kNames[kCallbackCount] = {"Update", "BeginTake", "EndTake", "BeginKeyFrame"};
  for (int i = 0; i < kCallbackCount; ++i) callbacks_[i].Assign(scriptObject_, environment_.GetSlot(kNames[i]));
  return ok;
}

// An entry matches when its kind is 0, its slot is the body (0) or head (1) and its part is the
// mesh index. A negative index finds nothing.
bool Character::LoadPartMesh(int part, int meshIndex, CMeshController& meshController) {
  if (!definition_ || definition_->meshFiles.empty() || meshIndex < 0) return false;
  for (const PartFileEntry& entry : definition_->meshFiles) {
    if (entry.kind != 0 || entry.slot != static_cast<std::uint32_t>(part) ||
        entry.part != static_cast<std::uint32_t>(meshIndex))
      continue;
    // The first matching entry decides, even if its mesh can't be created; later matches aren't
    // tried.
    return meshController.Create(entry.fileName.c_str(), nullptr, nullptr, true);
  }
  return false;
}

bool Character::SetupPartTakes(CMeshController& meshController, CTakeController& takeController, int part,
                               int takeIndex) {
  if (!definition_ || takeIndex < 0) return false;
  // The set drops repeated file names and sorts the rest, so takes are appended in name order
  // whatever their order in the definition.
  std::set<std::string> names;
  for (const PartFileEntry& entry : definition_->takeFiles)
    if (entry.slot == static_cast<std::uint32_t>(part) && entry.part == static_cast<std::uint32_t>(takeIndex))
      names.insert(entry.fileName);
  if (names.empty()) return false;
  for (const std::string& file : names) {
    const TakeHandle handle = LoadTake(file.c_str());
    if (!handle) continue;
    // A handle that yields no take is given back here, and the remaining files are still tried.
    CTake* loaded = GetTake(handle);
    if (!loaded) {
      ReleaseTake(handle);
      continue;
    }
    takeController.AppendTake(handle, loaded, true);
  }
  // Without a take that loaded the part has no skeleton to play.
  if (takeController.Takes().empty()) return false;
  takeController.Build();
  if (CMeshControllerNode* root = meshController.Root()) root->BindBones(takeController);
  meshController.LoadMaterials(nullptr);
  meshController.LoadTextures(nullptr);
  return true;
}

// Places the skeleton at the character's position and direction, then finds the bones used later.
// An arm whose bones aren't three apart stays unbuilt, and PostUpdate leaves it out of the hand
// holding.
void Character::SetupBones() {
  const D3DXQUATERNION turn = TurnAboutZ(direction);
  bodyTakes_.ResetPose("center", 0, &vPos, &turn);
  if (takeIndexHead >= 0) {
    // The head rests at the origin without a turn because PostUpdate evaluates it beneath the
    // body's head bone, which already carries position and rotation.
    const D3DXVECTOR3 origin(0, 0, 0);
    const D3DXQUATERNION none(0, 0, 0, 1);
    headTakes_.ResetPose("", 0, &origin, &none);
  }
  headBone_ = bodyTakes_.FindNode("Bip01 Head");
  if (headBone_) headMatrix = headBone_->animatedMatrix;
  // Makes the front entry that Update overwrites on later frames.
  headMatrices.push_back(headMatrix);
  BuildBoneChain(rightArm, &bodyTakes_, "Bip01 R UpperArm", "Bip01 R Hand");
  LinkBoneChain(rightArm, "Bip01 R UpperArm", "Bip01 RUpArmTwist");
  LinkBoneChain(rightArm, "Bip01 R Forearm", "Bip01 R ForeTwist");
  BuildBoneChain(leftArm, &bodyTakes_, "Bip01 L UpperArm", "Bip01 L Hand");
  LinkBoneChain(leftArm, "Bip01 L UpperArm", "Bip01 LUpArmTwist");
  LinkBoneChain(leftArm, "Bip01 L Forearm", "Bip01 L ForeTwist");
}

void Character::BuildAttackParts() {
  AttackObject* owner = this;
  if (useMeshCollision)
    BuildPartsFromMesh(bodyTakes_, bodyMesh_, owner);
  else if (definition_)
    BuildParts(definition_->hitVolumes, owner, bodyTakes_);
  // The parts enter and leave the dynamics world with the body (SetInWorld), with the part filter.
  UpdateParts();
}

// Lets go of physics, sound, script objects and links to other characters while the object itself
// stays.
void Character::ReleaseResources() {
  ClearParts();
  DestroyPhysics();
  ReleaseVoice();
  handPartner.reset();
  holder_.reset();
  holdNode_ = nullptr;
  // Weak handles made from this cell expire now, so locking one gives null instead of a character
  // that is going away.
  self_.reset();
  for (Sqrat::Function& f : callbacks_) f.Release();
  scriptObject_.Release();
  meshControllers_.Release();
}

// ---- motion

void Character::CallCallback(int i) { callbacks_[i].ExecuteIfSet(); }

// Starts a take of the current motion at frame 0. A number out of range, such as -1, means take 0;
// a motion without takes leaves everything as it is. With blend the old pose fades into the new
// take, without it the skeleton snaps to vPos and direction.
void Character::SetTake(int takeNumber, bool blend) {
  const int count = ma::TakeCount(currentMotion_);
  if (count == 0) return;
  take = takeNumber >= 0 && takeNumber < count ? takeNumber : 0;
  keyFrame = 0;
  frame = 0;
  // Kept before currentTake_ changes, because the take being left can decide how the change is
  // made.
  const TakeSetting* previous = currentTake_;
  currentTake_ = &currentMotion_->takeSettings[take];
  const std::string& takeName = currentMotion_->takeNames[take];
  bodyTakeIndex_ = bodyTakes_.FindTake(takeName);
  // A take the skeleton doesn't have gets length 0, which StepTakeFrames treats as time 0
  // throughout.
  takeLength_ = bodyTakeIndex_ >= 0 && static_cast<std::size_t>(bodyTakeIndex_) < bodyTakes_.TakeLengths().size()
                    ? static_cast<std::int32_t>(bodyTakes_.TakeLengths()[bodyTakeIndex_])
                    : 0;
  // Frames become time units here: 10 blend frames at a frame time of 16 give 160.
  const std::int32_t blendLength = static_cast<std::int32_t>(currentTake_->blendFrames) * FrameTime();
  if (blend) {
    std::string keep;
    bool turn = false;
    // The take being left has precedence; the new take's rule counts if the old one has none.
    // flagA or flagC names a node to keep in place, and flagC also asks for the turn.
    const TakeSetting* rule = previous && previous->keepNodeOnLeave ? previous
                              : currentTake_->keepNodeOnEnter       ? currentTake_
                                                                    : nullptr;
    if (rule) {
      turn = rule->flagC != 0;
      if (rule->flagA || rule->flagC) keep = rule->referenceNode;
    }
    // The root must carry the present direction before the heading is measured, or the difference
    // below would include an older turn.
    UpdateRootRotation();
    // As in Update: "direction" turns by what the change of take turned the pose.
    FacingFromPose();
    const float headingBefore = Heading(vDir);
    bodyTakes_.ChangeTakeKeepingNode(keep, bodyTakeIndex_, blendLength, turn);
    FacingFromPose();
    // If the heading goes from 80 to 100 while direction is 170, direction becomes 190, folded to
    // -170.
    direction = WrapDegrees(direction + Heading(vDir) - headingBefore);
    if (takeIndexHead >= 0) {
      headTakeIndex_ = headTakes_.FindTake(takeName);
      if (headTakeIndex_ >= 0) headTakes_.ChangeTakeKeepingNode("", headTakeIndex_, blendLength, false);
    }
    for (auto& part : parts_) part->FollowBodyTake(bodyTakeIndex_, blendLength, currentKeyFrame_);
  } else {
    const D3DXQUATERNION turn = TurnAboutZ(direction);
    bodyTakes_.ResetPose("center", bodyTakeIndex_, &vPos, &turn);
    if (takeIndexHead >= 0) {
      headTakeIndex_ = headTakes_.FindTake(takeName);
      if (headTakeIndex_ >= 0) {
        const D3DXVECTOR3 origin(0, 0, 0);
        const D3DXQUATERNION none(0, 0, 0, 1);
        headTakes_.ResetPose("", headTakeIndex_, &origin, &none);
      }
    }
    for (auto& part : parts_) part->FollowBodyTake(bodyTakeIndex_, 0, currentKeyFrame_);
  }
  loop_ = currentTake_->loop != 0;
  // -1 for a take without key frames, which is also the test AdvanceFrame uses to skip key frame
  // steps.
  lastKeyFrame_ = ma::KeyFrameCount(currentMotion_, take) - 1;
  // A take without key frames plays and enters none: the records keep the last key frame's values.
  if (lastKeyFrame_ >= 0)
    EnterKeyFrame(0);
  else
    currentKeyFrame_ = nullptr;
}

// Copies a key frame into the records scripts read. An index without a key frame changes nothing.
void Character::EnterKeyFrame(int index) {
  const KeyFrame* k = ma::KeyFrameAt(currentMotion_, take, index);
  if (!k) return;
  keyFrame = index;
  currentKeyFrame_ = k;
  // Flags a short key frame lacks become false, whereas missing values below keep what the former
  // key frame set.
  for (int i = 0; i < CharacterFlag::kCount; ++i)
    flag.At(i) = static_cast<std::size_t>(i) < k->flags.size() && k->flags[i];
  const int values = std::min<int>(CharacterValue::kCount, static_cast<int>(k->values.size()));
  for (int i = 0; i < values; ++i) val.At(i) = k->values[i];
  str.funcName = ma::FirstString(k);
  // Value 10 is the loudness; a key frame with fewer values is silent.
  volume = k->values.size() > 10 ? k->values[10] : 0;
  // Called last so that the script sees the new flags, values and function name.
  CallCallback(kBeginKeyFrame);
}

// A negative motion number keeps the current motion; an unknown one starts nothing, though
// BeginTake is still called.
void Character::InitMotion(int motionNumber, int takeNumber) {
  if (motionNumber < 0) {
    SetTake(takeNumber, false);
  } else if (const MotionRecord* m = FindMotion(motionNumber)) {
    motion = motionNumber;
    currentMotion_ = m;
    SetTake(takeNumber, false);
  }
  // Cleared before the callback, so a change BeginTake asks for survives until the next
  // ApplyMotionChange.
  takeNext = motionNext = -1;
  CallCallback(kBeginTake);
}

// Changes at once, without calling BeginTake or touching pending requests. A negative motion
// number changes the take within the current motion; an unknown one does nothing.
void Character::SetMotion(int motionNumber, int takeNumber, bool blend) {
  if (motionNumber >= 0) {
    const MotionRecord* m = FindMotion(motionNumber);
    if (!m) return;
    motion = motionNumber;
    currentMotion_ = m;
  }
  SetTake(takeNumber, blend);
}

void Character::ApplyMotionChange() {
  // Bounded: a BeginTake that always asks for another change would otherwise never end.
  for (int guard = 0; (motionNext >= 0 || takeNext >= 0) && guard < kMaxChainedChanges; ++guard) {
    // A request for a motion alone leaves this at -1, which SetTake turns into take 0: motionNext
    // 12 with takeNext -1 starts motion 12 at take 0.
    const int t = takeNext;
    if (motionNext >= 0) {
      if (const MotionRecord* m = FindMotion(motionNext)) {
        motion = motionNext;
        currentMotion_ = m;
        SetTake(t, true);
      }
    } else {
      SetTake(t, true);
    }
    // Cleared after SetTake and before BeginTake. A request made in BeginKeyFrame during SetTake
    // is therefore lost, while one made in BeginTake runs the loop again. A request for an unknown
    // motion is dropped too, so it can't repeat.
    motionNext = takeNext = -1;
    CallCallback(kBeginTake);
  }
  // Indexing rereads the size on each pass, so the loop would stay valid if a part's Update added
  // parts.
  for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i]->Update();
}

// Runs the script's Update, then moves the frame counter and the key frames by one step. At most
// one key frame is entered per call, so several short ones are passed over several calls.
void Character::AdvanceFrame() {
  CallCallback(kUpdate);
  // Without a current motion (the definition lacks the one asked for) no motion step runs.
  if (!currentMotion_ || !currentTake_) return;
  const std::int32_t f = FrameTime();
  // FrameTime() must not be zero, as it divides here. A take of 1600 at 16 ends at frame 100.
  // EndTake is called again on later frames until a change is requested or made, and not at all if
  // one is already pending.
  if (motionNext < 0 && takeNext < 0 && !loop_ && frame >= takeLength_ / f) CallCallback(kEndTake);
  frame += StepFactor();
  if (lastKeyFrame_ >= 0) {
    // Widened to 64 bits since frame keeps growing while a take loops and the product could
    // overflow.
    const std::int64_t now = static_cast<std::int64_t>(frame) * f;
    if (loop_) {
      if (takeLength_ > 0) {
        const std::int64_t t = now % takeLength_;
        // The last key frame can't wait for its end time, because t wraps to 0 there; it gives way
        // once t is within one step of the start. With length 1600 and a step of 16, frame 100
        // gives t = 0 and enters key frame 0.
        const bool step = keyFrame == lastKeyFrame_ ? t <= static_cast<std::int64_t>(StepFactor()) * f
                                                    : ma::EndTime(currentKeyFrame_) <= t;
        if (step) EnterKeyFrame((keyFrame + 1) % (lastKeyFrame_ + 1));
      }
    } else if (keyFrame != lastKeyFrame_ && ma::EndTime(currentKeyFrame_) <= now) {
      EnterKeyFrame(keyFrame + 1);
    }
  }
  for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i]->AdvanceFrame();
}

// Gives the root its rotation from the body, from the surface's up vector or from the plain
// angles, depending on moveType. It runs before the pose is measured, since FacingFromPose relies
// on both the root and alignment.
void Character::UpdateRootRotation() {
  D3DXQUATERNION rotation;
  if (moveType == 3 && rigidBody_) {
    // Bullet's quaternion and D3DX's name the same turn, whatever the matrix conventions.
    const btQuaternion q = rigidBody_->getWorldTransform().getRotation();
    rotation = D3DXQUATERNION(q.x(), q.y(), q.z(), q.w());
  } else if (moveType == 2 && up.z < 0.999f) {
    D3DXQUATERNION tilt;
    // Upside down, the axis used below would have no length, so the half turn goes about forward
    // instead.
    if (up.z <= -0.999f) {
      D3DXQuaternionRotationAxis(&tilt, &forward, 3.1415927f);
    } else {
      // This is the cross product of the z axis and up, so the turn carries z onto up. For up =
      // (1, 0, 0) the axis is +y and the angle 90 degrees.
      const D3DXVECTOR3 axis = Normalized(D3DXVECTOR3(-up.y, up.x, 0.0f));
      D3DXQuaternionRotationAxis(&tilt, &axis, std::acos(std::clamp(up.z, -1.0f, 1.0f)));
    }
    // Holds the tilt alone, without direction: FacingFromPose undoes it to get a level heading,
    // and ComputeWalk uses it to lay the velocity along the surface.
    D3DXMatrixRotationQuaternion(&alignment, &tilt);
    D3DXQUATERNION turn;
    D3DXQuaternionRotationAxis(&turn, &up, direction * kDegree);
    // D3DX applies the first factor first: the skeleton tilts onto the surface, then turns about
    // the tilted up vector.
    D3DXQuaternionMultiply(&rotation, &tilt, &turn);
  } else {
    // A rigid character whose body is not made yet turns as move types 0 and 1 do.
    D3DXQuaternionRotationYawPitchRoll(&rotation, angle * kDegree, 0.0f, direction * kDegree);
    // Back on nearly level ground the old tilt must go, or headings and velocity would still be
    // bent by it.
    if (moveType == 2) alignment = Identity();
  }
  bodyTakes_.SetRootRotation(rotation);
}

// Sets body and head to the same take time and moves their blends on. A looping take wraps its
// time; one that doesn't loop runs on past its end, limited to what a signed 32-bit number holds.
void Character::StepTakeFrames() {
  std::int64_t t = 0;
  if (takeLength_ > 0) {
    t = static_cast<std::int64_t>(frame) * FrameTime();
    if (loop_) t %= takeLength_;
  }
  const std::uint32_t time = static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, 0x7FFFFFFF));
  const std::int32_t step = FrameTime() * StepFactor();
  auto blend = [step](CTakeNodeGroup* g) {
    if (g->blendRemaining < step) {
      g->blendRemaining = 0;
      g->blendWeight = 1.0f;
    } else {
      // Adds an equal share of the remaining way on each step. From weight 0 with 64 left and a
      // step of 16 it goes 0.25, 0.5, 0.75, 1.
      g->blendWeight += (1.0f - g->blendWeight) / (static_cast<float>(g->blendRemaining) / step);
      g->blendRemaining -= step;
    }
  };
  bodyTakes_.SetGroupFrame(time, bodyTakes_.DefaultGroup(), bodyTakeIndex_);
  blend(bodyTakes_.DefaultGroup());
  if (takeIndexHead >= 0 && headTakeIndex_ >= 0) {
    headTakes_.SetGroupFrame(time, headTakes_.DefaultGroup(), headTakeIndex_);
    blend(headTakes_.DefaultGroup());
  }
  for (auto& part : parts_) part->StepTakeFrames();
}

// Takes degrees: a turns about z, b about y and c about x. A node without keys uses the offset
// alone, one with keys adds it to the animation; the node stays in that mode after the call.
void Character::SetNodeRotation(const std::string& node, float a, float b, float c) {
  CTakeControllerNode* n = bodyTakes_.FindNodeByString(node);
  if (!n) return;
  D3DXQuaternionRotationYawPitchRoll(&n->offsetR, b * kDegree, c * kDegree, a * kDegree);
  n->pose = n->hasKeys ? CTakeControllerNode::Pose::kKeyWithOffset : CTakeControllerNode::Pose::kOffset;
}

void Character::SetNodeTranslation(const std::string& node, float x, float y, float z) {
  CTakeControllerNode* n = bodyTakes_.FindNodeByString(node);
  if (!n) return;
  n->offsetT = D3DXVECTOR3(x, y, z);
  n->pose = n->hasKeys ? CTakeControllerNode::Pose::kKeyWithOffset : CTakeControllerNode::Pose::kOffset;
}

void Character::SetNodeVisible(const std::string& node, bool visible) {
  auto* n = dynamic_cast<CMeshControllerNodeEx*>(bodyMesh_.FindNode(node.c_str()));
  if (!n || n->ClassId() != kClassMeshData) return;
  const CMesh* mesh = n->Mesh();
  // Showing a node restores its mesh's own draw flag rather than a fixed value, so a mesh whose
  // flag is 0 stays hidden.
  n->drawFlag = visible && mesh ? mesh->drawFlag : 0;
}

// Gives the world position of a key frame's hit volume and the direction of one of its axes (0 to
// 2). Either output may be null, and both stay untouched for a bad index, an empty volume or
// another kind of volume. A volume whose node isn't found is placed by the character's world
// matrix.
void GetHitVolumePose(const Character& character, const KeyFrame* k, int index, int axis, D3DXVECTOR3* position,
                      D3DXVECTOR3* direction) {
  if (!k || index < 0 || static_cast<std::size_t>(index) >= k->volumes.size() || axis < 0 || axis > 2) return;
  const CBounding* volume = k->volumes[index].get();
  if (!volume) return;
  const D3DXVECTOR3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  CTakeControllerNode* node = character.BodyTakes().FindNodeByString(volume->name);
  D3DXMATRIX m;
  if (const auto* sphere = dynamic_cast<const CBoundingSphere*>(volume)) {
    const D3DXVECTOR3 centre(sphere->x, sphere->y, sphere->z);
    m = node ? CTakeControllerNode::GetBlendedMatrix(node) : character.worldMatrix;
    if (position) *position = TransformCoord(centre, m);
  } else if (const auto* box = dynamic_cast<const CBoundingBox*>(volume)) {
    D3DXMATRIX boxMatrix;
    std::memcpy(&boxMatrix.m[0][0], &box->matrix[0][0], sizeof boxMatrix.m);
    const D3DXMATRIX parent = node ? CTakeControllerNode::GetBlendedMatrix(node) : character.worldMatrix;
    // Row vectors go through the left factor first: from box space to the node, then to the world.
    D3DXMatrixMultiply(&m, &boxMatrix, &parent);
    if (position) *position = TransformCoord(D3DXVECTOR3(0, 0, 0), m);
  } else {
    return;
  }
  // Not normalized, so a scale in the matrix also changes its length. For a sphere the axes are
  // those of the node.
  if (direction) *direction = TransformNormal(axes[axis], m);
}

// ---- frame

D3DXVECTOR3 Character::RootKeyTranslation() const {
  return bodyTakes_.Root() ? Translation(CTakeControllerNode::GetKeyMatrix(bodyTakes_.Root())) : D3DXVECTOR3(0, 0, 0);
}

// Turns forward by the root's pose and then takes the surface tilt back out, so that Heading can
// compare directions in the level plane. Without a root vDir stays, and the callers measure no
// turn.
void Character::FacingFromPose() {
  if (!bodyTakes_.Root()) return;
  const D3DXMATRIX key = CTakeControllerNode::GetKeyMatrix(bodyTakes_.Root());
  D3DXMATRIX inverse, m;
  if (!D3DXMatrixInverse(&inverse, nullptr, &alignment)) inverse = Identity();
  D3DXMatrixMultiply(&m, &key, &inverse);
  vDir = Normalized(TransformNormal(forward, m));
}

// The order carries the frame: requests left since the last one are applied first, AdvanceFrame
// may add more, and these are applied before the pose moves. A new take thus starts in the frame
// that asked for it.
void Character::Update() {
  if (input_) input_->Update();
  if (!isActive) return;
  if (world_ && world_->navigation) FollowPath();
  // The attack parts follow the pose the last frame left.
  UpdateParts();
  ApplyMotionChange();
  UpdateCollisionState();
  AdvanceFrame();
  ApplyMotionChange();
  UpdateRootRotation();
  // Measured after the last change of take, so the difference holds just what StepTakeFrames moves
  // and not a jump between two takes.
  const D3DXVECTOR3 before = RootKeyTranslation();
  // "direction" takes the turn the take made this frame. The root already carries "direction",
  // so taking the pose's heading itself would add the skeleton's own rest heading (90 degrees for
  // a skeleton whose forward axis is +y) again on every frame.
  FacingFromPose();
  const float headingBefore = Heading(vDir);
  StepTakeFrames();
  const D3DXVECTOR3 after = RootKeyTranslation();
  FacingFromPose();
  // The turn is added, not assigned: a heading going from 120 to 125 takes direction from 30 to
  // 35.
  if (enableRotationFromMotion) direction = WrapDegrees(direction + Heading(vDir) - headingBefore);
  if (headBone_) {
    headMatrix = CTakeControllerNode::GetKeyMatrix(headBone_);
    const D3DXVECTOR3 f = TransformNormal(D3DXVECTOR3(0, 1, 0), headMatrix);
    directionFace = std::atan2(f.y, f.x) * kRadianToDegree;
  } else {
    // Without a head bone the character's own direction and matrix stand in for the head's.
    directionFace = direction;
    headMatrix = worldMatrix;
  }
  if (headMatrices.empty()) headMatrices.push_back(headMatrix);
  headMatrices.front() = headMatrix;
  if (voice_ && voice_->positional.buffer3D)
    voice_->positional.buffer3D->SetPosition(headMatrix._41, headMatrix._42, headMatrix._43, DS3D_DEFERRED);
  ComputeWalk(after - before);
}

// Adds the script's velocity to the root's movement d. The velocity is per frame and is multiplied
// by the step factor; d already covers the whole step.
void Character::ComputeWalk(const D3DXVECTOR3& d) {
  const float s = static_cast<float>(StepFactor());
  rootMove_ = d;
  switch (moveType) {
    case 1: walk_ = vVel * s + d; break;
    // vVel is given as if the ground were level, and alignment turns it onto the surface. d comes
    // from the posed root and is already turned.
    case 2: walk_ = TransformNormal(vVel, alignment) * s + d; break;
    case 3:
      walk_ = D3DXVECTOR3(0, 0, 0);  // the rigid body moves by itself
      break;
    default:
      if (flag.noGravity) {
        controllerGravity_ = 0.0f;
        fallSpeed_ = 0.0f;
        walk_ = vVel * s + d;
      } else {
        // The sign is turned because the controller takes gravity as a positive pull, while
        // gravityZ is negative when it points down.
        controllerGravity_ = world_ ? -world_->gravityZ : 1960.0f;
        fallSpeed_ = kFallSpeed;
        // Under gravity vVel.z is left out, as falling belongs to the controller. With vVel (2, 0,
        // 5), a factor of 2 and d (1, 0, 0) the walk is (5, 0, 0); with noGravity it is (5, 0,
        // 10).
        walk_ = D3DXVECTOR3(vVel.x * s + d.x, vVel.y * s + d.y, d.z);
      }
      if (controller_) {
        controller_->SetGravity(controllerGravity_);
        controller_->setFallSpeed(fallSpeed_);
      }
      break;
  }
  if (controller_ && moveType != 3) controller_->setWalkDirection(btVector3(walk_.x, walk_.y, walk_.z));
}

// Tests a sphere around the body against the camera, chooses the detail mask and evaluates the
// skeleton. Without a camera the distance is 0, so the character counts as near and is posed whole
// with mask 1.
void Character::UpdateVisibility() {
  const float r = bodyHeight * 0.5f + radius;
  const D3DXVECTOR3 c = vPos + up * r;
  const Camera* camera = world_ ? world_->camera : nullptr;
  float dist = 0.0f;
  if (camera) {
    const D3DXVECTOR3 toEye = c - camera->vEye;
    dist = D3DXVec3Length(&toEye);
  }
  near_ = dist < kNearDistance;
  const auto* rootMesh = bodyMesh_.Root() ? dynamic_cast<const CMeshRootEx*>(bodyMesh_.Root()->meshNode) : nullptr;
  const int planeCount = camera ? 4 : 0;
  for (int i = 0; i < planeCount; ++i) {
    // Positive distances lie outside the plane. The margin is twice the radius: height 100 and
    // radius 20 give r = 70, so the centre must be more than 140 outside.
    if (D3DXPlaneDotCoord(&camera->frustumPlanes[i], &c) > 2.0f * r) {
      // Outside: only the nodes the mesh always needs (raised levels) are evaluated.
      const std::int8_t level = near_ && rootMesh ? static_cast<std::int8_t>(rootMesh->lodMaskMax) : 127;
      bodyTakes_.Update(level);
      lodMask_ = 255;
      return;
    }
  }
  // Above this ratio the mask follows distance: bit 0, 1 or 2 for the first range that holds it.
  // The lower bound belongs to a range and the upper doesn't, so touching ranges don't overlap; a
  // distance in none leaves mask 0.
  if (camera && camera->moveRatio > 0.75f) {
    lodMask_ = 0;
    if (rootMesh) {
      const float lower[3] = {rootMesh->lodNear0, rootMesh->lodNear1, rootMesh->lodNear2};
      const float upper[3] = {rootMesh->lodFar0, rootMesh->lodFar1, rootMesh->lodFar2};
      for (int j = 0; j < 3; ++j)
        if (lower[j] <= dist && dist < upper[j]) {
          lodMask_ = static_cast<std::uint8_t>(1u << j);
          break;
        }
    }
  } else {
    lodMask_ = 1;
  }
  // The take tree selects nodes by a minimum level, not by mask: a visible character is posed whole.
  if (CTakeControllerNode* root = bodyTakes_.Root())
    root->EvaluateSubtree(Identity(), D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1));
}

// Sets the hand targets, poses the skeleton, then solves the arms and places the head. The solve
// must follow the pose, because it bends what the pose gave. The partner's right arm gets its
// target here but is solved in the partner's own PostUpdate.
void Character::PostUpdate() {
  if (!isActive) return;
  std::shared_ptr<Character*> partnerCell = handPartner.lock();
  Character* partner = partnerCell ? *partnerCell : nullptr;
  if (partner && leftArm.IsBuilt() && partner->rightArm.IsBuilt()) {
    // The shoulders as the last solve left them, since this frame's pose isn't evaluated yet.
    const D3DXVECTOR3 h1 = leftArm.positions[2], h2 = partner->rightArm.positions[2];
    D3DXVECTOR3 m = (h1 + h2) * 0.5f;
    const D3DXVECTOR3 between = h1 - h2;
    const float u = D3DXVec3Length(&between);
    const float l1 = leftArm.lengths[0] + leftArm.lengths[1];
    const float l2 = partner->rightArm.lengths[0] + partner->rightArm.lengths[1];
    if (u < l1 + l2 && u > 0.0f && l1 > 0.0f) {
      // The law of cosines gives the angle at this shoulder in the triangle of both arms and the
      // gap. Arms of 50 with a gap of 60 give cosine 0.6 and a height of 40, so the hands hang 38
      // below the midpoint: 0.95 keeps the arms short of fully straight.
      const float c = std::clamp((l1 * l1 + u * u - l2 * l2) / (2.0f * l1 * u), -1.0f, 1.0f);
      m.z -= std::sin(std::acos(c)) * l1 * 0.95f;
    }
    // Each hand stops 6 units short of the meeting point, towards its own shoulder, so the two
    // tips don't share one spot.
    leftArm.target = m + 6.0f * Normalized(h1 - m);
    partner->rightArm.target = m + 6.0f * Normalized(h2 - m);
    const D3DXVECTOR3 n = Normalized(D3DXVECTOR3(partner->vPos.x - vPos.x, partner->vPos.y - vPos.y, 0.0f));
    const float cos40 = std::cos(40.0f * kDegree);
    const float delta = (direction - 100.0f) * kDegree, epsilon = (partner->direction + 100.0f) * kDegree;
    // Lets go when the partner comes within 40 degrees of the side away from the holding arm, on
    // either character. With direction 90 the first test looks towards -10 degrees, so a partner
    // between -50 and 30 ends it. Two characters at the same xy give n = 0 and keep hold.
    if (n.x * std::cos(delta) + n.y * std::sin(delta) > cos40 ||
        -(n.x * std::cos(epsilon) + n.y * std::sin(epsilon)) > cos40) {
      // Holding hands comes with the searches; letting go drops both arms' chains.
      handPartner.reset();
      EnableBoneChain(leftArm, false);
      EnableBoneChain(partner->rightArm, false);
    }
  }
  UpdateVisibility();
  ApplyBoneChain(leftArm);
  ApplyBoneChain(rightArm);
  // Needs the body's pose from UpdateVisibility, as the head bone's matrix is the parent of the
  // whole head skeleton.
  if (meshIndexHead >= 0 && headBone_)
    if (CTakeControllerNode* headRoot = headTakes_.Root())
      headRoot->EvaluateSubtree(headBone_->animatedMatrix, D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1));
}

// Uses the mask and nearness that UpdateVisibility chose in PostUpdate. The mesh roots start from
// identity because the skeleton already carries the character's place in the world.
void Character::Draw() {
  if (!isActive || !isVisible) return;
  ICharacterRenderer& renderer = GetCharacterRenderer();
  const D3DXMATRIX identity = Identity();
  renderer.PushSkinnedMesh(lodMask_, near_, &bodyMesh_);
  if (CMeshControllerNode* root = bodyMesh_.Root()) root->UpdateMatrix(identity);
  if (meshIndexHead >= 0) {
    renderer.PushSkinnedMesh(lodMask_, near_, &headMesh_);
    if (CMeshControllerNode* root = headMesh_.Root()) root->UpdateMatrix(identity);
  }
}

// A second call does nothing. Without a script machine or script object the input still works, but
// scripts get no "input" slot.
void Character::ActivateInput() {
  if (input_) return;
  input_ = std::make_unique<Input>();
  input_->Init();
  HSQUIRRELVM v = Sqrat::DefaultVM();
  if (v && !scriptObject_.IsNull()) SetField(v, scriptObject_, "input", PushInputInstance(v, input_.get()));
}

// ---- the renderer seam

namespace {
ICharacterRenderer* g_characterRenderer = nullptr;

// Stands in while no renderer is set, so Draw needs no null test.
class CCharacterDrawNothing : public ICharacterRenderer {
 public:
  void PushSkinnedMesh(std::uint8_t, bool, CMeshController*) override {}
};

}  // namespace

ICharacterRenderer& GetCharacterRenderer() {
  static CCharacterDrawNothing own;
  return g_characterRenderer ? *g_characterRenderer : own;
}

// The renderer is not owned and must live until it is replaced; null brings back the one that
// draws nothing.
void SetCharacterRenderer(ICharacterRenderer* renderer) { g_characterRenderer = renderer; }

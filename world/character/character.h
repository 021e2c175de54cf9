// Characters: script-driven actors of the World. A character is a skinned body mesh with an optional
// head mesh, animated by the takes its model definition groups into numbered motions, stepped one
// motion frame per odd World frame, and steered by a script environment of its own whose callbacks
// (Init, Update, BeginTake, EndTake, BeginKeyFrame) the engine calls with the character's "Character"
// instance as `this`. Script instances never hold the character's address: they hold a checked
// handle, so an instance kept after the character is gone resolves to nothing. A character takes
// part in the World's dynamics world as a ghost object moved by the kinematic controller (move types
// 0 to 2) or as a rigid body (move type 3). Game thread inside the World's update lock (the physics
// step outside it); Draw on the draw side inside the same lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/script/sqrat_function.h"
#include "model/anim/motion_data.h"
#include "model/anim/take_controller.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "platform/d3dx9math.h"
#include "world/actor/record_ref.h"
#include "world/character/bone_chain.h"
#include "world/object/attack_object.h"
#include "world/navigation/path_search.h"
#include "world/world/render_object.h"

class btCollisionShape;
class btConvexShape;
class btPairCachingGhostObject;
class btRigidBody;
class btSphereShape;
class btTransform;
class btKinematicCharacterControllerEx;
class Camera;
class CharacterManager;
class CharacterNameMap;
class CVoiceManager;
class CharacterPartsController;
class CollisionNode;
class Input;
class World;

namespace character_physics {
// One owner the ground sweep touched: the triangle hit, the distance and the surface normal.
struct TouchedEntry {
  const void* owner = nullptr;
  std::int32_t kind = 0;  // of the owner record
  std::int32_t index = 0;
  float distance = 0;
  D3DXVECTOR3 normal{0, 0, 0};
};

// The bump a set of touched attribute letters gives: 'd' 50, 'e' 100, 'f' 150, 'g' 200 (type 0),
// 'n' 100, 'o' 150 (type 1); the highest wins, a tie goes to the later letter, whose normal gives
// the direction (degrees, towards the surface).
struct Bump {
  std::int32_t height = 0, type = 0;
  float direction = 0;
};
struct BumpLetter {
  char letter = 0;
  D3DXVECTOR3 normal{0, 0, 0};
};
// `current` holds the values to keep when no letter counts (the type and direction stay).
Bump ClassifyBumps(const std::vector<BumpLetter>& letters, Bump current);
}  // namespace character_physics

// A Bullet transform as a row-vector matrix: the basis transposed into the upper 3x3, the origin
// into the fourth row.
void TransformToMatrix(D3DXMATRIX* out, const btTransform& transform);

// What a character reads of its World: the camera, the frame step, the gravity, the navigation graph
// and the other characters. Set by the World.
struct CharacterWorld {
  const Camera* camera = nullptr;
  const int* stepFactor = nullptr;
  float gravityZ = -1960.0f;
  Navigation* navigation = nullptr;
  CharacterManager* characters = nullptr;
  World* owner = nullptr;  // the World the characters live in (for what only the World can reach)

  int StepFactor() const { return stepFactor ? *stepFactor : 2; }
};

// The key-frame records scripts read as "flag", "val" and "str".
struct CharacterFlag {
  bool isAir = false, enableCancel = false, enableMove = false, counter = false, enableGuard = false,
       isDownOver = false, isDownFace = false, invin = false, parallel = false, targetAtk = false;
  bool noGravity = false;  // flag 10: no script name; the update reads it as "no gravity"
  static constexpr int kCount = 11;
  bool& At(int i);
};

struct CharacterValue {
  std::int32_t atk = 0, atkRank = 0, staminaUse = 0, fatigueUse = 0, shokRate = 0, downRate = 0, cutInRate = 0,
               deplete = 0, se = 0, effect = 0, volume = 0, stateGround = 0, stateAir = 0;
  static constexpr int kCount = 13;
  std::int32_t& At(int i);
};

struct CharacterString {
  std::string funcName;
};

// The hit volume of a key frame placed in the world: position and the chosen axis as a direction.
// Nothing is written for an index past the key frame's volumes or an axis outside 0 to 2.
class Character;
void GetHitVolumePose(const Character& character, const KeyFrame* keyFrame, int index, int axis, D3DXVECTOR3* position,
                      D3DXVECTOR3* direction);

class Character : public CRenderObjectBase, public AttackObject {
 public:
  Character();
  ~Character() override;
  Character(const Character&) = delete;
  Character& operator=(const Character&) = delete;

  // Creation in its fixed order; false when the definition, the body mesh or the body takes fail.
  bool Create(const std::string& name, const std::string& modelName, CollisionNode* terrain,
              const CharacterWorld* world, const D3DXVECTOR3* position, const Sqrat::Object& initArgument);
  bool LoadModel(const std::string& modelName);
  // Runs the definition's scripts into a fresh environment table and calls its Init; false when
  // Init is missing or fails (after the "Error-Init()" box).
  bool SetupScript(const Sqrat::Object& initArgument);
  bool LoadPartMesh(int part, int meshIndex, CMeshController& meshController);
  bool SetupPartTakes(CMeshController& meshController, CTakeController& takeController, int part, int takeIndex);
  void SetupBones();

  // CRenderObjectBase
  void Update() override;
  void ReleaseResources() override;
  void PostUpdate() override;
  void Draw() override;
  // AttackObject
  D3DXVECTOR3* GetPosition() override { return &vPos; }
  Sqrat::Object ScriptInstance() const override { return scriptObject_; }
  // The hit parts from the definition's hit volumes (or the body mesh with "useMeshCollision"),
  // in the dynamics world of the terrain with the part group of "collisionSize".
  void BuildAttackParts();
  // After the World's physics step: the body's place read back, the ground state classified.
  void SyncAfterPhysics();
  // A held character follows its holder's node.
  void PlaceHeld();

  // The physics body.
  void CreateCollisionShape();
  // 0 to 2: ghost object and controller; 3: rigid body; other values only set "moveType".
  void SetMoveType(int type);
  // Negative masks take the defaults of the collision group index.
  void SetCollisionFilter(int bodyMask, int partMask);
  void SetInWorld(bool on);
  void Activate(bool active);
  void DestroyPhysics();
  // The ground sweep: touched owners, "meshCtrl" and the bump values.
  void UpdateCollisionState();
  // Classifies the touched map into the bump values and empties it (the sweep's second half).
  void ApplyTouched();
  void Touch(const character_physics::TouchedEntry& entry);
  void Jump(float speed);
  void Warp(const D3DXVECTOR3& position);
  void SetForce(const D3DXVECTOR3& point, const D3DXVECTOR3& impulse);
  bool InWorld() const { return inWorld_; }
  btKinematicCharacterControllerEx* Controller() const { return controller_; }
  btPairCachingGhostObject* Ghost() const { return ghost_; }
  btRigidBody* Body() const { return rigidBody_; }
  btCollisionShape* Shape() const;
  std::int16_t BodyGroup() const { return bodyGroup_; }
  std::int16_t BodyMask() const { return bodyMask_; }
  std::int16_t PartGroup() const { return partGroup_; }
  std::int16_t PartMask() const { return partMask_; }
  float StepHeight() const { return stepHeight_; }
  const GroundLocation& Ground() const { return ground_; }
  const NavigationPath& Path() const { return path_; }

  // Searches, directions and holding.
  bool FindPass(const D3DXVECTOR3& point, int limit);
  std::vector<Character*> SearchBySight(float range, float halfAngle, float yaw, float pitch, int groupMask);
  std::vector<Character*> SearchBySound(float range, int groupMask);
  D3DXVECTOR3 TargetLocalDirection(const D3DXVECTOR3& point) const;
  void HoldCharacter(Character* other, const std::string& node);
  void ReleaseCharacter();
  void HoldHand(Character* other);
  void ReleaseHand();
  bool IsHeld() const { return holdNode_ != nullptr; }
  Character* Holder() const;
  std::weak_ptr<Character*> SelfReference() const { return self_; }

  // Voice.
  void CreateVoice(const std::string& file);
  void PlayVoice(const std::string& lineName, int priority);
  void PlayVoice3D(const std::string& lineName, int priority);
  void ReleaseVoice();
  CVoiceManager* Voice() const { return voice_.get(); }

  // Motion.
  void SetTake(int take, bool blend);
  void EnterKeyFrame(int index);
  void InitMotion(int motion, int take);
  void SetMotion(int motion, int take, bool blend);
  void ApplyMotionChange();
  void AdvanceFrame();
  void UpdateRootRotation();
  void StepTakeFrames();
  void SetNodeRotation(const std::string& node, float a, float b, float c);
  void SetNodeTranslation(const std::string& node, float x, float y, float z);
  void SetNodeVisible(const std::string& node, bool visible);
  void ActivateInput();

  // The script's time units per frame, never 0 (a script may write 0; the motion steps then use 1).
  int FrameTime() const { return frameTime > 0 ? frameTime : 1; }
  int StepFactor() const { return world_ ? world_->StepFactor() : 2; }
  const CharacterWorld* Context() const { return world_; }
  std::uint32_t ScriptHandle() const { return entry_.Handle(); }
  const Sqrat::Object& ScriptObject() const { return scriptObject_; }
  // The weak reference holders keep (items, hand partners); empty once the character is released.
  const MotionRecord* CurrentMotion() const { return currentMotion_; }
  const KeyFrame* CurrentKeyFrame() const { return currentKeyFrame_; }
  const MotionRecord* FindMotion(int number) const;
  CTakeController& BodyTakes() { return bodyTakes_; }
  CMeshController& BodyMesh() { return bodyMesh_; }
  CMeshController& HeadMesh() { return headMesh_; }
  const CMeshController& BodyMesh() const { return bodyMesh_; }
  const CTakeController& BodyTakes() const { return bodyTakes_; }
  std::int32_t BodyTakeIndex() const { return bodyTakeIndex_; }
  std::int32_t TakeLength() const { return takeLength_; }
  bool Loops() const { return loop_; }
  std::uint8_t LodMask() const { return lodMask_; }
  bool IsNear() const { return near_; }
  const D3DXVECTOR3& WalkDirection() const { return walk_; }
  float ControllerGravity() const { return controllerGravity_; }
  float FallSpeed() const { return fallSpeed_; }
  std::vector<std::unique_ptr<CharacterPartsController>>& PartsControllers() { return parts_; }
  // The name map that holds this character's entry; the entry is erased when the character goes.
  void SetNameMap(std::shared_ptr<CharacterNameMap> names, const std::string& key) {
    names_ = std::move(names);
    nameKey_ = key;
  }

  // The handle of the vehicle this character boarded ("GetOnVehicle"); 0 when it rides none. The
  // ride ends when the character is put back into the world.
  std::uint32_t ridingVehicle = 0;

  // Script-visible state (bound by name in the "Character" class).
  bool isActive = false;
  bool isVisible = true;
  std::string name;
  std::int32_t group = -1;
  std::int32_t collisionSize = 0;
  bool useMeshCollision = false;
  float mass = 1.0f;
  std::int32_t frameTime = 16;
  std::int32_t takeIndexBody = 0, takeIndexHead = -1;
  std::int32_t motion = 0, take = 0, keyFrame = 0, frame = 0, motionNext = 0, takeNext = 0;
  bool enableRotationFromMotion = true;
  CharacterFlag flag;
  CharacterValue val;
  CharacterString str;
  std::string meshName;
  std::int32_t meshIndexBody = 0, meshIndexHead = -1;
  D3DXVECTOR3 vPos{0.0f, 0.0f, 0.0f};
  float height = 0.0f;
  D3DXVECTOR3 up{0.0f, 0.0f, 1.0f};
  D3DXVECTOR3 forward{0.0f, 1.0f, 0.0f};
  D3DXMATRIX worldMatrix;
  D3DXMATRIX headMatrix;
  std::vector<D3DXMATRIX> headMatrices;  // the first is the character's eye for the searches
  D3DXMATRIX alignment;
  std::int32_t moveType = 0;
  D3DXVECTOR3 vVel{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 vDir{0.0f, 0.0f, 0.0f};
  float direction = 0.0f, directionFace = 0.0f, angle = 0.0f, groundPitch = 0.0f;
  D3DXVECTOR3 pass{0.0f, 0.0f, 0.0f};
  std::int32_t distPass = 0;
  bool isFitGround = true;
  std::int32_t groundState = 0, bumpType = 0, bumpHeight = 0;
  float bumpDirection = 0.0f;
  std::int32_t volume = 0;
  float volumeRatio = 1.0f, sightRatio = 1.0f;
  float radius = 30.0f, bodyHeight = 100.0f;  // the collision volume's radius and height
  BoneChain leftArm, rightArm;
  std::weak_ptr<Character*> handPartner;

 private:
  void CallCallback(int i);
  // Deletes the parts controllers, clears meshes and take controllers, drops both definitions.
  void ReleaseModel();
  D3DXVECTOR3 RootKeyTranslation() const;
  void FacingFromPose();
  void ComputeWalk(const D3DXVECTOR3& rootMove);
  void UpdateVisibility();

  RecordEntry<Character> entry_;
  std::shared_ptr<Character*> self_;
  std::string modelName_;
  std::unique_ptr<Input> input_;
  enum { kUpdate, kBeginTake, kEndTake, kBeginKeyFrame, kCallbackCount };
  Sqrat::Function callbacks_[kCallbackCount];
  Sqrat::Object scriptObject_;
  Sqrat::Object environment_;
  Sqrat::Object meshControllers_;
  std::unique_ptr<MotionData> definition_, baseDefinition_;
  CTakeController bodyTakes_, headTakes_;
  const MotionRecord* currentMotion_ = nullptr;
  const TakeSetting* currentTake_ = nullptr;
  const KeyFrame* currentKeyFrame_ = nullptr;
  std::map<std::int32_t, const MotionRecord*> motions_;
  std::int32_t bodyTakeIndex_ = -1, headTakeIndex_ = -1, lastKeyFrame_ = 0, takeLength_ = 0;
  bool loop_ = false;
  CTakeControllerNode* headBone_ = nullptr;
  CMeshController bodyMesh_, headMesh_;
  std::uint8_t lodMask_ = 1;
  bool near_ = false;
  std::vector<std::unique_ptr<CharacterPartsController>> parts_;
  CollisionNode* terrain_ = nullptr;
  const CharacterWorld* world_ = nullptr;
  RecordEntry<CharacterFlag> flagEntry_;
  RecordEntry<CharacterValue> valueEntry_;
  RecordEntry<CharacterString> stringEntry_;
  D3DXVECTOR3 walk_{0.0f, 0.0f, 0.0f}, rootMove_{0.0f, 0.0f, 0.0f};
  float controllerGravity_ = 0.0f, fallSpeed_ = 5500.0f;
  bool inWorld_ = false;

  // Moves the body take controller's root so that the root node lands on "vPos".
  void PlaceRootOnPosition();
  // The same, and the pose evaluated there at once.
  void PoseAtPosition();
  // The ghost object's origin for a foot position: raised by half the height plus the radius.
  D3DXVECTOR3 BodyCentre(const D3DXVECTOR3& feet) const;
  btDiscreteDynamicsWorld* DynamicsWorld() const;
  Character* ReferencedCharacter(const char* field) const;
  void SetInstanceField(const char* field, const Sqrat::Object& value);
  void FollowPath();

  CollisionOwner owner_;
  std::unique_ptr<btConvexShape> shape_;
  std::unique_ptr<btSphereShape> footSphere_;
  btRigidBody* rigidBody_ = nullptr;                        // owned, with its motion state
  btKinematicCharacterControllerEx* controller_ = nullptr;  // owned
  btPairCachingGhostObject* ghost_ = nullptr;               // owned
  std::int16_t bodyGroup_ = 0, bodyMask_ = -1, partGroup_ = 0, partMask_ = -1;
  float stepHeight_ = 25.0f;
  std::map<const void*, character_physics::TouchedEntry> touched_;
  GroundLocation ground_;
  NavigationPath path_;
  std::weak_ptr<Character*> holder_;
  CTakeControllerNode* holdNode_ = nullptr;  // in the holder's body take controller
  std::unique_ptr<CVoiceManager> voice_;
  std::map<std::string, std::uint32_t> voiceLines_;
  bool voiceCreated_ = false;
  std::shared_ptr<CharacterNameMap> names_;
  std::string nameKey_;  // the name stored in the map (scripts may rename the character)
};

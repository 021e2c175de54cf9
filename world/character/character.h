// Characters: script-driven actors of the World. A character is a skinned body mesh with an optional
// head mesh, animated by the takes its model definition groups into numbered motions, stepped one
// motion frame per odd World frame, and steered by a script environment of its own whose callbacks
// (Init, Update, BeginTake, EndTake, BeginKeyFrame) the engine calls with the character's "Character"
// instance as `this`. Script instances never hold the character's address: they hold a checked
// handle, so an instance kept after the character is gone resolves to nothing. The physics body and
// its kinematic controller come with their own issue; until then a character moves kinematically by
// the walk direction its update computes. Game thread inside the World's update lock; Draw on the
// draw side inside the same lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/script/sqrat_function.h"
#include "model/anim/motion_data.h"
#include "model/anim/take_controller.h"
#include "model/mesh/mesh_controller.h"
#include "platform/d3dx9math.h"
#include "world/actor/record_ref.h"
#include "world/character/bone_chain.h"
#include "world/object/attack_object.h"
#include "world/world/render_object.h"

class Camera;
class CharacterNameMap;
class CharacterPartsController;
class CollisionNode;
class Input;

// What a character reads of its World: the camera, the frame step and the gravity. Set by the World.
struct CharacterWorld {
  const Camera* camera = nullptr;
  const int* stepFactor = nullptr;
  float gravityZ = -1960.0f;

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
  // After the World's physics step: the kinematic move of the last update is applied.
  void SyncAfterPhysics();
  // A held character follows its holder (holding comes with the searches).
  void PlaceHeld() {}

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
  std::uint32_t ScriptHandle() const { return entry_.Handle(); }
  const Sqrat::Object& ScriptObject() const { return scriptObject_; }
  // The weak reference holders keep (items, hand partners); empty once the character is released.
  std::weak_ptr<Character*> SelfReference() const { return self_; }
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
  float radius = 30.0f, bodyHeight = 100.0f;  // the body's size until the physics body sets it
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
  std::shared_ptr<CharacterNameMap> names_;
  std::string nameKey_;  // the name stored in the map (scripts may rename the character)
};

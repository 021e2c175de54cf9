// A parts controller lets the subtree under one bone of a character's body (an upper body, an arm)
// play a motion of its own while the rest goes on with the character's motion: a node group of the
// body take controller with its own motion, take, frame counter and key frames, stepped with the
// character and steered by four callbacks that run with the character's instance as `this`. While
// not enabled the group shows the body's take and frame. Owned by its character; script instances
// hold a checked handle. Game thread, inside the character's frame steps or script calls.
#pragma once

#include <cstdint>
#include <string>

#include "framework/script/sqrat_function.h"
#include "model/anim/motion_data.h"
#include "model/anim/take_controller.h"
#include "world/actor/record_ref.h"

class Character;

class CharacterPartsController {
 public:
  CharacterPartsController();
  ~CharacterPartsController();
  CharacterPartsController(const CharacterPartsController&) = delete;
  CharacterPartsController& operator=(const CharacterPartsController&) = delete;

  // False (nothing made) when the body take controller has no node of that name.
  bool Create(Character& character, const std::string& nodeName, const Sqrat::Object& update,
              const Sqrat::Object& beginTake, const Sqrat::Object& endTake, const Sqrat::Object& beginKeyFrame);
  void Destroy();

  void Enable(int motionNumber, int takeNumber);
  void Disable(int blend);
  void Update();
  void AdvanceFrame();
  void StepTakeFrames();
  void SetTake(int takeNumber);
  void EnterKeyFrame(int index);
  // While it follows the body, a body take change moves the group with it.
  void FollowBodyTake(std::int32_t bodyTakeIndex, std::int32_t blendLength, const KeyFrame* keyFrame);

  std::uint32_t ScriptHandle() const { return entry_.Handle(); }
  const Sqrat::Object& ScriptObject() const { return scriptObject_; }
  void SetScriptObject(const Sqrat::Object& object) { scriptObject_ = object; }
  CTakeNodeGroup* Group() const { return group_; }
  const KeyFrame* CurrentKeyFrame() const { return currentKeyFrame_; }
  Character* Owner() const { return character_; }

  bool isEnable = false;
  std::int32_t motion = 0, take = 0, keyFrame = 0, frame = 0, motionNext = -1, takeNext = -1;
  std::string str;

 private:
  void Call(Sqrat::Function& f) { f.ExecuteIfSet(); }
  std::int32_t TimeAt(std::int32_t frameCount, std::int32_t length, bool loops) const;

  Character* character_ = nullptr;
  Sqrat::Object scriptObject_;
  CTakeNodeGroup* group_ = nullptr;
  const MotionRecord* currentMotion_ = nullptr;
  const TakeSetting* currentTake_ = nullptr;
  const KeyFrame* currentKeyFrame_ = nullptr;
  std::int32_t takeIndex_ = -1, lastKeyFrame_ = 0, takeLength_ = 0;
  bool loop_ = false;
  Sqrat::Function update_, beginTake_, endTake_, beginKeyFrame_;
  RecordEntry<CharacterPartsController> entry_;
};

/*
 * Runs a separate motion on one node group of a character's body and falls back to the body's take
 * while disabled. Enable or a pending motionNext or takeNext leads to SetTake, which binds the
 * animation and enters the first key frame. AdvanceFrame then moves the counter and steps through
 * the key frames, while StepTakeFrames hands the resulting time to the group and moves its blend
 * on. The callbacks ask for changes through the pending fields, which Update applies, so a take is
 * not replaced in the middle of a step.
 */
#include "world/character/parts_controller.h"

#include <algorithm>

#include "world/character/character.h"
#include "world/character/motion_access.h"

namespace ma = motion_access;

CharacterPartsController::CharacterPartsController() : entry_(this) {}

CharacterPartsController::~CharacterPartsController() { Destroy(); }

bool CharacterPartsController::Create(Character& character, const std::string& nodeName, const Sqrat::Object& update,
                                      const Sqrat::Object& beginTake, const Sqrat::Object& endTake,
                                      const Sqrat::Object& beginKeyFrame) {
  group_ = character.BodyTakes().AddGroup(nodeName.c_str());
  // character_ is still null on this path, so the other steps return early on a controller that
  // was not created.
  if (!group_) return false;
  character_ = &character;
  currentMotion_ = character.CurrentMotion();
  currentKeyFrame_ = character.CurrentKeyFrame();
  const Sqrat::Object& self = character.ScriptObject();
  update_.Assign(self, update);
  beginTake_.Assign(self, beginTake);
  endTake_.Assign(self, endTake);
  beginKeyFrame_.Assign(self, beginKeyFrame);
  takeNext = motionNext = -1;
  isEnable = false;
  // Unset by the definition until the first Enable: start from zero.
  motion = take = keyFrame = frame = 0;
  return true;
}

void CharacterPartsController::Destroy() {
  // The group belongs to the body take controller, so the character must still be alive here.
  // Clearing group_ keeps a second Destroy from removing it twice.
  if (character_ && group_) character_->BodyTakes().RemoveGroup(group_);
  group_ = nullptr;
  update_.Release();
  beginTake_.Release();
  endTake_.Release();
  beginKeyFrame_.Release();
  scriptObject_.Release();
  entry_.Drop();
}

// Callers check character_ first. Frame 25 at frame time 16 is 400; with length 320 a loop shows
// 80, while a take that does not loop gets 400 unclamped.
std::int32_t CharacterPartsController::TimeAt(std::int32_t frameCount, std::int32_t length, bool loops) const {
  if (length <= 0) return 0;
  const std::int64_t t = static_cast<std::int64_t>(frameCount) * character_->FrameTime();
  return static_cast<std::int32_t>(loops ? t % length : t);
}

void CharacterPartsController::SetTake(int takeNumber) {
  if (!character_) return;
  // Any number out of range, including the -1 of an unset takeNext, selects take 0.
  take = takeNumber >= 0 && takeNumber < ma::TakeCount(currentMotion_) ? takeNumber : 0;
  keyFrame = 0;
  frame = 0;
  if (ma::TakeCount(currentMotion_) == 0) {
    currentTake_ = nullptr;
    return;
  }
  currentTake_ = &currentMotion_->takeSettings[take];
  CTakeController& body = character_->BodyTakes();
  takeIndex_ = body.FindTake(currentMotion_->takeNames[take]);
  takeLength_ = takeIndex_ >= 0 && static_cast<std::size_t>(takeIndex_) < body.TakeLengths().size()
                    ? static_cast<std::int32_t>(body.TakeLengths()[takeIndex_])
                    : 0;
  body.SetGroupTake(0, group_, takeIndex_,
                    static_cast<std::int32_t>(currentTake_->blendFrames) * character_->FrameTime());
  loop_ = currentTake_->loop != 0;
  // Becomes -1 for a take without key frames, which AdvanceFrame uses to skip the key-frame steps.
  lastKeyFrame_ = ma::KeyFrameCount(currentMotion_, take) - 1;
  // A take without key frames plays its animation and enters none.
  if (lastKeyFrame_ >= 0) EnterKeyFrame(0);
}

void CharacterPartsController::EnterKeyFrame(int index) {
  const KeyFrame* k = ma::KeyFrameAt(currentMotion_, take, index);
  if (!k) return;
  keyFrame = index;
  currentKeyFrame_ = k;
  str = ma::FirstString(k);
  Call(beginKeyFrame_);
}

void CharacterPartsController::Enable(int motionNumber, int takeNumber) {
  if (!character_) return;
  if (motionNumber < 0) {
    SetTake(takeNumber);
  } else if (const MotionRecord* m = character_->FindMotion(motionNumber)) {
    motion = motionNumber;
    currentMotion_ = m;
    SetTake(takeNumber);
  }
  // Cleared after SetTake and before beginTake: a request made by beginKeyFrame during SetTake is
  // dropped, while one made by beginTake survives until the next Update.
  takeNext = motionNext = -1;
  Call(beginTake_);
  isEnable = true;
}

void CharacterPartsController::Update() {
  if (!isEnable || !character_) return;
  // Bounded: a beginTake that always asks for another change would otherwise never end.
  for (int guard = 0; (motionNext >= 0 || takeNext >= 0) && guard < 1000; ++guard) {
    if (motionNext < 0) {
      SetTake(takeNext);
    } else if (const MotionRecord* m = character_->FindMotion(motionNext)) {
      motion = motionNext;
      currentMotion_ = m;
      SetTake(takeNext);
    }
    takeNext = motionNext = -1;
    Call(beginTake_);
  }
}

void CharacterPartsController::AdvanceFrame() {
  if (!isEnable || !character_) return;
  Call(update_);
  const std::int32_t f = character_->FrameTime();
  // Tested before the counter moves and repeated each step until a change is requested. With
  // length 320 and frame time 16 the first call comes at frame 20.
  if (motionNext < 0 && takeNext < 0 && !loop_ && frame >= takeLength_ / f) Call(endTake_);
  frame += character_->StepFactor();
  if (lastKeyFrame_ < 0) return;
  const std::int64_t now = static_cast<std::int64_t>(frame) * f;
  if (loop_) {
    if (takeLength_ <= 0) return;
    const std::int64_t t = now % takeLength_;
    // The last key frame waits for the wrap, because its end may equal the take length, which t
    // never reaches. With end frames 10 and 20, frame time 16 and length 320, frame 10 gives 160
    // and enters key frame 1, and frame 20 wraps to 0 and enters key frame 0.
    const bool step = keyFrame == lastKeyFrame_ ? t <= f : ma::EndTime(currentKeyFrame_) <= t;
    if (step) EnterKeyFrame((keyFrame + 1) % (lastKeyFrame_ + 1));
  } else if (keyFrame != lastKeyFrame_ && ma::EndTime(currentKeyFrame_) <= now) {
    EnterKeyFrame(keyFrame + 1);
  }
}

void CharacterPartsController::StepTakeFrames() {
  if (!character_ || !group_) return;
  CTakeController& body = character_->BodyTakes();
  if (isEnable)
    body.SetGroupFrame(TimeAt(frame, takeLength_, loop_), group_, takeIndex_);
  else
    body.SetGroupFrame(TimeAt(character_->frame, character_->TakeLength(), character_->Loops()), group_,
                       character_->BodyTakeIndex());
  const std::int32_t step = character_->FrameTime() * character_->StepFactor();
  if (group_->blendRemaining < step) {
    group_->blendRemaining = 0;
    group_->blendWeight = 1.0f;
  } else {
    // Closes the gap in equal parts: from weight 0 with 64 remaining and a step of 16 it goes
    // 0.25, 0.5, 0.75, 1.
    group_->blendWeight += (1.0f - group_->blendWeight) / (static_cast<float>(group_->blendRemaining) / step);
    group_->blendRemaining -= step;
  }
}

void CharacterPartsController::Disable(int blend) {
  if (!isEnable || !character_) return;
  const std::int32_t t = TimeAt(character_->frame, character_->TakeLength(), character_->Loops());
  CTakeController& body = character_->BodyTakes();
  // Blends back into the body's take at the time the body has reached, so the group rejoins it in
  // step.
  body.SetGroupTake(static_cast<std::uint32_t>(t), group_, body.DefaultGroup()->currentTake,
                    blend * character_->FrameTime());
  isEnable = false;
}

void CharacterPartsController::FollowBodyTake(std::int32_t bodyTakeIndex, std::int32_t blendLength, const KeyFrame* k) {
  // An enabled controller keeps its own take when the body changes.
  if (isEnable || !character_) return;
  character_->BodyTakes().SetGroupTake(0, group_, bodyTakeIndex, blendLength);
  currentKeyFrame_ = k;
}

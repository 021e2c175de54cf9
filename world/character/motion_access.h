// Bounds-checked reads of a model definition's motion records shared by the character and its parts
// controllers: a definition may name fewer key frames, values or strings than the steps read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "model/anim/motion_data.h"

namespace motion_access {

inline int TakeCount(const MotionRecord* m) {
  return m ? static_cast<int>(std::min(m->takeNames.size(), m->takeSettings.size())) : 0;
}

// The key frames of a take, null when the definition has none for it.
inline const KeyFrameList* KeyFrames(const MotionRecord* m, int take) {
  if (!m || take < 0 || static_cast<std::size_t>(take) >= m->keyFrameLists.size()) return nullptr;
  return m->keyFrameLists[take].get();
}

inline int KeyFrameCount(const MotionRecord* m, int take) {
  const KeyFrameList* list = KeyFrames(m, take);
  return list ? static_cast<int>(list->size()) : 0;
}

inline const KeyFrame* KeyFrameAt(const MotionRecord* m, int take, int index) {
  const KeyFrameList* list = KeyFrames(m, take);
  if (!list || index < 0 || static_cast<std::size_t>(index) >= list->size()) return nullptr;
  return (*list)[index].get();
}

inline const std::string& FirstString(const KeyFrame* k) {
  static const std::string empty;
  return k && !k->strings.empty() ? k->strings.front() : empty;
}

// 16 time units per key-frame end frame, whatever the character's frame time.
inline std::int64_t EndTime(const KeyFrame* k) { return k ? 16 * static_cast<std::int64_t>(k->endFrame) : 0; }

}  // namespace motion_access

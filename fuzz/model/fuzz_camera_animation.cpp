// "CAMT" files of any content (cameras, properties, curves made by class id, switch lists) must
// load or fail without reading outside the input.
#include <cstddef>
#include <cstdint>

#include "model/anim/camera_animation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CameraAnimationSet set;
  if (ParseCameraAnimation(set, data, size) && !set.switchLists.empty()) {
    TCurveKeyCursor<std::int32_t> cursor{&set.switchLists[0]};
    for (std::uint32_t t : {0u, 100u, 0xFFFFFFFFu})
      CameraForSwitchValue(set, set.switchLists[0].values[cursor.MoveTo(t)]);
  }
  return 0;
}

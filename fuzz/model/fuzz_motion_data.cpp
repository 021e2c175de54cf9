// Motion-data files of any content must load or fail without reading outside the input.
#include <cstddef>
#include <cstdint>

#include "model/anim/motion_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MotionData motion;
  if (ParseMotionData(motion, data, size)) BuildMotionTable(motion, nullptr);
  return 0;
}

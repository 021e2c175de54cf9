// The capture folder of ORV_CAPTURE_DIR: made when it does not exist, so that a run asked to
// capture frames into a new folder does not silently capture nothing.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "d3d9_internal.h"

namespace orv_d3d9 {

bool PrepareCaptureDir(const std::string& dir) {
  std::error_code error;
  if (std::filesystem::is_directory(dir, error)) return true;
  std::filesystem::create_directories(dir, error);
  if (!error && std::filesystem::is_directory(dir, error)) return true;
  if (!error) error = std::make_error_code(std::errc::not_a_directory);
  // Every device of the process reads the same setting: one line is enough.
  static std::once_flag reported;
  std::call_once(reported, [&] {
    std::fprintf(stderr, "ORV_CAPTURE_DIR: cannot create the folder \"%s\" (%s); no frames are captured\n", dir.c_str(),
                 error.message().c_str());
  });
  return false;
}

}  // namespace orv_d3d9

// Frame capture into ORV_CAPTURE_DIR: a folder that does not exist yet is made, parents and all;
// one that cannot be made is said once on standard error, however many devices are created.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/d3d9.h"
#include "platform/hooks/d3d9.h"

namespace {

namespace fs = std::filesystem;

class CaptureDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orv_capture_" + std::to_string(::getpid()));
    fs::create_directories(root_);
    setenv("ORV_CAPTURE_FRAMES", "1", 1);
  }
  void TearDown() override {
    unsetenv("ORV_CAPTURE_DIR");
    unsetenv("ORV_CAPTURE_FRAMES");
    fs::remove_all(root_);
  }
  // Creates a device with the given capture folder, presents one frame and releases it.
  void PresentOneFrame(const fs::path& dir) {
    setenv("ORV_CAPTURE_DIR", dir.c_str(), 1);
    OrvD3D9ResetHooks();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = 16;
    params.BackBufferHeight = 8;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &params, &device), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    device->Release();
    d3d->Release();
  }
  fs::path root_;
};

TEST_F(CaptureDirTest, AMissingFolderIsMadeAndOneThatCannotBeIsSaidOnce) {
  const fs::path nested = root_ / "new" / "frames";
  testing::internal::CaptureStderr();
  PresentOneFrame(nested);
  EXPECT_TRUE(fs::exists(nested / "frame-00001.png"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing to say when the folder could be made";

  // A plain file stands where a folder of the path should be.
  std::ofstream(root_ / "file") << "x";
  const fs::path blocked = root_ / "file" / "frames";
  testing::internal::CaptureStderr();
  PresentOneFrame(blocked);
  PresentOneFrame(blocked);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("ORV_CAPTURE_DIR"), std::string::npos) << said;
  EXPECT_NE(said.find(blocked.string()), std::string::npos) << said;
  EXPECT_EQ(said.find("ORV_CAPTURE_DIR"), said.rfind("ORV_CAPTURE_DIR")) << "said once: " << said;
}

}  // namespace

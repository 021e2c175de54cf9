// The texture threads: requests served in the background, releases racing with loads, and the
// device-loss wait. Also run under ThreadSanitizer.
#include <atomic>
#include <functional>
#include <thread>

#include "device/graphics/texture_manager.h"
#include "framework/io/file_reader.h"
#include "support/image_files.h"
#include "support/temp_dir.h"
#include "tests/device/graphics/graphics_env.h"

// The GL driver's own threads and locks are not instrumented; what they do is not ours to judge.
extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\n"
         "mutex:swrast_dri.so\n"
         "deadlock:swrast_dri.so\n";
}

namespace {

// Polls for up to about 20 seconds.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    Sleep(1);
  }
  return done();
}

class TextureThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    image_ = dir_.Write("a.bmp", test_support::BmpFile(1, 1, 24, {std::string("\1\2\3", 3)}));
  }
  void TearDown() override {
    g_TextureManager.StopThreads();
    SetConvertedData(false);
  }
  TempDir dir_;
  std::string image_;
};

TEST_F(TextureThreadsTest, RequestIsServedInTheBackground) {
  g_TextureManager.StartThreads();
  const TextureHandle h = g_TextureManager.RequestLoad(image_.c_str());
  ASSERT_NE(h, 0u);
  EXPECT_EQ(g_TextureManager.RequestLoad(image_.c_str()), h);  // shared, nothing queued twice
  ASSERT_TRUE(WaitUntil([&] { return g_TextureManager.GetRequestCount() == 0; }));
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_NE(g_TextureManager.Get(h), nullptr);
    EXPECT_EQ(g_TextureManager.Get(h)->state, CTextureManager::kReady);
  }
  EXPECT_TRUE(g_TextureManager.RequestRelease(h));
  EXPECT_TRUE(g_TextureManager.RequestRelease(h));
  EXPECT_EQ(g_TextureManager.Get(h), nullptr);  // the handle goes at once
  ASSERT_TRUE(WaitUntil([&] { return g_TextureManager.GetReleaseQueueLength() == 0; }));
}

TEST_F(TextureThreadsTest, MissingFilesAreRefusedAtOnce) {
  EXPECT_EQ(g_TextureManager.RequestLoad((dir_ / "none.dds").c_str()), 0u);
  // With converted data on, a bitmap request checks the name the loader will open.
  dir_.Write("b.cv2", test_support::Cv2File(32, 1, 1, 1, std::string("\1\2\3\4", 4), false));
  SetConvertedData(true);
  const TextureHandle h = g_TextureManager.RequestLoad((dir_ / "b.bmp").c_str());
  EXPECT_NE(h, 0u);
  g_TextureManager.StartThreads();
  ASSERT_TRUE(WaitUntil([&] { return g_TextureManager.GetRequestCount() == 0; }));
  EXPECT_EQ(g_TextureManager.Get(h)->state, CTextureManager::kReady);
  g_TextureManager.Release(h);
}

TEST_F(TextureThreadsTest, ReleaseBeforeTheLoaderRanHandsTheTextureToTheReleaseQueue) {
  // The request is queued while no loader runs; the handle is gone by the time it is served.
  const TextureHandle h = g_TextureManager.RequestLoad(image_.c_str());
  ASSERT_NE(h, 0u);
  EXPECT_EQ(g_TextureManager.Get(h)->state, CTextureManager::kLoading);
  EXPECT_TRUE(g_TextureManager.RequestRelease(h));
  g_TextureManager.StartThreads();
  ASSERT_TRUE(WaitUntil([&] { return g_TextureManager.GetRequestCount() == 0; }));
  // The loader queued its texture without waking the release thread; the next release does.
  const TextureHandle other = g_TextureManager.CreateTexture(2, 2, D3DPOOL_MANAGED);
  EXPECT_TRUE(g_TextureManager.RequestRelease(other));
  ASSERT_TRUE(WaitUntil([&] { return g_TextureManager.GetReleaseQueueLength() == 0; }));
  EXPECT_EQ(g_TextureManager.Get(h), nullptr);
}

TEST_F(TextureThreadsTest, RequestsWaitWhileTheDeviceIsLost) {
  g_TextureManager.StartThreads();
  OrvD3D9SetDeviceLost(g_GraphicsDevice.GetDevice(), true);
  g_GraphicsDevice.TestCooperativeLevel();
  const TextureHandle h = g_TextureManager.RequestLoad(image_.c_str());
  Sleep(60);
  EXPECT_EQ(g_TextureManager.GetRequestCount(), 1u);
  OrvD3D9SetDeviceLost(g_GraphicsDevice.GetDevice(), false);
  EXPECT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  ASSERT_TRUE(g_GraphicsDevice.Reset());
  g_GraphicsDevice.TestCooperativeLevel();
  ASSERT_TRUE(WaitUntil([&] { return g_TextureManager.GetRequestCount() == 0; }));
  EXPECT_EQ(g_TextureManager.Get(h)->state, CTextureManager::kReady);
  g_TextureManager.Release(h);
}

TEST_F(TextureThreadsTest, LoadsAndReleasesRaceWithDrawing) {
  g_TextureManager.StartThreads();
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    // Frames as a draw thread makes them: a few draws under the device lock, then a pause.
    while (!stop) {
      {
        QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
        for (int i = 0; i < 8; ++i) g_Renderer.DrawRect(0xFFFFFFFF, 0, 0, 4, 4, true);
      }
      Sleep(1);
    }
  });
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i)
    names.push_back(
        dir_.Write("t" + std::to_string(i) + ".bmp", test_support::BmpFile(1, 1, 24, {std::string("\1\2\3", 3)})));
  std::thread other([&] {
    for (int round = 0; round < 20; ++round)
      for (const std::string& n : names) g_TextureManager.Release(g_TextureManager.Load(n.c_str()));
  });
  for (int round = 0; round < 20; ++round) {
    std::vector<TextureHandle> handles;
    for (const std::string& n : names) handles.push_back(g_TextureManager.RequestLoad(n.c_str()));
    for (TextureHandle h : handles) g_TextureManager.RequestRelease(h);
  }
  other.join();
  ASSERT_TRUE(WaitUntil([&] { return g_TextureManager.GetRequestCount() == 0; }));
  const TextureHandle wake = g_TextureManager.CreateTexture(1, 1, D3DPOOL_MANAGED);
  g_TextureManager.RequestRelease(wake);
  ASSERT_TRUE(WaitUntil([&] { return g_TextureManager.GetReleaseQueueLength() == 0; }));
  stop = true;
  drawer.join();
  // Every name was released as often as it was acquired: a new load starts from scratch.
  const TextureHandle again = g_TextureManager.Load(names[0].c_str());
  EXPECT_NE(again, 0u);
  EXPECT_TRUE(g_TextureManager.Release(again));
  EXPECT_EQ(g_TextureManager.Get(again), nullptr);
}

}  // namespace

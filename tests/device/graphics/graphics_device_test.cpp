// The device's creation failures and fallbacks, the full-screen size rules and the restore protocol.
#include <string>
#include <thread>

#include "support/msgbox_log.h"
#include "tests/device/graphics/graphics_env.h"

namespace {

// Pins the size choice as a pure calculation, with no device or window. The presented width stays
// 1280 and the presented height follows the monitor's shape: 1280 * 1200 / 1600 = 960 on a 4:3
// monitor, 1280 * 1080 / 1920 = 720 on a 16:9 one.
TEST(FullscreenSize, ChoosesTheSmallestFittingMode) {
  struct Case {
    int monitorW, monitorH;
    std::vector<DisplayModeSize> modes;
    int backW, backH;
    D3DSWAPEFFECT effect;
    int presentedH;
  };
  // DISCARD is expected just where a listed mode equals the presented size. With only 1280 x 1024
  // listed, the back buffer is 64 rows taller than the 960 presented, so COPY is expected, the
  // Direct3D 9 swap effect that lets Present take a source rectangle. With no listed mode 1280
  // wide, or an empty list, the back buffer takes the presented size itself, again with COPY.
  const Case cases[] = {
      {1920, 1080, {{1280, 720}, {1920, 1080}}, 1280, 720, D3DSWAPEFFECT_DISCARD, 720},
      {1600, 1200, {{1280, 960}, {1280, 1024}}, 1280, 960, D3DSWAPEFFECT_DISCARD, 960},
      {1600, 1200, {{1280, 1024}}, 1280, 1024, D3DSWAPEFFECT_COPY, 960},
      {1600, 1200, {{1024, 768}, {1600, 1200}}, 1280, 960, D3DSWAPEFFECT_COPY, 960},
      {1920, 1080, {}, 1280, 720, D3DSWAPEFFECT_COPY, 720},
  };
  for (const Case& c : cases) {
    const FullscreenSize size = ComputeFullscreenSize(1280, 720, c.monitorW, c.monitorH, c.modes);
    EXPECT_EQ(size.backBufferWidth, c.backW);
    EXPECT_EQ(size.backBufferHeight, c.backH);
    EXPECT_EQ(size.swapEffect, c.effect);
    EXPECT_EQ(size.presentedWidth, 1280);
    EXPECT_EQ(size.presentedHeight, c.presentedH);
  }
}

TEST(GraphicsDeviceCreate, FailuresShowTheirBoxes) {
  test_support::MsgBoxLog log;
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*arrange)(OrvD3D9Hooks&);
    const char* text;
  };
  // One row for each stage of Create that can fail. Mask 7 sets three bits, so the reference
  // device fails along with both hardware attempts; even then a single box is expected, not one
  // per attempt.
  const Case cases[] = {
      {[](OrvD3D9Hooks& h) { h.failCreate9 = true; }, "D3Dオブジェクトの作成に失敗"},
      {[](OrvD3D9Hooks& h) { h.failDisplayMode = true; }, "ディスプレイモードの取得に失敗"},
      {[](OrvD3D9Hooks& h) { h.failCreateDeviceMask = 7; }, "D3Dデバイスの作成に失敗"},
  };
  for (const Case& c : cases) {
    log.Clear();
    // The reset must come before arrange, or the previous row's failure would still be set and
    // Create would stop at the wrong stage.
    OrvD3D9ResetHooks();
    c.arrange(OrvD3D9GetHooks());
    CGraphicsDevice device;
    EXPECT_FALSE(device.Create(nullptr, 32, 32));
    const auto boxes = log.Boxes();
    // ASSERT rather than EXPECT, since boxes[0] is read next and the list could be empty.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "DirectX-Error");
    EXPECT_EQ(boxes[0].text, c.text);
  }
  // The hooks outlive this test, so the last row's failure mask has to be cleared for whatever
  // creates a device next.
  OrvD3D9ResetHooks();
}

TEST(GraphicsDeviceCreate, FallsBackToTheReferenceDevice) {
  OrvD3D9ResetHooks();
  // Bits 0 and 1 are set and bit 2 is clear, so the third attempt is the one that succeeds.
  OrvD3D9GetHooks().failCreateDeviceMask = 3;  // both hardware-device attempts fail
  CGraphicsDevice device;
  ASSERT_TRUE(device.Create(nullptr, 32, 16));
  EXPECT_NE(device.GetSwapChain(), nullptr);
  EXPECT_EQ(device.GetPresentParameters().BackBufferWidth, 32u);
  EXPECT_EQ(device.GetPresentParameters().AutoDepthStencilFormat, D3DFMT_D24S8);
  EXPECT_EQ(device.GetRequestedHeight(), 16);
  device.Release();
  OrvD3D9ResetHooks();
}

// Several recorders append to one string, which makes the order between listeners visible as well
// as the calls themselves. The string must outlive the recorder, and each test unregisters its
// recorders before they leave scope.
struct Recorder : IRestore {
  explicit Recorder(std::string* log, char name) : log(log), name(name) {}
  void OnLost() override { *log += std::string("L") + name; }
  void OnReset() override { *log += std::string("R") + name; }
  std::string* log;
  char name;
};

TEST(RestoreProtocol, ListenersInOrderAndAFailedResetLeavesThemLost) {
  std::string log;
  Recorder a(&log, 'a'), b(&log, 'b');
  g_GraphicsDevice.AddRestoreListener(&a);
  g_GraphicsDevice.AddRestoreListener(&b);
  g_GraphicsDevice.AddRestoreListener(&a);  // kept once
  int key = 0;
  g_GraphicsDevice.AddRestoreFunction(
      &key, [&] { log += "Lf"; }, nullptr);                                   // an empty reset callback is fine
  g_GraphicsDevice.RemoveRestoreListener(reinterpret_cast<IRestore*>(&log));  // absent: no change
  // Fails one Reset only. The first call logs LaLbLf and no R; the second announces the loss again
  // and then restores, adding LaLbLfRaRb.
  OrvD3D9GetHooks().failResetCount = 1;
  EXPECT_FALSE(g_GraphicsDevice.Reset());
  EXPECT_TRUE(g_GraphicsDevice.Reset());
  EXPECT_EQ(log, "LaLbLfLaLbLfRaRb");
  log.clear();
  g_GraphicsDevice.RemoveRestoreFunction(&key);
  // The second removal of the same key must be harmless.
  g_GraphicsDevice.RemoveRestoreFunction(&key);
  g_GraphicsDevice.RemoveRestoreListener(&a);
  EXPECT_TRUE(g_GraphicsDevice.Reset());
  EXPECT_EQ(log, "LbRb");
  g_GraphicsDevice.RemoveRestoreListener(&b);
}

TEST(RestoreProtocol, LostDeviceRefusesResetUntilItCanBeReset) {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  OrvD3D9SetDeviceLost(device, true);
  EXPECT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(g_GraphicsDevice.GetCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_FALSE(g_GraphicsDevice.Reset());
  g_GraphicsDevice.ToggleFullscreen();  // refused as well: the device stays windowed
  EXPECT_TRUE(g_GraphicsDevice.GetPresentParameters().Windowed);
  // Clearing the loss does not make the device usable by itself: it moves to "not reset", and only
  // a successful Reset brings back D3D_OK.
  OrvD3D9SetDeviceLost(device, false);
  EXPECT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_TRUE(g_GraphicsDevice.Reset());
  EXPECT_EQ(g_GraphicsDevice.TestCooperativeLevel(), D3D_OK);
}

TEST(RestoreProtocol, AddingListenersWhileAnotherThreadHoldsTheDeviceLock) {
  std::string log;
  Recorder a(&log, 'a');
  g_GraphicsDevice.DeviceLock().Enter();
  // A second thread is needed because a recursive lock would let its owner straight in. If adding
  // a listener took the device lock, join would hang here instead of an expectation failing.
  std::thread other([&] { g_GraphicsDevice.AddRestoreListener(&a); });
  other.join();  // only the listener lock is needed
  g_GraphicsDevice.DeviceLock().Leave();
  g_GraphicsDevice.RemoveRestoreListener(&a);
  EXPECT_TRUE(log.empty());
}

}  // namespace

namespace {

HWND MakeGameWindow() {
  // A window class name can be registered once per process, so later calls skip it. The flag is
  // set after success, which lets a failed registration be tried again.
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "graphicstest";
    if (!RegisterClassExA(&wc)) return nullptr;
    registered = true;
  }
  // The outer size whose client area is 1280 x 720 under the window stand-in's metrics.
  return CreateWindowExA(0, "graphicstest", "t", WS_CAPTION, 0, 0, 1286, 749, nullptr, nullptr, nullptr, nullptr);
}

TEST(GraphicsDeviceWindow, ZeroSizeTakesTheClientAreaAndPresentsToTheWindow) {
  OrvD3D9ResetHooks();
  HWND window = MakeGameWindow();
  ASSERT_NE(window, nullptr);
  RECT client = {};
  GetClientRect(window, &client);
  // Height 0 is passed both times, so the pair 1280 x 0 shows that a missing height alone is also
  // filled from the client area.
  for (int width : {0, 1280}) {
    CGraphicsDevice device;
    ASSERT_TRUE(device.Create(window, width, 0));
    EXPECT_EQ(device.GetRequestedWidth(), client.right - client.left);
    EXPECT_EQ(device.GetRequestedHeight(), client.bottom - client.top);
    EXPECT_EQ(device.GetPresentParameters().BackBufferHeight, static_cast<UINT>(client.bottom - client.top));
    EXPECT_EQ(device.GetPresentParameters().hDeviceWindow, window);
    ASSERT_EQ(device.GetSwapChain()->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT), D3D_OK);
    // The count is 1 on both passes because each has a device of its own.
    EXPECT_EQ(OrvD3D9PresentedFrames(device.GetDevice()), 1u);
    // Full screen and back: the toggle resets the device both ways and ends windowed as it began.
    device.ToggleFullscreen();
    EXPECT_FALSE(device.GetPresentParameters().Windowed);
    EXPECT_GE(device.GetPresentedHeight(), device.GetRequestedHeight());
    device.ToggleFullscreen();
    EXPECT_TRUE(device.GetPresentParameters().Windowed);
    EXPECT_EQ(device.GetPresentedHeight(), device.GetRequestedHeight());
    // Released before the next pass creates a device on the same window, and before the window is
    // destroyed.
    device.Release();
  }
  DestroyWindow(window);
}

}  // namespace

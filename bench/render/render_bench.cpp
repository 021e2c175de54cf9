// What the 3D frame costs on this machine: the generated scene through the whole frame (shadow
// maps, sky, two scene halves with the outline, fog volume, glow, scattering, bright pass with a
// light, four bloom levels, final composition) against the same meshes drawn with one plain pass
// each; and the CPU time the drawing thread spends submitting a frame (pushes, sorts, parameter
// binding and the device calls it records) for 1, 100 and 1000 extra mesh nodes, with the growth
// per node between the counts. Each frame ends with a read-back of the finished image, so the
// device's work is inside the frame's wall time on both sides of the ratio.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "framework/core/critical_section.h"
#include "model/mesh/mesh_system.h"
#include "model/render/render_manager.h"
#include "platform/hooks/d3d9.h"
#include "support/temp_dir.h"
#include "tests/scene/scene_assets.h"
#include "tests/scene/scene_driver.h"

namespace {

double Seconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Waits for the device by reading the back buffer back.
void Sync() {
  std::vector<std::uint32_t> pixels;
  UINT w = 0, h = 0;
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h);
}

// Mean wall time of one frame of `draw` (after a few frames that warm the caches up).
template <class F>
double FrameWallTime(F&& draw, int frames) {
  for (int i = 0; i < 3; ++i) {
    draw();
    Sync();
  }
  const double start = Seconds(CLOCK_MONOTONIC);
  for (int i = 0; i < frames; ++i) {
    draw();
    Sync();
  }
  return (Seconds(CLOCK_MONOTONIC) - start) / frames;
}

// Mean CPU time of this thread for one frame's submission and recording.
double SubmissionCpuTime(scene_test::SceneDriver& driver, int frames) {
  for (int i = 0; i < 3; ++i) driver.DrawFrame();
  Sync();
  double cpu = 0;
  for (int i = 0; i < frames; ++i) {
    const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
    driver.DrawFrame();
    cpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - start;
    Sync();
  }
  return cpu / frames;
}

struct Session {
  TempDir dir;
  std::string folder = dir.path().string() + "/";
  bool ok = false;
  Session() {
    ResetMeshSystem();
    InitializeMeshSystemFrom((dir / "index").c_str());
    ok = g_RenderManager.Initialize() && scene_test::WriteSceneFiles(folder);
  }
  ~Session() {
    g_RenderManager.Finalize();
    ResetMeshSystem();
  }
};

}  // namespace

int main() {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  OrvD3D9ResetHooks();
  if (!g_GraphicsDevice.Create(nullptr, 1280, 720) || !g_Renderer.Init()) {
    std::fprintf(stderr, "render_bench: no device\n");
    return 1;
  }
  int status = 0;
  {
    Session session;
    scene_test::SceneDriver driver;
    if (!session.ok || !driver.Load(session.folder)) {
      std::fprintf(stderr, "render_bench: the scene did not load\n");
      status = 1;
    } else {
      const double full = FrameWallTime([&] { driver.DrawFrame(); }, 30);
      const double plain = FrameWallTime([&] { driver.DrawPlainFrame(); }, 30);
      std::printf("%-52s %9.2f ms\n", "scene, whole frame", full * 1e3);
      std::printf("%-52s %9.2f ms\n", "scene, one plain pass per mesh", plain * 1e3);
      if (plain > 0) std::printf("%-52s %9.2f x\n", "whole frame / plain pass", full / plain);
    }
  }
  const int counts[] = {1, 100, 1000};
  double cpu[3] = {};
  for (int i = 0; i < 3 && status == 0; ++i) {
    Session session;
    scene_test::SceneDriver driver;
    driver.switches.figure = driver.switches.light = driver.switches.billboard = driver.switches.fog = false;
    if (!session.ok || !driver.Load(session.folder) || !driver.LoadBoxes(session.folder, counts[i])) {
      std::fprintf(stderr, "render_bench: the boxes did not load\n");
      status = 1;
      break;
    }
    cpu[i] = SubmissionCpuTime(driver, 20);
    char label[64];
    std::snprintf(label, sizeof label, "submission CPU per frame, %d mesh nodes", counts[i]);
    std::printf("%-52s %9.3f ms\n", label, cpu[i] * 1e3);
  }
  if (status == 0) {
    const double perNodeLow = (cpu[1] - cpu[0]) / (counts[1] - counts[0]);
    const double perNodeHigh = (cpu[2] - cpu[1]) / (counts[2] - counts[1]);
    std::printf("%-52s %9.2f us\n", "growth per node, 1 to 100", perNodeLow * 1e6);
    std::printf("%-52s %9.2f us\n", "growth per node, 100 to 1000", perNodeHigh * 1e6);
    if (perNodeLow > 0)
      std::printf("%-52s %9.2f x\n", "growth 100-1000 / growth 1-100 (1 = linear)", perNodeHigh / perNodeLow);
  }
  g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
  g_Renderer.ReleaseSurfaces();
  g_GraphicsDevice.Release();
  return status;
}

// Measures, in one run, a frame of an Act of 1,000 image layers through the player (the tick's
// SetCurrentFrame and Update, the draw preparation with every layout's Update, the render) against
// the same 1,000 sprites built and drawn through CSpriteEx directly, each frame read back so the GL
// work is counted; then prints the ratio, the player's overhead per frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "act/player/act_manager.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "platform/hooks/d3d9.h"
#include "support/act_scene_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr int kLayers = 1000;
// Seconds per frame, left here for main to compare. The library may run a benchmark several times
// while it settles the iteration count; the last run's value stays. Zero means the benchmark did
// not run.
double g_player = 0, g_direct = 0;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Lays the layers out 40 to a row: layer 41 is at (30, 28) and the last, 999, at (1170, 672). With
// 64x32 sprites that ends at (1234, 704), inside the 1280x720 screen.
float X(int i) { return static_cast<float>(i % 40 * 30); }
float Y(int i) { return static_cast<float>(i / 40 * 28); }

void FinishFrame() {
  std::vector<std::uint32_t> pixels;
  UINT w, h;
  // Both benchmarks pay for this same read-back, which pulls the printed ratio towards 1.
  OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h);
  benchmark::DoNotOptimize(pixels.data());
}

void BM_ActPlayerFrame(benchmark::State& state) {
  const ActScreen screen{1280, 720, 720, 720};
  const double start = Now();
  for (auto _ : state) {
    UpdateActs();
    DrawActs(screen);
    FinishFrame();
  }
  g_player = (Now() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ActPlayerFrame)->Unit(benchmark::kMillisecond);

void BM_DirectSprites(benchmark::State& state) {
  // Borrows the texture of the Act that main staged, so both sides draw the same image; main has
  // to add an image resource and create the Act first.
  const CActResource2D* image = nullptr;
  for (const CActResource* r : RunningActs()[0]->act->resources)
    if ((image = dynamic_cast<const CActResource2D*>(r))) break;
  std::vector<CSpriteEx> sprites(kLayers);
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  const double start = Now();
  for (auto _ : state) {
    device->BeginScene();
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    for (int i = 0; i < kLayers; ++i) {
      CSpriteEx& s = sprites[static_cast<std::size_t>(i)];
      s.InitQuad(image->texture, 0, 0, 64, 32);
      // The sprites live across frames, so last frame's move is cleared before the new one is
      // applied.
      s.ResetTransform();
      s.Translate(X(i), Y(i), 0);
      s.SetColor(0xFFFFFFFF);
      s.DrawAt(0, 0);
    }
    device->EndScene();
    FinishFrame();
  }
  g_direct = (Now() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DirectSprites)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The last argument, 0, keeps a driver the caller has already chosen. It has to be set before
  // the device is created.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!g_GraphicsDevice.Create(nullptr, 1280, 720) || !g_Renderer.Init()) {
    std::fprintf(stderr, "act_bench: no device\n");
    return 1;
  }
  SetConvertedData(false);
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  // The Act and its image are found by relative names, so the temporary folder becomes the current
  // one.
  std::filesystem::current_path(dir.path());
  dir.Write("quad.bmp", act_fixture::QuadBitmap());
  act_fixture::ActFixture act;
  act.record = act_fixture::ActRecord().Set("stName", "bench");
  act.resources.push_back(act_fixture::QuadImage(1, "img", "quad"));
  for (int i = 0; i < kLayers; ++i)
    act.layers.push_back(act_fixture::SpriteLayer(i + 1, -1, "layer" + std::to_string(i), X(i), Y(i), 0, 1 << 30));
  const auto bytes = act_fixture::WriteAct(act);
  dir.Write("bench.act", std::string(bytes.begin(), bytes.end()));
  HSQUIRRELVM vm = CreateScriptVM();
  CreateAct("bench.act", vm);
  if (RunningActs().empty() || RunningActs()[0]->player->BeginStage(0) != S_OK) {
    std::fprintf(stderr, "act_bench: the Act did not stage\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Skipped when a command-line filter left the direct benchmark out, which would mean dividing by
  // zero.
  if (g_direct > 0) std::printf("player frame / direct sprites, %d layers: %.2fx\n", kLayers, g_player / g_direct);
  // Acts go first, while the VM and the device they were made with still exist.
  ReleaseAllActs();
  CloseScriptVM();
  // Leaves the temporary folder before dir goes out of scope at the end of main.
  std::filesystem::current_path(previous);
  g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
  g_Renderer.ReleaseSurfaces();
  g_GraphicsDevice.Release();
  return 0;
}

// Measures, in one run, what a frame of 500 textured sprites costs through the Direct3D stand-in
// on the headless GL driver: one strip draw per sprite (CSprite::Draw) against one triangle-list
// draw of all of them (CSpriteEx::AppendTriangles), each frame read back so the GL work is counted;
// then prints the ratio, the per-draw overhead a batching layout saves.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <vector>

#include "device/draw2d/sprite.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "platform/hooks/d3d9.h"

namespace {

constexpr int kSprites = 500;
double g_perSprite = 0, g_batched = 0;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TextureHandle Texture() {
  static TextureHandle handle = g_TextureManager.CreateTexture(32, 32, D3DPOOL_MANAGED);
  return handle;
}

void FinishFrame() {
  std::vector<std::uint32_t> pixels;
  UINT w, h;
  OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h);
  benchmark::DoNotOptimize(pixels.data());
}

void BM_OneDrawPerSprite(benchmark::State& state) {
  CSprite sprite;
  sprite.InitTopLeft(Texture(), 0, 0, 32, 32);
  const double start = Now();
  for (auto _ : state) {
    for (int i = 0; i < kSprites; ++i) sprite.Draw(static_cast<float>(i % 40 * 30), static_cast<float>(i / 40 * 50));
    FinishFrame();
  }
  g_perSprite = (Now() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneDrawPerSprite)->Unit(benchmark::kMillisecond);

void BM_OneBatchedDraw(benchmark::State& state) {
  CSpriteEx sprite;
  sprite.InitQuad(Texture(), 0, 0, 32, 32);
  sprite.ResetTransform();
  std::vector<SpriteVertex> vertices(kSprites * 6);
  const double start = Now();
  for (auto _ : state) {
    for (int i = 0; i < kSprites; ++i)
      sprite.AppendTriangles(&vertices[i * 6], static_cast<float>(i % 40 * 30), static_cast<float>(i / 40 * 50));
    g_TextureManager.SetTexture(0, Texture());
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    device->SetFVF(kSpriteScreenFvf);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kSprites * 2, vertices.data(), sizeof(SpriteVertex));
    FinishFrame();
  }
  g_batched = (Now() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneBatchedDraw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!g_GraphicsDevice.Create(nullptr, 1280, 720) || !g_Renderer.Init()) {
    std::fprintf(stderr, "graphics_bench: no device\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_batched > 0)
    std::printf("per-sprite draws / one batched draw, %d sprites: %.2fx\n", kSprites, g_perSprite / g_batched);
  g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
  g_Renderer.ReleaseSurfaces();
  g_GraphicsDevice.Release();
  return 0;
}

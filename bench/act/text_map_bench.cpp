// Measures, in one run, the text layout and the map-chip layout as a frame uses them:
//  - a text layout of 2,000 different Japanese characters plotted for the first time (every glyph
//    rendered into the pages) against the same text rebuilt from the glyph cache, once per frame;
//  - a map of 10,000 to 100,000 placements scrolled across the screen, culled to the screen alone
//    and culled and drawn once per frame (read back, so the GL work is counted), with the growth of
//    both from the smallest map to each larger one printed beside the number of chips on screen.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "act/doc/act_layer.h"
#include "act/doc/act_resource_chip.h"
#include "act/layout/map_layout.h"
#include "act/layout/string_layout.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "framework/io/file_reader.h"
#include "platform/hooks/d3d9.h"
#include "support/demo_dialogue.h"
#include "support/temp_dir.h"

namespace {

constexpr int kCharacters = 2000;
constexpr int kMapRows = 25;  // 25 rows of 32-pixel chips cover the screen's height
double g_firstPlot = 0, g_rebuild = 0;
std::map<int, double> g_mapFrame, g_mapCull;
std::map<int, int> g_onScreen;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 2,000 different kanji in Shift-JIS, from the start of the first level.
std::string Kanji() {
  std::string text;
  for (int lead = 0x89; static_cast<int>(text.size()) < 2 * kCharacters; ++lead)
    for (int trail = 0x40; trail <= 0xFC && static_cast<int>(text.size()) < 2 * kCharacters; ++trail)
      if (trail != 0x7F) text += {static_cast<char>(lead), static_cast<char>(trail)};
  return text;
}

void FinishFrame() {
  std::vector<std::uint32_t> pixels;
  UINT w, h;
  OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &w, &h);
  benchmark::DoNotOptimize(pixels.data());
}

CActLayer* g_textLayer = nullptr;

std::unique_ptr<CStringLayout> TextLayout() {
  auto layout = std::make_unique<CStringLayout>();
  layout->fontHeight = 24;
  layout->wordBreakWidth = 1200;
  layout->Attach(g_textLayer);
  return layout;
}

void BM_TextFirstPlot(benchmark::State& state) {
  const std::string text = Kanji();
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  const double start = Now();
  for (auto _ : state) {
    std::unique_ptr<CStringLayout> layout = TextLayout();
    layout->PushBack(text);
    layout->Update();
    benchmark::DoNotOptimize(layout->glyphs.size());
  }
  g_firstPlot = (Now() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TextFirstPlot)->Unit(benchmark::kMillisecond);

void BM_TextRebuild(benchmark::State& state) {
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  std::unique_ptr<CStringLayout> layout = TextLayout();
  layout->PushBack(Kanji());
  layout->Update();
  const double start = Now();
  for (auto _ : state) {
    layout->Rebuild();
    layout->Update();
    benchmark::DoNotOptimize(layout->glyphs.size());
  }
  g_rebuild = (Now() - start) / static_cast<double>(state.iterations());
  state.counters["pages"] = static_cast<double>(layout->pages.size());
}
BENCHMARK(BM_TextRebuild)->Unit(benchmark::kMillisecond);

CActResourceChip* g_chips = nullptr;

// A layer over a map of count chips on a grid kMapRows high; its owner drops the layer.
CActLayer* MapLayer(C2DMapLayout& layout, int count) {
  const int columns = count / kMapRows;
  CActLayer* layer = new CActLayer();
  layer->resource = g_chips->SelfHandle();
  for (int i = 0; i < count; ++i) {
    C2DMapLayout::_ p;
    p.chipID = 1 + (i % columns + i / columns) % 2;
    p.left = (i % columns) * 32;
    p.top = (i / columns) * 32;
    layout.placements.push_back(p);
  }
  layout.Attach(layer);
  layout.PreArrangement();
  return layer;
}

// The visible-chip search and the sprites of the chips on screen, without drawing.
void BM_MapScrollCull(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  C2DMapLayout layout;
  CActLayer* layer = MapLayer(layout, count);
  const int travel = count / kMapRows * 32 - 1280;
  int frame = 0;
  const double start = Now();
  for (auto _ : state) {
    layer->dst_x = -static_cast<float>((frame++ * 37) % travel);
    layout.Cull(0, 0, 1280, 720);
    benchmark::DoNotOptimize(layout.visibleCount);
  }
  g_mapCull[count] = (Now() - start) / static_cast<double>(state.iterations());
  CActLayer::ResetSelfHandle(layer);
}
BENCHMARK(BM_MapScrollCull)->Arg(10000)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_MapScrollFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  C2DMapLayout layout;
  CActLayer* layer = MapLayer(layout, count);
  const int travel = count / kMapRows * 32 - 1280;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  int frame = 0;
  const double start = Now();
  for (auto _ : state) {
    layer->dst_x = -static_cast<float>((frame++ * 37) % travel);
    QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
    layout.Cull(0, 0, 1280, 720);
    device->BeginScene();
    layout.Draw(0, 0);
    device->EndScene();
    FinishFrame();
  }
  g_mapFrame[count] = (Now() - start) / static_cast<double>(state.iterations());
  g_onScreen[count] = layout.visibleCount;
  CActLayer::ResetSelfHandle(layer);
}
BENCHMARK(BM_MapScrollFrame)->Arg(10000)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!g_GraphicsDevice.Create(nullptr, 1280, 720) || !g_Renderer.Init()) {
    std::fprintf(stderr, "text_map_bench: no device\n");
    return 1;
  }
  SetConvertedData(false);
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto chips = act_fixture::DemoDialogueChips();
  dir.Write("data/act/tiles.chp", std::string(chips.begin(), chips.end()));
  dir.Write("data/act/tiles.png", act_fixture::DemoDialogueTilesPng());
  g_chips = new CActResourceChip();
  g_chips->stChipFile = "data/act/tiles.chp";
  g_textLayer = new CActLayer();
  if (!g_chips->Load("")) {
    std::fprintf(stderr, "text_map_bench: the chip file did not load\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_rebuild > 0)
    std::printf("text of %d characters: first plot / rebuild from the cache: %.2fx\n", kCharacters,
                g_firstPlot / g_rebuild);
  const auto smallest = g_mapFrame.find(10000);
  if (smallest != g_mapFrame.end() && smallest->second > 0)
    for (const auto& [count, seconds] : g_mapFrame)
      std::printf("map of %6d placements (%d on screen): cull / 10,000: %.2fx, cull and draw / 10,000: %.2fx\n", count,
                  g_onScreen[count], g_mapCull[count] / g_mapCull[10000], seconds / smallest->second);
  CActLayer::ResetSelfHandle(g_textLayer);
  CActResource::ResetSelfHandle(g_chips);
  std::filesystem::current_path(previous);
  g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
  g_Renderer.ReleaseSurfaces();
  g_GraphicsDevice.Release();
  return 0;
}

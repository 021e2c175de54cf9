// Measures N characters walking on the generated flat stage in a World: one odd tick (their
// update, which hands each controller its walk, and the read-back after the step) plus one even
// tick (the physics step, in which every controller sweeps its way), for N = 10, 100 and 400; then
// prints the time per pair of ticks and per character side by side with the growth from 10 to 100
// to 400.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "support/character_fixtures.h"
#include "support/temp_dir.h"
#include "support/walk_stage_fixture.h"
#include "world/character/character_manager.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"
#include "world/world/world_renderer.h"

namespace {

std::map<int, double> g_perTick;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_WalkingCharacters(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TempDir dir;
  GetPackageTable().Clear();
  SetConvertedData(false);
  RegisterScriptApi();
  CWorldFrameRecord frame;
  SetWorldRenderer(&frame);
  InitializeMeshSystemFrom((dir / "index").c_str());
  for (const auto& [name, bytes] : test_support::WalkStageFiles())
    dir.Write(name, std::string(bytes.begin(), bytes.end()));
  const std::string folder = dir.path().string();
  for (const auto& [name, bytes] : test_support::CharacterAssetFiles(folder))
    dir.Write(name.substr(folder.size() + 1), bytes);
  const std::string script = dir.Write("walker.nut", "function Init(arg) {}\nfunction Update() {}\n");
  MotionDataFixture d = test_support::CharacterDefinition(folder, {script});
  d.bodyVolumes = {{2, "", {40, 0, 0, 0, 0, 40, 0, 0, 0, 0, 180, 0, 0, 0, 90, 1}}};
  const auto definition = WriteMotionDataFixture(d);
  const std::string file = dir.Write("walker.dat", std::string(definition.begin(), definition.end()));
  {
    CMeshControllerEx terrain;
    const std::string where = folder + "/";
    if (!terrain.CreateWithMaterials((dir / "walk.msh").c_str(), where.c_str(), where.c_str(), nullptr, false)) {
      state.SkipWithError("the stage could not be loaded");
      return;
    }
    auto world = std::make_unique<World>();
    world->SetTerrainMesh(&terrain);
    WorldProperty p;
    p.scriptName = dir.Write("w.nut", "function Init() {}\n");
    world->Init(p);
    world->Start();
    world->SetState(0);
    // A grid left of the wall, each walking round a circle of its own.
    for (int i = 0; i < count; ++i) {
      const D3DXVECTOR3 at(static_cast<float>(-2800 + i % 20 * 120), static_cast<float>(-2400 + i / 20 * 120), 0);
      Character* c = world->characters.CreateCharacter("", file, &at, Sqrat::Object());
      if (!c) {
        state.SkipWithError("a character could not be made");
        break;
      }
      c->enableRotationFromMotion = false;
    }
    for (int i = 0; i < 30; ++i) world->Update();  // all standing
    int tick = 0;
    const double start = Now();
    for (auto _ : state) {
      const float a = static_cast<float>(tick++) * 0.05f;
      world->characters.ForEach([a](Character& c) { c.vVel = D3DXVECTOR3(2 * std::cos(a), 2 * std::sin(a), 0); });
      world->Update();
      world->Update();
    }
    g_perTick[count] =
        (Now() - start) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    world.reset();
  }
  SetWorldRenderer(nullptr);
  ResetMeshSystem();
  CloseScriptVM();
}
BENCHMARK(BM_WalkingCharacters)->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\ncharacters  ms per step  us per character  growth\n");
  double previous = 0;
  int previousCount = 0;
  for (const auto& [count, seconds] : g_perTick) {
    std::printf("%10d  %11.3f  %16.2f", count, seconds * 1e3, seconds * 1e6 / count);
    if (previous > 0) std::printf("  x%.2f for x%d characters", seconds / previous, count / previousCount);
    std::printf("\n");
    previous = seconds;
    previousCount = count;
  }
  return 0;
}

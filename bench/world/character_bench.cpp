// Measures one World tick of N animated characters as the World's odd frames run them (the
// manager's update with every character's script Update and motion step, the move after the
// physics step, the post-update that poses each skeleton, and the draw preparation that queues
// the meshes and updates their matrices), for N = 10, 100 and 400; then prints the time per tick
// and per character side by side with the growth from 10 to 100 to 400.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <string>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_system.h"
#include "support/character_fixtures.h"
#include "support/temp_dir.h"
#include "world/actor/camera.h"
#include "world/character/character_manager.h"
#include "world/character/character_renderer.h"
#include "world/scriptapi/script_api.h"

namespace {

std::map<int, double> g_perTick;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class CountPushes : public ICharacterRenderer {
 public:
  void PushSkinnedMesh(std::uint8_t, bool, CMeshController*) override { ++pushes; }
  long pushes = 0;
};

void BM_CharacterTick(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TempDir dir;
  SetConvertedData(false);
  RegisterScriptApi();
  InitializeMeshSystemFrom((dir / "index").c_str());
  const std::string folder = dir.path().string();
  for (const auto& [name, bytes] : test_support::CharacterAssetFiles(folder))
    dir.Write(name.substr(folder.size() + 1), bytes);
  // A walking character whose script reads its key-frame records every frame.
  const std::string script = dir.Write("walker.nut", R"nut(
function Init(arg) { this.motionNext = 0; this.takeNext = 2; }
function Update() { this.vx = this.str.funcName == "w0" ? 1.0 : 0.0; }
)nut");
  const auto definition = WriteMotionDataFixture(test_support::CharacterDefinition(folder, {script}));
  const std::string file = dir.Write("walker.dat", std::string(definition.begin(), definition.end()));
  {
    Camera camera;
    camera.vAt = D3DXVECTOR3(0, 1, 0);
    camera.UpdateFrustum();
    int stepFactor = 2;
    CountPushes pushes;
    SetCharacterRenderer(&pushes);
    CharacterManager manager;
    manager.SetWorld(CharacterWorld{&camera, &stepFactor, -1960.0f}, nullptr);
    for (int i = 0; i < count; ++i) {
      const D3DXVECTOR3 at(static_cast<float>(i % 20 * 100 - 1000), static_cast<float>(500 + i / 20 * 100), 0.0f);
      if (!manager.CreateCharacter("walker" + std::to_string(i), file, &at, Sqrat::Object())) {
        state.SkipWithError("a character could not be made");
        break;
      }
    }
    const double start = Now();
    for (auto _ : state) {
      manager.Update();
      manager.ForEach([](Character& c) { c.SyncAfterPhysics(); });
      manager.PostUpdate();
      manager.DrawReferenced();
    }
    g_perTick[count] =
        (Now() - start) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    benchmark::DoNotOptimize(pushes.pushes);
    manager.ReleaseAll();
    SetCharacterRenderer(nullptr);
  }
  ResetMeshSystem();
  CloseScriptVM();
}
BENCHMARK(BM_CharacterTick)->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\ncharacters  ms per tick  us per character  growth\n");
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

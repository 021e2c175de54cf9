// What the World adds to Bullet on the generated stage: one physics step of the World (its
// dynamics world, and the two frames around the step that also update the camera and the terrain's
// points) against Bullet's own step of the same bodies in a default dynamics world, and ray tests
// per second through the World's queries against bare closest-hit ray tests; then prints ratios.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "support/stage_fixture.h"
#include "support/temp_dir.h"
#include "world/scriptapi/script_api.h"
#include "world/world/ray_test.h"
#include "world/world/world.h"

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Ratios {
  // Mean seconds per iteration by benchmark name. A benchmark function can run several times while
  // the library looks for a fitting iteration count; each run overwrites the last, so the final
  // one stands.
  std::map<std::string, double> seconds;
  void Record(const char* name, double start, benchmark::State& state) {
    if (state.iterations() > 0) seconds[name] = (Now() - start) / static_cast<double>(state.iterations());
  }
  // Time of `a` divided by time of `b`: 30 us against 20 us gives 1.5. It returns 0 when either
  // was not measured, for example because a filter left it out, and the callers print nothing for
  // 0.
  double Of(const char* a, const char* b) const {
    auto x = seconds.find(a), y = seconds.find(b);
    return x == seconds.end() || y == seconds.end() || y->second <= 0 ? 0 : x->second / y->second;
  }
  // Runs when the global is destroyed, after main, so the ratios follow the library's own table.
  ~Ratios() {
    if (seconds.empty()) return;
    std::printf("\n");
    if (double r = Of("world step", "bullet step"); r > 0)
      std::printf("%-44s %6.2f x\n", "World's dynamics-world step / Bullet's step", r);
    if (double r = Of("world frames", "bullet step"); r > 0)
      std::printf("%-44s %6.2f x\n", "World frames around one step / Bullet's step", r);
    // Turns seconds per ray into a rate: 2 us per ray prints as 500000 per second.
    for (const char* name : {"bullet ray", "world ray", "stage-part ray"})
      if (auto it = seconds.find(name); it != seconds.end())
        std::printf("%-44s %9.0f per second\n", name, 1.0 / it->second);
    if (double r = Of("world ray", "bullet ray"); r > 0)
      std::printf("%-44s %6.2f x\n", "World RayTest / Bullet ray", r);
  }
};
Ratios ratios;

// The stage loaded into a World, and a default Bullet world holding bodies of the same shapes,
// masses, places and filters. The dynamic rock never sleeps in either, so every step moves it.
struct Stage {
  TempDir dir;
  CMeshControllerEx terrain;
  std::unique_ptr<World> world;

  btDefaultCollisionConfiguration configuration;
  // The Bullet members hold pointers to one another, so the declaration order matters: each is
  // built after the ones it uses and destroyed before them.
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld bare{&dispatcher, &broadphase, &solver, &configuration};
  // Declared before the bodies, which keep raw pointers to these motion states and therefore have
  // to be destroyed first.
  std::vector<std::unique_ptr<btDefaultMotionState>> motions;
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  Stage() {
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir / "index").c_str());
    for (const auto& [name, bytes] : test_support::DemoStageFiles())
      dir.Write("stage/" + name, std::string(bytes.begin(), bytes.end()));
    const std::string folder = dir / "stage/";
    terrain.CreateWithMaterials((folder + "stage.msh").c_str(), folder.c_str(), folder.c_str(), nullptr, false);
    terrain.BuildPointMap("");
    WorldProperty p;
    p.massMin = 1;
    // The script's Update is empty, so the World's frames pay for calling it but not for any
    // script work.
    p.scriptName = dir.Write("world.nut", "function Init() { world.SetState(0); }\nfunction Update() {}\n");
    world = std::make_unique<World>();
    world->SetTerrainMesh(&terrain);
    world->Init(p);
    world->Start();

    bare.setGravity(btVector3(0, 0, -1960));
    // Read after Start, so that the copy is made from the bodies of a World that is already set
    // up.
    btCollisionObjectArray& all = world->DynamicsWorld()->getCollisionObjectArray();
    for (int i = 0; i < all.size(); ++i) {
      btRigidBody* ours = btRigidBody::upcast(all[i]);
      // upcast gives null for collision objects that are not rigid bodies; those get no
      // counterpart in the bare world.
      if (!ours) continue;
      ours->setActivationState(DISABLE_DEACTIVATION);
      // Bullet stores the inverse mass, with 0 for a body that cannot be moved. An inverse of 0.5
      // gives mass 2; an inverse of 0 gives mass 0 and leaves the inertia at zero, so the copy is
      // static too.
      const btScalar mass = ours->getInvMass() > 0 ? 1 / ours->getInvMass() : 0;
      btVector3 inertia(0, 0, 0);
      if (mass > 0) ours->getCollisionShape()->calculateLocalInertia(mass, inertia);
      motions.push_back(std::make_unique<btDefaultMotionState>(ours->getWorldTransform()));
      // The shape is borrowed from the World's body, not copied, so both worlds collide exactly
      // the same geometry.
      bodies.push_back(std::make_unique<btRigidBody>(mass, motions.back().get(), ours->getCollisionShape(), inertia));
      bodies.back()->setActivationState(DISABLE_DEACTIVATION);
      const btBroadphaseProxy* proxy = ours->getBroadphaseHandle();
      bare.addRigidBody(bodies.back().get(), proxy->m_collisionFilterGroup, proxy->m_collisionFilterMask);
    }
  }
  ~Stage() {
    // The bodies leave the bare world first, while the World whose shapes they borrow is still
    // there. The mesh system and the script VM go last, after the World and the terrain that were
    // set up on top of them.
    for (auto& body : bodies) bare.removeRigidBody(body.get());
    world->Shutdown();
    world.reset();
    terrain.Release();
    ResetMeshSystem();
    CloseScriptVM();
  }
};

// Built on the first call and shared by all the benchmarks, so bodies moved by one stay moved for
// the next. The callers fetch it before they read the clock, which keeps the loading out of the
// times.
Stage& TheStage() {
  static Stage stage;
  return stage;
}

// 1/30 s, two 60 Hz frames. The step benchmarks pass a full second with at most one substep:
// Bullet finds about 30 steps due, runs one and drops the rest. Each call is thus exactly one step
// of this length, with no interpolation-only calls in between.
constexpr btScalar kStep = 2 * (btScalar(1) / 60);

void BM_BulletStep(benchmark::State& state) {
  Stage& s = TheStage();
  const double start = Now();
  for (auto _ : state) s.bare.stepSimulation(1.0f, 1, kStep);
  ratios.Record("bullet step", start, state);
}

void BM_WorldStep(benchmark::State& state) {
  Stage& s = TheStage();
  const double start = Now();
  for (auto _ : state) s.world->DynamicsWorld()->stepSimulation(1.0f, 1, kStep);
  ratios.Record("world step", start, state);
}

// Two World frames: the even one steps the physics; both run the script, camera, clock and points.
void BM_WorldFrames(benchmark::State& state) {
  Stage& s = TheStage();
  const double start = Now();
  // The pair counts as one iteration because it holds one physics step, which makes it comparable
  // with a single Bullet step.
  for (auto _ : state) {
    s.world->Update();
    s.world->Update();
  }
  ratios.Record("world frames", start, state);
}

// Straight down at points spread over the ground, cycling.
D3DXVECTOR3 RayStart(int i) {
  // i = 0 gives (-2000, -2000) and i = 100 gives (1700, -900). As 37 and 91 share no factor with
  // 4000, the pattern repeats only after 4000 rays. The ray benchmarks all start from i = 0 and so
  // cast the same rays.
  return D3DXVECTOR3(static_cast<float>((i * 37) % 4000 - 2000), static_cast<float>((i * 91) % 4000 - 2000), 500);
}

void BM_BulletRay(benchmark::State& state) {
  Stage& s = TheStage();
  int i = 0, hits = 0;
  const double start = Now();
  for (auto _ : state) {
    const D3DXVECTOR3 f = RayStart(i++);
    const btVector3 from(f.x, f.y, f.z), to(f.x, f.y, -500);
    btCollisionWorld::ClosestRayResultCallback result(from, to);
    // Bullet tests the filter both ways. With all group bits set, a body's own mask does not
    // exclude it unless that mask is 0; the mask of 1 then limits hits to bodies whose group has
    // bit 0.
    result.m_collisionFilterGroup = static_cast<short>(0xFFFF);
    result.m_collisionFilterMask = 1;
    s.bare.rayTest(from, to, result);
    hits += result.hasHit();
  }
  ratios.Record("bullet ray", start, state);
  benchmark::DoNotOptimize(hits);
}

void BM_WorldRay(benchmark::State& state) {
  Stage& s = TheStage();
  int i = 0, hits = 0;
  const double start = Now();
  for (auto _ : state) {
    const D3DXVECTOR3 from = RayStart(i++);
    D3DXVECTOR3 hit;
    // Same end points as the bare Bullet ray, so the ratio of the two is the cost of going through
    // the World.
    hits += s.world->RayTest(from, D3DXVECTOR3(from.x, from.y, -500), 1, &hit);
  }
  ratios.Record("world ray", start, state);
  benchmark::DoNotOptimize(hits);
}

void BM_StagePartRay(benchmark::State& state) {
  Stage& s = TheStage();
  int i = 0, hits = 0;
  const double start = Now();
  for (auto _ : state) {
    const D3DXVECTOR3 from = RayStart(i++);
    // Reset for each ray, so no result carries over from the ray before.
    CollisionNode* part = nullptr;
    std::int32_t index = 0;
    hits += RayTestStagePart(from, s.world->CollisionRoot(), &part, D3DXVECTOR3(from.x, from.y, -500), &index);
  }
  ratios.Record("stage-part ray", start, state);
  benchmark::DoNotOptimize(hits);
}

}  // namespace

// The library runs these in order of registration by default, so the rays meet both worlds as the
// step benchmarks left them.
BENCHMARK(BM_BulletStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulletRay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldRay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePartRay)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

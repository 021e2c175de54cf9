// The World from the engine side: its frame (odd and even work, the physics step, the draw-prepare
// and its locks), the physics world's bounds and settings, the lights handed to the renderer, the
// time of day, the registration of the script API and a long idle run.
#include "world/world/world.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/sound/sound_device.h"
#include "framework/app/logo.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "support/mesh_writer.h"
#include "support/temp_dir.h"
#include "support/world_fixtures.h"
#include "world/scriptapi/global_functions.h"
#include "world/scriptapi/script_api.h"
#include "world/world/ray_test.h"
#include "world/world/world_renderer.h"

namespace {

// The fixture runs the real World and script API but puts two recorders in place of the renderer
// and the time-of-day lighting, so a test reads back what the World handed over. The hooks are
// process-wide pointers into this object; TearDown therefore has to undo what SetUp installs, or
// the next test would start with pointers to a destroyed fixture.
class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    RegisterScriptApi();
    GameSubsystems s;
    s.worlds = &GetWorldFactory();
    SetGameSubsystems(s);
    SetWorldRenderer(&frame_);
    SetTimeOfDayLighting(&lighting_);
  }
  void TearDown() override {
    // The World goes first, while the recorders and the script VM it uses still exist. The hooks
    // are cleared next, and the VM closes last.
    ReleaseWorld();
    SetWorldRenderer(nullptr);
    SetTimeOfDayLighting(nullptr);
    SetGameSubsystems();
    CloseScriptVM();
  }

  // A World whose script's Init sets the state given.
  World& Make(int state, WorldProperty p = WorldProperty()) {
    // The properties come in by value, so a caller can fill in other fields, such as the time
    // table, and keep its own copy unchanged. A scriptName set by the caller is replaced.
    p.scriptName = dir_.Write("w.nut", "function Init() { world.SetState(" + std::to_string(state) + "); }");
    CreateWorld(p);
    return *static_cast<World*>(g_World);
  }

  TempDir dir_;
  // Holds the lights of the last draw that queued any and a count of rendered frames; setting
  // beginSucceeds to false makes the start of a scene fail.
  CWorldFrameRecord frame_;
  CTimeOfDayRecord lighting_;
};

// The count starts at 1 and goes up by one per update, and the step runs when the count before the
// update is even. Frames 1 to 6 therefore leave 0, 1, 1, 2, 2, 3 steps.
TEST_F(WorldTest, CharactersOnOddFramesOnePhysicsStepOnEvenOnes) {
  World& w = Make(0);
  ASSERT_EQ(1, w.count);
  struct Case {
    int count;  // before the update
    int steps;  // after it
  };
  for (const Case c : {Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{5, 2}, Case{6, 3}}) {
    EXPECT_EQ(c.count, w.count);
    UpdateWorld();
    EXPECT_EQ(c.steps, w.PhysicsSteps()) << "after frame " << c.count;
  }
  w.SetPause(true);
  // Six updates took the count from 1 to 7 and these four take it to 11. Two of them fall on even
  // counts, so a pause that failed to hold the physics would show up as steps 4 and 5.
  for (int i = 0; i < 4; ++i) UpdateWorld();
  EXPECT_EQ(3, w.PhysicsSteps()) << "no step while paused";
  EXPECT_EQ(11, w.count) << "the count goes on";
}

TEST_F(WorldTest, HandlerTriplesAndTheUpdatedFlag) {
  World& w = Make(0);
  UpdateWorld();
  ASSERT_TRUE(w.updatedSinceDraw);
  w.SetState(0);
  EXPECT_TRUE(w.updatedSinceDraw) << "SetState with the current state changes nothing";
  // Changing to a different state clears the flag, and in states 2 and 3 an update does not set it
  // again. Two updates run in a row because a physics step is due on every second frame at most,
  // so a single one could miss it.
  for (int frozen : {2, 3}) {
    w.SetState(frozen);
    EXPECT_FALSE(w.updatedSinceDraw);
    const int steps = w.PhysicsSteps();
    UpdateWorld();
    UpdateWorld();
    EXPECT_FALSE(w.updatedSinceDraw) << "state " << frozen << " does nothing";
    EXPECT_EQ(steps, w.PhysicsSteps());
  }
  // The flag is still clear when this loop starts, after state 3, so the first pass shows that the
  // idle update itself sets it. Values with no handler of their own, such as 7 and -5, behave like
  // -1.
  for (int idle : {-1, 7, -5}) {
    w.SetState(idle);
    UpdateWorld();
    EXPECT_TRUE(w.updatedSinceDraw) << "state " << idle << " only marks the update";
  }
}

TEST_F(WorldTest, NoCollisionMeshBroadphaseAroundTheOrigin) {
  // With no terrain there are no collision boxes, so the bounds are the origin widened by 1000 on
  // each side. Gravity pulls along negative z, which makes z the up axis in these tests.
  World& w = Make(-1);
  btVector3 min, max;
  w.Broadphase()->getBroadphaseAabb(min, max);
  EXPECT_EQ(btVector3(-1000, -1000, -1000), min);
  EXPECT_EQ(btVector3(1000, 1000, 1000), max);
  EXPECT_EQ(btVector3(0, 0, -1960), w.DynamicsWorld()->getGravity());
  EXPECT_EQ(260, w.DynamicsWorld()->getSolverInfo().m_solverMode);
  EXPECT_FALSE(w.DynamicsWorld()->getDispatchInfo().m_enableSPU);
}

// The bounds start as the origin, grow to take in the transformed boxes and are then widened by
// 1000 on each side. In the first case the box ends at (50, 60, 200), giving a maximum of (1050,
// 1060, 1200), while the minimum stays at the origin's -1000 although the box starts at z = 100.
TEST_F(WorldTest, BroadphaseBoundsFromCollisionBoxes) {
  D3DXMATRIX identity, moved;
  D3DXMatrixIdentity(&identity);
  D3DXMatrixTranslation(&moved, 0, 0, 500);
  struct Case {
    const char* what;
    std::vector<CollisionBox> boxes;
    btVector3 min, max;
  };
  // In the second case the matrix lifts the box to z 495..505, so the maximum z is 1505 and the
  // minimum still comes from the origin. In the third, each axis takes its extreme from whichever
  // box reaches furthest: x from -3000 gives -4000, y up to 4000 gives 5000, z from -10 gives
  // -1010.
  const Case cases[] = {
      {"above z = 0: the origin stays inside",
       {{{10, 20, 100}, {50, 60, 200}, identity}},
       {-1000, -1000, -1000},
       {1050, 1060, 1200}},
      {"the box's corners go through its node's matrix",
       {{{-5, -5, -5}, {5, 5, 5}, moved}},
       {-1005, -1005, -1000},
       {1005, 1005, 1505}},
      {"several boxes",
       {{{-3000, 0, 0}, {1, 1, 1}, identity}, {{0, 0, -10}, {1, 4000, 1}, identity}},
       {-4000, -1000, -1010},
       {1001, 5000, 1001}},
  };
  for (const Case& c : cases) {
    btVector3 min, max;
    ComputeBroadphaseBounds(c.boxes, min, max);
    EXPECT_EQ(c.min, min) << c.what;
    EXPECT_EQ(c.max, max) << c.what;
  }
}

// The motion state is what gets drawn, and it is extrapolated past the body's own transform. Code
// that compares the two must allow for velocity times the left-over time, or it will see a
// difference that is no error.
TEST_F(WorldTest, MotionStatesRunTheLeftOverTimeAheadOfTheirBodies) {
  World& w = Make(0);
  btSphereShape shape(10);
  btDefaultMotionState motion(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, 100)));
  btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(1.0f, &motion, &shape, btVector3(1, 1, 1)));
  w.DynamicsWorld()->addRigidBody(&body);
  // Frames 1 to 4 contain two physics steps, at counts 2 and 4. With gravity -1960 the speed
  // becomes about -65.3 and then -130.7, so the body drops from 100 to about 93.5 and the motion
  // state shows about 89.1.
  for (int i = 0; i < 4; ++i) UpdateWorld();
  btTransform shown;
  motion.getWorldTransform(shown);
  EXPECT_LT(body.getWorldTransform().getOrigin().z(), 100.0f) << "the body fell";
  // One sub-step of 1/30 s runs per call of a 1 s step; the 1/30 s left over is extrapolated.
  const float ahead = body.getWorldTransform().getOrigin().z() + body.getLinearVelocity().z() / 30.0f;
  EXPECT_NEAR(ahead, shown.getOrigin().z(), 0.01f);
  // The shape, motion state and body live on the stack, so the body must leave the physics world
  // before they are destroyed; the World itself lasts until TearDown.
  w.DynamicsWorld()->removeRigidBody(&body);
}

TEST_F(WorldTest, LightsWithinReachOfTheEyeAreHandedOver) {
  World& w = Make(0);
  w.camera.SetMode(3);  // the scripts place the eye
  w.camera.vEye = D3DXVECTOR3(100, 0, 0);
  struct Case {
    float x, a;
    bool drawn;
  };
  // The eye is at x = 100 and the reach is 10000, with the limit included: 10100 and -9900 are
  // both exactly 10000 away and are drawn, 10100.01 is just outside. The light at the eye itself
  // is left out because its a is 0.
  const Case cases[] = {{10100.0f, 1, true}, {10100.01f, 1, false}, {100.0f, 0, false}, {-9900.0f, 0.5f, true}};
  for (const Case& c : cases) w.CreatePointLight(D3DXVECTOR3(c.x, 0, 0), c.a, 1, 1, 1, 50);
  w.CreateSpotLight(D3DXVECTOR3(100, 100, 100), D3DXVECTOR3(0, 0, -1), 1, 1, 0, 0, 80, 30);
  UpdateWorld();
  ASSERT_TRUE(DrawWorld());
  // Three of the five lights pass, the two point lights and the spot light, and they arrive in the
  // order they were created.
  ASSERT_EQ(3u, frame_.lights.size());
  EXPECT_EQ(10100.0f, frame_.lights[0].x);
  EXPECT_EQ(-9900.0f, frame_.lights[1].x);
  EXPECT_EQ(LightData::kSpot, frame_.lights[2].kind);
  EXPECT_EQ(30.0f, frame_.lights[2].angle);
  EXPECT_EQ(1.0f, frame_.lights[2].w);
  EXPECT_EQ(1, frame_.frames);

  // Emptying the record first makes the second draw visible by itself: the frame count rises to 2
  // while no light is added, because lights are queued just for a draw that follows an update.
  frame_.lights.clear();
  EXPECT_TRUE(DrawWorld()) << "no update since the last draw: the frame is rendered again";
  EXPECT_TRUE(frame_.lights.empty()) << "and nothing is queued";
  EXPECT_EQ(2, frame_.frames);
}

// DrawWorld returns false in three situations: another thread holds the update lock, the scene
// cannot begin, or two-eye mode has nothing new to show. The caller can then tell a skipped frame
// from a rendered one.
TEST_F(WorldTest, SkippedFrames) {
  World& w = Make(0);
  UpdateWorld();
  std::thread holder;
  {
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    // The lock is held by a second thread because a lock that lets its owner in again would not
    // look busy from this one. The holder keeps it until done is set, which happens after the draw
    // below, so a DrawWorld that waited for the lock would hang the test instead of failing it.
    holder = std::thread([&] {
      w.updateLock.Enter();
      {
        // held and done change under this mutex and are checked as wait conditions, so a
        // notification sent before the other side starts waiting is not lost.
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
      }
      w.updateLock.Leave();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return held; });
    lock.unlock();
    EXPECT_FALSE(DrawWorld()) << "the update lock is busy";
    lock.lock();
    done = true;
    cv.notify_all();
    lock.unlock();
    // The holder still wakes on this mutex and condition: join before they go out of scope.
    holder.join();
  }
  frame_.beginSucceeds = false;
  EXPECT_FALSE(DrawWorld()) << "BeginScene failed";
  frame_.beginSucceeds = true;
  // A fresh update lets the first draw through and the second finds nothing new. Outside two-eye
  // mode the same second draw would render the frame again and return true.
  w.enableAnaglyph = true;
  UpdateWorld();
  EXPECT_TRUE(DrawWorld());
  EXPECT_FALSE(DrawWorld()) << "two-eye mode, nothing updated since the last draw";
}

TEST_F(WorldTest, TimeOfDayEntryAndBlend) {
  using test_support::TimeTableCsv;
  WorldProperty p;
  // The usable rows lie at 6, 12 and 18 hours and become entries 0, 1 and 2. The row with an empty
  // time and the one with the three-character time are dropped, so they do not shift the indices
  // used below.
  p.timeTableName = dir_.Write("time.csv", TimeTableCsv({{"0:06", "l6", "s6", "m6", "t6"},
                                                         {"", "ignored", "", "", ""},
                                                         {"0:1", "short", "", "", ""},
                                                         {"0:12", "l12", "s12", "m12", "t12"},
                                                         {"0:18", "l18", "s18", "m18", "t18"}}));
  World& w = Make(-1, p);
  ASSERT_EQ(3u, w.time.Table().size()) << "an empty or short first field adds no entry";
  // Creating the World already applies the table: these values are there before any explicit
  // ApplyTimeOfDay. The lighting receives a pair, the current entry as A and the next one as B.
  EXPECT_EQ("m6", w.time.CurrentLightMapName());
  EXPECT_EQ("l6", lighting_.lightA);
  EXPECT_EQ("l12", lighting_.lightB);
  EXPECT_EQ("t6", lighting_.texture);
  struct Case {
    int hours;
    int index;
    float x;
    const char* a;
  };
  // The factor is the share of the way from entry to entry: 9 h lies between 6 and 12, so (9 - 6)
  // / 6 = 0.5, and 13 h gives 1 / 6 from entry 1. A time exactly on an entry still belongs to the
  // one before it, so 12 h is entry 0 with factor 1. Before the first entry and after the last one
  // the factor is 0.
  const Case cases[] = {{9, 0, 0.5f, "l6"}, {20, 2, 0.0f, "l18"}, {15, 1, 0.5f, "l12"},
                        {2, 0, 0.0f, "l6"}, {12, 0, 1.0f, "l6"},  {13, 1, 1.0f / 6, "l12"}};
  for (const Case& c : cases) {
    // The clock counts milliseconds, 3600000 to the hour.
    w.time.count = c.hours * 3600000;
    w.time.ApplyTimeOfDay();
    EXPECT_EQ(c.index, w.time.index) << c.hours << " h";
    EXPECT_FLOAT_EQ(c.x, lighting_.factor) << c.hours << " h";
    EXPECT_EQ(c.a, lighting_.lightA) << c.hours << " h";
  }
  // 13 h, the last case above, and 14 h both lie between the entries at 12 and 18, so just the
  // factor moves, from 1/6 to 2/6, and the load counter must stand still.
  const int loads = lighting_.loads;
  w.time.count = 14 * 3600000;
  w.time.ApplyTimeOfDay();
  EXPECT_EQ(loads, lighting_.loads) << "the files are read again only when the entry changes";
  EXPECT_FLOAT_EQ(2.0f / 6, lighting_.factor);
}

TEST_F(WorldTest, SingleTimeEntryAppliesUnblended) {
  WorldProperty p;
  p.timeTableName = dir_.Write("one.csv", test_support::TimeTableCsv({{"1:03", "only", "sky", "map", "tex"}}));
  World& w = Make(-1, p);
  // With a single entry there is no next one to blend towards, so the same entry fills B as well
  // and the factor stays 0 at whatever hour is set below.
  EXPECT_EQ("only", lighting_.lightB);
  for (int hours : {0, 27, 80}) {
    w.time.count = hours * 3600000;
    w.time.ApplyTimeOfDay();
    EXPECT_EQ(0, w.time.index);
    EXPECT_EQ(0.0f, lighting_.factor) << hours << " h";
  }
}

// No World is created here: the fixture's RegisterScriptApi alone must have filled the root table.
// A slot that does not exist comes back as a null object, which is what the checks look for.
TEST_F(WorldTest, RootTableHoldsTheApiInItsOrderAndNoTestGlobal) {
  HSQUIRRELVM v = GetScriptVM();
  Sqrat::RootTable root(v);
  int count = 0;
  const char* const* names = ScriptApiRootOrder(count);
  EXPECT_EQ(66, count) << "four value classes and 62 functions";
  for (int i = 0; i < count; ++i) {
    const std::string name = names[i];
    if (name == "CreateAct") continue;  // with the Act system
    EXPECT_FALSE(root.GetSlot(names[i]).IsNull()) << name;
  }
  for (const char* cls : {"World", "WorldProperty", "Time", "Point", "Input", "DeviceMapping"})
    EXPECT_FALSE(root.GetSlot(cls).IsNull()) << cls;
  EXPECT_TRUE(root.GetSlot("TestExpect").IsNull());
}

// Looks for slow growth in the update and draw path by comparing allocated heap bytes between two
// points of a long run.
TEST_F(WorldTest, IdleWorldSoakKeepsMemoryFlat) {
  World& w = Make(-1);
  w.CreatePointLight(D3DXVECTOR3(0, 0, 0), 1, 1, 1, 1, 10);
  auto tick = [&] {
    UpdateWorld();
    DrawWorld();
  };
  // The first 1000 ticks let buffers that grow on first use reach their size, so that growth is
  // not taken for a leak.
  for (int i = 0; i < 1000; ++i) tick();
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 9000; ++i) tick();
  const std::size_t after = mallinfo2().uordblks;
  // 64 KiB over 9000 ticks is about 7 bytes per tick, so even a leak of 8 bytes per tick, 72000 in
  // total, fails the test.
  EXPECT_LT(after, before + 64 * 1024) << "allocated bytes after 1000 ticks " << before << ", after 10000 " << after;
  // The count starts at 1 and 10000 ticks ran, which also shows that it advances in the idle
  // state.
  EXPECT_EQ(10001, w.count);
}

}  // namespace

namespace {

// A light is known by the id that CreatePointLight returns, and RecordTable turns that id into the
// record or into null once the light is released. Drawing depends on the record's present a, not
// on its value at creation.
TEST_F(WorldTest, LightRecordsChangedReleasedAndGone) {
  World& w = Make(0);
  const std::uint32_t dark = w.CreatePointLight(D3DXVECTOR3(0, 0, 0), 0, 1, 1, 1, 10);
  const std::uint32_t other = w.CreatePointLight(D3DXVECTOR3(5, 0, 0), 1, 1, 1, 1, 10);
  UpdateWorld();
  DrawWorld();
  EXPECT_EQ(1u, frame_.lights.size()) << "a light with a = 0 is kept but not drawn";
  RecordTable<LightData>::Get(dark)->a = 2;  // what a script's "LightData" instance writes
  UpdateWorld();
  DrawWorld();
  // The recorder holds the lights of one draw, not a running total: one after the first draw, two
  // after this one.
  EXPECT_EQ(2u, frame_.lights.size()) << "until its a is set above 0";

  const LightData* record = RecordTable<LightData>::Get(dark);
  w.ReleaseLight(record);
  // The pointer now refers to a light that is gone, and foreign below never belonged to the World.
  // In both cases the light count must stay at 1, so a release must not count down without finding
  // the light.
  w.ReleaseLight(record);
  EXPECT_EQ(1u, w.LightCount()) << "a second release of the same light does nothing";
  EXPECT_EQ(nullptr, RecordTable<LightData>::Get(dark)) << "instances of the released light resolve to nothing";
  EXPECT_NE(nullptr, RecordTable<LightData>::Get(other));
  LightData foreign;
  w.ReleaseLight(&foreign);
  EXPECT_EQ(1u, w.LightCount());
}

// Reset returns the lights, frame count, pause and clock to their starting values and runs the
// script's Init again, but leaves the two-eye setting and the step factor alone. A new World field
// has to be put on one side or the other.
TEST_F(WorldTest, ResetEmptiesLightsAndRunsInitAgain) {
  WorldProperty p;
  p.scriptName = dir_.Write("r.nut", "inits <- 0;\nfunction Init() { ::inits++; world.SetState(0); }\n");
  CreateWorld(p);
  World& w = *static_cast<World*>(g_World);
  w.CreatePointLight(D3DXVECTOR3(0, 0, 0), 1, 1, 1, 1, 10);
  w.enableAnaglyph = true;
  w.SetPause(true);
  // These updates move the count on from 1 although the World is paused; without them the check
  // for 1 after Reset would prove nothing.
  for (int i = 0; i < 5; ++i) UpdateWorld();
  w.time.count = 5000;
  w.Reset();
  EXPECT_EQ(0u, w.LightCount());
  EXPECT_EQ(1, w.count);
  EXPECT_FALSE(w.pause);
  EXPECT_EQ(0, w.time.count);
  EXPECT_TRUE(w.enableAnaglyph) << "kept";
  EXPECT_EQ(2, w.stepFactor) << "kept";
  EXPECT_EQ(0, w.state) << "Init ran again and set the state";
  // The value 2 also shows that Reset calls Init without running the script file again: the file's
  // first line would have set inits back to 0, and the result would be 1. The integer is read
  // straight from the object's union, which is valid just because the script stores an integer
  // there.
  EXPECT_EQ(2, Sqrat::RootTable().GetSlot("inits").GetObject()._unVal.nInteger);
}

}  // namespace

namespace {

// Records what the World tells the 3D listener.
struct FakeListener : IDirectSound3DListener8 {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The reference count is a constant because the listener lives on the test's stack and must not
  // be deleted through Release.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    position = D3DXVECTOR3(x, y, z);
    // A latch: it starts true, and a single call that applies its setting at once turns it false
    // for good, so one check at the end covers the earlier calls.
    deferred = deferred && apply == DS3D_DEFERRED;
    return DS_OK;
  }
  HRESULT SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx, D3DVALUE ty, D3DVALUE tz,
                         DWORD apply) override {
    front = D3DXVECTOR3(fx, fy, fz);
    top = D3DXVECTOR3(tx, ty, tz);
    deferred = deferred && apply == DS3D_DEFERRED;
    return DS_OK;
  }
  HRESULT SetDistanceFactor(D3DVALUE, DWORD) override { return DS_OK; }
  HRESULT GetDistanceFactor(D3DVALUE* f) override {
    *f = 1;
    return DS_OK;
  }
  HRESULT CommitDeferredSettings() override {
    // Deferred settings take effect at the commit, so the number of commits tells how often the
    // listener was really placed.
    ++commits;
    return DS_OK;
  }
  D3DXVECTOR3 position, front, top;
  bool deferred = true;
  int commits = 0;
};

TEST_F(WorldTest, ListenerFollowsTheCameraEye) {
  FakeListener listener;
  IDirectSound3DListener8* saved = g_SoundDevice.listener;
  // The sound device is global and the listener is local, so the saved pointer has to be put back
  // before the test ends.
  g_SoundDevice.listener = &listener;
  World& w = Make(0);
  w.camera.SetMode(3);  // the scripts place the eye
  w.camera.vEye = D3DXVECTOR3(30, 40, 500);
  w.camera.vAt = D3DXVECTOR3(0, 0, 0);
  UpdateWorld();
  EXPECT_EQ(D3DXVECTOR3(30, 40, 500), listener.position);
  // The offset from look-at point to eye is (30, 40, 500). The height is dropped and (30, 40) is
  // divided by its length 50, giving (0.6, 0.8, 0).
  EXPECT_FLOAT_EQ(0.6f, listener.front.x) << "the horizontal direction from the look-at point to the eye";
  EXPECT_FLOAT_EQ(0.8f, listener.front.y);
  EXPECT_EQ(0.0f, listener.front.z);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 1), listener.top);
  EXPECT_TRUE(listener.deferred);
  EXPECT_EQ(1, listener.commits);
  w.SetPause(true);
  UpdateWorld();
  EXPECT_EQ(2, listener.commits) << "placed while paused too";
  w.SetState(-1);
  UpdateWorld();
  EXPECT_EQ(2, listener.commits) << "not while idle";
  g_SoundDevice.listener = saved;
}

}  // namespace

namespace {

TEST(ScriptGlobals, UserNameIsTheProcessUsersName) {
  const passwd* user = getpwuid(geteuid());
  // getpwuid returns null for a user id without an account entry, so the test stops here before
  // reading the name.
  ASSERT_NE(nullptr, user);
  EXPECT_EQ(user->pw_name, ScriptGlobals::GetUserName());
}

}  // namespace

namespace {

// The mask selects by collision group: a hit needs a bit in common with the body's group, which is
// 1 here. Masks 1 and 0x10001 share that bit, 4 and 0x10000 do not.
TEST_F(WorldTest, RayTestTakesTheClosestHitUnderTheMask) {
  World& w = Make(0);
  btBoxShape shape(btVector3(100, 100, 10));
  btRigidBody box(btRigidBody::btRigidBodyConstructionInfo(0.0f, nullptr, &shape, btVector3(0, 0, 0)));
  // Placed before it is added, because adding the body computes its broadphase box from this
  // transform and no physics step runs later to refresh it. The half height of 10 around z = 40
  // puts the top face at 50.
  box.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, 40)));
  w.DynamicsWorld()->addRigidBody(&box, 1, 0xFFFF);  // the top face at z = 50
  struct Case {
    int mask;
    bool hits;
  };
  for (const Case c : {Case{1, true}, Case{0x10001, true}, Case{4, false}, Case{0x10000, false}}) {
    // The sevens are a marker that no hit here could produce, so an output written on a miss would
    // be noticed.
    D3DXVECTOR3 hit(7, 7, 7);
    EXPECT_EQ(c.hits, w.RayTest(D3DXVECTOR3(0, 0, 100), D3DXVECTOR3(0, 0, -100), c.mask, &hit)) << c.mask;
    if (c.hits) {
      EXPECT_NEAR(50.0f, hit.z, 1e-3f) << "a quarter of the way";
    } else {
      EXPECT_EQ(D3DXVECTOR3(7, 7, 7), hit) << "a miss writes nothing";
    }
  }
  w.DynamicsWorld()->removeRigidBody(&box);
}

}  // namespace

namespace {

// A collision geometry node: two triangles over the bounds' floor.
test_support::FixtureNode StagePart(const std::string& name, std::uint32_t flags, test_support::Vec3 lo,
                                    test_support::Vec3 hi, test_support::Matrix16 local) {
  test_support::FixtureGeometry g;
  g.drawFlag = 0;
  g.boundsMin = lo;
  g.boundsMax = hi;
  g.positions = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}};
  // Both triangles wind the same way and face up. The first covers the corner at lo and the second
  // the corner at hi, split along the diagonal between them; the stage part test relies on this
  // order for its expected triangle index.
  g.indices = {0, 1, 2, 2, 1, 3};
  g.adjacency = {{-1, -1, -1}, {-1, -1, -1}};
  test_support::FixtureNode node;
  node.classId = 2;
  node.name = name;
  node.flags = flags;
  node.local = local;
  node.values = test_support::MeshValues(17);
  node.geometry = g;
  return node;
}

// Takes a terrain from file to simulation: the mesh is written and loaded by World::Init, which
// builds the collision objects and the broadphase bounds from it, and then a dynamic part falls
// onto the ground.
TEST_F(WorldTest, StageCollisionIsBuiltFromTheTerrainMesh) {
  InitializeMeshSystemFrom((dir_ / "index").c_str());
  test_support::FixtureNode stage;
  stage.classId = 0;
  stage.name = "stage";
  stage.values = test_support::RootValues(0, 0);
  stage.children = {StagePart("ground", 0x22, {-1000, -1000, 0}, {1000, 1000, 0}, test_support::IdentityMatrix()),
                    StagePart("rock_dynamic_sphere", 0x22, {-20, -20, -20}, {20, 20, 20},
                              test_support::TranslationMatrix(0, 0, 200))};
  const auto bytes = test_support::MeshFileBytes(17, stage);
  const std::string file = dir_.Write("stage.msh", std::string(bytes.begin(), bytes.end()));
  {
    World w;
    WorldProperty p;
    p.massMin = 1;
    p.scriptName = dir_.Write("stage.nut", "function Init() {}");
    p.terrainName = file;
    w.Init(p);
    ASSERT_NE(w.TerrainMesh(), nullptr) << "the World loads its terrain";
    CMeshControllerEx& terrain = *w.TerrainMesh();
    btVector3 min, max;
    w.Broadphase()->getBroadphaseAabb(min, max);
    // The ground reaches 1000 to each side and the margin adds another 1000. The rock's box of 20
    // around z = 200 ends at 220, hence 1220.
    EXPECT_EQ(btVector3(-2000, -2000, -1000), min);
    EXPECT_EQ(btVector3(2000, 2000, 1220), max) << "the rock's box at its place";
    EXPECT_EQ(w.DynamicsWorld()->getNumCollisionObjects(), 2);

    D3DXVECTOR3 hit(7, 7, 7);
    // The ray comes down at (400, 400), well away from the rock, so the ground is the one thing it
    // can meet.
    EXPECT_TRUE(w.RayTest(D3DXVECTOR3(400, 400, 100), D3DXVECTOR3(400, 400, -100), 1, &hit));
    EXPECT_NEAR(hit.z, 0.0f, 1e-3f);
    EXPECT_FALSE(w.RayTest(D3DXVECTOR3(400, 400, 100), D3DXVECTOR3(400, 400, -100), 4, &hit)) << "not a camera wall";

    auto* rock = static_cast<CMeshControllerNodeEx*>(terrain.FindNode("rock_dynamic_sphere"));
    ASSERT_NE(rock->physicsPart, nullptr);
    EXPECT_FLOAT_EQ(rock->physicsPart->mass, 1.0f) << "raised to massMin";
    ASSERT_EQ(terrain.DynamicNodes().size(), 1u);
    // Each call advances one fixed step of 1/30 s, ten seconds in all. The drop of 180 units takes
    // under half a second at this gravity, which leaves ample time to settle.
    for (int i = 0; i < 300; ++i) {
      w.DynamicsWorld()->stepSimulation(1.0f / 30, 1, 2.0f / 60);
      terrain.UpdatePoints();
    }
    // The rock's centre rests one radius, 20, above the ground at z = 0; _43 is the z part of the
    // node's translation. The tolerance leaves room for the solver's contact slop.
    EXPECT_NEAR(rock->worldMatrix._43, 20.0f, 2.5f) << "fell and rests on the ground";
    w.Shutdown();
    EXPECT_EQ(w.TerrainMesh(), nullptr);
    EXPECT_EQ(w.DynamicsWorld(), nullptr);
  }
  ResetMeshSystem();
}

}  // namespace

namespace {

TEST_F(WorldTest, RayTestsReportDistanceNormalAndTheStagePartHit) {
  InitializeMeshSystemFrom((dir_ / "index").c_str());
  namespace ts = test_support;
  ts::FixtureNode stage;
  stage.classId = 0;
  stage.name = "stage";
  stage.values = ts::RootValues(0, 0);
  stage.children = {
      StagePart("ground", 0x22, {-1000, -1000, 0}, {1000, 1000, 0}, ts::IdentityMatrix()),
      // The ground-row patch, under a nearer roof that is not a stage part of group 64.
      StagePart("patch", 0x220, {0, 0, 0}, {200, 200, 0}, ts::TranslationMatrix(-500, -500, 10)),
      StagePart("roof", 0x22, {0, 0, 0}, {200, 200, 0}, ts::TranslationMatrix(-500, -500, 50)),
      StagePart("block_box_dynamic", 0x220, {-50, -50, -50}, {50, 50, 50}, ts::TranslationMatrix(500, 500, 100))};
  // The door carries the flags 0x220 itself while its two halves have 0x20, so a hit on either
  // half is reported as the door's part.
  ts::FixtureNode door;
  door.classId = 3;
  door.name = "door_compound";
  door.flags = 0x220;
  door.values = ts::NodeValues();
  door.children = {StagePart("door_left", 0x20, {600, 0, 0}, {700, 10, 200}, ts::IdentityMatrix()),
                   StagePart("door_right", 0x20, {700, 0, 0}, {800, 10, 200}, ts::IdentityMatrix())};
  stage.children.push_back(door);
  const auto bytes = ts::MeshFileBytes(17, stage);
  const std::string file = dir_.Write("stage.msh", std::string(bytes.begin(), bytes.end()));
  {
    // This time the test owns the mesh and hands it over before Init, which builds the collision
    // from it. Being declared before the World, the mesh is destroyed after it.
    CMeshControllerEx terrain;
    ASSERT_TRUE(terrain.Create(file.c_str(), nullptr, nullptr, false));
    World w;
    w.SetTerrainMesh(&terrain);
    WorldProperty p;
    p.massMin = 1;
    p.scriptName = dir_.Write("stage.nut", "function Init() {}");
    w.Init(p);
    const CollisionNode& root = w.CollisionRoot();

    // A hit a quarter of the way down writes every output given.
    float distance = -1;
    D3DXVECTOR3 point(7, 7, 7), normal(7, 7, 7);
    ASSERT_TRUE(
        RayTestClosest(D3DXVECTOR3(400, -400, 100), root, &distance, D3DXVECTOR3(400, -400, -300), 1, &point, &normal));
    EXPECT_NEAR(distance, 100.0f, 1e-2f);
    EXPECT_NEAR(point.z, 0.0f, 1e-3f);
    EXPECT_NEAR(point.x, 400.0f, 1e-3f);
    EXPECT_NEAR(normal.z, 1.0f, 1e-4f) << "facing the ray";
    // Each output pointer may be null; the same ray must still report its hit.
    EXPECT_TRUE(
        RayTestClosest(D3DXVECTOR3(400, -400, 100), root, nullptr, D3DXVECTOR3(400, -400, -300), 1, nullptr, nullptr));
    // A miss (the ground is no camera wall) leaves everything untouched.
    distance = -1, point = normal = D3DXVECTOR3(7, 7, 7);
    EXPECT_FALSE(
        RayTestClosest(D3DXVECTOR3(400, -400, 100), root, &distance, D3DXVECTOR3(400, -400, -300), 4, &point, &normal));
    EXPECT_EQ(distance, -1.0f);
    EXPECT_EQ(point, D3DXVECTOR3(7, 7, 7));
    EXPECT_EQ(normal, D3DXVECTOR3(7, 7, 7));

    struct Case {
      D3DXVECTOR3 at;
      const char* part;  // null: no hit
      std::int32_t index;
    };
    // The patch starts at (-500, -500) and is 200 wide. (-350, -350) is (150, 150) inside it, past
    // the diagonal where x + y = 200, so triangle 1; (-450, -450) is (50, 50), so triangle 0.
    const Case cases[] = {
        {{-350, -350, 0}, "patch", 1},  // the second triangle, seen through the roof
        {{-450, -450, 0}, "patch", 0},     {{500, 500, 0}, "block_box_dynamic", 0},  // not a triangle mesh
        {{750, 5, 0}, "door_compound", 0},  // the second child of a compound is no triangle
        {{400, -400, 0}, nullptr, 0},       // only ground below
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.part ? c.part : "nothing");
      CollisionNode* part = nullptr;
      // 99 is no index used in the cases, so a miss that wrote the index would show.
      std::int32_t index = 99;
      const bool hit =
          RayTestStagePart(c.at + D3DXVECTOR3(0, 0, 500), root, &part, c.at - D3DXVECTOR3(0, 0, 100), &index);
      ASSERT_EQ(hit, c.part != nullptr);
      if (!c.part) {
        EXPECT_EQ(part, nullptr);
        EXPECT_EQ(index, 99);
        continue;
      }
      EXPECT_EQ(part, static_cast<CMeshControllerNodeEx*>(terrain.FindNode(c.part))->physicsPart);
      EXPECT_EQ(index, c.index);
    }
    w.Shutdown();
    // The collision root can still be asked for after Shutdown, but a ray against it must report
    // no hit instead of reaching for the physics world that is gone.
    EXPECT_FALSE(RayTestClosest(D3DXVECTOR3(0, 0, 100), w.CollisionRoot(), nullptr, D3DXVECTOR3(0, 0, -100), 1, nullptr,
                                nullptr))
        << "no world after shutdown";
  }
  ResetMeshSystem();
}

}  // namespace

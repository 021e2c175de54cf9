/*
 * Drives the object manager with actors that log their calls, and checks when an actor is finished
 * and in what order. Create puts an actor in the live list with one reference, and AddReferenced
 * adds a second for the list that is drawn. Clearing the alive flag only marks the actor: Update
 * or Collect then drops the live list's reference, and DrawReferenced drops the other. When the
 * last reference goes, the actor releases its resources, is destroyed, and its handle stops
 * resolving. The log and the counters are global, so tests that read them reset them first.
 */
#include "framework/core/object_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every call made on actors, in order, as "<id>:<operation>".
std::vector<std::string> g_calls;

struct Actor : CObjectBase {
  static int nextId;
  static int live;
  int id;
  bool dieOnUpdate = false;
  Actor() : id(nextId++) {
    alive = true;
    ++live;
  }
  ~Actor() {
    --live;
    g_calls.push_back(std::to_string(id) + ":destroy");
  }
  void Update() {
    g_calls.push_back(std::to_string(id) + ":update");
    // Clears the flag in the middle of the manager's pass, as an actor that ends itself would.
    if (dieOnUpdate) alive = false;
  }
  void ReleaseResources() { g_calls.push_back(std::to_string(id) + ":release"); }
  void PostUpdate() { g_calls.push_back(std::to_string(id) + ":post"); }
  void Draw() { g_calls.push_back(std::to_string(id) + ":draw"); }
};
int Actor::nextId = 0;
int Actor::live = 0;

// Fails here, at compile time, if the actor no longer meets what the manager asks of its type.
static_assert(ManagedActor<Actor>);

class ObjectManagerTest : public ::testing::Test {
 protected:
  // Ids must restart at 0, since the expected logs name actors by id. The fixture's manager
  // finishes leftover actors when it is destroyed, after the test body, and this also wipes the
  // calls they log.
  void SetUp() override {
    g_calls.clear();
    Actor::nextId = 0;
    Actor::live = 0;
  }
  TRenderObjectManager<Actor> manager;
};

TEST_F(ObjectManagerTest, CreateSetsHandleAndCount) {
  Actor* a = manager.Create();
  Actor* b = manager.Create();
  EXPECT_EQ(0x10000u, a->handle);
  // Slot 1 with serial 2: index in the low half, serial in the high half.
  EXPECT_EQ(0x20001u, b->handle);
  EXPECT_EQ(1, a->refCount);
  EXPECT_EQ(a, manager.Get(a->handle));
  EXPECT_EQ(2u, manager.LiveList().size());
}

TEST_F(ObjectManagerTest, ActorClearingItsOwnFlagIsFinishedInTheSamePass) {
  Actor* a = manager.Create();
  Actor* b = manager.Create();
  a->dieOnUpdate = true;
  // Copied beforehand because the actor is destroyed during Update and its fields may not be read
  // afterwards.
  const std::uint32_t ha = a->handle;
  manager.Update();
  // Actor 0 is finished right after its own update, before actor 1 gets its turn, and not in a
  // sweep at the end of the pass.
  EXPECT_EQ((std::vector<std::string>{"0:update", "0:release", "0:destroy", "1:update"}), g_calls);
  EXPECT_EQ(nullptr, manager.Get(ha));
  EXPECT_EQ(b, manager.Get(b->handle));
}

TEST_F(ObjectManagerTest, ReferencedActorLivesUntilTheDrawPass) {
  Actor* item = manager.Create();
  manager.AddReferenced(item);
  EXPECT_EQ(2, item->refCount);
  const std::uint32_t handle = item->handle;
  item->alive = false;  // the script's Release
  manager.Update();
  EXPECT_EQ(1, item->refCount);
  EXPECT_EQ(item, manager.Get(handle));  // still in the referenced list: handle valid
  manager.DrawReferenced();
  EXPECT_EQ(nullptr, manager.Get(handle));
  // Neither an update nor a draw is logged: an actor whose flag is already clear is skipped by
  // both passes and only gives up its references.
  EXPECT_EQ((std::vector<std::string>{"0:release", "0:destroy"}), g_calls);
}

TEST_F(ObjectManagerTest, PostUpdateReachesReleasedButUncollectedActors) {
  Actor* a = manager.Create();
  manager.Create();
  a->alive = false;
  // PostUpdate goes through the live list without looking at the flag, so the released actor is
  // still called until something collects it.
  manager.PostUpdate();
  EXPECT_EQ((std::vector<std::string>{"0:post", "1:post"}), g_calls);
  g_calls.clear();
  manager.Collect();  // no updates, only the release
  EXPECT_EQ((std::vector<std::string>{"0:release", "0:destroy"}), g_calls);
}

TEST_F(ObjectManagerTest, DrawSkipsNothingAliveAndReleasedTwiceIsFinishedOnce) {
  Actor* a = manager.Create();
  manager.AddReferenced(a);
  a->alive = false;
  a->alive = false;
  manager.Update();
  // The first Update took the actor off the live list, so this one finds nothing and cannot drop a
  // second reference. The repeated draw pass is the same check for the other list.
  manager.Update();
  manager.DrawReferenced();
  manager.DrawReferenced();
  EXPECT_EQ((std::vector<std::string>{"0:release", "0:destroy"}), g_calls);
}

TEST_F(ObjectManagerTest, ReleaseAllFinishesEveryActorAndSlotsAreReusedLatestFirst) {
  manager.ReleaseAll();  // empty: nothing happens
  EXPECT_TRUE(g_calls.empty());
  Actor* a = manager.Create();
  Actor* b = manager.Create();
  manager.AddReferenced(b);
  manager.ReleaseAll();
  // All resources are released before the first actor is destroyed. Actor 1 is in both lists, yet
  // each step reaches it once.
  EXPECT_EQ((std::vector<std::string>{"0:release", "1:release", "0:destroy", "1:destroy"}), g_calls);
  EXPECT_EQ(0, Actor::live);
  EXPECT_TRUE(manager.LiveList().empty());
  EXPECT_TRUE(manager.ReferencedList().empty());
  (void)a;
  Actor* c = manager.Create();
  Actor* d = manager.Create();
  EXPECT_EQ(1u, HandleIndex(c->handle));  // slot 1 was freed last
  EXPECT_EQ(0u, HandleIndex(d->handle));
}

// A derived manager empties its own lists the way a pool or a reset does.
struct PoolingManager : TRenderObjectManager<Actor> {
  void DropLive() { ReleaseHandles(m_live); }
};

// The kept actor has two references and goes down to 1; the other three have one each and are
// destroyed, so 4 live actors become 1.
TEST(ObjectManagerPool, ReleaseHandlesDropsOneReferencePerEntry) {
  Actor::live = 0;
  PoolingManager manager;
  for (int i = 0; i < 4; ++i) manager.Create();
  Actor* kept = manager.LiveList().front();
  manager.AddReferenced(kept);
  manager.DropLive();
  EXPECT_TRUE(manager.LiveList().empty());
  EXPECT_EQ(1, Actor::live);  // only the referenced actor survives
  EXPECT_EQ(kept, manager.Get(kept->handle));
  EXPECT_EQ(4u, manager.Handles().Size());  // the freed slots keep their memory for reuse
}

TEST(ObjectManagerLifetime, DestructionFinishesActorsOnce) {
  g_calls.clear();
  Actor::live = 0;
  {
    TRenderObjectManager<Actor> manager;
    Actor* a = manager.Create();
    manager.AddReferenced(a);
    manager.Create();
  }
  // The first actor is in both lists. Destroying it twice would take the count to -1, and missing
  // either actor would leave it above 0.
  EXPECT_EQ(0, Actor::live);
}

}  // namespace

// A script pushing, popping, clearing, rebuilding and replicating text while a drawing thread
// updates the same layouts under the device lock: the layout's lock (and the device lock the
// page-releasing operations take first) keep the two sides apart (checked under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "act/doc/act_layer.h"
#include "act/layout/string_layout.h"
#include "device/graphics/graphics_device.h"
#include "framework/core/critical_section.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"

namespace {

void Put(HSQUIRRELVM vm, const char* name, CStringLayout* layout) {
  Sqrat::StackGuard guard(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  Sqrat::PushInstance<CStringLayout>(vm, layout, false);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(vm, -3, SQFalse)));
}

// No device is created here; g_GraphicsDevice serves for its lock alone.
TEST(StringLayoutThreads, ScriptMethodsAndUpdatesAreSerialised) {
  CActLayer* layer = new CActLayer();
  auto* shown = new CStringLayout();
  auto* mirror = new CStringLayout();
  ASSERT_EQ(shown->Attach(layer), S_OK);
  ASSERT_EQ(mirror->Attach(layer), S_OK);
  shown->plotSliceTime = 0;

  HSQUIRRELVM vm = CreateScriptVM();
  ASSERT_NE(vm, nullptr);
  ASSERT_EQ(CStringLayout::RegisterScriptClass(vm), S_OK);
  Put(vm, "t", shown);
  Put(vm, "m", mirror);

  std::atomic<bool> stop{false};
  std::atomic<int> updates{0};
  std::thread drawer([&] {
    while (!stop.load()) {
      QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
      shown->Update();
      mirror->Update();
      updates.fetch_add(1);
    }
  });
  // Round 0 meets every divisor, so each operation runs at least once, and the differing divisors
  // then mix them in changing combinations. Adding up the counters makes the script read state
  // while the drawer changes it. After both levels of escaping, the layout receives a backslash
  // and a letter, not a real newline.
  const std::string source =
      "local n = 0;"
      "for (local round = 0; round < 300; ++round) {"
      "  t.PushBack(\"ab\\\\c[255,0,0]cあい\\\\n\");"
      "  if (round % 3 == 0) t.PopFront(2);"
      "  if (round % 5 == 0) t.PopBack(3);"
      "  if (round % 7 == 0) m.ReplicateText(t);"
      "  if (round % 11 == 0) t.Rebuild();"
      "  if (round % 13 == 0) t.Clear();"
      "  n += t.queueCount + t.cursorX + t.textAreaHeight;"
      "}"
      "::done <- n >= 0;";
  {
    Sqrat::StackGuard guard(vm);
    const bool compiled =
        SQ_SUCCEEDED(sq_compilebuffer(vm, source.data(), static_cast<SQInteger>(source.size()), "race", SQTrue));
    // This check does not return on failure, since leaving with the drawer unjoined would
    // terminate the program.
    EXPECT_TRUE(compiled);
    if (compiled) {
      sq_pushroottable(vm);
      EXPECT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQFalse)));
    }
    while (updates.load() < 10) std::this_thread::yield();
    // The wait above makes sure that the drawer completed ten updates even if the script finished
    // early.
    stop = true;
    drawer.join();
    sq_pushroottable(vm);
    sq_pushstring(vm, "done", -1);
    SQBool done = SQFalse;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm, -2)));
    sq_getbool(vm, -1, &done);
    EXPECT_TRUE(done);
  }
  // The VM goes first because its instances refer to both layouts, and the layouts go before the
  // layer they are attached to.
  CloseScriptVM();
  delete mirror;
  delete shown;
  CActLayer::ResetSelfHandle(layer);
}

}  // namespace

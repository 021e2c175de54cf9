// The framework's static objects, defined in one place so that they are built in this order and
// destroyed in the reverse one: the package table, the application, and last the frame clock (the
// only thread before WinMain), which stops first. The random generator, seeded with 0, is built on
// its first use, at the latest during static construction, and lives until exit; WorldLock has no
// thread of its own and is used only between WinMain's start and its end.
#include "framework/app/application.h"
#include "framework/app/frame_timer.h"
#include "framework/io/package_table.h"

namespace {

// The package table is built on first use; asking for it here builds it now, before the
// application, so that it outlives the application and the frame clock.
[[maybe_unused]] const bool packageTableFirst = (GetPackageTable(), true);

}  // namespace

Application g_Application;
FrameTimer g_FrameTimer;

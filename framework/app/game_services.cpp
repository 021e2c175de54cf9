/*
 * Holds one atomic pointer to caller-owned services and hands out a shared do-nothing object while
 * that pointer is null.
 */
#include "framework/app/game_services.h"

#include <atomic>

namespace {

IGameServices& NoServices() {
  static IGameServices none;
  return none;
}

std::atomic<IGameServices*> g_services{nullptr};

}  // namespace

IGameServices& GetGameServices() {
  IGameServices* services = g_services.load();
  return services ? *services : NoServices();
}

void SetGameServices(IGameServices* services) { g_services.store(services); }

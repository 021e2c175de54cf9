/*
 * Keeps the installed world pointer and the master percentage in atomics, so threads can read them
 * without a lock; nothing here deletes the world.
 */
#include "device/sound/sound_world.h"

#include <atomic>

namespace {
std::atomic<ISoundWorld*> g_world{nullptr};
std::atomic<int> g_masterPercent{100};
}  // namespace

void SetSoundWorld(ISoundWorld* world) { g_world.store(world); }
ISoundWorld* GetSoundWorld() { return g_world.load(); }
void SetSoundMasterPercent(int percent) { g_masterPercent.store(percent); }
int GetSoundMasterPercent() { return g_masterPercent.load(); }

/*
 * Holds the one current renderer pointer, never null because a null argument selects the built-in
 * record.
 */
#include "world/world/world_renderer.h"

namespace {
CWorldFrameRecord g_ownRenderer;
IWorldRenderer* g_renderer = &g_ownRenderer;
}  // namespace

IWorldRenderer& GetWorldRenderer() { return *g_renderer; }
void SetWorldRenderer(IWorldRenderer* renderer) { g_renderer = renderer ? renderer : &g_ownRenderer; }

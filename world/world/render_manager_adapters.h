// The World's draw side and time of day onto the render manager: what the program installs in
// place of the recording stand-ins the tests use.
#pragma once

#include "world/actor/time.h"
#include "world/world/world_renderer.h"

// The time-of-day lighting over g_RenderManager's lighting state and textures.
ITimeOfDayLighting& RenderManagerTimeOfDay();
// The World's frame over g_RenderManager: submission, lights, luminance and the frame render.
IWorldRenderer& RenderManagerWorldRenderer();

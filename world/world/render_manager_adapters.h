// The World's draw side, its time of day and its actors' draws onto the render manager: what the
// program installs in place of the recording stand-ins the tests use.
#pragma once

#include "world/actor/time.h"
#include "world/character/character_renderer.h"
#include "world/movie/movie_renderer.h"
#include "world/object/object.h"
#include "world/world/world_renderer.h"

// The time-of-day lighting over g_RenderManager's lighting state and textures.
ITimeOfDayLighting& RenderManagerTimeOfDay();
// The World's frame over g_RenderManager: submission, lights, luminance and the frame render.
IWorldRenderer& RenderManagerWorldRenderer();
// Characters: each skinned mesh by its level-of-detail mask (read as a signed byte) with the near
// flag as the cast-shadow byte.
ICharacterRenderer& RenderManagerCharacterRenderer();
// Objects and items: their trees by technique (masks 0: the mesh root picks them), held items
// also into one pass.
IObjectRenderer& RenderManagerObjectRenderer();
// A cut scene's actors: by level of detail around a position, or whole (level-of-detail mask 1)
// with the extra passes.
IMovieRenderer& RenderManagerMovieRenderer();

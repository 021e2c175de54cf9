// The World's four actor managers and the actor types they hold: characters (world/character),
// objects (world/object), items (world/item) and vehicles (world/vehicle). The managers' passes are
// the TRenderObjectManager ones, so the World's frame runs them in their order.
#pragma once

#include "world/character/character_manager.h"
#include "world/item/item.h"
#include "world/object/object.h"
#include "world/vehicle/vehicle.h"

// CRenderObjectBase: the base of every world actor (characters, objects, items, vehicles). An actor
// lives in one of the World's four managers (TRenderObjectManager), which calls its four operations
// from the World's frame: Update and PostUpdate on the game thread, Draw on the draw side, both
// inside the World's updateLock; ReleaseResources exactly once, when the manager finishes an actor
// whose alive flag was cleared or at the World's release-all. The manager's lists hold the
// references; the actor is destroyed only after both the game thread and the draw side let go.
#pragma once

#include "framework/core/object_manager.h"

class CRenderObjectBase : public CObjectBase {
 public:
  virtual ~CRenderObjectBase() = default;
  // Per-frame logic; called only while alive.
  virtual void Update() = 0;
  // Leaves the physics world and gives back meshes, bodies and sounds; never updated afterwards.
  virtual void ReleaseResources() = 0;
  // Work that needs the physics result and the camera; alive or not yet collected.
  virtual void PostUpdate() = 0;
  // Queues the actor's meshes into the render manager; only while alive.
  virtual void Draw() = 0;
};

// CLogo: the game scene (scene 0). It keeps no state of its own: what it drives lives in globals.
// Built on the main thread inside Application::Init, updated on the game thread, drawn by the
// drawing thread, deleted by Application::Shutdown under the scene lock.
#pragma once

#include "framework/app/scene.h"

class CLogo : public IScene {
 public:
  // Least game scene until the game-scene task lands: no game start-up, an empty frame per pass.
  CLogo() = default;
  ~CLogo() override = default;
  int Update() override;
  bool Draw() override { return true; }
};

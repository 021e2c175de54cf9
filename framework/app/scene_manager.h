// SceneManager: the program's one scene manager. Scene 0 is the game scene CLogo; it knows no
// other id. It has no state; the application owns it and calls it on the main and game threads.
#pragma once

#include "framework/app/scene.h"

class SceneManager : public ISceneManager {
 public:
  void Init() override {}
  void Term() override {}
  void Update() override {}
  bool CanPresent() override { return true; }
  IScene* CreateScene(int sceneId) override;
};

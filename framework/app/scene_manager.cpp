/*
 * Creating scene 0 runs the game's whole start inside the call.
 */
#include "framework/app/scene_manager.h"

#include "framework/app/logo.h"

IScene* SceneManager::CreateScene(int sceneId) { return sceneId == 0 ? new CLogo : nullptr; }

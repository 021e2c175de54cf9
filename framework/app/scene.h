// The scene interfaces the application drives: a scene manager makes scenes by id, a scene is
// updated once per game-thread pass and drawn by the drawing thread. The application owns the
// manager and every scene it is handed; it deletes the manager with a plain delete after Term.
#pragma once

class IScene {
 public:
  virtual ~IScene() = default;
  // The id of the scene to run next: the current id to stay, another id to change, -1 to quit.
  virtual int Update() = 0;
  // True when a frame was drawn and may be presented.
  virtual bool Draw() = 0;
  // Never called by the application.
  virtual void Reserved() {}
  virtual void OnEnter(int previousSceneId) { (void)previousSceneId; }
  virtual void OnLeave(int nextSceneId) { (void)nextSceneId; }
};

// The application deletes the manager through this interface after Term, so the destructor is
// virtual: a manager with members of its own is destroyed whole.
class ISceneManager {
 public:
  virtual ~ISceneManager() = default;
  virtual void Init() = 0;
  virtual void Term() = 0;
  virtual void Update() = 0;
  virtual bool CanPresent() = 0;
  // A new scene owned by the caller, or null for an id the manager does not know.
  virtual IScene* CreateScene(int sceneId) = 0;
};

// The optional second manager of the application (none in this program): five operations.
class IAppOverlay {
 public:
  virtual ~IAppOverlay() = default;
  virtual void Init() = 0;
  virtual void Term() = 0;
  virtual void Update() = 0;
  virtual bool CanSwap() = 0;
  virtual bool CanPresent() = 0;
};

// Application: the one object that runs the process once the main window is open. It starts the
// devices and the first scene, runs the game, draw, scene-loader and scene-deleter threads, pumps
// window messages on the main thread and stops everything at shutdown. It owns the scene manager,
// the overlay and every scene. Init, MessageLoop, Shutdown and WindowProc run on the main thread.
// The scene lock guards the current and pending scene and the deferred-delete list; the flags,
// ids and counters are atomics that other threads may read one iteration late.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "framework/app/scene.h"
#include "framework/core/window_globals.h"
#include "framework/core/thread_record.h"
#include "framework/core/critical_section.h"
#include "platform/win32.h"

class FrameTimer;

// The start-up record, copied whole by Application::Init.
struct AppInitInfo {
  HWND window = nullptr;
  HINSTANCE instance = nullptr;
  int32_t backBufferWidth = 0;  // 0: the window's client size
  int32_t backBufferHeight = 0;
  int32_t sound3D = 0;
  ISceneManager* sceneManager = nullptr;  // handed to the application, which deletes it
  int32_t initialSceneId = 0;
  IAppOverlay* overlay = nullptr;
  BYTE graphics = 0;
  BYTE input = 0;
  BYTE sound = 0;
  BYTE ime = 0;
  BYTE cursorVisible = 0;
  BYTE drawFreeRunning = 0;
  BYTE frameRateInTitle = 0;
  BYTE convertedData = 0;
};

// The devices the application creates, polls, presents with and releases. The device layer sits
// above this library, so the program hands the application its implementation; tests hand in
// recorders. Every call comes from the thread the application's step names.
class IAppDevices {
 public:
  enum class CooperativeLevel { Ok, Lost, NotReset };
  virtual ~IAppDevices() = default;
  // Graphics: the device and the renderer; the frame-ready flag is written under the device lock.
  virtual bool CreateGraphics(HWND window, int width, int height) = 0;
  virtual void InitRenderer() = 0;
  virtual bool HasGraphics() = 0;
  // Tests the device and stores the result as its last cooperative level.
  virtual CooperativeLevel UpdateCooperativeLevel() = 0;
  virtual bool ResetGraphics() = 0;
  virtual bool IsWindowed() = 0;
  virtual bool ToggleFullscreen() = 0;
  virtual void SetFrameReady(bool ready) = 0;
  virtual bool Present() = 0;
  // Saved surfaces, the renderer's restore listener, then the device.
  virtual void ReleaseGraphics() = 0;
  // Input: DirectInput, keyboard, controllers, mouse; one poll per game-thread pass.
  virtual bool CreateDirectInput(HWND window, HINSTANCE instance) = 0;
  virtual bool CreateKeyboard() = 0;
  virtual bool CreateJoysticks() = 0;
  virtual bool CreateMouse() = 0;
  virtual void PollInput() = 0;
  virtual void ReleaseDirectInput() = 0;
  // Sound.
  virtual bool CreateDirectSound(HWND window, int sound3D) = 0;
  virtual void ReleaseDirectSound() = 0;
  // IME text entry.
  virtual void InitIme() = 0;
  virtual bool ImeHandleMessage(UINT message, WPARAM wParam, HWND window, LPARAM lParam) = 0;
  virtual void ReleaseIme(HWND window) = 0;
};

// A watcher of the game thread's passes (replays, soaks), set before Init. One that asks for lock
// step has the game thread draw each pass itself (signalled draws) and wait for the draw thread's
// present before the next pass, so that what a pass presents depends only on the passes before it,
// never on how the threads interleave; otherwise the draws stay as the start-up record says and
// PassDone follows every pass, presented false. Every call comes from the game thread.
class IAppPassObserver {
 public:
  virtual ~IAppPassObserver() = default;
  // Asked once, by Init.
  virtual bool LockStep() const = 0;
  // Lock step: between a pass's update and its draw, and between the draw and the present; returns
  // once the work the pass handed to other threads (texture loads) is done.
  virtual void Settle() = 0;
  // After pass N (counted from 1, as the input replay counts) was presented, or was not (nothing
  // drawn, or the present failed).
  virtual void PassDone(std::uint32_t pass, bool presented) = 0;
  // The game thread's loop has ended after that many passes; the scene still exists.
  virtual void GameEnded(std::uint32_t passes) = 0;
};

class Application {
 public:
  Application();
  // Stops any thread still held (deleter, loader, draw, game); scenes still listed are not deleted.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Set before Init; the application does not own them.
  void SetDevices(IAppDevices* devices) { devices_ = devices; }
  void SetFrameTimer(FrameTimer* timer) { timer_ = timer; }
  void SetPassObserver(IAppPassObserver* observer) { observer_ = observer; }

  bool Init(const AppInitInfo& info);
  void MessageLoop();
  void Shutdown();
  void SwapScene();
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool ToggleFullscreen(bool windowed);

  void GameThreadMain();
  void DrawThreadMain();
  void SceneDeleterMain();
  void SceneLoaderMain();

  bool IsRunning() const { return running_; }
  bool ConvertedData() const { return convertedData_ != 0; }
  int CurrentSceneId() const { return currentSceneId_; }
  int PreviousSceneId() const { return previousSceneId_; }
  QV::CCriticalSection& SceneLock() { return sceneLock_; }
  HWND Window() const { return window_; }
  // Scene updates of this second so far and of the last whole second.
  uint32_t UpdateCount() const { return updateCount_; }
  uint32_t LastUpdateCount() const { return lastUpdateCount_; }

 private:
  void RefreshTitle();
  void PollInput();
  // Draws the pass's frame and hands it to the draw thread; with an observer, waits for its present.
  void DrawSignalled(std::uint32_t pass);

  HWND window_ = nullptr;
  HINSTANCE instance_ = nullptr;
  AppInitInfo info_;
  std::atomic<uint32_t> lastUpdateCount_{0};
  std::atomic<uint32_t> updateCount_{0};
  uint32_t titleTime_ = 0;
  std::atomic<uint32_t> lastFreePresents_{0};
  std::atomic<uint32_t> lastSignalledPresents_{0};
  std::atomic<uint32_t> freePresents_{0};
  std::atomic<uint32_t> signalledPresents_{0};
  std::atomic<bool> running_{true};
  ThreadRecord game_;
  ThreadRecord draw_;
  ThreadRecord loader_;
  ThreadRecord deleter_;
  std::atomic<HANDLE> drawEvent_{nullptr};
  ISceneManager* sceneManager_ = nullptr;
  IAppOverlay* overlay_ = nullptr;
  IScene* currentScene_ = nullptr;
  std::atomic<IScene*> pendingScene_{nullptr};
  std::deque<IScene*> deleteList_;
  std::atomic<HANDLE> deleterEvent_{nullptr};
  QV::CCriticalSection sceneLock_;
  std::atomic<int> currentSceneId_{0};
  std::atomic<int> previousSceneId_{-1};
  BYTE convertedData_ = 0;
  bool comInitialized_ = false;
  IAppDevices* devices_ = nullptr;
  FrameTimer* timer_ = nullptr;
  IAppPassObserver* observer_ = nullptr;
  bool lockStep_ = false;
  // Lock-step runs: set by the draw thread after each present attempt (and when it ends).
  std::atomic<HANDLE> presentedEvent_{nullptr};
  std::atomic<bool> lastPresented_{false};
};

// Thread entries: each initialises COM for its thread and works only when that succeeds. The
// parameter is the application.
DWORD WINAPI GameThreadEntry(LPVOID application);
DWORD WINAPI DrawThreadEntry(LPVOID application);
DWORD WINAPI SceneLoaderThreadEntry(LPVOID application);
DWORD WINAPI SceneDeleterThreadEntry(LPVOID application);

// The process's application object, built by static construction before WinMain.
extern Application g_Application;

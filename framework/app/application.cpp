// The application object: start-up, the message loop, the four threads, shutdown.
#include "framework/app/application.h"

#include <cfenv>
#include <cstdio>

#include "framework/app/frame_timer.h"
#include "framework/core/random.h"
#include "framework/io/file_reader.h"

namespace {

Application* Self(LPVOID p) { return static_cast<Application*>(p); }

}  // namespace

Application::Application() = default;

Application::~Application() {
  // Shutdown has normally stopped everything; a thread still running is told to end first, so
  // that process exit never waits on a loop nobody stops.
  running_ = false;
  // running_ is cleared before the events are set, so a woken thread sees the stop. The events are
  // auto-reset and stay set until a wait consumes them, so a signal sent before the wait is not
  // lost.
  if (HANDLE e = deleterEvent_.load()) SetEvent(e);
  if (HANDLE e = drawEvent_.load()) SetEvent(e);
  StopThread(deleter_);
  StopThread(loader_);
  StopThread(draw_);
  StopThread(game_);
  deleteList_.clear();
}

// Brings up the devices, then the scene manager and overlay, the first scene, and last the threads
// that use them. A false return comes before any thread is started and leaves what was already
// made for Shutdown to release.
bool Application::Init(const AppInitInfo& info) {
  info_ = info;
  window_ = info.window;
  instance_ = info.instance;
  convertedData_ = info.convertedData ? 1 : 0;
  SetConvertedData(convertedData_ != 0);
  sceneManager_ = info.sceneManager;
  overlay_ = info.overlay;
  if (!timer_) timer_ = &g_FrameTimer;
  timeBeginPeriod(1);
  RandomSeed(timeGetTime());
  if (FAILED(CoInitialize(nullptr))) return false;
  // Remembered so that Shutdown balances this CoInitialize once, and only if it succeeded.
  comInitialized_ = true;
  SetWindowGlobals(window_, instance_);
  if (!info.cursorVisible) ShowCursor(FALSE);
  running_ = true;
  if (!devices_) return false;
  lockStep_ = observer_ && observer_->LockStep();
  // Changes the member copy, which the game and draw threads read; the caller's record keeps its
  // value.
  if (lockStep_) info_.drawFreeRunning = 0;
  if (info.graphics) {
    if (!devices_->CreateGraphics(window_, info.backBufferWidth, info.backBufferHeight)) return false;
    devices_->InitRenderer();
  }
  if (info.input) {
    if (!devices_->CreateDirectInput(window_, instance_)) return false;
    if (!devices_->CreateKeyboard()) return false;
    if (!devices_->CreateJoysticks()) return false;
    // The mouse result is not checked, so start-up goes on without one, unlike the keyboard and
    // joysticks.
    devices_->CreateMouse();
  }
  if (info.sound && !devices_->CreateDirectSound(window_, info.sound3D)) return false;
  if (info.ime) devices_->InitIme();
  titleTime_ = timeGetTime();
  if (sceneManager_) sceneManager_->Init();
  if (overlay_) overlay_->Init();
  currentSceneId_ = info.initialSceneId;
  pendingScene_ = nullptr;
  currentScene_ = nullptr;
  // Differs from a normal initial id, so the game thread's first pass takes the swap branch and
  // enters the first scene just as it would a later one.
  previousSceneId_ = -1;
  // The first scene is built here on the main thread; later ones come from the loader thread.
  pendingScene_ = sceneManager_ ? sceneManager_->CreateScene(currentSceneId_) : nullptr;
  // The threads' events exist before the threads do, so a shutdown right after start-up always
  // finds something to set and no thread can wait on an event made after it was set.
  deleterEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  drawEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Stays null outside lock step, which tells the draw thread that nobody waits for its answer.
  if (lockStep_) presentedEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  StartThread(deleter_, SceneDeleterThreadEntry, this);
  SetThreadPriority(deleter_.handle, THREAD_PRIORITY_IDLE);
  StartThread(game_, GameThreadEntry, this);
  if (info.graphics) {
    StartThread(draw_, DrawThreadEntry, this);
    SetThreadPriority(draw_.handle, THREAD_PRIORITY_IDLE);
  }
  return true;
}

void Application::MessageLoop() {
  HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // nothing sets it: a 16 ms sleep
  MSG msg;
  while (running_) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // GetMessageA returns 0 for WM_QUIT, which WM_DESTROY posts; that ends the loop even while
      // running_ is still true.
      if (!GetMessageA(&msg, nullptr, 0, 0)) break;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      // A lost device is reset here, on the window's thread, in passes with no message waiting.
      if (devices_ && devices_->HasGraphics() &&
          devices_->UpdateCooperativeLevel() == IAppDevices::CooperativeLevel::NotReset)
        devices_->ResetGraphics();
      WaitForSingleObject(idle, 16);
    }
  }
  CloseHandle(idle);
}

// Stops the threads before deleting what they use: scenes go first, then the scene manager and
// overlay, and last the devices Init created before them. Pointers and handles are nulled as they
// are released.
void Application::Shutdown() {
  running_ = false;
  StopThread(loader_);
  if (HANDLE e = deleterEvent_.load()) SetEvent(e);
  StopThread(deleter_);
  if (HANDLE e = drawEvent_.load()) SetEvent(e);
  StopThread(draw_);
  StopThread(game_);
  {
    QV::ScopedLock guard(sceneLock_);
    delete currentScene_;
    currentScene_ = nullptr;
    delete pendingScene_.exchange(nullptr);
  }
  if (sceneManager_) {
    sceneManager_->Term();
    delete sceneManager_;
    sceneManager_ = nullptr;
  }
  if (overlay_) {
    overlay_->Term();
    delete overlay_;
    overlay_ = nullptr;
  }
  if (devices_) {
    if (info_.ime) devices_->ReleaseIme(window_);
    devices_->ReleaseDirectSound();
    devices_->ReleaseDirectInput();
    devices_->ReleaseGraphics();
  }
  if (comInitialized_) {
    CoUninitialize();
    comInitialized_ = false;
  }
  // Closed only after the threads that wait on them were stopped; the null left behind makes the
  // destructor skip its SetEvent.
  if (HANDLE e = deleterEvent_.exchange(nullptr)) CloseHandle(e);
  if (HANDLE e = drawEvent_.exchange(nullptr)) CloseHandle(e);
  if (HANDLE e = presentedEvent_.exchange(nullptr)) CloseHandle(e);
}

// Returns at once while the loader is still building the scene; the game loop calls again on its
// next pass. Going from scene 3 to 7, the old scene gets OnLeave(7), the new one OnEnter(3), and
// then previousSceneId_ becomes 7.
void Application::SwapScene() {
  if (!pendingScene_) return;
  IScene* old;
  {
    // The pointer changes under the lock, so a free-running draw, which holds it for the whole
    // frame, never loses its scene halfway.
    QV::ScopedLock guard(sceneLock_);
    old = currentScene_;
    currentScene_ = pendingScene_.exchange(nullptr);
  }
  if (old) {
    old->OnLeave(currentSceneId_);
    {
      QV::ScopedLock guard(sceneLock_);
      // Listed only after OnLeave has returned, because the deleter may destroy the scene as soon
      // as it is in the list.
      deleteList_.push_back(old);
    }
    if (HANDLE e = deleterEvent_.load()) SetEvent(e);
  }
  if (currentScene_) currentScene_->OnEnter(previousSceneId_);
  // Equal ids mark the change as finished, and the next pass updates the new scene.
  previousSceneId_ = currentSceneId_.load();
}

LRESULT Application::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (info_.ime && devices_ && devices_->ImeHandleMessage(message, wParam, window, lParam)) return 0;
  switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_ACTIVATE:
      // The cursor is hidden while the window is active; the display counter moves by one.
      ShowCursor(wParam == WA_INACTIVE ? TRUE : FALSE);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_RETURN) {
        // Alt+Enter. ToggleFullscreen does nothing when asked for the mode already in use, so the
        // opposite of the current one is passed.
        ToggleFullscreen(!(devices_ && devices_->IsWindowed()));  // ask for the other mode
        return 0;
      }
      // Alt+F4 keeps its default meaning of closing the window; other Alt combinations are
      // swallowed and do not open the system menu.
      if (wParam == VK_F4) return DefWindowProcA(window, message, wParam, lParam);
      return 0;
    case WM_SYSKEYUP:
    case WM_IME_NOTIFY: return 0;
    case WM_SYSCOMMAND:
      if (wParam == SC_SCREENSAVE || wParam == SC_MONITORPOWER) return 1;
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_CREATE:
    case WM_QUIT: return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

bool Application::ToggleFullscreen(bool windowed) {
  if (!devices_) return false;
  bool current = devices_->IsWindowed();
  if (windowed == current) return false;
  QV::ScopedLock guard(sceneLock_);  // keeps the draw thread out during the reset
  devices_->ToggleFullscreen();
  return current;
}

void Application::RefreshTitle() {
  // The unsigned difference stays right when timeGetTime wraps to zero.
  if (timeGetTime() - titleTime_ < 1000) return;
  lastUpdateCount_ = updateCount_.load();
  lastFreePresents_ = freePresents_.load();
  lastSignalledPresents_ = signalledPresents_.load();
  // Advances by exactly one second instead of to the present time, so lateness does not add up: a
  // refresh at 5016 for a mark of 4000 sets 5000, and the next is due at 6000.
  titleTime_ += 1000;
  updateCount_ = 0;
  freePresents_ = 0;
  signalledPresents_ = 0;
  char title[256];
  std::snprintf(title, sizeof(title), "%s    Game:%dFPS    Draw:%d+%dFPS", "",
                static_cast<int>(lastUpdateCount_.load()), static_cast<int>(lastFreePresents_.load()),
                static_cast<int>(lastSignalledPresents_.load()));
  SetWindowTextA(window_, title);
}

// Runs one pass per timer tick: input, scene manager, then either a scene update or a swap
// attempt, then the draw. Equal current and previous ids mean a settled scene; different ids mean
// a change is under way, and the old scene is not updated until SwapScene completes it.
void Application::GameThreadMain() {
  HANDLE tick = timer_->RegisterEvent();
  // Every floating-point result of the game thread (scripts, physics, animation) rounds upward.
  std::fesetround(FE_UPWARD);
  DWORD passStart = 0;
  std::uint32_t pass = 0;
  while (running_) {
    ++pass;
    if (info_.frameRateInTitle) RefreshTitle();
    if (info_.input && devices_) devices_->PollInput();
    if (sceneManager_) sceneManager_->Update();
    if (previousSceneId_ == currentSceneId_) {
      if (overlay_) overlay_->Update();
      // A scene chooses its successor by the id it returns: its own id to stay, another to change,
      // -1 to end the program.
      if (currentScene_) currentSceneId_ = currentScene_->Update();
      if (currentSceneId_ == -1) {
        running_ = false;
      } else {
        ++updateCount_;
        // Starts one loader per change, since the ids now differ and later passes take the swap
        // branch until the new scene is in place.
        if (currentSceneId_ != previousSceneId_) StartThread(loader_, SceneLoaderThreadEntry, this);
      }
    } else if (!overlay_ || overlay_->CanSwap()) {
      SwapScene();
    }
    if (!info_.drawFreeRunning)
      DrawSignalled(pass);
    else if (observer_)
      observer_->PassDone(pass, false);
    DWORD now = timeGetTime();
    // With an interval of 16, a pass begun at 1000 is late from 1019 on and skips the wait; at
    // 1018 it still waits. The 2 is slack.
    if (passStart + timer_->Interval() + 2 < now) {
      timer_->Wake();
    } else {
      timer_->WaitForTick(tick);
    }
    // Taken after the wait, so the lateness test measures only the pass's own work.
    passStart = timeGetTime();
  }
  std::fesetround(FE_TONEAREST);
  if (observer_) observer_->GameEnded(pass);
  timer_->UnregisterEvent(tick);
}

void Application::DrawSignalled(std::uint32_t pass) {
  if (lockStep_) observer_->Settle();
  if (devices_) devices_->SetFrameReady(false);
  // Having no scene counts as a successful draw, so the frame can still be presented.
  bool ok = currentScene_ ? currentScene_->Draw() : true;
  ok = ok && (!sceneManager_ || sceneManager_->CanPresent()) && (!overlay_ || overlay_->CanPresent());
  bool presented = false;
  if (ok) {
    if (lockStep_) observer_->Settle();
    // The flag is raised before the event, so the woken draw thread finds the frame marked ready.
    if (devices_) devices_->SetFrameReady(true);
    if (HANDLE e = drawEvent_.load()) SetEvent(e);
    // Without graphics no draw thread was started, and nobody would answer the wait.
    if (lockStep_ && info_.graphics) {
      // The draw thread answers every frame it is handed; it also sets the event when it ends.
      HANDLE presentedEvent = presentedEvent_.load();
      // Waits in 16 ms slices to look at running_ again, so a shutdown cannot leave the game
      // thread stuck here.
      while (WaitForSingleObject(presentedEvent, 16) == WAIT_TIMEOUT && running_) {}
      presented = lastPresented_.load();
    }
  }
  if (observer_) observer_->PassDone(pass, presented);
}

// Has two modes. Free running, it draws and presents the current scene itself; otherwise the game
// thread draws, and this thread only presents each frame it is signalled for.
void Application::DrawThreadMain() {
  HANDLE drawEvent = drawEvent_.load();
  if (info_.drawFreeRunning) {
    while (running_) {
      // Tries the lock instead of waiting, so a swap or mode change in progress costs this round's
      // frame and not a stall.
      if (sceneLock_.TryEnter()) {
        devices_->SetFrameReady(false);
        if (currentScene_) {
          bool ok = currentScene_->Draw() && (!sceneManager_ || sceneManager_->CanPresent()) &&
                    (!overlay_ || overlay_->CanPresent());
          if (ok) {
            devices_->SetFrameReady(true);
            if (devices_->Present()) ++freePresents_;
          }
        }
        sceneLock_.Leave();
      }
      // Yields for up to 1 ms between frames; the shutdown signal cuts the wait short.
      WaitForSingleObject(drawEvent, 1);
    }
    return;
  }
  HANDLE pause = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // nothing sets it: a 1 ms sleep
  HANDLE presentedEvent = presentedEvent_.load();
  // Has no timeout, so whoever clears running_ must also set the draw event or this thread never
  // ends.
  WaitForSingleObject(drawEvent, INFINITE);
  while (running_) {
    bool presented = false;
    // A failed present is retried up to 8 times with a 1 ms pause after each; then the frame is
    // given up.
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (devices_->Present()) {
        ++signalledPresents_;
        presented = true;
        break;
      }
      WaitForSingleObject(pause, 1);
    }
    if (presentedEvent) {
      // Stored before the event is set, so the waiting game thread reads this frame's result and
      // not the previous one.
      lastPresented_ = presented;
      SetEvent(presentedEvent);
    }
    WaitForSingleObject(drawEvent, INFINITE);
  }
  // A last answer of false releases a game thread still waiting on a frame that will not be
  // presented.
  if (presentedEvent) {
    lastPresented_ = false;
    SetEvent(presentedEvent);
  }
  CloseHandle(pause);
}

void Application::SceneDeleterMain() {
  HANDLE e = deleterEvent_.load();
  auto drain = [this] {
    for (;;) {
      IScene* scene;
      {
        // The lock covers only the removal from the list; the scene is destroyed outside it, so a
        // slow destructor does not hold up the game or draw thread.
        QV::ScopedLock guard(sceneLock_);
        if (deleteList_.empty()) return;
        scene = deleteList_.front();
        deleteList_.pop_front();
      }
      delete scene;
    }
  };
  while (running_) {
    WaitForSingleObject(e, INFINITE);
    // Empties the whole list, because several signals sent before the wait collapse into one
    // wake-up.
    drain();
  }
  // Catches scenes listed between the last drain and the stop.
  drain();
}

void Application::SceneLoaderMain() {
  // currentSceneId_ holds still during the load, since no scene is updated while the ids differ.
  // Storing the finished scene is what lets SwapScene proceed.
  if (sceneManager_) pendingScene_ = sceneManager_->CreateScene(currentSceneId_);
}

DWORD WINAPI GameThreadEntry(LPVOID application) {
  if (SUCCEEDED(CoInitialize(nullptr))) {
    Self(application)->GameThreadMain();
    CoUninitialize();
  }
  return 0;
}

DWORD WINAPI DrawThreadEntry(LPVOID application) {
  if (SUCCEEDED(CoInitialize(nullptr))) {
    Self(application)->DrawThreadMain();
    CoUninitialize();
  }
  return 0;
}

// Each scene change runs this on a newly started thread, which builds one scene and ends.
DWORD WINAPI SceneLoaderThreadEntry(LPVOID application) {
  if (SUCCEEDED(CoInitialize(nullptr))) {
    Self(application)->SceneLoaderMain();
    CoUninitialize();
  }
  return 0;
}

DWORD WINAPI SceneDeleterThreadEntry(LPVOID application) {
  if (FAILED(CoInitialize(nullptr))) return 0;
  Self(application)->SceneDeleterMain();
  // Comes after the final drain, so COM is still available on this thread while the last scenes
  // are destroyed.
  CoUninitialize();
  return 0;
}

// CGraphicsDevice: the process's one Direct3D device, its loss and reset protocol with the restore
// listeners (IRestore), windowed and full-screen presentation, and the device lock every subsystem
// holds while it draws or changes device objects. The main thread creates, resets, toggles and
// releases the device; any thread may take the device lock. Lock order: device lock, then listener
// lock; AddRestoreListener and RemoveRestoreListener take the listener lock alone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "framework/core/critical_section.h"
#include "platform/d3d9.h"
#include "platform/win32.h"

// A holder of default-pool resources: released before a reset, made again after it.
class IRestore {
 public:
  // The device is about to be reset; may run again before the next OnReset (a failed reset).
  virtual void OnLost() = 0;
  virtual void OnReset() = 0;

 protected:
  ~IRestore() = default;
};

// Lets an object that is not an IRestore join the protocol through two callbacks; key finds it again.
class CRestoreFunction : public IRestore {
 public:
  CRestoreFunction(const void* key, std::function<void()> lost, std::function<void()> reset)
      : key_(key), lost_(std::move(lost)), reset_(std::move(reset)) {}
  virtual ~CRestoreFunction() = default;
  void OnLost() override {
    if (lost_) lost_();
  }
  void OnReset() override {
    if (reset_) reset_();
  }
  const void* key() const { return key_; }

 private:
  const void* key_;
  std::function<void()> lost_, reset_;
};

class CBaseEffect;

// The back-buffer size and swap effect a full-screen reset uses, from the requested size, the
// primary monitor's size and the display modes of that monitor.
struct FullscreenSize {
  int backBufferWidth, backBufferHeight;
  D3DSWAPEFFECT swapEffect;
  int presentedWidth, presentedHeight;
};
struct DisplayModeSize {
  int width, height;
};
FullscreenSize ComputeFullscreenSize(int requestedWidth, int requestedHeight, int monitorWidth, int monitorHeight,
                                     const std::vector<DisplayModeSize>& modes);

class CGraphicsDevice {
 public:
  CGraphicsDevice() = default;
  ~CGraphicsDevice();
  CGraphicsDevice(const CGraphicsDevice&) = delete;
  CGraphicsDevice& operator=(const CGraphicsDevice&) = delete;

  // Main thread, at start-up: width or height below 1 takes both from the window's client area.
  bool Create(HWND window, int width, int height);
  // Main thread: when the last cooperative-level result is D3DERR_DEVICENOTRESET, and on toggles.
  bool Reset();
  // Main thread (under the scene lock, or before the game and draw threads run).
  void ToggleFullscreen();
  void Release();

  // Main thread's message loop: asks the device and keeps the answer for everyone else.
  HRESULT TestCooperativeLevel();
  // The last answer; anything but 0 means the device is not usable.
  HRESULT GetCooperativeLevel() const { return cooperativeLevel_.load(); }

  void AddRestoreListener(IRestore* listener);
  void RemoveRestoreListener(IRestore* listener);
  void AddEffectListener(CBaseEffect* effect);
  void RemoveEffectListener(CBaseEffect* effect);
  void AddRestoreFunction(const void* key, std::function<void()> lost, std::function<void()> reset);
  void RemoveRestoreFunction(const void* key);

  QV::CCriticalSection& DeviceLock() { return deviceLock_; }
  QV::CCriticalSection& ListenerLock() { return listenerLock_; }
  IDirect3D9* GetDirect3D() const { return d3d_; }
  IDirect3DDevice9* GetDevice() const { return device_; }
  IDirect3DSwapChain9* GetSwapChain() const { return swapChain_; }
  const D3DCAPS9& GetCaps() const { return caps_; }
  bool IsSquareOnly() const { return (caps_.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0; }
  const D3DPRESENT_PARAMETERS& GetPresentParameters() const { return params_; }
  const D3DDISPLAYMODE& GetDisplayMode() const { return displayMode_; }
  int GetRequestedWidth() const { return requestedWidth_; }
  int GetRequestedHeight() const { return requestedHeight_; }
  int GetPresentedWidth() const { return presentedWidth_; }
  int GetPresentedHeight() const { return presentedHeight_; }
  // The listeners in registration order (for tests and diagnostics).
  std::vector<IRestore*> GetListeners();

 private:
  void NotifyListeners(void (IRestore::*call)());

  QV::CCriticalSection deviceLock_;
  QV::CCriticalSection listenerLock_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DSwapChain9* swapChain_ = nullptr;
  D3DCAPS9 caps_{};
  D3DPRESENT_PARAMETERS params_{};
  D3DDISPLAYMODE displayMode_{};
  std::atomic<HRESULT> cooperativeLevel_{0};
  int requestedWidth_ = 0, requestedHeight_ = 0;
  int presentedWidth_ = 0, presentedHeight_ = 0;
  std::vector<IRestore*> listeners_;
  std::vector<std::shared_ptr<CRestoreFunction>> wrappers_;
};

extern CGraphicsDevice g_GraphicsDevice;

/*
 * Owns the Direct3D 9 object, the device and its swap chain, and takes the device through window
 * changes and loss. Create settles the presentation parameters; Reset derives the size, format and
 * swap effect again, has the listeners let go of their resources, resets the device and has them
 * rebuild. The level stored by TestCooperativeLevel decides whether Reset may try at all. Where
 * both locks are needed, the device lock is taken before the listener lock; keep that order, or
 * two threads can block each other.
 */
#include "device/graphics/graphics_device.h"

#include <algorithm>

#include "device/graphics/renderer.h"
#include "platform/win32_msgbox.h"

CGraphicsDevice g_GraphicsDevice;

CGraphicsDevice::~CGraphicsDevice() { Release(); }

// Finds the lowest display mode of the requested width that is tall enough for the monitor's
// proportions. For 640 x 480 on a 1280 x 1024 monitor the target is 1024 * 640 / 1280 = 512; if
// 640 x 576 is the nearest mode, the back buffer gets 576 rows, of which 512 are presented.
FullscreenSize ComputeFullscreenSize(int requestedWidth, int requestedHeight, int monitorWidth, int monitorHeight,
                                     const std::vector<DisplayModeSize>& modes) {
  const int computed = monitorWidth > 0 ? monitorHeight * requestedWidth / monitorWidth : requestedHeight;
  const int target = std::max(requestedHeight, computed);
  // 65535 marks that no mode fitted; the target itself then becomes the back buffer height.
  int smallest = 65535;
  for (const DisplayModeSize& mode : modes)
    if (mode.width == requestedWidth && mode.height >= target) smallest = std::min(smallest, mode.height);
  FullscreenSize size;
  size.backBufferWidth = requestedWidth;
  size.backBufferHeight = smallest != 65535 ? smallest : target;
  size.presentedWidth = requestedWidth;
  // When the mode has exactly the target height the whole buffer is presented. Otherwise the copy
  // swap effect is chosen, because Direct3D 9 accepts a partial source rectangle in Present with
  // that effect only.
  if (smallest == target) {
    size.swapEffect = D3DSWAPEFFECT_DISCARD;
    size.presentedHeight = size.backBufferHeight;
  } else {
    size.swapEffect = D3DSWAPEFFECT_COPY;
    size.presentedHeight = target;
  }
  return size;
}

bool CGraphicsDevice::Create(HWND window, int width, int height) {
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d_) {
    MessageBoxA(nullptr, "D3Dオブジェクトの作成に失敗", "DirectX-Error", MB_OK);
    return false;
  }
  if (FAILED(d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode_))) {
    MessageBoxA(nullptr, "ディスプレイモードの取得に失敗", "DirectX-Error", MB_OK);
    return false;
  }
  params_ = {};
  // A size below 1 in either direction means the window's client area is used for both.
  if (width < 1 || height < 1) {
    RECT client = {};
    GetClientRect(window, &client);
    width = client.right - client.left;
    height = client.bottom - client.top;
  }
  // The requested size is kept apart from the presented one, since Reset starts from it in both
  // modes.
  requestedWidth_ = presentedWidth_ = width;
  requestedHeight_ = presentedHeight_ = height;
  params_.BackBufferWidth = static_cast<UINT>(width);
  params_.BackBufferHeight = static_cast<UINT>(height);
  params_.BackBufferFormat = displayMode_.Format;
  params_.BackBufferCount = 1;
  params_.MultiSampleType = D3DMULTISAMPLE_NONE;
  params_.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params_.hDeviceWindow = window;
  params_.Windowed = TRUE;
  params_.EnableAutoDepthStencil = TRUE;
  params_.AutoDepthStencilFormat = D3DFMT_D24S8;
  params_.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
  params_.FullScreen_RefreshRateInHz = 0;
  params_.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  struct Attempt {
    D3DDEVTYPE type;
    DWORD flags;
  };
  // Tried from fastest to slowest: hardware vertex processing, software vertex processing, then
  // the reference rasteriser. Each asks for the multithreaded device.
  const Attempt attempts[] = {
      {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
      {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
      {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
  };
  for (const Attempt& attempt : attempts) {
    // CreateDevice may write into the parameters it is given, so each attempt gets a fresh copy
    // and params_ keeps the requested values.
    D3DPRESENT_PARAMETERS params = params_;
    if (SUCCEEDED(d3d_->CreateDevice(D3DADAPTER_DEFAULT, attempt.type, window, attempt.flags, &params, &device_)))
      break;
    device_ = nullptr;
  }
  if (!device_) {
    MessageBoxA(nullptr, "D3Dデバイスの作成に失敗", "DirectX-Error", MB_OK);
    return false;
  }
  caps_ = {};
  device_->GetDeviceCaps(&caps_);
  device_->GetSwapChain(0, &swapChain_);
  cooperativeLevel_ = 0;
  return true;
}

bool CGraphicsDevice::Reset() {
  // A device still reported lost cannot be reset. TestCooperativeLevel has to store another result
  // first.
  if (!d3d_ || !device_ || cooperativeLevel_.load() == D3DERR_DEVICELOST) return false;
  if (params_.Windowed) {
    params_.BackBufferWidth = static_cast<UINT>(requestedWidth_);
    params_.BackBufferHeight = static_cast<UINT>(requestedHeight_);
    params_.BackBufferFormat = displayMode_.Format;
    params_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    presentedWidth_ = requestedWidth_;
    presentedHeight_ = requestedHeight_;
  } else {
    params_.BackBufferFormat = D3DFMT_X8R8G8B8;
    MONITORINFOEXA info = {};
    info.cbSize = sizeof info;
    GetMonitorInfoA(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info);
    std::vector<DisplayModeSize> modes;
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    // Enumeration ends at the first index the system has no mode for. With no modes at all, the
    // size calculation falls back to its target height.
    for (DWORD i = 0; EnumDisplaySettingsA(info.szDevice, i, &mode); ++i)
      modes.push_back({static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight)});
    const FullscreenSize size =
        ComputeFullscreenSize(requestedWidth_, requestedHeight_, info.rcMonitor.right - info.rcMonitor.left,
                              info.rcMonitor.bottom - info.rcMonitor.top, modes);
    params_.BackBufferWidth = static_cast<UINT>(size.backBufferWidth);
    params_.BackBufferHeight = static_cast<UINT>(size.backBufferHeight);
    params_.SwapEffect = size.swapEffect;
    presentedWidth_ = size.presentedWidth;
    presentedHeight_ = size.presentedHeight;
  }
  QV::ScopedLock device(deviceLock_);
  // Both locks are held from the lost call to the reset call, so no other thread can register in
  // between and receive one without the other.
  QV::ScopedLock listeners(listenerLock_);
  NotifyListeners(&IRestore::OnLost);
  // GetSwapChain added a reference; it is given back before the reset, and the chain is fetched
  // again afterwards.
  if (swapChain_) {
    swapChain_->Release();
    swapChain_ = nullptr;
  }
  D3DPRESENT_PARAMETERS params = params_;
  if (FAILED(device_->Reset(&params))) return false;  // the listeners stay lost
  device_->GetSwapChain(0, &swapChain_);
  NotifyListeners(&IRestore::OnReset);
  return true;
}

void CGraphicsDevice::ToggleFullscreen() {
  // Reset reads this flag, so it is flipped first and put back if the reset fails.
  params_.Windowed = !params_.Windowed;
  if (!Reset()) {
    params_.Windowed = !params_.Windowed;
    return;
  }
  const int edgeX = GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER);
  const int edgeY = GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYBORDER);
  if (params_.Windowed) {
    // The outer size is the back buffer plus frame and caption, centred on the screen: an outer
    // width of 1296 on a 1920-pixel screen gives x = 312.
    const int width = edgeX + static_cast<int>(params_.BackBufferWidth);
    const int height = edgeY + GetSystemMetrics(SM_CYCAPTION) + static_cast<int>(params_.BackBufferHeight);
    SetWindowPos(params_.hDeviceWindow, HWND_NOTOPMOST, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_FRAMECHANGED);
  } else {
    // Moves the window up and left so that caption and frame fall outside the screen. The zero
    // sizes are ignored because of SWP_NOSIZE.
    SetWindowPos(params_.hDeviceWindow, HWND_TOP, -(edgeX / 2), -(GetSystemMetrics(SM_CYCAPTION) + edgeY / 2), 0, 0,
                 SWP_FRAMECHANGED | SWP_NOSIZE);
  }
}

// Lets go in the reverse order of creation. Each pointer is cleared, so the destructor may run
// after an explicit call. Listeners are not told.
void CGraphicsDevice::Release() {
  if (swapChain_) {
    swapChain_->Release();
    swapChain_ = nullptr;
  }
  if (device_) {
    device_->Release();
    device_ = nullptr;
  }
  if (d3d_) {
    d3d_->Release();
    d3d_ = nullptr;
  }
}

HRESULT CGraphicsDevice::TestCooperativeLevel() {
  // Without a device the level reads as lost, which also keeps Reset from going ahead.
  const HRESULT result = device_ ? device_->TestCooperativeLevel() : D3DERR_DEVICELOST;
  cooperativeLevel_ = result;
  return result;
}

// A listener may add or remove listeners while it is told (the render manager remakes its effects,
// which are listeners of their own): each is told from a copy of the list, and one removed before
// its turn is skipped. Listener lock held.
void CGraphicsDevice::NotifyListeners(void (IRestore::*call)()) {
  const std::vector<IRestore*> snapshot = listeners_;
  for (IRestore* listener : snapshot)
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) (listener->*call)();
}

// A second add of the same listener is ignored, so one removal is enough. The pointer is not
// owned: remove it before the object dies. A callback during Reset arrives here with the lock
// already held by its thread, so the lock must allow re-entry.
void CGraphicsDevice::AddRestoreListener(IRestore* listener) {
  QV::ScopedLock guard(listenerLock_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void CGraphicsDevice::RemoveRestoreListener(IRestore* listener) {
  QV::ScopedLock guard(listenerLock_);
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

void CGraphicsDevice::AddEffectListener(CBaseEffect* effect) { AddRestoreListener(effect); }
void CGraphicsDevice::RemoveEffectListener(CBaseEffect* effect) { RemoveRestoreListener(effect); }

// The wrapper list owns the object and the listener list holds a bare pointer to it. Keys are not
// checked for duplicates: adding one twice registers two pairs of functions.
void CGraphicsDevice::AddRestoreFunction(const void* key, std::function<void()> lost, std::function<void()> reset) {
  QV::ScopedLock guard(deviceLock_);
  auto wrapper = std::make_shared<CRestoreFunction>(key, std::move(lost), std::move(reset));
  wrappers_.push_back(wrapper);
  AddRestoreListener(wrapper.get());
}

void CGraphicsDevice::RemoveRestoreFunction(const void* key) {
  QV::ScopedLock guard(deviceLock_);
  // Finds the oldest entry with this key and no further ones, so a key added twice needs two
  // removals.
  auto it = std::find_if(wrappers_.begin(), wrappers_.end(), [key](const auto& w) { return w->key() == key; });
  if (it == wrappers_.end()) return;
  // Unregistered before the erase, which may destroy the wrapper and would leave a dangling
  // pointer in the listener list.
  RemoveRestoreListener(it->get());
  wrappers_.erase(it);
}

// Returns a copy that can be walked without the lock, but it does not keep the listeners alive.
std::vector<IRestore*> CGraphicsDevice::GetListeners() {
  QV::ScopedLock guard(listenerLock_);
  return listeners_;
}

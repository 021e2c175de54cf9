// The Direct3D object and device of the stand-in: creation, resources, loss and Reset with the
// default-pool rule, copies and read-backs, and Present with optional frame capture.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <time.h>

#include "platform/d3d9/d3d9_internal.h"
#include "platform/sdl_bridge.h"
#include "platform/win32_kernel.h"

namespace orv_d3d9 {

namespace {

// Answers Direct3D 9 calls on the caller's thread and turns the drawing work into commands for a
// Renderer, which runs them on its own thread. CreateDevice makes a Device, whose Init picks a
// window, starts the renderer, fills in missing present parameters and builds the back buffer with
// a default state. Later calls hand over held work with FlushHeld and Post commands that carry
// shared pointers to what they use; a call that needs the outcome waits for the command's number
// or uses Run. The flags lost_ and needsReset_ decide whether presenting, read-back and Reset go
// ahead. Objects are handed out after an AddRef that the application must pair with Release.
class Direct3D final : public IDirect3D9, public Counted<Direct3D> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override { return OrvQueryInterface(this, riid, object, {}); }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (!mode || adapter != 0) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> lock(HookMutex());
    const OrvD3D9Hooks& hooks = OrvD3D9GetHooks();
    if (hooks.failDisplayMode) return D3DERR_NOTAVAILABLE;
    *mode = {hooks.displayWidth, hooks.displayHeight, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS9* caps) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;
};

void FillCaps(D3DCAPS9* caps) {
  // Clearing the whole structure first makes each capability not set below read as absent or zero,
  // so a feature is offered to the application just by being named here.
  std::memset(caps, 0, sizeof *caps);
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->TextureCaps =
      D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_PERSPECTIVE;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    if (OrvD3D9GetHooks().squareOnly) caps->TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
  }
  caps->MaxTextureWidth = caps->MaxTextureHeight = 8192;
  caps->MaxTextureAspectRatio = 8192;
  caps->MaxAnisotropy = 16;
  caps->MaxTextureBlendStages = kStages;
  caps->MaxSimultaneousTextures = kStages;
  caps->MaxStreams = 8;
  caps->MaxStreamStride = 255;
  caps->VertexShaderVersion = 0xFFFE0300;
  caps->PixelShaderVersion = 0xFFFF0300;
  caps->NumSimultaneousRTs = kTargets;
  caps->MaxVertexW = 1e10f;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS9* caps) {
  if (!caps || adapter != 0) return D3DERR_INVALIDCALL;
  FillCaps(caps);
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
  if (!device || !params || adapter != 0) return D3DERR_INVALIDCALL;
  *device = nullptr;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    const unsigned mask = OrvD3D9GetHooks().failCreateDeviceMask;
    // Sorts the request into one of three bits: 4 for the reference device, 1 for hardware vertex
    // processing, 2 for the remaining requests. A mask of 1 thus refuses hardware vertex
    // processing but lets a retry with software processing through, and 7 refuses all three. The
    // reference type is tested first, so its behaviour flags do not matter.
    const unsigned bit = type == D3DDEVTYPE_REF ? 4u : (behaviorFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING) ? 1u : 2u;
    if (mask & bit) return D3DERR_NOTAVAILABLE;
  }
  // Every device behaves as created multithreaded, whatever the flags ask.
  auto created = std::make_shared<Device>(this, focusWindow);
  // This is the caller's reference. It is taken before Init so that both outcomes are balanced: a
  // failure gives it back with Release and leaves the output pointer null, a success passes it on
  // with the pointer.
  created->AddRef();
  const HRESULT result = created->Init(params);
  if (FAILED(result)) {
    created->Release();
    return result;
  }
  *device = created.get();
  return D3D_OK;
}

// Reads a comma-separated list of frame numbers. An item without leading digits is skipped, and so
// is 0, since presented frames count from 1. The text "10,abc,0,25x" gives 10 and 25, because
// strtoull stops at the x. A null text gives an empty list.
std::vector<std::uint64_t> ParseFrames(const char* text) {
  std::vector<std::uint64_t> frames;
  if (!text) return frames;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(item.c_str(), &end, 10);
    if (end != item.c_str() && value > 0) frames.push_back(value);
  }
  return frames;
}

}  // namespace

Device::Device(IDirect3D9* d3d, HWND focus) : d3d_(d3d), focus_(focus) {
  d3d_->AddRef();
  captureFrames_ = ParseFrames(std::getenv("ORV_CAPTURE_FRAMES"));
  if (const char* dir = std::getenv("ORV_CAPTURE_DIR")) captureDir_ = dir;
  // The folder is touched only when both a folder and at least one valid frame number are set.
  // Clearing captureDir_ on failure is what switches capture off, as PresentChain tests that
  // string before it looks for the frame number.
  if (!captureDir_.empty() && !captureFrames_.empty() && !PrepareCaptureDir(captureDir_)) captureDir_.clear();
  if (const char* log = std::getenv("ORV_FRAME_LOG"); log && *log) {
    frameLog_ = std::fopen(log, "w");
    if (!frameLog_) std::fprintf(stderr, "d3d9 stand-in: cannot write the frame log %s\n", log);
  }
}

Device::~Device() {
  if (frameLog_) std::fclose(frameLog_);
  if (renderer_ && renderer_->OnRenderThread()) {
    // The last reference went with a command the render thread ran: that thread cannot join itself,
    // and its context still uses the window. Both are left to end with the thread.
    renderer_.release()->Abandon();
    ownWindow_ = nullptr;
  }
  // The renderer must go before the window its context draws to. After the branch above both
  // pointers are null, so this line and the next do nothing.
  renderer_.reset();
  if (ownWindow_) SDL_DestroyWindow(ownWindow_);
  d3d_->Release();
}

void Device::OnLastRelease() {
  // Break the cycles between the device and the resources its bindings hold.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FlushHeld();
  // The empty command is a fence: once its number is reached, the commands queued before it have
  // run, and the bindings can be dropped without work still pending on them. The renderer is null
  // when Init failed before making one.
  if (renderer_) renderer_->WaitFor(renderer_->Post([] {}));
  state_.reset();
  for (auto& stream : streams_) stream = {};
  indices_.reset();
  backBuffer_.reset();
  autoDepth_.reset();
  swapChain_.reset();
}

HRESULT Device::Init(D3DPRESENT_PARAMETERS* params) {
  HWND hwnd = params->hDeviceWindow ? params->hDeviceWindow : focus_;
  SDL_Window* window = hwnd ? OrvGetSdlWindow(hwnd) : nullptr;
  // Without an SDL window behind the handle the device makes a small hidden one, since the
  // renderer needs a window for its OpenGL context. A set ownWindow_ later tells the destructor to
  // destroy it and Reset to leave full-screen mode alone.
  if (!window) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return D3DERR_NOTAVAILABLE;
    ownWindow_ = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    if (!ownWindow_) return D3DERR_NOTAVAILABLE;
    window = ownWindow_;
  }
  renderer_ = std::make_unique<Renderer>(window, ownWindow_ != nullptr);
  if (!renderer_->ok()) return D3DERR_NOTAVAILABLE;
  params_ = *params;
  if (params_.BackBufferWidth == 0 || params_.BackBufferHeight == 0) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    // Each zero dimension is filled on its own from the window: a request of 0 x 600 on an 800 x
    // 640 window becomes 800 x 600. The floor of 1 keeps a window of no size from giving a texture
    // size that MakeTexture refuses. The completed values are also written back to the caller.
    if (params_.BackBufferWidth == 0) params_.BackBufferWidth = static_cast<UINT>(std::max(1, w));
    if (params_.BackBufferHeight == 0) params_.BackBufferHeight = static_cast<UINT>(std::max(1, h));
  }
  if (params_.BackBufferFormat == D3DFMT_UNKNOWN) params_.BackBufferFormat = D3DFMT_X8R8G8B8;
  *params = params_;
  // The swap chain object is made once and outlives a Reset, which replaces only the buffers
  // behind it.
  swapChain_ = std::make_shared<SwapChain>(this);
  MakeBackBuffers();
  return D3D_OK;
}

// The common path for textures, cube textures, render targets, depth surfaces and the back buffer.
// It sets the result on each path and returns null exactly when that result is a failure. The
// texture comes back without an application reference; callers that hand it out add one.
std::shared_ptr<Texture> Device::MakeTexture(bool cube, UINT width, UINT height, UINT levels, DWORD usage,
                                             D3DFORMAT format, D3DPOOL pool, HRESULT* result) {
  const FormatInfo info = GetFormatInfo(format);
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || !info.known || pool > D3DPOOL_SCRATCH ||
      (cube && width != height)) {
    *result = D3DERR_INVALIDCALL;
    return nullptr;
  }
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) {
    *result = D3DERR_INVALIDCALL;
    return nullptr;
  }
  // Format and usage must agree in both directions: a depth format without the depth usage is
  // refused, and so is a colour format with it.
  if (info.depth != ((usage & D3DUSAGE_DEPTHSTENCIL) != 0)) {
    *result = D3DERR_INVALIDCALL;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    // The forced failure is consulted after the argument checks, so an invalid request does not
    // use up one of the counted failures.
    if (ConsumeCount(&OrvD3D9GetHooks().failCreateTextureCount)) {
      *result = D3DERR_OUTOFVIDEOMEMORY;
      return nullptr;
    }
  }
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) levels = 1;
  *result = D3D_OK;
  return std::make_shared<Texture>(this, cube, width, height, levels, usage, format, pool);
}

// Shared by Init and Reset. The size in params_ must already be filled in, because a zero would be
// refused by MakeTexture. Besides the buffers it puts back the default states, the full-size
// viewport and empty stream and index bindings, so nothing bound before a Reset stays bound.
void Device::MakeBackBuffers() {
  HRESULT ignored;
  // Any format other than A8R8G8B8 is stored as X8R8G8B8, while params_ keeps the format that was
  // asked for and goes on reporting it.
  const D3DFORMAT format = params_.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  backBuffer_ = MakeTexture(false, params_.BackBufferWidth, params_.BackBufferHeight, 1, D3DUSAGE_RENDERTARGET, format,
                            D3DPOOL_DEFAULT, &ignored);
  autoDepth_.reset();
  if (params_.EnableAutoDepthStencil) {
    const D3DFORMAT depth = params_.AutoDepthStencilFormat == D3DFMT_D16 ? D3DFMT_D16 : D3DFMT_D24S8;
    autoDepth_ = MakeTexture(false, params_.BackBufferWidth, params_.BackBufferHeight, 1, D3DUSAGE_DEPTHSTENCIL, depth,
                             D3DPOOL_DEFAULT, &ignored);
  }
  auto block = std::make_shared<StateBlock>();
  SetDefaultStates(block.get(), autoDepth_ != nullptr);
  block->targets[0] = backBuffer_ ? backBuffer_->SurfaceAt(0, 0) : nullptr;
  block->depth = autoDepth_ ? autoDepth_->SurfaceAt(0, 0) : nullptr;
  block->viewport = {0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
  state_ = block;
  for (auto& stream : streams_) stream = {};
  indices_.reset();
}

// Copy on write for the device state. When something else still shares the block, a copy is made
// and the change goes there, so the other holder keeps the values it took; a block with one owner
// is changed in place. The cast is valid because the blocks are created as non-const objects. The
// pointer should not be kept across calls, as a later one may replace the block.
StateBlock* Device::Mutable() {
  if (state_.use_count() > 1) state_ = std::make_shared<StateBlock>(*state_);
  return const_cast<StateBlock*>(state_.get());
}

// The sets hold plain pointers and keep nothing alive. A resource must therefore be taken out
// before its memory goes, and code that walks a set to use its entries later has to lock a weak
// pointer first.
void Device::TrackDefault(Texture* texture, bool add) {
  std::lock_guard<std::mutex> lock(trackMutex_);
  if (add)
    defaultTextures_.insert(texture);
  else
    defaultTextures_.erase(texture);
}

void Device::TrackDefault(Buffer* buffer, bool add) {
  std::lock_guard<std::mutex> lock(trackMutex_);
  if (add)
    defaultBuffers_.insert(buffer);
  else
    defaultBuffers_.erase(buffer);
}

void Device::TrackManaged(Texture* texture, bool add) {
  std::lock_guard<std::mutex> lock(trackMutex_);
  if (add)
    managedTextures_.insert(texture);
  else
    managedTextures_.erase(texture);
}

// A loss takes the video memory with it: default-pool contents become the poison pattern, and the GL
// copies of managed textures and of all buffers go, to be uploaded again from their CPU copies when
// next used. So code that restores after a loss must really redraw and reload, as on a real device.
void Device::SetLost(bool lost) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool losing = lost && !lost_;
  lost_ = lost;
  // Clearing the loss does not clear this flag. After SetLost(true) TestCooperativeLevel answers
  // D3DERR_DEVICELOST, after SetLost(false) it answers D3DERR_DEVICENOTRESET, and only a
  // successful Reset brings back D3D_OK.
  if (lost) needsReset_ = true;
  if (!losing) return;
  // These lists are declared outside the locked block on purpose. If one of them ends up with the
  // last reference, the destructor runs after trackMutex_ is free; inside the block it would wait
  // for a lock its own thread holds.
  std::vector<std::shared_ptr<Texture>> poisoned, dropped;
  std::vector<std::shared_ptr<Buffer>> buffers;
  {
    // A resource whose last owner is going (its destructor waits for this lock) is skipped.
    std::lock_guard<std::mutex> track(trackMutex_);
    for (Texture* texture : defaultTextures_)
      if (auto held = texture->weak_from_this().lock()) poisoned.push_back(std::move(held));
    for (Texture* texture : managedTextures_)
      if (auto held = texture->weak_from_this().lock()) dropped.push_back(std::move(held));
    for (Buffer* buffer : defaultBuffers_)
      if (auto held = buffer->weak_from_this().lock()) buffers.push_back(std::move(held));
  }
  for (auto& texture : poisoned) texture->Poison();
  for (auto& buffer : buffers) buffer->Poison();
  FlushHeld();
  // The GL copies are dropped by a queued command, on the thread that uses the context and after
  // the work handed over by FlushHeld. The command captures its own list of shared pointers, so
  // the textures live until it has run.
  Renderer* renderer = renderer_.get();
  if (renderer)
    renderer->Post([renderer, dropped] {
      for (const auto& texture : dropped) texture->DropGl(renderer);
      renderer->DropBuffers();
    });
}

void Device::RecordCall(int kind, DWORD stage, DWORD state, DWORD value) {
  if (RecordingStateCalls()) Record({static_cast<OrvD3D9StateCall::Kind>(kind), stage, state, value});
}

HRESULT Device::TestCooperativeLevel() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The order matters: while the device is lost needsReset_ is set as well, and the application
  // must hear that it has to wait before it hears that it may reset.
  if (lost_) return D3DERR_DEVICELOST;
  if (needsReset_) return D3DERR_DEVICENOTRESET;
  return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  d3d_->AddRef();
  *d3d = d3d_;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  FillCaps(caps);
  return D3D_OK;
}

// Reports the back buffer's size and format, unlike GetAdapterDisplayMode, which reports the
// display size held in the hooks.
HRESULT Device::GetDisplayMode(UINT, D3DDISPLAYMODE* mode) {
  if (!mode) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *mode = {params_.BackBufferWidth, params_.BackBufferHeight, 60, params_.BackBufferFormat};
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
  if (!swapChain || index != 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The caller owns this reference. Reset counts it and refuses to run until it has been released.
  swapChain_->AddRef();
  *swapChain = swapChain_.get();
  return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(device_->mutex_);
  *params = device_->params_;
  return D3D_OK;
}

// The refusals come first and leave the parameters, buffers and bindings as they were. Except for
// the null and lost cases they also set needsReset_, so even a device that was working stops
// presenting until a Reset succeeds.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (lost_) return D3DERR_DEVICELOST;
  {
    std::lock_guard<std::mutex> hooks(HookMutex());
    if (ConsumeCount(&OrvD3D9GetHooks().failResetCount)) {
      needsReset_ = true;
      return D3DERR_INVALIDCALL;
    }
  }
  // Every default-pool resource and every extra reference to the swap chain's surfaces must be gone.
  {
    std::lock_guard<std::mutex> track(trackMutex_);
    for (Texture* texture : defaultTextures_)
      if (texture->AppRefs() > 0) {
        needsReset_ = true;
        return D3DERR_INVALIDCALL;
      }
    for (Buffer* buffer : defaultBuffers_)
      if (buffer->AppRefs() > 0) {
        needsReset_ = true;
        return D3DERR_INVALIDCALL;
      }
  }
  if (swapChain_->AppRefs() > 0) {
    needsReset_ = true;
    return D3DERR_INVALIDCALL;
  }
  FlushHeld();
  // Waits for the queued frames, so that the window mode and the buffers change with no earlier
  // command still at work on them.
  renderer_->WaitFor(renderer_->Post([] {}));
  // Full screen covers the desktop with the window; the back buffer keeps the size asked for and
  // Present scales it onto the window.
  if (!ownWindow_ && (params->Windowed != 0) != (params_.Windowed != 0))
    SDL_SetWindowFullscreen(renderer_->window(), params->Windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  // Stored only now, because the full-screen test above compares the new Windowed value with the
  // old one.
  params_ = *params;
  if (params_.BackBufferWidth == 0 || params_.BackBufferHeight == 0) {
    int w = 0, h = 0;
    SDL_GetWindowSize(renderer_->window(), &w, &h);
    if (params_.BackBufferWidth == 0) params_.BackBufferWidth = static_cast<UINT>(std::max(1, w));
    if (params_.BackBufferHeight == 0) params_.BackBufferHeight = static_cast<UINT>(std::max(1, h));
  }
  if (params_.BackBufferFormat == D3DFMT_UNKNOWN) params_.BackBufferFormat = D3DFMT_X8R8G8B8;
  *params = params_;
  MakeBackBuffers();
  // A scene left open before the Reset counts as ended; otherwise the next BeginScene would be
  // refused.
  inScene_ = false;
  needsReset_ = false;
  return D3D_OK;
}

namespace {
// One refresh of the 60 Hz display the stand-in presents to, in whole milliseconds.
constexpr DWORD kRefreshMilliseconds = 16;
}  // namespace

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND, const void*) {
  // With flags of 0 this entry never gets the pacing answer, which needs D3DPRESENT_DONOTWAIT.
  return PresentChain(source, dest, 0);
}

HRESULT Device::PresentChain(const RECT* source, const RECT* dest, DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (lost_ || needsReset_) return D3DERR_DEVICELOST;
  {
    std::lock_guard<std::mutex> hooks(HookMutex());
    if (ConsumeCount(&OrvD3D9GetHooks().presentStillDrawingCount)) return D3DERR_WASSTILLDRAWING;
  }
  // A presentation interval of one refresh shows at most one frame per 60 Hz refresh: asked not to
  // wait, a present within the refresh of the previous one answers that the device is still
  // drawing, so a drawing loop that presents as fast as it can is paced as a display would pace it.
  const DWORD now = timeGetTime();
  const UINT interval = params_.PresentationInterval;
  // With the last present at 1000 ms, a call at 1010 is refused and one at 1016 goes through. The
  // unsigned subtraction stays right when the millisecond counter wraps, and the test of
  // presented_ lets the first frame pass, when there is no earlier time to compare with.
  if ((flags & D3DPRESENT_DONOTWAIT) && interval != static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE) &&
      presented_.load() != 0 && now - lastPresentTime_ < kRefreshMilliseconds)
    return D3DERR_WASSTILLDRAWING;
  // Moved only by an accepted present, so a loop that keeps asking does not push its own next
  // frame further away.
  lastPresentTime_ = now;
  const std::uint64_t frame = presented_.load() + 1;
  std::string capture;
  if (!captureDir_.empty() && std::find(captureFrames_.begin(), captureFrames_.end(), frame) != captureFrames_.end()) {
    char name[32];
    // The buffer fits the longest name exactly: 7 characters before the number, up to 20 digits, 4
    // for the extension and the terminator make 32. Frame 42 gives "/frame-00042.png".
    std::snprintf(name, sizeof name, "/frame-%05llu.png", static_cast<unsigned long long>(frame));
    capture = captureDir_ + name;
  }
  std::shared_ptr<Surface> back = backBuffer_->SurfaceAt(0, 0);
  const bool hasSource = source != nullptr, hasDest = dest != nullptr;
  // The rectangles are copied because the command may run after the caller's have gone. The two
  // flags keep the difference between no rectangle and an empty one.
  const RECT src = source ? *source : RECT{}, dst = dest ? *dest : RECT{};
  FlushHeld();
  Renderer* renderer = renderer_.get();
  const std::uint64_t seq = renderer->Post([renderer, back, hasSource, hasDest, src, dst, frame, capture] {
    if (!capture.empty()) {
      std::vector<std::uint32_t> pixels;
      renderer->ReadSurface(back.get(), &pixels);
      WritePng(capture, pixels, back->width(), back->height());
    }
    renderer->ExecutePresent(back.get(), hasSource ? &src : nullptr, hasDest ? &dst : nullptr, frame);
  });
  // Records the command that last uses the back buffer. UpdateTexture waits on the same field of
  // its destination before it overwrites the contents.
  backBuffer_->lastUse = seq;
  presented_ = frame;
  if (frameLog_) {
    timespec cpu{}, wall{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    clock_gettime(CLOCK_MONOTONIC, &wall);
    // One line per accepted present: frame number, processor seconds of the whole process,
    // monotonic clock seconds, and back buffer width and height. The times are taken when the
    // frame is queued, not when it is drawn.
    std::fprintf(frameLog_, "%llu %.6f %.6f %u %u\n", static_cast<unsigned long long>(frame),
                 static_cast<double>(cpu.tv_sec) + cpu.tv_nsec * 1e-9,
                 static_cast<double>(wall.tv_sec) + wall.tv_nsec * 1e-9, params_.BackBufferWidth,
                 params_.BackBufferHeight);
  }
  // A captured frame is on disk when Present returns, so scripts and tests can look at it at once.
  if (!capture.empty()) renderer->WaitFor(seq);
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  if (!surface || swapChain != 0 || index != 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *surface = backBuffer_->SurfaceAt(0, 0).get();
  (*surface)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE*) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  HRESULT result;
  auto made = MakeTexture(false, width, height, levels, usage, format, pool, &result);
  if (!made) return result;
  // The reference is needed before the local shared pointer ends, or the texture would be
  // destroyed on return.
  made->AddRef();
  *texture = made.get();
  return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** texture, HANDLE*) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  HRESULT result;
  auto made = MakeTexture(true, edge, edge, levels, usage, format, pool, &result);
  if (!made) return result;
  made->AddRef();
  *texture = made.get();
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                   HANDLE*) {
  // The upper limit is 256 MiB, 268,435,456 bytes; a length of exactly that is still accepted.
  if (!buffer || length == 0 || length > (256u << 20)) return D3DERR_INVALIDCALL;
  auto made = std::make_shared<Buffer>(this, false, length, usage, fvf, D3DFMT_VERTEXDATA, pool);
  made->AddRef();
  *buffer = made.get();
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE*) {
  if (!buffer || length == 0 || length > (256u << 20) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  auto made = std::make_shared<Buffer>(this, true, length, usage, 0, format, pool);
  made->AddRef();
  *buffer = made.get();
  return D3D_OK;
}

HRESULT Device::MakeDefaultSurface(UINT width, UINT height, DWORD usage, D3DFORMAT format,
                                   IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  HRESULT result;
  auto made = MakeTexture(false, width, height, 1, usage, format, D3DPOOL_DEFAULT, &result);
  if (!made) return result;
  // A standalone surface is the single level of a texture made for it, and the caller's reference
  // is counted on that texture. It lives in the default pool, so it has to be released before a
  // Reset.
  made->AddRef();
  *surface = made->SurfaceAt(0, 0).get();
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                   IDirect3DSurface9** surface, HANDLE*) {
  return MakeDefaultSurface(width, height, D3DUSAGE_RENDERTARGET, format, surface);
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                          IDirect3DSurface9** surface, HANDLE*) {
  return MakeDefaultSurface(width, height, D3DUSAGE_DEPTHSTENCIL, format, surface);
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) {
  auto source = ShareSurface(renderTarget), dest = ShareSurface(destSurface);
  if (!source || !dest || !source->owner()->gpuOnly() || dest->owner()->gpuOnly() ||
      dest->owner()->pool() != D3DPOOL_SYSTEMMEM || source->width() != dest->width() ||
      source->height() != dest->height() || source->owner()->format() != dest->owner()->format())
    return D3DERR_INVALIDCALL;
  {
    // A lost device has nothing to copy; the destination keeps what it held.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (lost_ || needsReset_) return D3DERR_DEVICELOST;
  }
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    if (ConsumeCount(&OrvD3D9GetHooks().failRenderTargetDataCount)) return D3DERR_DRIVERINTERNALERROR;
  }
  std::vector<std::uint8_t> bytes;
  Renderer* renderer = renderer_.get();
  FlushHeld();
  // Run must finish before it returns, since the command writes to a local vector through a
  // reference. The destination's CPU lock is taken only afterwards, so the render thread is not
  // waited for while that lock is held.
  renderer->Run([&] { renderer->ReadSurfaceBytes(source.get(), &bytes); });
  Texture* owner = dest->owner();
  std::lock_guard<std::mutex> lock(owner->cpuMutex());
  std::vector<std::uint8_t>* level = owner->CpuLevel(dest->face(), dest->level());
  if (bytes.size() != level->size()) return D3DERR_INVALIDCALL;
  *level = std::move(bytes);
  owner->MarkDirty();
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  auto src = ShareSurface(source), dst = ShareSurface(dest);
  if (!src || !dst || !src->owner()->gpuOnly() || !dst->owner()->gpuOnly()) return D3DERR_INVALIDCALL;
  const bool hasSource = sourceRect != nullptr, hasDest = destRect != nullptr;
  const RECT s = sourceRect ? *sourceRect : RECT{}, d = destRect ? *destRect : RECT{};
  FlushHeld();
  Renderer* renderer = renderer_.get();
  // Captured by value: the command owns copies of both rectangles and shares both surfaces, so the
  // caller may release or change its own at once. Filters other than linear are passed on as not
  // linear.
  renderer->Post([=] {
    renderer->StretchSurface(src.get(), hasSource ? &s : nullptr, dst.get(), hasDest ? &d : nullptr,
                             filter == D3DTEXF_LINEAR);
  });
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  auto* src = dynamic_cast<Texture*>(source);
  auto* dst = dynamic_cast<Texture*>(dest);
  // The source may have more levels than the destination, never fewer: with 9 levels against 4,
  // levels 0 to 3 are copied and the rest ignored. Refusing a texture as its own source also keeps
  // the lock below from taking one mutex twice.
  if (!src || !dst || src == dst || src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT ||
      src->cube() != dst->cube() || src->format() != dst->format() || src->width() != dst->width() ||
      src->height() != dst->height() || (dst->usage() & D3DUSAGE_DEPTHSTENCIL) || src->levels() < dst->levels())
    return D3DERR_INVALIDCALL;
  // Draws queued before the update still see the old contents.
  FlushHeld();
  renderer_->WaitFor(dst->lastUse.load());
  // Both locks are taken together, so two updates running in opposite directions cannot block each
  // other.
  std::scoped_lock lock(src->cpuMutex(), dst->cpuMutex());
  const UINT faces = dst->cube() ? 6 : 1;
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < dst->levels(); ++l) *dst->CpuLevel(f, l) = *src->CpuLevel(f, l);
  dst->MarkDirty();
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

bool Device::ReadTarget(std::vector<std::uint32_t>* pixels, UINT* width, UINT* height) {
  std::shared_ptr<Surface> target;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!state_) return false;
    // The shared pointer keeps the target alive after the lock is released, even if another one is
    // bound while the read is waiting for the render thread.
    target = state_->targets[0];
  }
  if (!target) return false;
  Renderer* renderer = renderer_.get();
  FlushHeld();
  renderer->Run([&] { renderer->ReadSurface(target.get(), pixels); });
  *width = target->width();
  *height = target->height();
  return true;
}

}  // namespace orv_d3d9

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  {
    std::lock_guard<std::mutex> lock(orv_d3d9::HookMutex());
    if (OrvD3D9GetHooks().failCreate9) return nullptr;
  }
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  auto d3d = std::make_shared<orv_d3d9::Direct3D>();
  d3d->AddRef();
  return d3d.get();
}

void OrvD3D9SetDeviceLost(IDirect3DDevice9* device, bool lost) {
  // A null device or one of another class fails the cast, and the call does nothing.
  if (auto* d = dynamic_cast<orv_d3d9::Device*>(device)) d->SetLost(lost);
}

bool OrvD3D9ReadRenderTarget(IDirect3DDevice9* device, std::vector<std::uint32_t>* pixels, UINT* width, UINT* height) {
  auto* d = dynamic_cast<orv_d3d9::Device*>(device);
  // All three outputs are required; if one is null, or the device is of another class, the answer
  // is false and nothing is written.
  return d && pixels && width && height && d->ReadTarget(pixels, width, height);
}

// The relaxed load orders nothing between threads, so the count is exact only when no other thread
// is creating or releasing objects.
std::size_t OrvD3D9LiveObjects() { return orv_d3d9::g_liveObjects.load(std::memory_order_relaxed); }

std::uint64_t OrvD3D9PresentedFrames(IDirect3DDevice9* device) {
  auto* d = dynamic_cast<orv_d3d9::Device*>(device);
  return d ? d->presentedFrames() : 0;
}

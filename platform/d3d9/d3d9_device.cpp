// The Direct3D object and device of the stand-in: creation, state with Direct3D 9's defaults, loss
// and Reset with the default-pool rule, draw recording and Present with optional frame capture.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/d3d9/d3d9_internal.h"
#include "platform/sdl_bridge.h"
#include "platform/win32_kernel.h"

namespace orv_d3d9 {

namespace {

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
  std::memset(caps, 0, sizeof *caps);
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP |
                      D3DPTEXTURECAPS_PERSPECTIVE;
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
    const unsigned bit = type == D3DDEVTYPE_REF                                ? 4u
                         : (behaviorFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING) ? 1u
                                                                                 : 2u;
    if (mask & bit) return D3DERR_NOTAVAILABLE;
  }
  // Every device behaves as created multithreaded, whatever the flags ask.
  auto created = std::make_shared<Device>(this, focusWindow);
  created->AddRef();
  const HRESULT result = created->Init(params);
  if (FAILED(result)) {
    created->Release();
    return result;
  }
  *device = created.get();
  return D3D_OK;
}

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

// Vertex layout of a flexible vertex format; false for formats the fixed-function path cannot draw.
bool FvfLayout(DWORD fvf, std::vector<Attrib>* attribs, UINT* size, bool* preTransformed) {
  UINT offset = 0;
  *preTransformed = false;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      attribs->push_back({kPosition, 3, false, offset});
      offset += 12;
      break;
    case D3DFVF_XYZRHW:
      attribs->push_back({kPosition, 4, false, offset});
      offset += 16;
      *preTransformed = true;
      break;
    case D3DFVF_XYZW:
      attribs->push_back({kPosition, 4, false, offset});
      offset += 16;
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
      attribs->push_back({kPosition, 3, false, offset});
      offset += 12 + 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZ) / 2);
      break;
    default:
      return false;
  }
  if (fvf & D3DFVF_NORMAL) {
    attribs->push_back({kNormal, 3, false, offset});
    offset += 12;
  }
  if (fvf & D3DFVF_PSIZE) offset += 4;
  if (fvf & D3DFVF_DIFFUSE) {
    attribs->push_back({kColor, 4, true, offset});
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) offset += 4;
  const UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  for (UINT i = 0; i < texCount; ++i) {
    static const UINT kSizes[4] = {2, 3, 4, 1};
    const UINT components = kSizes[(fvf >> (16 + 2 * i)) & 3];
    if (i == 0) attribs->push_back({kTexCoord, static_cast<int>(components), false, offset});
    offset += 4 * components;
  }
  *size = offset;
  return true;
}

UINT DeclTypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

}  // namespace

void SetDefaultStates(StateBlock* b, bool autoDepth) {
  b->rs.fill(0);
  auto& rs = b->rs;
  rs[D3DRS_ZENABLE] = autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  const float one = 1.0f;
  std::memcpy(&rs[D3DRS_POINTSIZE], &one, 4);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  for (int s = 0; s < kStages; ++s) {
    auto& t = b->tss[s];
    t.fill(0);
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    auto& p = b->samp[s];
    p.fill(0);
    p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    p[D3DSAMP_MAXANISOTROPY] = 1;
    b->textures[s].reset();
  }
  D3DMATRIX identity{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  b->world = b->view = b->projection = identity;
  b->fvf = 0;
  b->decl.reset();
}

Device::Device(IDirect3D9* d3d, HWND focus) : d3d_(d3d), focus_(focus) {
  d3d_->AddRef();
  captureFrames_ = ParseFrames(std::getenv("ORV_CAPTURE_FRAMES"));
  if (const char* dir = std::getenv("ORV_CAPTURE_DIR")) captureDir_ = dir;
}

Device::~Device() {
  if (renderer_ && renderer_->OnRenderThread()) {
    // The last reference went with a command the render thread ran: that thread cannot join itself,
    // and its context still uses the window. Both are left to end with the thread.
    renderer_.release()->Abandon();
    ownWindow_ = nullptr;
  }
  renderer_.reset();
  if (ownWindow_) SDL_DestroyWindow(ownWindow_);
  d3d_->Release();
}

void Device::OnLastRelease() {
  // Break the cycles between the device and the resources its bindings hold.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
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
    if (params_.BackBufferWidth == 0) params_.BackBufferWidth = static_cast<UINT>(std::max(1, w));
    if (params_.BackBufferHeight == 0) params_.BackBufferHeight = static_cast<UINT>(std::max(1, h));
  }
  if (params_.BackBufferFormat == D3DFMT_UNKNOWN) params_.BackBufferFormat = D3DFMT_X8R8G8B8;
  *params = params_;
  swapChain_ = std::make_shared<SwapChain>(this);
  MakeBackBuffers();
  return D3D_OK;
}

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
  if (info.depth != ((usage & D3DUSAGE_DEPTHSTENCIL) != 0)) {
    *result = D3DERR_INVALIDCALL;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    if (ConsumeCount(&OrvD3D9GetHooks().failCreateTextureCount)) {
      *result = D3DERR_OUTOFVIDEOMEMORY;
      return nullptr;
    }
  }
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) levels = 1;
  *result = D3D_OK;
  return std::make_shared<Texture>(this, cube, width, height, levels, usage, format, pool);
}

void Device::MakeBackBuffers() {
  HRESULT ignored;
  const D3DFORMAT format =
      params_.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  backBuffer_ = MakeTexture(false, params_.BackBufferWidth, params_.BackBufferHeight, 1, D3DUSAGE_RENDERTARGET,
                            format, D3DPOOL_DEFAULT, &ignored);
  autoDepth_.reset();
  if (params_.EnableAutoDepthStencil) {
    const D3DFORMAT depth = params_.AutoDepthStencilFormat == D3DFMT_D16 ? D3DFMT_D16 : D3DFMT_D24S8;
    autoDepth_ = MakeTexture(false, params_.BackBufferWidth, params_.BackBufferHeight, 1, D3DUSAGE_DEPTHSTENCIL,
                             depth, D3DPOOL_DEFAULT, &ignored);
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

StateBlock* Device::Mutable() {
  if (state_.use_count() > 1) state_ = std::make_shared<StateBlock>(*state_);
  return const_cast<StateBlock*>(state_.get());
}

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

// A loss takes the video memory with it: default-pool contents become the poison pattern and the
// GL copies of managed textures go, to be uploaded again from their CPU copies when next used. So
// code that restores after a loss must really redraw and reload, as it must on a real device.
void Device::SetLost(bool lost) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool losing = lost && !lost_;
  lost_ = lost;
  if (lost) needsReset_ = true;
  if (!losing) return;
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
  Renderer* renderer = renderer_.get();
  if (renderer && !dropped.empty())
    renderer->Post([renderer, dropped] {
      for (const auto& texture : dropped) texture->DropGl(renderer);
    });
}

void Device::RecordCall(int kind, DWORD stage, DWORD state, DWORD value) {
  if (RecordingStateCalls())
    Record({static_cast<OrvD3D9StateCall::Kind>(kind), stage, state, value});
}

HRESULT Device::TestCooperativeLevel() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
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

HRESULT Device::GetDisplayMode(UINT, D3DDISPLAYMODE* mode) {
  if (!mode) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *mode = {params_.BackBufferWidth, params_.BackBufferHeight, 60, params_.BackBufferFormat};
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
  if (!swapChain || index != 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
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
  renderer_->WaitFor(renderer_->Post([] {}));
  // Full screen covers the desktop with the window; the back buffer keeps the size asked for and
  // Present scales it onto the window.
  if (!ownWindow_ && (params->Windowed != 0) != (params_.Windowed != 0))
    SDL_SetWindowFullscreen(renderer_->window(), params->Windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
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
  inScene_ = false;
  needsReset_ = false;
  return D3D_OK;
}

namespace {
// One refresh of the 60 Hz display the stand-in presents to, in whole milliseconds.
constexpr DWORD kRefreshMilliseconds = 16;
}  // namespace

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND, const void*) {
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
  if ((flags & D3DPRESENT_DONOTWAIT) && interval != static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE) &&
      presented_.load() != 0 && now - lastPresentTime_ < kRefreshMilliseconds)
    return D3DERR_WASSTILLDRAWING;
  lastPresentTime_ = now;
  const std::uint64_t frame = presented_.load() + 1;
  std::string capture;
  if (!captureDir_.empty() && std::find(captureFrames_.begin(), captureFrames_.end(), frame) != captureFrames_.end()) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05llu.png", static_cast<unsigned long long>(frame));
    capture = captureDir_ + name;
  }
  std::shared_ptr<Surface> back = backBuffer_->SurfaceAt(0, 0);
  const bool hasSource = source != nullptr, hasDest = dest != nullptr;
  const RECT src = source ? *source : RECT{}, dst = dest ? *dest : RECT{};
  Renderer* renderer = renderer_.get();
  const std::uint64_t seq = renderer->Post([renderer, back, hasSource, hasDest, src, dst, frame, capture] {
    if (!capture.empty()) {
      std::vector<std::uint32_t> pixels;
      renderer->ReadSurface(back.get(), &pixels);
      WritePng(capture, pixels, back->width(), back->height());
    }
    renderer->ExecutePresent(back.get(), hasSource ? &src : nullptr, hasDest ? &dst : nullptr, frame);
  });
  backBuffer_->lastUse = seq;
  presented_ = frame;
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

static std::shared_ptr<Surface> Share(IDirect3DSurface9* surface) {
  auto* s = dynamic_cast<Surface*>(surface);
  if (!s) return nullptr;
  return s->owner()->SurfaceAt(s->face(), s->level());
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) {
  auto source = Share(renderTarget), dest = Share(destSurface);
  if (!source || !dest || !source->owner()->gpuOnly() || dest->owner()->gpuOnly() ||
      dest->owner()->pool() != D3DPOOL_SYSTEMMEM || source->width() != dest->width() ||
      source->height() != dest->height() || source->owner()->format() != dest->owner()->format())
    return D3DERR_INVALIDCALL;
  std::vector<std::uint8_t> bytes;
  Renderer* renderer = renderer_.get();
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
  auto src = Share(source), dst = Share(dest);
  if (!src || !dst || !src->owner()->gpuOnly() || !dst->owner()->gpuOnly()) return D3DERR_INVALIDCALL;
  const bool hasSource = sourceRect != nullptr, hasDest = destRect != nullptr;
  const RECT s = sourceRect ? *sourceRect : RECT{}, d = destRect ? *destRect : RECT{};
  Renderer* renderer = renderer_.get();
  renderer->Post([=] {
    renderer->StretchSurface(src.get(), hasSource ? &s : nullptr, dst.get(), hasDest ? &d : nullptr,
                             filter == D3DTEXF_LINEAR);
  });
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  auto* src = dynamic_cast<Texture*>(source);
  auto* dst = dynamic_cast<Texture*>(dest);
  if (!src || !dst || src == dst || src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT ||
      src->cube() != dst->cube() || src->format() != dst->format() || src->width() != dst->width() ||
      src->height() != dst->height() || dst->gpuOnly() || src->levels() < dst->levels())
    return D3DERR_INVALIDCALL;
  // Draws queued before the update still see the old contents.
  renderer_->WaitFor(dst->lastUse.load());
  std::scoped_lock lock(src->cpuMutex(), dst->cpuMutex());
  const UINT faces = dst->cube() ? 6 : 1;
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < dst->levels(); ++l) *dst->CpuLevel(f, l) = *src->CpuLevel(f, l);
  dst->MarkDirty();
  return D3D_OK;
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (index >= kTargets || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
  std::shared_ptr<Surface> shared;
  if (surface) {
    shared = Share(surface);
    if (!shared || !(shared->owner()->usage() & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  StateBlock* block = Mutable();
  block->targets[index] = shared;
  if (index == 0) block->viewport = {0, 0, shared->width(), shared->height(), 0.0f, 1.0f};
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!surface || index >= kTargets) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Surface* target = state_->targets[index].get();
  *surface = target;
  if (!target) return D3DERR_NOTFOUND;
  target->AddRef();
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  std::shared_ptr<Surface> shared;
  if (surface) {
    shared = Share(surface);
    if (!shared || !(shared->owner()->usage() & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Mutable()->depth = shared;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Surface* depth = state_->depth.get();
  *surface = depth;
  if (!depth) return D3DERR_NOTFOUND;
  depth->AddRef();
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

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  if (count > 0 && !rects) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) && !state_->depth) return D3DERR_INVALIDCALL;
  std::vector<D3DRECT> list(rects, rects + count);
  std::shared_ptr<const StateBlock> state = state_;
  Renderer* renderer = renderer_.get();
  const std::uint64_t seq = renderer->Post([=] { renderer->ExecuteClear(*state, count, list, flags, color, z, stencil); });
  for (auto& target : state->targets)
    if (target) target->owner()->lastUse = seq;
  return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  StateBlock* block = Mutable();
  if (type == D3DTS_WORLD)
    block->world = *matrix;
  else if (type == D3DTS_VIEW)
    block->view = *matrix;
  else if (type == D3DTS_PROJECTION)
    block->projection = *matrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (type == D3DTS_WORLD)
    *matrix = state_->world;
  else if (type == D3DTS_VIEW)
    *matrix = state_->view;
  else if (type == D3DTS_PROJECTION)
    *matrix = state_->projection;
  else
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Surface* target = state_->targets[0].get();
  if (target && (viewport->X + viewport->Width > target->width() || viewport->Y + viewport->Height > target->height()))
    return D3DERR_INVALIDCALL;
  Mutable()->viewport = *viewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *viewport = state_->viewport;
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= ORV_D3DRS_COUNT) return D3DERR_INVALIDCALL;
  RecordCall(OrvD3D9StateCall::RenderState, 0, state, value);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->rs[state] != value) Mutable()->rs[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value || state >= ORV_D3DRS_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *value = state_->rs[state];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (!texture || stage >= kStages) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Texture* bound = state_->textures[stage].get();
  *texture = bound ? bound->AsBase() : nullptr;
  if (bound) bound->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  RecordCall(OrvD3D9StateCall::Texture, stage, 0, texture ? 1 : 0);
  if (stage >= D3DDMAPSAMPLER) return D3D_OK;  // vertex-texture samplers are not emulated
  if (stage >= kStages) return D3DERR_INVALIDCALL;
  std::shared_ptr<Texture> shared;
  if (texture) {
    auto* t = dynamic_cast<Texture*>(texture);
    if (!t) return D3DERR_INVALIDCALL;
    shared = t->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->textures[stage] != shared) Mutable()->textures[stage] = shared;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!value || stage >= kStages || type >= ORV_D3DTSS_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *value = state_->tss[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= kStages || type >= ORV_D3DTSS_COUNT) return D3DERR_INVALIDCALL;
  RecordCall(OrvD3D9StateCall::TextureStage, stage, type, value);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->tss[stage][type] != value) Mutable()->tss[stage][type] = value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  if (!value || sampler >= kStages || type >= ORV_D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *value = state_->samp[sampler][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (type >= ORV_D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  RecordCall(OrvD3D9StateCall::Sampler, sampler, type, value);
  if (sampler >= D3DDMAPSAMPLER) return D3D_OK;
  if (sampler >= kStages) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->samp[sampler][type] != value) Mutable()->samp[sampler][type] = value;
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  RecordCall(OrvD3D9StateCall::Fvf, 0, 0, fvf);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->fvf != fvf || state_->decl) {
    StateBlock* block = Mutable();
    block->fvf = fvf;
    block->decl.reset();
  }
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *fvf = state_->fvf;
  return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) {
  if (!elements || !decl) return D3DERR_INVALIDCALL;
  std::vector<D3DVERTEXELEMENT9> list;
  for (int i = 0; i < MAXD3DDECLLENGTH && elements[i].Stream != 0xFF; ++i) {
    if (elements[i].Stream >= streams_.size() || DeclTypeSize(elements[i].Type) == 0) return D3DERR_INVALIDCALL;
    list.push_back(elements[i]);
  }
  auto made = std::make_shared<VertexDecl>(this, std::move(list));
  made->AddRef();
  *decl = made.get();
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  std::shared_ptr<VertexDecl> shared;
  if (decl) {
    auto* d = dynamic_cast<VertexDecl*>(decl);
    if (!d) return D3DERR_INVALIDCALL;
    shared = d->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  StateBlock* block = Mutable();
  block->decl = shared;
  block->fvf = 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
  if (!decl) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *decl = state_->decl.get();
  if (*decl) state_->decl->AddRef();
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  if (stream >= streams_.size()) return D3DERR_INVALIDCALL;
  std::shared_ptr<Buffer> shared;
  if (buffer) {
    auto* b = dynamic_cast<Buffer*>(buffer);
    if (!b) return D3DERR_INVALIDCALL;
    shared = b->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  streams_[stream] = {shared, offset, stride};
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream >= streams_.size() || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Stream& s = streams_[stream];
  *buffer = s.buffer.get();
  if (*buffer) s.buffer->AddRef();
  *offset = s.offset;
  *stride = s.stride;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
  std::shared_ptr<Buffer> shared;
  if (buffer) {
    auto* b = dynamic_cast<Buffer*>(buffer);
    if (!b) return D3DERR_INVALIDCALL;
    shared = b->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  indices_ = shared;
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *buffer = indices_.get();
  if (*buffer) indices_->AddRef();
  return D3D_OK;
}

// Records one draw: the layout of the current vertex format, the gathered vertices and a snapshot of
// the state; the textures it samples and the targets it writes remember the command.
HRESULT Device::Submit(D3DPRIMITIVETYPE type, UINT primitiveCount, std::vector<std::uint8_t> vertices, UINT stride,
                       std::vector<std::uint32_t> indices) {
  DrawCall call;
  call.type = type;
  call.stride = stride;
  call.vertexCount = indices.empty() ? VertexCount(type, primitiveCount) : static_cast<UINT>(indices.size());
  if (state_->decl) {
    UINT offset = 0;
    for (const D3DVERTEXELEMENT9& e : state_->decl->elements()) {
      const UINT size = DeclTypeSize(e.Type);
      int location = -1;
      if ((e.Usage == D3DDECLUSAGE_POSITION || e.Usage == D3DDECLUSAGE_POSITIONT) && e.UsageIndex == 0) {
        location = kPosition;
        call.preTransformed = e.Usage == D3DDECLUSAGE_POSITIONT;
      } else if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 0 && e.Type == D3DDECLTYPE_D3DCOLOR) {
        location = kColor;
      } else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex == 0 && e.Type <= D3DDECLTYPE_FLOAT4) {
        location = kTexCoord;
      } else if (e.Usage == D3DDECLUSAGE_NORMAL && e.Type == D3DDECLTYPE_FLOAT3) {
        location = kNormal;
      }
      if (location >= 0 && (location == kColor || e.Type <= D3DDECLTYPE_FLOAT4))
        call.attribs.push_back({location, location == kColor ? 4 : static_cast<int>(size / 4), location == kColor,
                                offset});
      offset += size;
    }
  } else {
    UINT size = 0;
    if (!FvfLayout(state_->fvf, &call.attribs, &size, &call.preTransformed)) return D3DERR_INVALIDCALL;
    if (stride < size) return D3DERR_INVALIDCALL;
  }
  call.vertices = std::move(vertices);
  call.indices = std::move(indices);
  call.state = state_;
  Renderer* renderer = renderer_.get();
  auto shared = std::make_shared<DrawCall>(std::move(call));
  const std::uint64_t seq = renderer->Post([renderer, shared] { renderer->ExecuteDraw(*shared); });
  for (auto& texture : state_->textures)
    if (texture) texture->lastUse = seq;
  for (auto& target : state_->targets)
    if (target) target->owner()->lastUse = seq;
  return D3D_OK;
}

// Packs the elements of the declaration (or stream 0 under an FVF) of vertices
// [firstVertex, firstVertex + vertexCount) into one interleaved array.
HRESULT Device::GatherStreams(UINT firstVertex, UINT vertexCount, std::vector<std::uint8_t>* out, UINT* stride) {
  if (!state_->decl) {
    const Stream& s = streams_[0];
    if (!s.buffer || s.stride == 0) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> lock(s.buffer->mutex());
    const auto& bytes = s.buffer->bytes();
    const size_t begin = s.offset + static_cast<size_t>(firstVertex) * s.stride;
    const size_t length = static_cast<size_t>(vertexCount) * s.stride;
    if (begin > bytes.size() || length > bytes.size() - begin) return D3DERR_INVALIDCALL;
    out->assign(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                bytes.begin() + static_cast<std::ptrdiff_t>(begin + length));
    *stride = s.stride;
    return D3D_OK;
  }
  UINT packed = 0;
  for (const D3DVERTEXELEMENT9& e : state_->decl->elements()) packed += DeclTypeSize(e.Type);
  out->assign(static_cast<size_t>(packed) * vertexCount, 0);
  UINT offset = 0;
  for (const D3DVERTEXELEMENT9& e : state_->decl->elements()) {
    const UINT size = DeclTypeSize(e.Type);
    const Stream& s = streams_[e.Stream];
    if (!s.buffer) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> lock(s.buffer->mutex());
    const auto& bytes = s.buffer->bytes();
    for (UINT i = 0; i < vertexCount; ++i) {
      const size_t at = s.offset + static_cast<size_t>(firstVertex + i) * s.stride + e.Offset;
      if (at > bytes.size() || size > bytes.size() - at) return D3DERR_INVALIDCALL;
      std::memcpy(out->data() + static_cast<size_t>(i) * packed + offset, bytes.data() + at, size);
    }
    offset += size;
  }
  *stride = packed;
  return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                                UINT vertexStride) {
  const UINT count = VertexCount(type, primitiveCount);
  if (!vertexData || count == 0 || vertexStride == 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->decl) return D3DERR_INVALIDCALL;  // user-pointer draws take an FVF in this engine
  // The last vertex is read only as far as the format's size, not the whole stride.
  std::vector<Attrib> attribs;
  UINT size = 0;
  bool pre = false;
  if (!FvfLayout(state_->fvf, &attribs, &size, &pre) || vertexStride < size) return D3DERR_INVALIDCALL;
  const size_t length = static_cast<size_t>(count - 1) * vertexStride + size;
  std::vector<std::uint8_t> bytes(static_cast<size_t>(count) * vertexStride, 0);
  std::memcpy(bytes.data(), vertexData, length);
  // Streams bound before a user-pointer draw are unbound after it.
  streams_[0] = {};
  return Submit(type, primitiveCount, std::move(bytes), vertexStride, {});
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                       const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                       UINT vertexStride) {
  const UINT count = VertexCount(type, primitiveCount);
  if (!indexData || !vertexData || count == 0 || vertexStride == 0 || numVertices == 0) return D3DERR_INVALIDCALL;
  std::vector<std::uint32_t> indices(count);
  for (UINT i = 0; i < count; ++i) {
    const std::uint32_t index = indexFormat == D3DFMT_INDEX32 ? static_cast<const std::uint32_t*>(indexData)[i]
                                                              : static_cast<const std::uint16_t*>(indexData)[i];
    if (index < minIndex || index >= minIndex + numVertices) return D3DERR_INVALIDCALL;
    indices[i] = index - minIndex;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->decl) return D3DERR_INVALIDCALL;
  const auto* base = static_cast<const std::uint8_t*>(vertexData) + static_cast<size_t>(minIndex) * vertexStride;
  std::vector<std::uint8_t> bytes(base, base + static_cast<size_t>(numVertices) * vertexStride);
  streams_[0] = {};
  return Submit(type, primitiveCount, std::move(bytes), vertexStride, std::move(indices));
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  const UINT count = VertexCount(type, primitiveCount);
  if (count == 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::uint8_t> bytes;
  UINT stride = 0;
  const HRESULT gathered = GatherStreams(startVertex, count, &bytes, &stride);
  if (FAILED(gathered)) return gathered;
  return Submit(type, primitiveCount, std::move(bytes), stride, {});
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT primitiveCount) {
  const UINT count = VertexCount(type, primitiveCount);
  if (count == 0 || numVertices == 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!indices_) return D3DERR_INVALIDCALL;
  std::vector<std::uint32_t> indices(count);
  {
    std::lock_guard<std::mutex> indexLock(indices_->mutex());
    const auto& bytes = indices_->bytes();
    const UINT width = indices_->format() == D3DFMT_INDEX32 ? 4 : 2;
    const size_t begin = static_cast<size_t>(startIndex) * width;
    if (begin > bytes.size() || static_cast<size_t>(count) * width > bytes.size() - begin) return D3DERR_INVALIDCALL;
    for (UINT i = 0; i < count; ++i) {
      std::uint32_t index = 0;
      std::memcpy(&index, bytes.data() + begin + static_cast<size_t>(i) * width, width);
      if (index < minIndex || index >= minIndex + numVertices) return D3DERR_INVALIDCALL;
      indices[i] = index - minIndex;
    }
  }
  const std::int64_t first = static_cast<std::int64_t>(baseVertex) + minIndex;
  if (first < 0) return D3DERR_INVALIDCALL;
  std::vector<std::uint8_t> bytes;
  UINT stride = 0;
  const HRESULT gathered = GatherStreams(static_cast<UINT>(first), numVertices, &bytes, &stride);
  if (FAILED(gathered)) return gathered;
  return Submit(type, primitiveCount, std::move(bytes), stride, std::move(indices));
}

bool Device::ReadTarget(std::vector<std::uint32_t>* pixels, UINT* width, UINT* height) {
  std::shared_ptr<Surface> target;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!state_) return false;
    target = state_->targets[0];
  }
  if (!target) return false;
  Renderer* renderer = renderer_.get();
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
  if (auto* d = dynamic_cast<orv_d3d9::Device*>(device)) d->SetLost(lost);
}

bool OrvD3D9ReadRenderTarget(IDirect3DDevice9* device, std::vector<std::uint32_t>* pixels, UINT* width,
                             UINT* height) {
  auto* d = dynamic_cast<orv_d3d9::Device*>(device);
  return d && pixels && width && height && d->ReadTarget(pixels, width, height);
}

std::uint64_t OrvD3D9PresentedFrames(IDirect3DDevice9* device) {
  auto* d = dynamic_cast<orv_d3d9::Device*>(device);
  return d ? d->presentedFrames() : 0;
}

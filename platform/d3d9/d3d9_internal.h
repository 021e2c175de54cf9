// Internals of the Direct3D stand-in. COM objects are owned twice: by their application reference
// count (the last Release drops the object's hold on itself) and by shared pointers from the device's
// bindings and queued commands, so a resource the application released stays alive until the render
// thread no longer needs it. Device state is guarded by Device::mutex_; a texture's CPU copy by its
// own mutex; GL objects are touched only on the device's render thread.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_object.h"
#include "platform/d3d9.h"
#include "platform/hooks/d3d9.h"

namespace orv_d3d9 {

class Device;
class Texture;
class Renderer;

// Counting shared by every object: the application's references, and a self hold while they exist.
// The count is the shared atomic one; only the first reference and the last take the lock, since
// those take or drop the self hold.
template <class Self>
class Counted : public std::enable_shared_from_this<Self> {
 public:
  ULONG AddRefImpl() {
    if (const ULONG n = refs_.AddIfHeld()) return n;
    std::lock_guard<std::mutex> lock(countMutex_);
    const ULONG n = refs_.Add();
    if (n == 1) self_ = this->shared_from_this();
    return n;
  }
  ULONG ReleaseImpl() {
    if (const ULONG n = refs_.DropIfNotLast()) return n;
    std::shared_ptr<Self> drop;
    ULONG left;
    {
      std::lock_guard<std::mutex> lock(countMutex_);
      bool held = false;
      left = refs_.Drop(&held);
      if (!held) return 0;
      if (left == 0) drop = std::move(self_);
    }
    if (left == 0) OnLastRelease();
    return left;  // drop goes out of scope here, possibly destroying the object
  }
  // Runs when the application's last reference goes, before the self hold is dropped.
  virtual void OnLastRelease() {}
  virtual ~Counted() = default;
  ULONG AppRefs() { return refs_.Count(); }

 private:
  std::mutex countMutex_;
  OrvRefCount refs_{0};
  std::shared_ptr<Self> self_;
};

struct FormatInfo {
  bool known = false;
  bool compressed = false;
  bool depth = false;
  UINT bytesPerPixel = 0;  // for compressed formats: bytes per 4x4 block
};
FormatInfo GetFormatInfo(D3DFORMAT format);
UINT LevelPitch(D3DFORMAT format, UINT width);
UINT LevelRows(D3DFORMAT format, UINT height);  // rows of pitch bytes (block rows for DXT)
// What a lost device leaves in default-pool memory (and what a new render target holds): opaque
// magenta in 32-bit colour formats, so a picture nobody redrew cannot pass for one that was.
constexpr std::uint32_t kPoisonPattern = 0xFFFF00FFu;
void FillPoison(std::vector<std::uint8_t>* bytes);

class Surface;

// 2D and cube textures, also the hidden owner of standalone surfaces (back buffer, depth-stencil,
// CreateRenderTarget). GPU-only when it is a render target or depth-stencil; otherwise it keeps a
// CPU copy per face and level, uploaded on the render thread when a draw uses it after a change.
class Texture final : public IDirect3DTexture9, public IDirect3DCubeTexture9, public Counted<Texture> {
 public:
  Texture(Device* device, bool cube, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
          D3DPOOL pool);
  ~Texture();

  // IUnknown (both interface paths share one count).
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  // IDirect3DResource9
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return cube_ ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return levels_; }
  // IDirect3DTexture9
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT*) override;
  // IDirect3DCubeTexture9
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                   DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;

  IDirect3DBaseTexture9* AsBase() {
    return cube_ ? static_cast<IDirect3DBaseTexture9*>(static_cast<IDirect3DCubeTexture9*>(this))
                 : static_cast<IDirect3DBaseTexture9*>(static_cast<IDirect3DTexture9*>(this));
  }
  HRESULT Lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT Unlock(UINT face, UINT level);
  // A surface view that keeps this texture alive.
  std::shared_ptr<Surface> SurfaceAt(UINT face, UINT level);

  Device* device() const { return device_; }
  bool cube() const { return cube_; }
  UINT width() const { return width_; }
  UINT height() const { return height_; }
  UINT levels() const { return levels_; }
  UINT LevelWidth(UINT level) const { return std::max<UINT>(1, width_ >> level); }
  UINT LevelHeight(UINT level) const { return std::max<UINT>(1, height_ >> level); }
  DWORD usage() const { return usage_; }
  D3DFORMAT format() const { return format_; }
  D3DPOOL pool() const { return pool_; }
  bool gpuOnly() const { return (usage_ & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0; }

  // Render thread: the GL texture, created and (re)uploaded as needed.
  unsigned GlTexture(Renderer* renderer);
  // The command sequence number of the last queued use; writers wait until it has run.
  std::atomic<std::uint64_t> lastUse{0};
  // CPU copy access for read-back into system memory.
  std::vector<std::uint8_t>* CpuLevel(UINT face, UINT level) { return &cpu_[face * levels_ + level]; }
  std::mutex& cpuMutex() { return cpuMutex_; }
  void MarkDirty() { dirty_ = true; }
  // Device loss: a default-pool texture's contents become the poison pattern (GPU-only ones when
  // next used); a managed one drops its GL copy (render thread) and uploads its CPU copy again.
  void Poison();
  void DropGl(Renderer* renderer);

 private:
  Device* device_;
  bool cube_;
  UINT width_, height_, levels_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  std::mutex cpuMutex_;
  std::vector<std::vector<std::uint8_t>> cpu_;
  std::vector<bool> locked_, writeLocked_;
  bool dirty_ = true;
  unsigned gl_ = 0;
  std::shared_ptr<Device> keep_;  // the device outlives its resources
  std::vector<std::shared_ptr<Surface>> surfaces_;  // created on demand, by face * levels + level
};

// A level of a texture (or a standalone surface's level 0). Its references are its container's.
class Surface final : public IDirect3DSurface9 {
 public:
  Surface(Texture* owner, UINT face, UINT level) : owner_(owner), face_(face), level_(level) {}
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return owner_->GetDevice(device); }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    return owner_->Lock(face_, level_, locked, rect, flags);
  }
  HRESULT UnlockRect() override { return owner_->Unlock(face_, level_); }

  Texture* owner() const { return owner_; }
  UINT face() const { return face_; }
  UINT level() const { return level_; }
  UINT width() const { return owner_->LevelWidth(level_); }
  UINT height() const { return owner_->LevelHeight(level_); }

 private:
  Texture* owner_;
  UINT face_, level_;
};

class Buffer final : public IDirect3DVertexBuffer9, public IDirect3DIndexBuffer9, public Counted<Buffer> {
 public:
  Buffer(Device* device, bool index, UINT length, DWORD usage, DWORD fvf, D3DFORMAT format, D3DPOOL pool);
  ~Buffer();
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return OrvQueryInterface(static_cast<IDirect3DVertexBuffer9*>(this), riid, object, {});
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return index_ ? D3DRTYPE_INDEXBUFFER : D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

  // Render thread / draw recording: a copy of the bytes is taken at draw time, so no GL buffer is kept.
  std::mutex& mutex() { return mutex_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  D3DFORMAT format() const { return format_; }
  D3DPOOL pool() const { return pool_; }
  // Device loss of a default-pool buffer: its bytes become the poison pattern.
  void Poison();

 private:
  Device* device_;
  std::shared_ptr<Device> keep_;
  bool index_;
  DWORD usage_, fvf_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  bool locked_ = false;
};

class VertexDecl final : public IDirect3DVertexDeclaration9, public Counted<VertexDecl> {
 public:
  VertexDecl(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
  HRESULT QueryInterface(REFIID riid, void** object) override { return OrvQueryInterface(this, riid, object, {}); }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }

 private:
  Device* device_;
  std::shared_ptr<Device> keep_;
  std::vector<D3DVERTEXELEMENT9> elements_;  // without the end marker
};

constexpr int kStages = 8;
constexpr int kTargets = 4;

// Everything a draw reads, shared copy-on-write between the device and queued draws.
struct StateBlock {
  std::array<DWORD, ORV_D3DRS_COUNT> rs{};
  std::array<std::array<DWORD, ORV_D3DTSS_COUNT>, kStages> tss{};
  std::array<std::array<DWORD, ORV_D3DSAMP_COUNT>, kStages> samp{};
  std::array<std::shared_ptr<Texture>, kStages> textures;
  D3DMATRIX world{}, view{}, projection{};
  D3DVIEWPORT9 viewport{};
  DWORD fvf = 0;
  std::shared_ptr<VertexDecl> decl;
  std::array<std::shared_ptr<Surface>, kTargets> targets;
  std::shared_ptr<Surface> depth;
};
void SetDefaultStates(StateBlock* block, bool autoDepth);

// Where one vertex attribute of the emulated fixed-function path lies in a gathered vertex.
enum AttribLocation { kPosition = 0, kColor = 1, kTexCoord = 2, kNormal = 3, kAttribCount = 4 };
struct Attrib {
  int location;
  int components;
  bool color;  // four bytes B, G, R, A read as normalised colour; otherwise floats
  UINT offset;
};

// Vertex data of one draw, already gathered into one interleaved array.
struct DrawCall {
  std::vector<Attrib> attribs;
  bool preTransformed = false;
  D3DPRIMITIVETYPE type;
  UINT vertexCount;
  std::vector<std::uint8_t> vertices;
  UINT stride;
  std::vector<std::uint32_t> indices;  // empty for a non-indexed draw
  std::shared_ptr<const StateBlock> state;
};

// The render thread: one GL context, a queue of commands run in order.
class Renderer {
 public:
  Renderer(SDL_Window* window, bool ownWindow);
  ~Renderer();
  bool ok() const { return ok_; }

  // Queues a command; returns its sequence number.
  std::uint64_t Post(std::function<void()> command);
  // Queues a command and waits until it has run.
  void Run(std::function<void()> command);
  // Waits until the command with this sequence number has run.
  void WaitFor(std::uint64_t sequence);
  std::uint64_t completed() const { return completed_.load(); }

  // Render-thread side.
  void ExecuteDraw(const DrawCall& call);
  void ExecuteClear(const StateBlock& state, DWORD count, const std::vector<D3DRECT>& rects, DWORD flags,
                    D3DCOLOR color, float z, DWORD stencil);
  bool ExecutePresent(Surface* backBuffer, const RECT* source, const RECT* dest, std::uint64_t frameNumber);
  void ReadSurface(Surface* surface, std::vector<std::uint32_t>* pixels);
  void ReadSurfaceBytes(Surface* surface, std::vector<std::uint8_t>* bytes);
  void StretchSurface(Surface* source, const RECT* sourceRect, Surface* dest, const RECT* destRect, bool linear);
  void DeleteTextureLater(unsigned name);
  bool OnRenderThread() const;
  // For a device destroyed by a command of its own render thread: the thread finishes its queue and
  // ends by itself; the object must then be left alive (it is not deleted).
  void Abandon();
  bool s3tc() const { return s3tc_; }
  SDL_Window* window() const { return window_; }

 private:
  static constexpr size_t kMaxQueued = 512;
  static constexpr size_t kStreamBytes = 4u << 20;
  std::uintptr_t Stream(unsigned target, size_t* offset, const void* data, size_t size);
  size_t vboOffset_ = 0, iboOffset_ = 0;
  void Loop();
  bool InitGl();
  void BindTargets(const StateBlock& state, UINT* width, UINT* height);
  unsigned Program(bool preTransformed);
  void CollectGarbage();

  SDL_Window* window_;
  bool ownWindow_;
  SDL_GLContext context_ = nullptr;
  bool ok_ = false;
  bool s3tc_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> queue_;
  std::uint64_t posted_ = 0;
  std::atomic<std::uint64_t> completed_{0};
  bool quit_ = false;
  std::mutex garbageMutex_;
  std::vector<unsigned> garbage_;

  struct AttachKey {
    struct Entry {
      unsigned name = 0, face = 0, level = 0;
      bool operator==(const Entry&) const = default;
    } entries[kTargets + 1];
    bool operator==(const AttachKey&) const = default;
  };
  AttachKey attached_;
  std::array<DWORD, ORV_D3DSAMP_COUNT> samplerState_{};
  bool samplerValid_ = false;
  bool attachedValid_ = false;
  // GL objects of the render thread.
  unsigned fbo_ = 0, readFbo_ = 0, vao_ = 0, vbo_ = 0, ibo_ = 0, sampler_ = 0, white_ = 0, whiteCube_ = 0;
  unsigned programs_[2] = {0, 0};
};

class SwapChain;

class Device final : public IDirect3DDevice9, public Counted<Device> {
 public:
  Device(IDirect3D9* d3d, HWND focus);
  ~Device();
  HRESULT Init(D3DPRESENT_PARAMETERS* params);

  HRESULT QueryInterface(REFIID riid, void** object) override { return OrvQueryInterface(this, riid, object, {}); }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }

  HRESULT TestCooperativeLevel() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                             BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,
                      D3DTEXTUREFILTERTYPE filter) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                          UINT vertexStride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                 const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                 UINT vertexStride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;

  void OnLastRelease() override;
  // Stand-in internals.
  Renderer* renderer() { return renderer_.get(); }
  void TrackDefault(Texture* texture, bool add);
  void TrackDefault(Buffer* buffer, bool add);
  void TrackManaged(Texture* texture, bool add);
  void SetLost(bool lost);
  HRESULT PresentChain(const RECT* source, const RECT* dest, DWORD flags);
  std::uint64_t presentedFrames() const { return presented_.load(); }
  bool ReadTarget(std::vector<std::uint32_t>* pixels, UINT* width, UINT* height);
  // A default-pool surface of one level: a render target or a depth-stencil surface.
  HRESULT MakeDefaultSurface(UINT width, UINT height, DWORD usage, D3DFORMAT format, IDirect3DSurface9** surface);
  std::shared_ptr<Texture> MakeTexture(bool cube, UINT width, UINT height, UINT levels, DWORD usage,
                                       D3DFORMAT format, D3DPOOL pool, HRESULT* result);

 private:
  StateBlock* Mutable();  // copy-on-write of the state block; mutex_ held
  void MakeBackBuffers();
  HRESULT Submit(D3DPRIMITIVETYPE type, UINT primitiveCount, std::vector<std::uint8_t> vertices, UINT stride,
                 std::vector<std::uint32_t> indices);
  HRESULT GatherStreams(UINT firstVertex, UINT vertexCount, std::vector<std::uint8_t>* out, UINT* stride);
  void RecordCall(int kind, DWORD stage, DWORD state, DWORD value);

  std::recursive_mutex mutex_;
  IDirect3D9* d3d_;
  HWND focus_;
  D3DPRESENT_PARAMETERS params_{};
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<const StateBlock> state_;
  std::shared_ptr<Texture> backBuffer_, autoDepth_;
  std::shared_ptr<SwapChain> swapChain_;
  struct Stream {
    std::shared_ptr<Buffer> buffer;
    UINT offset = 0, stride = 0;
  };
  std::array<Stream, 8> streams_;
  std::shared_ptr<Buffer> indices_;
  std::set<Texture*> defaultTextures_, managedTextures_;
  std::set<Buffer*> defaultBuffers_;
  std::mutex trackMutex_;
  bool inScene_ = false;
  bool lost_ = false, needsReset_ = false;
  std::atomic<std::uint64_t> presented_{0};
  // When the last frame was shown (timeGetTime), for the presentation interval's pacing.
  DWORD lastPresentTime_ = 0;
  std::vector<std::uint64_t> captureFrames_;
  std::string captureDir_;
  SDL_Window* ownWindow_ = nullptr;

  friend class SwapChain;
};

class SwapChain final : public IDirect3DSwapChain9, public Counted<SwapChain> {
 public:
  explicit SwapChain(Device* device) : device_(device) {}
  HRESULT QueryInterface(REFIID riid, void** object) override { return OrvQueryInterface(this, riid, object, {}); }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT Present(const RECT* source, const RECT* dest, HWND, const void*, DWORD flags) override {
    return device_->PresentChain(source, dest, flags);
  }
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override {
    return device_->GetBackBuffer(0, index, type, surface);
  }
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) override;
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
  }

 private:
  Device* device_;
};

// Hooks and recording, shared by the files of the stand-in.
std::mutex& HookMutex();
bool ConsumeCount(int* counter);
bool RecordingStateCalls();
void Record(const OrvD3D9StateCall& call);
// Writes 0xAARRGGBB pixels (row 0 on top) as an 8-bit RGBA PNG.
bool WritePng(const std::string& path, const std::vector<std::uint32_t>& pixels, UINT width, UINT height);
// Decodes one DXT level into 0xAARRGGBB pixels.
void DecodeDxt(D3DFORMAT format, const std::uint8_t* data, UINT width, UINT height, std::uint32_t* out);

}  // namespace orv_d3d9

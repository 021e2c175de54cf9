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
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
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
// Objects alive in the process (every Counted), for soak figures.
inline std::atomic<std::size_t> g_liveObjects{0};

template <class Self>
class Counted : public std::enable_shared_from_this<Self> {
 public:
  Counted() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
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
  virtual ~Counted() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }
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
  Texture(Device* device, bool cube, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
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
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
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
  std::shared_ptr<Device> keep_;                    // the device outlives its resources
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

// Vertex and index buffers. The bytes are shared copy-on-write with the draws that read them: a
// draw records the current bytes and their version, and a write to bytes a queued draw still holds
// goes to a fresh copy (or, with D3DLOCK_DISCARD, a fresh block), so a lock never waits for the
// render thread and a draw sees the bytes as they were when it was recorded. The render thread
// keeps one GL buffer per buffer id and uploads it only when a draw brings a newer version.
// A process-wide id for a resource the render thread keeps GL objects for.
std::uint32_t NextResourceId();

// The shared view of an application's surface pointer, or null for a surface of another kind.
std::shared_ptr<Surface> ShareSurface(IDirect3DSurface9* surface);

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

  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  // What a draw records: the bytes as they are now and their version (a locked buffer's bytes are
  // copied, since the writer may still change them).
  void Snapshot(Bytes* bytes, std::uint64_t* version);
  UINT length() const { return length_; }
  std::uint32_t id() const { return id_; }
  D3DFORMAT format() const { return format_; }
  D3DPOOL pool() const { return pool_; }
  // Device loss of a default-pool buffer: its bytes become the poison pattern.
  void Poison();

 private:
  std::vector<std::uint8_t>* Writable(bool discard);  // mutex_ held

  Device* device_;
  std::shared_ptr<Device> keep_;
  bool index_;
  DWORD usage_, fvf_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  UINT length_;
  std::uint32_t id_;
  std::mutex mutex_;
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::uint64_t version_ = 1;
  bool locked_ = false;
};

// Where a vertex element goes in the programs: one attribute location per usage the engine feeds.
enum AttribLocation {
  kPosition = 0,
  kColor = 1,
  kTexCoord = 2,
  kNormal = 3,
  kBlendWeight = 4,
  kBlendIndices = 5,
  kTexCoord1 = 6,
  kColor1 = 7,
  kTangent = 8,
  kBinormal = 9,
  kTexCoord2 = 10,
  kTexCoord3 = 11,
  kAttribCount = 12
};

// One vertex attribute of a draw: where it is read from and how it is converted.
struct Attrib {
  std::uint8_t location = 0;
  std::uint8_t stream = 0;
  std::uint8_t components = 0;
  std::uint8_t kind = 0;  // a VertexKind
  UINT offset = 0;        // within the stream's vertex
};
enum VertexKind : std::uint8_t { kFloat, kBgraColor, kUbyte, kUbyteNorm, kShort, kShortNorm, kUshortNorm, kHalf };

// The attributes of a vertex format, at most one per location.
struct Layout {
  std::array<Attrib, kAttribCount> attribs;
  std::uint8_t count = 0;
  bool preTransformed = false;
  UINT size = 0;  // bytes of one vertex of stream 0 as the format describes it (FVF only)
  bool operator==(const Layout& o) const {
    if (count != o.count || preTransformed != o.preTransformed) return false;
    for (int i = 0; i < count; ++i) {
      const Attrib &a = attribs[i], &b = o.attribs[i];
      if (a.location != b.location || a.stream != b.stream || a.components != b.components || a.kind != b.kind ||
          a.offset != b.offset)
        return false;
    }
    return true;
  }
};
// False for formats that cannot be drawn.
bool FvfLayout(DWORD fvf, Layout* layout);
// What an input reads when no array feeds it: white for colours (255 in each component for an
// unnormalised byte element), 0 for blend indices (every weight names the first matrix), and
// 0, 0, 0, 1 for the rest. missingKind is the VertexKind of the declaration's element whose stream
// has no buffer, or kNoElement when the declaration has none for the input.
constexpr std::uint8_t kNoElement = 0xFF;
void AttribConstant(int location, std::uint8_t missingKind, float value[4]);
// Bytes of a declaration element type; 0 for types the stand-in does not read.
UINT DeclTypeSize(BYTE type);

class VertexDecl final : public IDirect3DVertexDeclaration9, public Counted<VertexDecl> {
 public:
  VertexDecl(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
  HRESULT QueryInterface(REFIID riid, void** object) override { return OrvQueryInterface(this, riid, object, {}); }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }
  const Layout& layout() const { return layout_; }
  // Bytes of one vertex of a stream as far as the elements reach (0 when the stream is unused).
  UINT StreamExtent(UINT stream) const { return extents_[stream]; }

 private:
  Device* device_;
  std::shared_ptr<Device> keep_;
  std::vector<D3DVERTEXELEMENT9> elements_;  // without the end marker
  Layout layout_;
  std::array<UINT, 8> extents_{};
};

// A vertex or pixel shader: the blob it came from and its GLSL, compiled on the render thread when
// it is made (so a source that does not compile is refused there) and linked into programs on use.
class Shader final : public IDirect3DVertexShader9, public IDirect3DPixelShader9, public Counted<Shader> {
 public:
  Shader(Device* device, bool pixel, std::vector<DWORD> blob, std::string source);
  ~Shader();
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return OrvQueryInterface(static_cast<IDirect3DVertexShader9*>(this), riid, object, {});
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* size) override;

  bool pixel() const { return pixel_; }
  std::uint32_t id() const { return id_; }
  const std::string& source() const { return source_; }
  // Render thread: the compiled stage, 0 when it failed.
  unsigned gl = 0;

 private:
  Device* device_;
  std::shared_ptr<Device> keep_;
  bool pixel_;
  std::uint32_t id_;
  std::vector<DWORD> blob_;
  std::string source_;
};

// Parses a shader blob into its GLSL source; false for a malformed blob or one without source.
bool ShaderSource(const DWORD* function, std::vector<DWORD>* blob, std::string* source);

constexpr int kStages = 8;
constexpr int kTargets = 4;
constexpr UINT kVertexFloatConstants = 256;
constexpr UINT kPixelFloatConstants = 224;
constexpr UINT kIntConstants = 16;
constexpr UINT kBoolConstants = 16;

// One stage's constant registers, shared copy-on-write like the state block.
struct Constants {
  std::array<float, 4 * kVertexFloatConstants> f{};
  std::array<int, 4 * kIntConstants> i{};
  std::array<int, kBoolConstants> b{};
};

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
  std::shared_ptr<Shader> vertexShader, pixelShader;
  std::shared_ptr<const Constants> vertexConstants, pixelConstants;
};
void SetDefaultStates(StateBlock* block, bool autoDepth);

// A vertex stream as a draw recorded it.
struct StreamUse {
  std::shared_ptr<Buffer> buffer;
  Buffer::Bytes bytes;
  std::uint64_t version = 0;
  UINT offset = 0, stride = 0;
};

// One recorded draw. Draws from buffers name the buffers and the versions of their bytes;
// user-pointer draws carry their vertices (and indices) with them.
struct DrawCommand {
  std::shared_ptr<const StateBlock> state;
  Layout layout;
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
  UINT count = 0;  // vertices, or indices of an indexed draw
  bool indexed = false;
  bool user = false;
  // Buffer draws.
  std::array<StreamUse, 8> streams;
  StreamUse indices;  // stride 2 or 4
  UINT firstVertex = 0, firstIndex = 0;
  INT baseVertex = 0;
  // Inputs the declaration feeds from streams without a buffer (a bit per location), and the kind
  // each element would have been read as.
  std::uint16_t missing = 0;
  std::array<std::uint8_t, kAttribCount> missingKind{};
  // User-pointer draws.
  std::vector<std::uint8_t> vertices;
  std::vector<std::uint32_t> userIndices;
  UINT stride = 0;
};

struct ClearCommand {
  std::shared_ptr<const StateBlock> state;
  std::vector<D3DRECT> rects;
  DWORD flags = 0;
  D3DCOLOR color = 0;
  float z = 1.0f;
  DWORD stencil = 0;
};

// What the render thread runs: the frequent commands are typed; the rest (read-backs, copies,
// presents, loss) are tasks.
struct Command {
  enum Kind : std::uint8_t { kDraw, kClear, kTask } kind = kTask;
  std::uint64_t sequence = 0;
  DrawCommand draw;
  ClearCommand clear;
  std::function<void()> task;
};

// What was last sent to GL, so that a draw sends only what differs from the draw before.
struct GlState {
  bool valid = false;
  unsigned program = 0, framebuffer = 0, arrayBuffer = 0, elementBuffer = 0, activeUnit = 0;
  int viewport[4] = {}, scissor[4] = {};
  double depthRange[2] = {};
  bool cull = false, blend = false, depthTest = false, stencilTest = false, scissorTest = false;
  unsigned cullFace = 0, polygonMode = 0, depthFunc = 0;
  bool colorMask[4] = {}, depthMask = false;
  unsigned blendEquation[2] = {}, blendFunc[4] = {};
  float blendColor[4] = {};
  unsigned stencilFunc[2] = {}, stencilOp[2][3] = {};
  int stencilRef[2] = {};
  unsigned stencilMask[2] = {}, stencilWriteMask = 0;
  static constexpr int kUnits = kStages + 1;  // the last unit is the fixed-function cube sampler
  unsigned textures[kUnits][2] = {};          // 2D, cube
  unsigned samplers[kUnits] = {};
  struct AttribState {
    bool enabled = false;
    unsigned buffer = 0;
    int components = 0;
    unsigned type = 0;
    bool normalized = false;
    int stride = 0;
    std::uintptr_t offset = 0;
    unsigned divisor = 0;
  } attribs[kAttribCount];
  // The current value of each attribute, which disabled arrays read. GL leaves it undefined after a
  // draw that had the array enabled, so enabling an array forgets it.
  float constants[kAttribCount][4] = {};
  bool constantKnown[kAttribCount] = {};
};

// A linked program and what it last received, so uniforms are sent only when they change.
struct Program {
  unsigned name = 0;
  bool ok = false;
  bool fixedVertex = true, fixedPixel = true, preTransformed = false;
  // The render targets the pixel stage writes (a bit each): a target it leaves alone keeps its
  // contents, so a draw meant for target 0 does not spoil what target 1 holds.
  unsigned writes = 1;
  int uViewport = -1, uTransform = -1, uTextureKind = -1, uColorOp = -1, uAlphaOp = -1, uFactor = -1, uAlphaFunc = -1,
      uAlphaRef = -1;
  int vsC = -1, vsI = -1, vsB = -1, psC = -1, psI = -1, psB = -1;
  // Values last sent.
  float viewport[4] = {-1, -1, -1, -1};
  D3DMATRIX transform{};
  bool transformSent = false;
  int textureKind = -1, colorOp[3] = {-1, -1, -1}, alphaOp[3] = {-1, -1, -1}, alphaFunc = -1;
  float factor[4] = {-1, -1, -1, -1}, alphaRef = -1;
  const Constants* vertexConstants = nullptr;
  const Constants* pixelConstants = nullptr;
  std::shared_ptr<const Constants> keepVertex, keepPixel;  // so the pointers above stay unique
};

// The render thread: one GL context, a queue of commands run in order.
class Renderer {
 public:
  Renderer(SDL_Window* window, bool ownWindow);
  ~Renderer();
  bool ok() const { return ok_; }

  // Queues a command; returns its sequence number.
  std::uint64_t Post(std::function<void()> command);
  std::uint64_t PostDraw(DrawCommand&& draw);
  std::uint64_t PostClear(ClearCommand&& clear);
  // Queues a command and waits until it has run.
  void Run(std::function<void()> command);
  // Waits until the command with this sequence number has run.
  void WaitFor(std::uint64_t sequence);
  std::uint64_t completed() const { return completed_.load(); }

  // Render-thread side.
  void ExecuteDraw(const DrawCommand& draw);
  void ExecuteClear(const ClearCommand& clear);
  bool ExecutePresent(Surface* backBuffer, const RECT* source, const RECT* dest, std::uint64_t frameNumber);
  void ReadSurface(Surface* surface, std::vector<std::uint32_t>* pixels);
  void ReadSurfaceBytes(Surface* surface, std::vector<std::uint8_t>* bytes);
  void StretchSurface(Surface* source, const RECT* sourceRect, Surface* dest, const RECT* destRect, bool linear);
  // Compiles a shader's stage (render thread); false when the source does not compile.
  bool CompileShader(Shader* shader);
  void DeleteTextureLater(unsigned name);
  // An upload bound a texture on the active unit behind the state cache's back.
  void NoteTextureBinding(bool cube, unsigned name) { gl_.textures[gl_.activeUnit][cube ? 1 : 0] = name; }
  void DeleteBufferLater(std::uint32_t id);
  // Device loss (render thread): every GL buffer goes; draws upload their bytes again.
  void DropBuffers();
  void DeleteShaderLater(std::uint32_t id, unsigned name);
  bool OnRenderThread() const;
  // For a device destroyed by a command of its own render thread: the thread finishes its queue and
  // ends by itself; the object must then be left alive (it is not deleted).
  void Abandon();
  bool s3tc() const { return s3tc_; }
  SDL_Window* window() const { return window_; }

 private:
  static constexpr size_t kMaxQueued = 512;
  static constexpr size_t kStreamBytes = 4u << 20;
  std::uint64_t Enqueue(Command&& command);
  void Loop();
  bool InitGl();
  bool CompileBuiltIns();
  void CollectGarbage();
  // GL state, sent only when it differs from what was sent last.
  void UseFramebuffer(unsigned name);
  void Enable(unsigned cap, bool on, bool* cached);
  void UseViewport(int x, int y, int w, int h);
  void UseScissor(int x, int y, int w, int h);
  void UseColorMask(bool r, bool g, bool b, bool a);
  void UseDepthMask(bool on);
  void UseStencilWriteMask(unsigned mask);
  void UseProgram(unsigned name);
  void UseArrayBuffer(unsigned name);
  void UseElementBuffer(unsigned name);
  void UseTexture(int unit, bool cube, unsigned name);
  void UseSampler(int unit, unsigned name);
  void UseAttrib(int location, const GlState::AttribState& wanted);
  void UseAttribConstant(int location, const float value[4]);
  // Draw set-up.
  // Attaches the state's targets and depth-stencil surface; returns the bound targets (a bit each).
  unsigned BindTargets(const StateBlock& state, UINT* width, UINT* height);
  // The targets fragments are written to (a bit each); the others keep their contents.
  void UseDrawBuffers(unsigned mask);
  void ApplyRaster(const StateBlock& state, bool preTransformed);
  void ApplySampler(int stage, const std::array<DWORD, ORV_D3DSAMP_COUNT>& states);
  Program* ProgramFor(const StateBlock& state, bool preTransformed);
  bool LinkProgram(Program* program, Shader* vertex, Shader* pixel, bool preTransformed);
  void ApplyUniforms(Program* program, const StateBlock& state, bool preTransformed);
  void BindTextures(Program* program, const StateBlock& state);
  unsigned GlBuffer(const StreamUse& use, bool index);
  std::uintptr_t Stream(unsigned target, size_t* offset, const void* data, size_t size, size_t align);

  SDL_Window* window_;
  bool ownWindow_;
  bool visible_ = true;  // false on video drivers that have no display
  SDL_GLContext context_ = nullptr;
  bool ok_ = false;
  bool s3tc_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Command> queue_;
  std::uint64_t posted_ = 0;
  std::atomic<std::uint64_t> completed_{0};
  // The lowest sequence a waiter waits for (or none): the render thread wakes waiters only then.
  std::uint64_t wanted_ = UINT64_MAX;
  bool producerWaiting_ = false, consumerWaiting_ = false;
  bool quit_ = false;
  std::mutex garbageMutex_;
  std::vector<unsigned> garbage_;
  std::vector<std::uint32_t> garbageBuffers_, garbageShaders_;
  std::vector<unsigned> garbageShaderNames_;

  struct AttachKey {
    struct Entry {
      unsigned name = 0, face = 0, level = 0;
      bool operator==(const Entry&) const = default;
    } entries[kTargets + 1];
    bool operator==(const AttachKey&) const = default;
  };
  AttachKey attached_;
  bool attachedValid_ = false;
  unsigned drawBuffers_ = ~0u;  // the draw buffers sent for the attached targets
  GlState gl_;
  std::array<std::array<DWORD, ORV_D3DSAMP_COUNT>, GlState::kUnits> samplerState_{};
  std::array<bool, GlState::kUnits> samplerValid_{};
  // The state block the last draw applied, and what it was applied for.
  const StateBlock* appliedState_ = nullptr;
  std::shared_ptr<const StateBlock> keepApplied_;
  bool appliedPreTransformed_ = false;
  Program* appliedProgram_ = nullptr;
  // GL objects of the render thread.
  unsigned fbo_ = 0, readFbo_ = 0, vao_ = 0, vbo_ = 0, ibo_ = 0, white_ = 0, whiteCube_ = 0;
  unsigned samplerObjects_[GlState::kUnits] = {};
  size_t vboOffset_ = 0, iboOffset_ = 0;
  unsigned fixedVertex_[2] = {0, 0}, fixedPixel_ = 0;  // compiled built-in stages
  struct ProgramKey {
    std::uint32_t vertex, pixel;
    bool preTransformed;
    bool operator<(const ProgramKey& o) const {
      if (vertex != o.vertex) return vertex < o.vertex;
      if (pixel != o.pixel) return pixel < o.pixel;
      return preTransformed < o.preTransformed;
    }
  };
  std::map<ProgramKey, std::unique_ptr<Program>> programs_;
  struct GlBufferEntry {
    unsigned name = 0;
    std::uint64_t version = 0;
  };
  std::unordered_map<std::uint32_t, GlBufferEntry> buffers_;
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
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices, UINT startIndex,
                               UINT primitiveCount) override;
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
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;

  void OnLastRelease() override;
  // Stand-in internals.
  Renderer* renderer() { return renderer_.get(); }
  void TrackDefault(Texture* texture, bool add);
  void TrackDefault(Buffer* buffer, bool add);
  void TrackManaged(Texture* texture, bool add);
  void SetLost(bool lost);
  // Sends the held back-buffer commands to the render thread (see held_).
  void FlushHeld();
  HRESULT PresentChain(const RECT* source, const RECT* dest, DWORD flags);
  std::uint64_t presentedFrames() const { return presented_.load(); }
  bool ReadTarget(std::vector<std::uint32_t>* pixels, UINT* width, UINT* height);
  // A default-pool surface of one level: a render target or a depth-stencil surface.
  HRESULT MakeDefaultSurface(UINT width, UINT height, DWORD usage, D3DFORMAT format, IDirect3DSurface9** surface);
  std::shared_ptr<Texture> MakeTexture(bool cube, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, HRESULT* result);

 private:
  StateBlock* Mutable();  // copy-on-write of the state block; mutex_ held
  void MakeBackBuffers();
  // Draw recording (mutex_ held): the layout of the current vertex format, then the command.
  bool CurrentLayout(Layout* layout);
  HRESULT Submit(DrawCommand&& draw);
  HRESULT RecordStreams(Layout* layout, UINT firstVertex, UINT vertexCount, DrawCommand* draw);
  void RecordCall(int kind, DWORD stage, DWORD state, DWORD value);
  HRESULT CreateShader(bool pixel, const DWORD* function, Shader** shader);
  HRESULT SetShader(bool pixel, IUnknown* shader);
  // Constant registers of one stage: which block, how many registers of each kind.
  template <class T>
  HRESULT SetConstants(bool pixel, char kind, UINT start, const T* data, UINT count);
  template <class T>
  HRESULT GetConstants(bool pixel, char kind, UINT start, T* data, UINT count);

  // Whether a command writes only the back buffer and its depth-stencil surface, so it may be held.
  bool Holdable(const StateBlock& state) const;
  void Hold(Command&& command);
  void Send(Command&& command);

  std::recursive_mutex mutex_;
  // Commands that write only the back buffer wait here until something shows or reads what they
  // drew. A frame the application clears again before presenting it (a drawing loop faster than
  // the display) is then dropped before the render thread rasterises it. Presents, read-backs,
  // copies, texture writes, resets and loss send the held commands first.
  std::vector<Command> held_;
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
  // ORV_FRAME_LOG: one line per presented frame (number, process CPU seconds, monotonic seconds,
  // back-buffer size), for benchmarks that measure what a frame costs.
  std::FILE* frameLog_ = nullptr;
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
// Makes the capture folder (and its parents) when missing; false, said once on standard error,
// when it cannot be made.
bool PrepareCaptureDir(const std::string& dir);
// Decodes one DXT level into 0xAARRGGBB pixels.
void DecodeDxt(D3DFORMAT format, const std::uint8_t* data, UINT width, UINT height, std::uint32_t* out);

}  // namespace orv_d3d9

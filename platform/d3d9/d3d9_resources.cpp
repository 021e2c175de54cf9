// Textures, surfaces, buffers and vertex declarations of the Direct3D stand-in: CPU copies with the
// locking rules the engine relies on (sub-rectangle pointer plus full-row pitch, DXT block rows).
#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9_internal.h"

// Keeps resource contents in system memory and tracks when the render thread must upload them
// again. Writing to a texture waits for the queued draws that use it and then marks the whole
// texture dirty. Writing to a buffer does not wait: draws share its byte vector, and a writer gets
// a copy while they hold it. A surface is a view of one face and level of a texture and relies on
// that texture for its lifetime. Destructors pass GL names or ids to the renderer for later
// deletion, since the GL context belongs to the render thread. The DXT decoder at the end works on
// plain memory and touches none of this state.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDirect3DResource9 = {0x05eec05d, 0x8f7d, 0x4362, {0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7, 0x04}};
const IID IID_IDirect3DBaseTexture9 = {0x580ca87e, 0x1d3c, 0x4d54, {0x99, 0x1d, 0xb7, 0xd3, 0xe3, 0xc2, 0x98, 0xce}};
const IID IID_IDirect3DTexture9 = {0x85c31227, 0x3de5, 0x4f00, {0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18, 0xb5}};
const IID IID_IDirect3DCubeTexture9 = {0xfff32f81, 0xd953, 0x473a, {0x92, 0x23, 0x93, 0xd6, 0x52, 0xab, 0xa9, 0x3f}};
const IID IID_IDirect3DSurface9 = {0x0cfbaf3a, 0x9ff6, 0x429a, {0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8, 0x9b}};

namespace orv_d3d9 {

// For compressed formats the last value is the size of a 4x4 block, not of a pixel, so check the
// compressed flag before using it in arithmetic.
FormatInfo GetFormatInfo(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R32F:
    case D3DFMT_G16R16F: return {true, false, false, 4};
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_R5G6B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F: return {true, false, false, 2};
    case D3DFMT_A8:
    case D3DFMT_L8: return {true, false, false, 1};
    case D3DFMT_A16B16G16R16F: return {true, false, false, 8};
    case D3DFMT_A32B32G32R32F: return {true, false, false, 16};
    case D3DFMT_DXT1: return {true, true, false, 8};
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: return {true, true, false, 16};
    case D3DFMT_D24S8:
    case D3DFMT_D24X8: return {true, false, true, 4};
    case D3DFMT_D16: return {true, false, true, 2};
    default: return {};
  }
}

// Compressed widths round up to whole blocks: a DXT1 level 10 wide has 3 blocks, so 24 bytes per
// row, and one 1 wide still takes a full block. Other rows are packed without padding: 3 pixels of
// R5G6B5 take 6 bytes.
UINT LevelPitch(D3DFORMAT format, UINT width) {
  const FormatInfo info = GetFormatInfo(format);
  if (info.compressed) return std::max<UINT>(1, (width + 3) / 4) * info.bytesPerPixel;
  return width * info.bytesPerPixel;
}

// Counts rows of blocks for compressed formats, so pitch times rows is the byte size of a level
// for every format.
UINT LevelRows(D3DFORMAT format, UINT height) {
  return GetFormatInfo(format).compressed ? std::max<UINT>(1, (height + 3) / 4) : height;
}

// Halves both sides until each is 1, holding the shorter one at 1 meanwhile. 256x64 takes 8
// halvings and so has 9 levels.
static UINT FullChain(UINT width, UINT height) {
  UINT levels = 1;
  while (width > 1 || height > 1) {
    width = std::max<UINT>(1, width / 2);
    height = std::max<UINT>(1, height / 2);
    ++levels;
  }
  return levels;
}

// The device must already be owned by a shared_ptr, or shared_from_this has nothing to share. The
// keep_ reference holds the device until this texture is gone, so the destructor can still use
// device_.
Texture::Texture(Device* device, bool cube, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool)
    : device_(device),
      cube_(cube),
      width_(width),
      height_(height),
      usage_(usage),
      format_(format),
      pool_(pool),
      keep_(device->shared_from_this()) {
  const UINT full = FullChain(width, height);
  // Zero asks for the full chain, and a count beyond the full chain is cut down to it.
  levels_ = (levels == 0 || levels > full) ? full : levels;
  const UINT faces = cube ? 6 : 1;
  // The per-level arrays are flat, indexed by face * levels_ + level: with 4 levels, face 2 level
  // 1 is entry 9. Every access must use the same formula.
  cpu_.resize(faces * levels_);
  locked_.assign(faces * levels_, false);
  writeLocked_.assign(faces * levels_, false);
  surfaces_.resize(faces * levels_);
  // GPU-only textures keep empty vectors here, which is why Lock has to refuse them.
  if (!gpuOnly()) {
    for (UINT f = 0; f < faces; ++f)
      for (UINT l = 0; l < levels_; ++l)
        cpu_[f * levels_ + l].assign(
            static_cast<size_t>(LevelPitch(format, LevelWidth(l))) * LevelRows(format, LevelHeight(l)), 0);
  }
  // The device is given a plain pointer, so the destructor must withdraw it under the same pool
  // test.
  if (pool == D3DPOOL_DEFAULT) device_->TrackDefault(this, true);
  if (pool == D3DPOOL_MANAGED) device_->TrackManaged(this, true);
}

Texture::~Texture() {
  if (pool_ == D3DPOOL_DEFAULT) device_->TrackDefault(this, false);
  if (pool_ == D3DPOOL_MANAGED) device_->TrackManaged(this, false);
  if (gl_ && device_->renderer()) device_->renderer()->DeleteTextureLater(gl_);
}

// IUnknown and the shared base interfaces all yield the one pointer from AsBase, as COM identity
// requires. Only the interface matching cube_ gets a pointer; the other entry is null.
HRESULT Texture::QueryInterface(REFIID riid, void** object) {
  IDirect3DBaseTexture9* base = AsBase();
  return OrvQueryInterface(base, riid, object,
                           {{&IID_IUnknown, base},
                            {&IID_IDirect3DResource9, base},
                            {&IID_IDirect3DBaseTexture9, base},
                            {&IID_IDirect3DTexture9, cube_ ? nullptr : static_cast<IDirect3DTexture9*>(this)},
                            {&IID_IDirect3DCubeTexture9, cube_ ? static_cast<IDirect3DCubeTexture9*>(this) : nullptr}});
}

// The pattern runs on through a tail shorter than 4 bytes: in 10 bytes, two whole words are
// written and bytes 8 and 9 get pattern[0] and pattern[1].
void FillPoison(std::vector<std::uint8_t>* bytes) {
  std::uint8_t pattern[4];
  std::memcpy(pattern, &kPoisonPattern, 4);  // little-endian: B, G, R, A of 0xAARRGGBB
  const size_t words = bytes->size() / 4;
  for (size_t i = 0; i < words; ++i) std::memcpy(bytes->data() + 4 * i, pattern, 4);
  for (size_t i = words * 4; i < bytes->size(); ++i) (*bytes)[i] = pattern[i % 4];
}

void Texture::Poison() {
  std::lock_guard<std::mutex> lock(cpuMutex_);
  for (auto& level : cpu_)
    if (!gpuOnly())
      FillPoison(&level);
    else
      std::vector<std::uint8_t>().swap(level);  // contents UpdateTexture handed over are lost too
  dirty_ = true;  // GPU-only images are specified again, with the pattern, when next used
}

void Texture::DropGl(Renderer* renderer) {
  if (!gl_) return;
  renderer->DeleteTextureLater(gl_);
  // Clearing the name makes a second call do nothing and keeps the destructor from queueing the
  // same name again.
  gl_ = 0;
}

HRESULT Texture::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_) return D3DERR_INVALIDCALL;
  *desc = {format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0, LevelWidth(level), LevelHeight(level)};
  return D3D_OK;
}

// Creates each surface on first request and returns the same object afterwards. The slot owns the
// surface, while the returned pointer counts against the texture.
std::shared_ptr<Surface> Texture::SurfaceAt(UINT face, UINT level) {
  std::lock_guard<std::mutex> lock(cpuMutex_);
  auto& slot = surfaces_[face * levels_ + level];
  if (!slot) slot = std::make_shared<Surface>(this, face, level);
  // The view shares the texture's ownership, so a bound surface keeps its texture alive.
  return std::shared_ptr<Surface>(shared_from_this(), slot.get());
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface || cube_ || level >= levels_) return D3DERR_INVALIDCALL;
  *surface = SurfaceAt(0, level).get();
  // The reference goes on the texture. The shared pointer from SurfaceAt is already gone after the
  // statement above, so this count is what keeps the raw surface pointer valid.
  AddRef();
  return D3D_OK;
}

HRESULT Texture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
  if (!surface || !cube_ || level >= levels_ || face > 5) return D3DERR_INVALIDCALL;
  *surface = SurfaceAt(face, level).get();
  AddRef();
  return D3D_OK;
}

// Write locks wait for earlier draws and read-only locks do not. The returned pointer refers
// directly to the CPU copy, and the mutex is released on return, so locked_ alone marks the level
// as in use until Unlock.
HRESULT Texture::Lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked || level >= levels_ || face >= (cube_ ? 6u : 1u)) return D3DERR_INVALIDCALL;
  if (gpuOnly()) return D3DERR_INVALIDCALL;  // render targets and depth buffers are not lockable
  {
    std::lock_guard<std::mutex> hooks(HookMutex());
    // A forced failure is consumed before the rectangle is checked and before any state changes,
    // so a failed call leaves the level unlocked.
    if (ConsumeCount(&OrvD3D9GetHooks().failLockCount)) return D3DERR_INVALIDCALL;
  }
  const UINT w = LevelWidth(level), h = LevelHeight(level);
  UINT left = 0, top = 0;
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(w) || rect->bottom > static_cast<LONG>(h) ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    left = static_cast<UINT>(rect->left);
    top = static_cast<UINT>(rect->top);
  }
  // A writer must not change data that queued draws have yet to upload.
  if (!(flags & D3DLOCK_READONLY) && device_->renderer()) {
    // Held work is flushed before lastUse is read, so the wait can cover it. Both steps come
    // before cpuMutex_ is taken, so the mutex is not held while this thread sleeps. A lastUse of 0
    // returns at once.
    device_->FlushHeld();
    device_->renderer()->WaitFor(lastUse.load());
  }
  std::lock_guard<std::mutex> lock(cpuMutex_);
  const UINT index = face * levels_ + level;
  // A level takes one lock at a time, so even a second read-only lock fails.
  if (locked_[index]) return D3DERR_INVALIDCALL;
  const FormatInfo info = GetFormatInfo(format_);
  const UINT pitch = LevelPitch(format_, w);
  // For DXT the corner rounds down to its block. In a DXT5 level 64 wide the pitch is 256, so left
  // 8, top 4 gives 1 * 256 + 2 * 16 = 288, and left 10 gives the same address.
  size_t offset;
  if (info.compressed)
    offset = static_cast<size_t>(top / 4) * pitch + static_cast<size_t>(left / 4) * info.bytesPerPixel;
  else
    offset = static_cast<size_t>(top) * pitch + static_cast<size_t>(left) * info.bytesPerPixel;
  locked_[index] = true;
  writeLocked_[index] = !(flags & D3DLOCK_READONLY);
  if (writeLocked_[index]) dirty_ = true;
  locked->Pitch = static_cast<INT>(pitch);
  locked->pBits = cpu_[index].data() + offset;
  return D3D_OK;
}

// Unlocking a level that is not locked fails. A read-only lock leaves dirty_ as it was, so it
// causes no upload.
HRESULT Texture::Unlock(UINT face, UINT level) {
  if (level >= levels_ || face >= (cube_ ? 6u : 1u)) return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> lock(cpuMutex_);
  const UINT index = face * levels_ + level;
  if (!locked_[index]) return D3DERR_INVALIDCALL;
  locked_[index] = false;
  // An upload that ran while the level was being written may have taken half of it: upload again.
  if (writeLocked_[index]) dirty_ = true;
  writeLocked_[index] = false;
  return D3D_OK;
}

// One class serves both the 2D and the cube interface, so each pair of lock methods refuses the
// other kind of texture before reaching the shared Lock and Unlock.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (cube_) return D3DERR_INVALIDCALL;
  return Lock(0, level, locked, rect, flags);
}
HRESULT Texture::UnlockRect(UINT level) { return cube_ ? D3DERR_INVALIDCALL : Unlock(0, level); }
HRESULT Texture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!cube_) return D3DERR_INVALIDCALL;
  return Lock(face, level, locked, rect, flags);
}
HRESULT Texture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  return cube_ ? Unlock(face, level) : D3DERR_INVALIDCALL;
}

// The rectangle is ignored: dirtiness is one flag for the whole texture.
HRESULT Texture::AddDirtyRect(const RECT*) {
  std::lock_guard<std::mutex> lock(cpuMutex_);
  dirty_ = true;
  return D3D_OK;
}

// Turns a raw interface pointer into one that keeps the texture alive, by going back through
// SurfaceAt. A null pointer or a surface of another class fails the cast and gives null.
std::shared_ptr<Surface> ShareSurface(IDirect3DSurface9* surface) {
  auto* s = dynamic_cast<Surface*>(surface);
  if (!s) return nullptr;
  return s->owner()->SurfaceAt(s->face(), s->level());
}

HRESULT Surface::QueryInterface(REFIID riid, void** object) {
  IDirect3DSurface9* self = this;
  return OrvQueryInterface(self, riid, object,
                           {{&IID_IUnknown, self}, {&IID_IDirect3DResource9, self}, {&IID_IDirect3DSurface9, self}});
}

// The container is the owning texture, so the interfaces on offer are those of
// Texture::QueryInterface.
HRESULT Surface::GetContainer(REFIID riid, void** container) { return owner_->QueryInterface(riid, container); }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  return owner_->GetLevelDesc(level_, desc);
}

namespace {
// Starts at 1, so 0 is not handed out before the counter wraps. Buffers and shaders draw from the
// same sequence, so their ids do not collide with each other either.
std::atomic<std::uint32_t> g_nextId{1};
}  // namespace

std::uint32_t NextResourceId() { return g_nextId.fetch_add(1); }

Buffer::Buffer(Device* device, bool index, UINT length, DWORD usage, DWORD fvf, D3DFORMAT format, D3DPOOL pool)
    : device_(device),
      keep_(device->shared_from_this()),
      index_(index),
      usage_(usage),
      fvf_(fvf),
      format_(format),
      pool_(pool),
      length_(length),
      id_(NextResourceId()),
      bytes_(std::make_shared<std::vector<std::uint8_t>>(length, 0)) {
  if (pool == D3DPOOL_DEFAULT) device_->TrackDefault(this, true);
}

Buffer::~Buffer() {
  if (pool_ == D3DPOOL_DEFAULT) device_->TrackDefault(this, false);
  // The buffer holds no GL name of its own; the renderer is told by id which one to drop.
  if (device_->renderer()) device_->renderer()->DeleteBufferLater(id_);
}

void Buffer::Poison() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Going through Writable leaves the real bytes to draws already queued and raises the version,
  // so later draws see the pattern.
  FillPoison(Writable(false));
}

HRESULT Buffer::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

// Call with mutex_ held. Snapshot shares the vector under the same mutex, so a count of 1 cannot
// grow here; a draw letting go at this moment costs at most a needless copy. The version rises
// even without a copy, because the caller is about to change the bytes. Discard gives zeroes only
// when the vector is shared; otherwise the old contents stay.
std::vector<std::uint8_t>* Buffer::Writable(bool discard) {
  // Bytes a queued draw still holds are left to it: the writer gets its own copy.
  if (bytes_.use_count() > 1) {
    if (discard)
      bytes_ = std::make_shared<std::vector<std::uint8_t>>(length_, 0);
    else
      bytes_ = std::make_shared<std::vector<std::uint8_t>>(*bytes_);
  }
  ++version_;
  return bytes_.get();
}

// Sharing an unlocked vector costs no copy, and the extra reference is what makes the next
// Writable replace it. The version must be read under the same lock as the bytes, or the two could
// disagree.
void Buffer::Snapshot(Bytes* bytes, std::uint64_t* version) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (locked_) {
    // The writer may still be changing them: the draw takes what is there now.
    *bytes = std::make_shared<const std::vector<std::uint8_t>>(*bytes_);
    *version = 0;  // never matches an upload, so it is uploaded for this draw alone
    return;
  }
  *bytes = bytes_;
  *version = version_;
}

HRESULT Buffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  {
    std::lock_guard<std::mutex> hooks(HookMutex());
    if (ConsumeCount(&OrvD3D9GetHooks().failLockCount)) return D3DERR_INVALIDCALL;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Testing offset first keeps length_ - offset from wrapping, where offset + size could overflow.
  // With length 100 and offset 96, a size of 8 exceeds the 4 bytes left and fails. Size 0 skips
  // the range test.
  if (locked_ || offset > length_ || (size != 0 && size > length_ - offset)) return D3DERR_INVALIDCALL;
  // A lock never waits for the render thread: draws keep the bytes they were recorded with.
  std::vector<std::uint8_t>* bytes =
      (flags & D3DLOCK_READONLY) ? bytes_.get() : Writable((flags & D3DLOCK_DISCARD) != 0);
  locked_ = true;
  *data = bytes->data() + offset;
  return D3D_OK;
}

// No version change is needed here: Writable raised it when the lock was taken, and snapshots made
// during the lock carry version 0.
HRESULT Buffer::Unlock() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

HRESULT Buffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, pool_, length_, fvf_};
  return D3D_OK;
}

HRESULT Buffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, length_};
  return D3D_OK;
}

Shader::Shader(Device* device, bool pixel, std::vector<DWORD> blob, std::string source)
    : device_(device),
      keep_(device->shared_from_this()),
      pixel_(pixel),
      id_(NextResourceId()),
      blob_(std::move(blob)),
      source_(std::move(source)) {}

Shader::~Shader() {
  if (device_->renderer()) device_->renderer()->DeleteShaderLater(id_, gl);
}

HRESULT Shader::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

// Meant to be called twice: null data returns the size in bytes, then a buffer of at least that
// size receives the code. A buffer that is too small fails and leaves *size unchanged.
HRESULT Shader::GetFunction(void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(blob_.size() * sizeof(DWORD));
  if (data) {
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, blob_.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

HRESULT VertexDecl::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

// The stored elements exclude the end marker, but the count includes it: 3 elements report 4 and
// write 4 entries. The incoming count is not read, so the caller's array must already be large
// enough.
HRESULT VertexDecl::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  *count = static_cast<UINT>(elements_.size() + 1);
  if (elements) {
    std::copy(elements_.begin(), elements_.end(), elements);
    elements[elements_.size()] = D3DDECL_END();
  }
  return D3D_OK;
}

// DXT decoding for drivers without S3TC (and for tests that compare decoded texels).
static std::uint32_t Expand565(std::uint16_t c) {
  // Scales each field to 0..255, rounding down: 31 becomes 255 and 16 becomes 131. The result is
  // 0xAARRGGBB with full alpha.
  const std::uint32_t r = ((c >> 11) & 31) * 255 / 31, g = ((c >> 5) & 63) * 255 / 63, b = (c & 31) * 255 / 31;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Blends the three colour channels and sets alpha to 255. The weights must add up to div, or a
// channel could spill into the next; 255 and 0 with weights 2 and 1 over 3 give 170.
static std::uint32_t Mix(std::uint32_t a, std::uint32_t b, int wa, int wb, int div) {
  std::uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = (a >> shift) & 255, cb = (b >> shift) & 255;
    out |= static_cast<std::uint32_t>((ca * wa + cb * wb) / div) << shift;
  }
  return out;
}

// Writes width * height texels with no row padding. The input must hold every block, including the
// partly used ones at the right and bottom edges.
void DecodeDxt(D3DFORMAT format, const std::uint8_t* data, UINT width, UINT height, std::uint32_t* out) {
  const bool dxt1 = format == D3DFMT_DXT1;
  const UINT blockBytes = dxt1 ? 8 : 16;
  const UINT bw = std::max<UINT>(1, (width + 3) / 4), bh = std::max<UINT>(1, (height + 3) / 4);
  for (UINT by = 0; by < bh; ++by) {
    for (UINT bx = 0; bx < bw; ++bx) {
      const std::uint8_t* block = data + (static_cast<size_t>(by) * bw + bx) * blockBytes;
      // In the formats other than DXT1, the first 8 bytes of a block hold alpha and the colour
      // part follows.
      const std::uint8_t* colour = dxt1 ? block : block + 8;
      const std::uint16_t c0 = static_cast<std::uint16_t>(colour[0] | colour[1] << 8);
      const std::uint16_t c1 = static_cast<std::uint16_t>(colour[2] | colour[3] << 8);
      std::uint32_t palette[4];
      palette[0] = Expand565(c0);
      palette[1] = Expand565(c1);
      // In DXT1 the order of the packed endpoints picks the mode: c0 > c1 gives four opaque
      // colours, otherwise three plus transparent black. The other formats always use four, so the
      // raw 16-bit values must be compared, not the expanded ones.
      if (!dxt1 || c0 > c1) {
        palette[2] = Mix(palette[0], palette[1], 2, 1, 3);
        palette[3] = Mix(palette[0], palette[1], 1, 2, 3);
      } else {
        palette[2] = Mix(palette[0], palette[1], 1, 1, 2);
        palette[3] = 0;
      }
      std::uint8_t alphas[16];
      if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
        for (int i = 0; i < 16; ++i) {
          // Two texels share a byte, the even one in the low half: texel 5 is the high half of
          // block[2]. Multiplying by 17 maps 0..15 exactly onto 0..255.
          const int nibble = (block[i / 2] >> ((i & 1) * 4)) & 15;
          alphas[i] = static_cast<std::uint8_t>(nibble * 17);
        }
      } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
        const int a0 = block[0], a1 = block[1];
        int table[8] = {a0, a1};
        // Endpoint order picks the table here too. With 200 and 60, six values are interpolated,
        // starting at (6 * 200 + 60) / 7 = 180. With 60 and 200 only four are, starting at (4 * 60
        // + 200) / 5 = 88, and the last two entries are fixed at 0 and 255.
        if (a0 > a1) {
          for (int i = 1; i < 7; ++i) table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
          for (int i = 1; i < 5; ++i) table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
          table[6] = 0;
          table[7] = 255;
        }
        // The 3-bit indices cross byte boundaries (texel 5 uses bits 15 to 17), so all six bytes
        // are joined first, lowest byte first.
        std::uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) alphas[i] = static_cast<std::uint8_t>(table[(bits >> (3 * i)) & 7]);
      } else {
        std::memset(alphas, 255, sizeof alphas);
      }
      // The top byte is widened to unsigned before its shift, because shifting a value of 128 or
      // more by 24 would overflow a signed int.
      const std::uint32_t indices = static_cast<std::uint32_t>(colour[4] | colour[5] << 8 | colour[6] << 16) |
                                    static_cast<std::uint32_t>(colour[7]) << 24;
      for (int i = 0; i < 16; ++i) {
        const UINT x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        // Edge blocks still describe 16 texels. At width 6 the second block covers x 4 to 7, and 6
        // and 7 must be skipped, or they would land in the next row or past the end of out.
        if (x >= width || y >= height) continue;
        std::uint32_t texel = palette[(indices >> (2 * i)) & 3];
        // DXT1 keeps the palette's alpha, since its transparent entry depends on it; the others
        // replace it with the decoded value.
        if (!dxt1) texel = (texel & 0x00FFFFFFu) | static_cast<std::uint32_t>(alphas[i]) << 24;
        out[static_cast<size_t>(y) * width + x] = texel;
      }
    }
  }
}

}  // namespace orv_d3d9

/*
 * Turns image files, text and ready-made textures into handles that drawing code binds by stage. A
 * handle leads to a table entry with the texture, its size and state, while names_ counts the
 * users of each named entry. Load decodes on the calling thread; RequestLoad queues the name for
 * the loader thread, which publishes the result under the same handle. RequestRelease passes
 * textures to an idle-priority thread. Both threads wait while the device is lost. managerLock_
 * guards the entries and is taken before the table lock or releaseLock_; keep that order.
 */
#include "device/graphics/texture_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "device/graphics/text_rasterizer.h"
#include "device/graphics/bitmap_data.h"
#include "device/graphics/graphics_device.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "platform/d3dx9.h"

#include <png.h>

CTextureManager g_TextureManager;

namespace {

constexpr DWORD kDdsCubemap = 0x200;
// 256 MiB, the largest file read whole into memory; the PNG loader uses the same limit.
constexpr std::uint32_t kMaxDdsBytes = 256u << 20;

IDirect3DDevice9* Device() { return g_GraphicsDevice.GetDevice(); }

// Takes offsets counted from the start of the file, but the header buffer begins after the four
// magic bytes: file offset 84 is header[80]. The bytes are assembled in little-endian order.
DWORD HeaderU32(const std::uint8_t* header, size_t fileOffset) {
  const std::uint8_t* p = header + (fileOffset - 4);
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

// On success the caller owns one reference. A cube map leaves width and height as the caller set
// them; a 2D texture reports the file's size, not the size created on square-only hardware. Any
// failure leaves the texture null, so the caller can try the next format.
HRESULT CreateTextureFromDds(const char* name, IDirect3DBaseTexture9** texture, bool* cube, int* width, int* height) {
  *texture = nullptr;
  *cube = false;
  IDirect3DDevice9* device = Device();
  CFileReader* reader = nullptr;
  if (!device || !name || !OpenFileReader(&reader, name)) return D3DERR_INVALIDCALL;
  std::unique_ptr<CFileReader> holder(reader);
  char magic[4];
  if (!reader->Read(magic, 4) || reader->GetBytesRead() != 4 || std::memcmp(magic, "DDS ", 4) != 0)
    return D3DERR_INVALIDCALL;
  std::uint8_t header[124];
  if (!reader->Read(header, sizeof header) || reader->GetBytesRead() != sizeof header) return D3DERR_INVALIDCALL;

  if (HeaderU32(header, 112) & kDdsCubemap) {
    const std::uint32_t size = reader->GetSize();
    if (size == INVALID_FILE_SIZE || size > kMaxDdsBytes) return D3DERR_INVALIDCALL;
    std::vector<std::uint8_t> file(size);
    // D3DX parses a cube map itself and needs the complete file, so reading restarts at the
    // beginning, before the 128 bytes already consumed.
    if (reader->Seek(0, FILE_BEGIN) != 0 || !reader->Read(file.data(), size) || reader->GetBytesRead() != size)
      return D3DERR_INVALIDCALL;
    IDirect3DCubeTexture9* cubeTexture = nullptr;
    const HRESULT result = D3DXCreateCubeTextureFromFileInMemory(device, file.data(), size, &cubeTexture);
    if (SUCCEEDED(result)) {
      *texture = cubeTexture;
      *cube = true;
    }
    return result;
  }

  const DWORD fourCc = HeaderU32(header, 84);
  // Only block-compressed 2D data is accepted. Other layouts fail here, and Load and LoaderLoop
  // then try the name as a bitmap and as a PNG.
  if (fourCc != D3DFMT_DXT1 && fourCc != D3DFMT_DXT2 && fourCc != D3DFMT_DXT3 && fourCc != D3DFMT_DXT4 &&
      fourCc != D3DFMT_DXT5)
    return D3DERR_INVALIDCALL;
  const DWORD fileHeight = HeaderU32(header, 12), fileWidth = HeaderU32(header, 16);
  DWORD mips = HeaderU32(header, 28);
  if (mips == 0) mips = 1;
  // 16384 is 2 to the 14th, so a full chain down to 1 x 1 has 15 levels, which is where the mip
  // limit comes from.
  if (fileWidth == 0 || fileHeight == 0 || fileWidth > 16384 || fileHeight > 16384 || mips > 15)
    return D3DERR_INVALIDCALL;
  UINT texWidth = fileWidth, texHeight = fileHeight;
  if (g_GraphicsDevice.IsSquareOnly()) texWidth = texHeight = std::max(texWidth, texHeight);
  IDirect3DTexture9* created = nullptr;
  HRESULT result = D3DXCreateTexture(device, texWidth, texHeight, mips, 0, static_cast<D3DFORMAT>(fourCc),
                                     D3DPOOL_MANAGED, &created);
  if (FAILED(result)) {
    std::printf("failed\n");
    return result;
  }
  const UINT blockBytes = fourCc == D3DFMT_DXT1 ? 8 : 16;
  const UINT levels = std::min<UINT>(mips, created->GetLevelCount());
  UINT w = fileWidth, h = fileHeight;
  // The levels follow one another in the file without gaps. A 16 x 16 DXT1 image takes 4 x 4 x 8 =
  // 128 bytes, its 8 x 8 level 32, and the 4 x 4, 2 x 2 and 1 x 1 levels 8 each, since a block is
  // the smallest unit.
  for (UINT level = 0; level < levels; ++level) {
    // Every level, the first included, holds max(1, ceil(w/4)) x max(1, ceil(h/4)) blocks.
    const std::uint32_t bytes = std::max<UINT>(1, (w + 3) / 4) * std::max<UINT>(1, (h + 3) / 4) * blockBytes;
    D3DSURFACE_DESC desc;
    created->GetLevelDesc(level, &desc);
    const std::uint32_t room =
        std::max<UINT>(1, (desc.Width + 3) / 4) * std::max<UINT>(1, (desc.Height + 3) / 4) * blockBytes;
    D3DLOCKED_RECT locked;
    if (FAILED(created->LockRect(level, &locked, nullptr, 0))) {
      created->Release();
      return D3DERR_INVALIDCALL;
    }
    const std::uint32_t take = std::min(bytes, room);
    const bool ok = reader->Read(locked.pBits, take) && reader->GetBytesRead() == take;
    // Unlocked before the result is looked at, so the failure path does not release a locked
    // texture.
    created->UnlockRect(level);
    if (!ok) {  // a truncated file fails rather than leaving levels undefined
      created->Release();
      return D3DERR_INVALIDCALL;
    }
    // Sizes halve rounding down and stop at 1: a side of 5 goes 5, 2, 1, 1.
    w = std::max<UINT>(1, w / 2);
    h = std::max<UINT>(1, h / 2);
  }
  *width = static_cast<int>(fileWidth);
  *height = static_cast<int>(fileHeight);
  *texture = created;
  return D3D_OK;
}

// Makes a single-level managed texture: 8- and 16-bit bitmaps become A1R5G5B5, 24- and 32-bit ones
// A8R8G8B8, and other depths fail. The reported size is the bitmap's, even where the texture is
// made square.
HRESULT CreateTextureFromBitmap(const char* name, IDirect3DBaseTexture9** texture, int* width, int* height) {
  *texture = nullptr;
  IDirect3DDevice9* device = Device();
  CBitmapData bitmap;
  if (!device || !LoadBitmapFile(name, &bitmap)) return D3DERR_INVALIDCALL;
  *width = bitmap.width;
  *height = bitmap.height;
  UINT w = static_cast<UINT>(bitmap.width), h = static_cast<UINT>(bitmap.height);
  if (g_GraphicsDevice.IsSquareOnly()) w = h = std::max(w, h);
  D3DFORMAT format;
  if (bitmap.depth == 8 || bitmap.depth == 16)
    format = D3DFMT_A1R5G5B5;
  else if (bitmap.depth == 24 || bitmap.depth == 32)
    format = D3DFMT_A8R8G8B8;
  else
    return D3DERR_INVALIDCALL;
  if (bitmap.depth == 8 && !bitmap.palette) return D3DERR_INVALIDCALL;  // no palette is ever supplied
  IDirect3DTexture9* created = nullptr;
  HRESULT result = D3DXCreateTexture(device, w, h, 1, 0, format, D3DPOOL_MANAGED, &created);
  if (FAILED(result)) return result;
  D3DLOCKED_RECT locked;
  if (FAILED(created->LockRect(0, &locked, nullptr, 0))) {
    created->Release();
    return D3DERR_INVALIDCALL;
  }
  // Receives the surface pitch in bytes, because the driver may pad rows. A failed conversion
  // discards the whole texture.
  const bool copied = CopyBitmapToSurface(bitmap, locked.Pitch, locked.pBits);
  created->UnlockRect(0);
  if (!copied) {
    created->Release();
    return D3DERR_INVALIDCALL;
  }
  *texture = created;
  return D3D_OK;
}

HRESULT CreateTextureFromPng(const char* name, IDirect3DBaseTexture9** texture, int* width, int* height) {
  *texture = nullptr;
  IDirect3DDevice9* device = Device();
  CFileReader* reader = nullptr;
  if (!device || !name || !OpenFileReader(&reader, name)) return D3DERR_INVALIDCALL;
  std::unique_ptr<CFileReader> holder(reader);
  const std::uint32_t size = reader->GetSize();
  // The lower bound of 8 matters because the signature test below reads eight bytes.
  if (size == INVALID_FILE_SIZE || size < 8 || size > kMaxDdsBytes) return D3DERR_INVALIDCALL;
  std::vector<std::uint8_t> file(size);
  if (!reader->Read(file.data(), size) || reader->GetBytesRead() != size) return D3DERR_INVALIDCALL;
  if (png_sig_cmp(file.data(), 0, 8) != 0) return D3DERR_INVALIDCALL;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // libpng's simplified reader works in two steps: this one parses the header and fills in the
  // size, and the finish call decodes. Leaving between the two needs png_image_free, or the
  // decoder state leaks.
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return D3DERR_INVALIDCALL;
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return D3DERR_INVALIDCALL;
  }
  // BGRA bytes are the memory order of A8R8G8B8 texels.
  image.format = PNG_FORMAT_BGRA;
  // PNG_IMAGE_SIZE depends on the format, so the format has to be set first. A 100 x 50 image
  // needs 20000 bytes; the largest one allowed, 16384 x 16384, needs 1 GiB, which still fits in 32
  // bits.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return D3DERR_INVALIDCALL;
  }
  const UINT imageWidth = image.width, imageHeight = image.height;
  UINT w = imageWidth, h = imageHeight;
  if (g_GraphicsDevice.IsSquareOnly()) w = h = std::max(w, h);
  IDirect3DTexture9* created = nullptr;
  HRESULT result = D3DXCreateTexture(device, w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &created);
  if (FAILED(result)) return result;
  D3DLOCKED_RECT locked;
  if (FAILED(created->LockRect(0, &locked, nullptr, 0))) {
    created->Release();
    return D3DERR_INVALIDCALL;
  }
  // Copied row by row because the decoded rows are tightly packed while the locked rows are Pitch
  // bytes apart.
  for (UINT y = 0; y < imageHeight; ++y)
    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                pixels.data() + static_cast<size_t>(y) * imageWidth * 4, static_cast<size_t>(imageWidth) * 4);
  created->UnlockRect(0);
  *width = static_cast<int>(imageWidth);
  *height = static_cast<int>(imageHeight);
  *texture = created;
  return D3D_OK;
}

// Hands the caller a managed texture with one reference. Null text is drawn as an empty string,
// which leaves the texture cleared. On square-only hardware the text gets the enlarged square to
// draw in.
HRESULT RenderTextToNewTexture(int width, int height, ITextRasterizer* font, const char* text,
                               IDirect3DTexture9** texture) {
  *texture = nullptr;
  IDirect3DDevice9* device = Device();
  if (!device || !font || width < 1 || height < 1) return D3DERR_INVALIDCALL;
  if (g_GraphicsDevice.IsSquareOnly()) width = height = std::max(width, height);
  IDirect3DTexture9* created = nullptr;
  HRESULT result = D3DXCreateTexture(device, static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &created);
  if (FAILED(result)) return result;
  D3DLOCKED_RECT locked;
  result = created->LockRect(0, &locked, nullptr, 0);
  if (FAILED(result)) {
    created->Release();
    return result;
  }
  // Pitch is in bytes and the rasteriser counts pixels, hence the division by 4 for 32-bit texels.
  RenderTextToPixels(*font, text ? text : "", static_cast<DWORD*>(locked.pBits), width, height, locked.Pitch / 4);
  created->UnlockRect(0);
  *texture = created;
  return D3D_OK;
}

CTextureManager::CTextureManager() { names_.SetHandleTable(&table_); }

// The threads use the queues, the table and the locks of this object, so they have to be joined
// before those members are destroyed.
CTextureManager::~CTextureManager() {
  if (loader_.Running() || releaser_.Running()) StopThreads();
}

// Returns a borrowed pointer without adding a reference. Null covers an unknown handle, an entry
// still loading or unloaded, and a cube map.
IDirect3DTexture9* CTextureManager::GetTexture2D(TextureHandle typed) {
  const std::uint32_t handle = typed.Value();
  TEXTURE_INFO* info = table_.Get(handle);
  if (!info || !info->texture || info->cube) return nullptr;
  return static_cast<IDirect3DTexture9*>(info->texture);
}

// Tries DDS, then bitmap, then PNG on the calling thread. managerLock_ is held only to reset the
// entry and to publish the result, not during file reading and decoding. A name that is already
// held gives back its handle without reading the file, so that handle may still be loading.
TextureHandle CTextureManager::Load(const char* name) {
  std::uint32_t handle = 0;
  TEXTURE_INFO* info = names_.Acquire<TEXTURE_INFO>(name, &handle);
  if (!info) return TextureHandle{handle};  // held already (whatever its state), or no name
  {
    QV::ScopedLock guard(managerLock_);
    *info = {};
  }
  IDirect3DBaseTexture9* texture = nullptr;
  bool cube = false;
  int width = 0, height = 0;
  HRESULT result = CreateTextureFromDds(name, &texture, &cube, &width, &height);
  if (FAILED(result)) {
    cube = false;
    result = CreateTextureFromBitmap(name, &texture, &width, &height);
  }
  if (FAILED(result)) result = CreateTextureFromPng(name, &texture, &width, &height);
  if (FAILED(result)) {
    // The slot is freed only when the count reaches 0; another caller may have acquired the same
    // name while the file was being read.
    if (names_.Release(handle) == 0) table_.Release(handle);
    return TextureHandle{};
  }
  // Moves the managed texture towards video memory now, so the first draw does not have to pay for
  // it.
  texture->PreLoad();
  QV::ScopedLock guard(managerLock_);
  *info = {texture, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), kReady, cube};
  return TextureHandle{handle};
}

bool CTextureManager::FileExistsForLoad(const char* name) {
  // The loaders open the name itself (DDS) and then the bitmap name, which is the converted name
  // when converted data is on; the request is good when either exists.
  char converted[MAX_PATH];
  const bool hasConverted = IsConvertedData() && MakeConvertedName(name, 2, converted);
  const PackageTable& packages = GetPackageTable();
  // As soon as one package is open, only packages are searched; loose files on disk count only
  // when there are none.
  if (packages.GetPackageCount() > 0) return packages.Exists(name) || (hasConverted && packages.Exists(converted));
  return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES ||
         (hasConverted && GetFileAttributesA(converted) != INVALID_FILE_ATTRIBUTES);
}

// Returns at once with a handle whose entry is kLoading until LoaderLoop finishes it. A missing
// file is reported here as handle 0; a file that exists but can't be decoded shows up later, as
// state kReleased.
TextureHandle CTextureManager::RequestLoad(const char* name) {
  std::uint32_t handle = 0;
  TEXTURE_INFO* info = names_.Acquire<TEXTURE_INFO>(name, &handle);
  if (!info) return TextureHandle{handle};
  if (!FileExistsForLoad(name)) {
    if (names_.Release(handle) == 0) table_.Release(handle);
    return TextureHandle{};
  }
  {
    QV::ScopedLock guard(managerLock_);
    *info = {};
    // Set before the request is queued; otherwise the loader could publish kReady first and have
    // it overwritten.
    info->state = kLoading;
  }
  {
    QV::ScopedLock guard(requestLock_);
    requests_.push_back({name, handle});
    // Raised under the queue lock, so the loader can't take the request and lower the count before
    // it was raised.
    ++requestCount_;
  }
  loader_.Wake();
  return TextureHandle{handle};
}

TextureHandle CTextureManager::CreateTexture(int width, int height, D3DPOOL pool) {
  IDirect3DDevice9* device = Device();
  // The entry stores sizes in 16 bits; a width of 70000 would be kept as 4464.
  if (!device || width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return TextureHandle{};
  std::uint32_t handle = 0;
  TEXTURE_INFO* info = table_.Create(&handle);
  if (!info) return TextureHandle{};
  names_.ClearSlot(handle);  // an unshared texture: no name may claim this slot's release
  int w = width, h = height;
  if (g_GraphicsDevice.IsSquareOnly()) w = h = std::max(w, h);
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(D3DXCreateTexture(device, static_cast<UINT>(w), static_cast<UINT>(h), 1, 0, D3DFMT_A8R8G8B8, pool,
                               &texture))) {
    table_.Release(handle);
    return TextureHandle{};
  }
  QV::ScopedLock guard(managerLock_);
  *info = {texture, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), kReady, false};
  return TextureHandle{handle};
}

// On success the manager takes over the caller's reference without adding one. With handle 0 the
// caller still owns the texture.
TextureHandle CTextureManager::AddTexture(IDirect3DTexture9* texture) {
  if (!texture) return TextureHandle{};
  std::uint32_t handle = 0;
  TEXTURE_INFO* info = table_.Create(&handle);
  if (!info) return TextureHandle{};
  names_.ClearSlot(handle);
  D3DSURFACE_DESC desc = {};
  texture->GetLevelDesc(0, &desc);
  QV::ScopedLock guard(managerLock_);
  *info = {texture, static_cast<std::uint16_t>(desc.Width), static_cast<std::uint16_t>(desc.Height), kReady, false};
  return TextureHandle{handle};
}

// The texture is 256 x 256 whatever the text. It has no name, so each call makes a new one.
TextureHandle CTextureManager::CreateTextTexture(const char* text, ITextRasterizer* font) {
  std::uint32_t handle = 0;
  TEXTURE_INFO* info = table_.Create(&handle);
  if (!info) return TextureHandle{};
  names_.ClearSlot(handle);
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(RenderTextToNewTexture(256, 256, font, text, &texture))) {
    table_.Release(handle);
    return TextureHandle{};
  }
  QV::ScopedLock guard(managerLock_);
  *info = {texture, 256, 256, kReady, false};
  return TextureHandle{handle};
}

// SetTexture skips a stage that already records the handle. When the texture behind a handle goes
// away or changes, the record must be cleared, or the next bind would be skipped. The callers hold
// managerLock_.
void CTextureManager::UnbindEverywhere(std::uint32_t handle) {
  IDirect3DDevice9* device = Device();
  for (DWORD stage = 0; stage < 8; ++stage)
    if (stages_[stage] == handle) {
      if (device) device->SetTexture(stage, nullptr);
      stages_[stage] = 0;
    }
}

bool CTextureManager::Release(TextureHandle typed) {
  const std::uint32_t handle = typed.Value();
  if (handle == 0) return false;
  // Under the manager lock, so a load finishing for this handle sees the freed slot.
  QV::ScopedLock guard(managerLock_);
  // Above 0 other users remain and nothing is freed; exactly 0 means this was the last one.
  const std::int32_t left = names_.Release(handle);
  if (left > 0) return true;
  if (left < 0) return false;  // released more often than acquired: reported, nothing freed
  // The device keeps a reference to a bound texture, so without this the release below would not
  // free it.
  UnbindEverywhere(handle);
  TEXTURE_INFO* info = table_.Get(handle);
  if (!info) return false;
  if (info->texture) info->texture->Release();
  info->texture = nullptr;
  info->state = kReleased;
  table_.Release(handle);
  return true;
}

// Counts like Release, but the last user only moves the texture into the queue. The handle is
// given up immediately; the Direct3D release happens later in ReleaseLoop.
bool CTextureManager::RequestRelease(TextureHandle typed) {
  const std::uint32_t handle = typed.Value();
  if (handle == 0) return false;
  QV::ScopedLock guard(managerLock_);
  const std::int32_t left = names_.Release(handle);
  if (left > 0) return true;
  if (left < 0) return false;
  TEXTURE_INFO* info = table_.Get(handle);
  if (!info) return false;
  info->state = kReleased;
  if (info->texture) {
    // Taken inside managerLock_, the same order LoaderLoop uses; the reverse order could deadlock.
    QV::ScopedLock queue(releaseLock_);
    releases_.push_back(info->texture);
    info->texture = nullptr;
  }
  releaser_.Wake();
  table_.Release(handle);
  return true;
}

// Swaps what two handles show, while names and use counts stay with their handles. If a is 64 x 64
// and b is 256 x 256, users of a see the 256 x 256 texture from the next bind on.
bool CTextureManager::ExchangeTextures(TextureHandle a, TextureHandle b) {
  if (a == 0 || b == 0) return false;
  QV::ScopedLock guard(managerLock_);
  TEXTURE_INFO* x = table_.Get(a.Value());
  TEXTURE_INFO* y = table_.Get(b.Value());
  if (!x || !y) return false;
  UnbindEverywhere(a.Value());
  UnbindEverywhere(b.Value());
  std::swap(x->texture, y->texture);
  std::swap(x->width, y->width);
  std::swap(x->height, y->height);
  std::swap(x->state, y->state);
  std::swap(x->cube, y->cube);
  return true;
}

// Frees the texture but keeps the handle, its name and its count, so each user still owes a
// Release. Until then, Load with that name returns this empty entry and does not read the file.
bool CTextureManager::Unload(TextureHandle typed) {
  const std::uint32_t handle = typed.Value();
  if (handle == 0) return false;
  QV::ScopedLock guard(managerLock_);
  TEXTURE_INFO* info = table_.Get(handle);
  if (!info) return false;
  UnbindEverywhere(handle);
  if (info->texture) info->texture->Release();
  info->texture = nullptr;
  info->state = kReleased;
  return true;
}

void CTextureManager::SetTexture(DWORD stage, TextureHandle typed) {
  const std::uint32_t handle = typed.Value();
  IDirect3DDevice9* device = Device();
  if (stage >= 8 || !device) return;
  // Handle 0 goes to the device each time, whatever the record says.
  if (handle == 0) {
    device->SetTexture(stage, nullptr);
    stages_[stage] = 0;
    return;
  }
  if (stages_[stage] == handle) return;
  IDirect3DBaseTexture9* texture = nullptr;
  {
    // Held across the device call, so a Release on another thread can't free the texture between
    // the lookup and the bind.
    QV::ScopedLock guard(managerLock_);
    if (TEXTURE_INFO* info = table_.Get(handle)) texture = info->texture;
    device->SetTexture(stage, texture);  // a texture still loading binds nothing, but is cached
  }
  stages_[stage] = handle;
}

void CTextureManager::RenderText(TextureHandle typed, const char* text, ITextRasterizer* font, int x, int y,
                                 int* outWidth, int* outHeight) {
  const std::uint32_t handle = typed.Value();
  if (outWidth) *outWidth = 0;
  if (outHeight) *outHeight = 0;
  if (handle == 0 || !font || !text) return;
  // Only the 2D A8R8G8B8 pages CreateTexture makes take text: 32-bit glyph texels would garble other layouts.
  IDirect3DTexture9* texture = GetTexture2D(typed);
  if (!texture) return;
  D3DSURFACE_DESC desc;
  if (FAILED(texture->GetLevelDesc(0, &desc)) || desc.Format != D3DFMT_A8R8G8B8) return;
  const int w = static_cast<int>(desc.Width), h = static_cast<int>(desc.Height);
  // Only the pitch is wanted; a rectangle outside the texture ends the call.
  const RECT probe = {x, y, w, h};
  D3DLOCKED_RECT locked;
  if (FAILED(texture->LockRect(0, &locked, &probe, D3DLOCK_READONLY))) return;
  const int pitch = locked.Pitch;
  texture->UnlockRect(0);
  // The font draws into scratch memory, so the texture is not locked during layout and the texels
  // under transparent pixels survive.
  TextBlock block = RenderTextBlock(*font, text, w, h, pitch / 4, x, y);
  if (outWidth) *outWidth = block.width;
  if (outHeight) *outHeight = block.height;
  if (block.width <= 0 || block.height <= 0) return;
  // The block was clamped to the texture, so the rectangle stays inside it: x = 200 with a width
  // of 56 ends at 256. Locking just this part marks only it for upload, and pBits then points at
  // texel (x, y).
  const RECT rect = {x, y, x + block.width, y + block.height};
  if (FAILED(texture->LockRect(0, &locked, &rect, 0))) return;
  CopyTextBlock(block, static_cast<DWORD*>(locked.pBits), locked.Pitch / 4);
  texture->UnlockRect(0);
}

// Counts waiting textures only; the one ReleaseLoop is working on has already been popped.
std::uint32_t CTextureManager::GetReleaseQueueLength() {
  QV::ScopedLock guard(releaseLock_);
  return static_cast<std::uint32_t>(releases_.size());
}

void CTextureManager::StartThreads() {
  // The events exist before the threads, so a request queued before a thread waits is not missed.
  loader_.Start(LoaderEntry, this);
  releaser_.Start(ReleaseEntry, this, THREAD_PRIORITY_IDLE);
  // Requests queued while no thread ran are served now.
  loader_.Wake();
  releaser_.Wake();
}

// Both threads are told to stop before either is joined, so they wind down side by side.
void CTextureManager::StopThreads() {
  loader_.RequestStop();
  releaser_.RequestStop();
  loader_.Join();
  releaser_.Join();
}

void CTextureManager::LoaderEntry(void* self) { static_cast<CTextureManager*>(self)->LoaderLoop(); }

void CTextureManager::ReleaseEntry(void* self) { static_cast<CTextureManager*>(self)->ReleaseLoop(); }

// Sleeps until woken, then works through the queue one request at a time. While the device is
// usable the inner loop does not check for a stop, so a batch already begun is finished first;
// with a lost device a stop leaves the remaining requests queued.
void CTextureManager::LoaderLoop() {
  CoInitialize(nullptr);
  QV::CCriticalSection& deviceLock = g_GraphicsDevice.DeviceLock();
  while (loader_.Running()) {
    loader_.Wait(INFINITE);
    for (;;) {
      {
        QV::ScopedLock guard(requestLock_);
        if (requests_.empty()) break;
      }
      // While the device is lost the requests wait; a stop does not wait for a device that never
      // comes back.
      if (g_GraphicsDevice.GetCooperativeLevel() != 0) {
        if (!loader_.Running()) break;
        loader_.Wait(16);
        continue;
      }
      Request request;
      {
        QV::ScopedLock guard(requestLock_);
        // The front is still there although the lock was dropped after the empty test, because
        // only this thread removes requests.
        request = std::move(requests_.front());
        requests_.pop_front();
      }
      while (!deviceLock.TryEnter()) loader_.Wait(1);
      // The device lock is held from here through decoding and texture creation, so anyone who
      // wants to draw waits for the whole file. It is left before managerLock_ is taken, and the
      // two are not nested here.
      IDirect3DBaseTexture9* texture = nullptr;
      bool cube = false;
      int width = 0, height = 0;
      HRESULT result = CreateTextureFromDds(request.name.c_str(), &texture, &cube, &width, &height);
      if (FAILED(result)) {
        cube = false;
        result = CreateTextureFromBitmap(request.name.c_str(), &texture, &width, &height);
      }
      if (FAILED(result)) result = CreateTextureFromPng(request.name.c_str(), &texture, &width, &height);
      deviceLock.Leave();
      {
        QV::ScopedLock manager(managerLock_);
        // Keeps the slot from being freed or reused between the lookup and the write; the failure
        // paths of Load and RequestLoad release slots without managerLock_.
        QV::ScopedLock table(*table_.GetLock());
        TEXTURE_INFO* info = table_.Get(request.handle);  // null when the handle was released meanwhile
        if (FAILED(result)) {
          // Only an entry still waiting for this load is marked; any other state was set by
          // someone else meanwhile and is kept.
          if (info && info->state == kLoading) info->state = kReleased;
        } else if (info) {
          *info = {texture, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), kReady, cube};
        } else {
          // No entry is left to own the finished texture, so its reference goes to the release
          // queue.
          QV::ScopedLock queue(releaseLock_);
          releases_.push_back(texture);
        }
      }
      // Lowered after the entry is written, so a request counts as pending until its result can be
      // seen.
      --requestCount_;
    }
  }
  CoUninitialize();
}

// Frees one texture per pass and tests the device state and the device lock again before each, so
// a long queue gives way to drawing.
void CTextureManager::ReleaseLoop() {
  CoInitialize(nullptr);
  QV::CCriticalSection& deviceLock = g_GraphicsDevice.DeviceLock();
  while (releaser_.Running()) {
    releaser_.Wait(INFINITE);
    for (;;) {
      {
        QV::ScopedLock guard(releaseLock_);
        if (releases_.empty()) break;
      }
      if (g_GraphicsDevice.GetCooperativeLevel() != 0) {
        if (!releaser_.Running()) break;
        releaser_.Wait(16);
        continue;
      }
      // Only a test that no frame is being drawn or reset right now.
      if (!deviceLock.TryEnter()) {
        releaser_.Wait(1);
        continue;
      }
      deviceLock.Leave();
      IDirect3DBaseTexture9* texture;
      {
        // Covers only the pop. The release itself runs without the lock, so threads adding to the
        // queue do not wait for the driver.
        QV::ScopedLock guard(releaseLock_);
        texture = releases_.front();
        releases_.pop_front();
      }
      texture->Release();
    }
  }
  CoUninitialize();
}

// D3DX texture helpers: creation with D3DX's rules and DDS cube maps read from memory with every size
// checked against the bytes present.
#include <cstring>
#include <utility>

#include "platform/d3dx9.h"

// Creates Direct3D 9 textures and reads sampler names out of a shader blob. Plain creation fills
// in default sizes and leaves the rest to the device. The cube path checks a DDS header, chooses a
// format and adds up the bytes of every face and mip level before it asks the device for anything,
// then copies the levels in file order. The sampler reader walks NUL-terminated strings that
// follow three DWORDs. The functions share no state, and their own checks report bad input as
// D3DERR_INVALIDCALL.
HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  if (width == 0 || width == D3DX_DEFAULT) width = 256;
  if (height == 0 || height == D3DX_DEFAULT) height = 256;
  // To CreateTexture a level count of zero means the full chain down to 1x1, which is what the
  // D3DX default asks for.
  if (mipLevels == D3DX_DEFAULT) mipLevels = 0;
  return device->CreateTexture(width, height, mipLevels, usage, format, pool, texture, nullptr);
}

namespace {

constexpr DWORD kDdsMagic = MAKEFOURCC('D', 'D', 'S', ' ');
constexpr DWORD kCubemap = 0x200;
constexpr DWORD kAllFaces = 0xFC00;  // the six DDSCAPS2_CUBEMAP_* face bits
constexpr DWORD kFourCcFlag = 0x4;
constexpr DWORD kRgbFlag = 0x40;
constexpr DWORD kAlphaPixelsFlag = 0x1;
constexpr DWORD kMipCountFlag = 0x20000;

// Builds the value byte by byte, so neither alignment nor host byte order matters: 7C 00 00 00
// gives 124. The caller must have checked that four bytes are there.
DWORD ReadU32(const unsigned char* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture) {
  if (!device || !data || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The size test has to come first: magic and 124-byte header fill 128 bytes, and the
  // fixed-offset reads below all stay inside them.
  if (size < 128 || ReadU32(bytes) != kDdsMagic || ReadU32(bytes + 4) != 124) return D3DERR_INVALIDCALL;
  const DWORD flags = ReadU32(bytes + 8);
  const DWORD height = ReadU32(bytes + 12), width = ReadU32(bytes + 16);
  DWORD mips = (flags & kMipCountFlag) ? ReadU32(bytes + 28) : 1;
  const DWORD pfFlags = ReadU32(bytes + 80), fourCc = ReadU32(bytes + 84), bits = ReadU32(bytes + 88);
  const DWORD redMask = ReadU32(bytes + 92), greenMask = ReadU32(bytes + 96), blueMask = ReadU32(bytes + 100);
  const DWORD alphaMask = ReadU32(bytes + 104), caps2 = ReadU32(bytes + 112);
  if (!(caps2 & kCubemap) || (caps2 & kAllFaces) != kAllFaces) return D3DERR_INVALIDCALL;
  if (width == 0 || width != height || width > 8192) return D3DERR_INVALIDCALL;
  if (mips == 0) mips = 1;
  // 8192 is 2 to the 13th, so the longest chain has 14 levels. Both limits also keep the shifts
  // and byte sums below in range.
  if (mips > 14) return D3DERR_INVALIDCALL;
  D3DFORMAT format;
  bool swapRedBlue = false;
  if (pfFlags & kFourCcFlag) {
    if (fourCc != D3DFMT_DXT1 && fourCc != D3DFMT_DXT2 && fourCc != D3DFMT_DXT3 && fourCc != D3DFMT_DXT4 &&
        fourCc != D3DFMT_DXT5)
      return D3DERR_INVALIDCALL;
    format = static_cast<D3DFORMAT>(fourCc);
  } else if ((pfFlags & kRgbFlag) && bits == 32 && greenMask == 0x0000FF00) {
    if (redMask == 0x00FF0000 && blueMask == 0x000000FF) {
      format = (pfFlags & kAlphaPixelsFlag) && alphaMask == 0xFF000000 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    } else if (redMask == 0x000000FF && blueMask == 0x00FF0000) {
      // Here red is the first byte in memory, so the pixels are stored in the blue-first format
      // and the two channels change places during the copy.
      format = (pfFlags & kAlphaPixelsFlag) && alphaMask == 0xFF000000 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
      swapRedBlue = true;
    } else {
      return D3DERR_INVALIDCALL;
    }
  } else {
    return D3DERR_INVALIDCALL;
  }
  const bool compressed = (pfFlags & kFourCcFlag) != 0;
  const UINT blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
  // Bytes of one square level, with the edge never below 1. DXT rounds up to whole 4x4 blocks: a
  // DXT1 edge of 256 gives 64 * 64 * 8 = 32768, and an edge of 2 still takes one block of 8.
  auto levelBytes = [&](UINT level) -> size_t {
    const UINT w = width >> level ? width >> level : 1;
    if (compressed) {
      const size_t blocks = (w + 3) / 4;
      return blocks * blocks * blockBytes;
    }
    return static_cast<size_t>(w) * w * 4;
  };
  size_t needed = 0;
  for (UINT level = 0; level < mips; ++level) needed += levelBytes(level);
  // The sum covers one face, hence the factor of six. The subtraction cannot wrap because size is
  // at least 128 by now.
  if (needed * 6 > size - 128) return D3DERR_INVALIDCALL;

  IDirect3DCubeTexture9* cube = nullptr;
  HRESULT result = device->CreateCubeTexture(width, mips, 0, format, D3DPOOL_MANAGED, &cube, nullptr);
  if (FAILED(result)) return result;
  size_t offset = 128;
  // The data holds all levels of one face before the next face begins, so a single running offset
  // serves both loops.
  for (UINT face = 0; face < 6; ++face) {
    for (UINT level = 0; level < mips; ++level) {
      const size_t length = levelBytes(level);
      D3DLOCKED_RECT locked;
      result = cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &locked, nullptr, 0);
      if (FAILED(result)) {
        // The caller's pointer is still null at this point, so the half-filled texture has to be
        // released here.
        cube->Release();
        return result;
      }
      std::memcpy(locked.pBits, bytes + offset, length);
      if (swapRedBlue) {
        auto* p = static_cast<unsigned char*>(locked.pBits);
        // Works on the texture's copy and leaves the caller's buffer as it was.
        for (size_t i = 0; i + 3 < length; i += 4) std::swap(p[i], p[i + 2]);
      }
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level);
      offset += length;
    }
  }
  *texture = cube;
  return D3D_OK;
}

// With a null samplers array it only counts, so a caller can ask for the number first. The names
// returned point into the function blob and last no longer than it does. On failure count is not
// written, though some entries of samplers may be.
HRESULT D3DXGetShaderSamplers(const DWORD* function, LPCSTR* samplers, UINT* count) {
  if (!function || !count) return D3DERR_INVALIDCALL;
  if (function[0] != ORV_SHADER_TAG || function[1] < 12) return D3DERR_INVALIDCALL;
  const DWORD bytes = function[1], total = function[2];
  const char* names = reinterpret_cast<const char*>(function + 3);
  const char* end = reinterpret_cast<const char*>(function) + bytes;
  UINT found = 0;
  for (DWORD i = 0; i < total; ++i) {
    // The search stops at the blob's stated end, so a last name without its terminator is refused.
    const void* terminator = std::memchr(names, 0, static_cast<size_t>(end - names));
    if (!terminator) return D3DERR_INVALIDCALL;
    if (found >= 16) return D3DERR_INVALIDCALL;  // a pass samples at most 16 textures
    if (samplers) samplers[found] = names;
    ++found;
    names = static_cast<const char*>(terminator) + 1;
  }
  *count = found;
  return D3D_OK;
}

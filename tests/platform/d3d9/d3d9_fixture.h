// A headless device on a 64 x 48 back buffer with a D24S8 depth-stencil surface, and the helpers the
// pixel tests of the Direct3D stand-in share: shader blobs, vertex buffers filled from memory,
// read-back of any render target in Direct3D row order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9.h"
#include "platform/hooks/d3d9.h"

namespace d3d9_test {

constexpr UINT kWidth = 64, kHeight = 48;

// A shader blob as the effect framework hands one over: tag, size, sampler names, GLSL.
inline std::vector<DWORD> ShaderBlob(const std::string& source, const std::vector<std::string>& samplers = {}) {
  std::string body;
  // Appending the character '\0' really stores a zero byte, whereas appending the literal "\0"
  // would add nothing. These terminators are what separates the names from each other and from the
  // source.
  for (const std::string& s : samplers) body += s + '\0';
  body += source + '\0';
  // Three header words, then the body rounded up to whole words: a body of 5 bytes takes (5 + 3) /
  // 4 = 2 words, giving a blob of 5 words. The zero fill pads the tail.
  std::vector<DWORD> blob(3 + (body.size() + 3) / 4, 0);
  blob[0] = ORV_SHADER_TAG;
  // The size is in bytes and counts the header and the padding, so the 5-word blob above records
  // 20.
  blob[1] = static_cast<DWORD>(blob.size() * 4);
  blob[2] = static_cast<DWORD>(samplers.size());
  std::memcpy(&blob[3], body.data(), body.size());
  return blob;
}

// The field order and the lack of padding must match the vertex format set in ScreenQuad: 16 bytes
// of position, 4 of colour and 8 of texture coordinates, a stride of 28.
struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OrvD3D9ResetHooks();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    // A fatal failure here skips the test body but TearDown still runs, which is why that method
    // checks both pointers for null.
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = kWidth;
    params.BackBufferHeight = kHeight;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params, &device_),
              D3D_OK);
  }
  void TearDown() override {
    if (device_) {
      device_->SetVertexShader(nullptr);
      device_->SetPixelShader(nullptr);
      device_->SetVertexDeclaration(nullptr);
      // Covers streams and texture stages 0 to 7; a test that binds beyond them has to unbind for
      // itself.
      for (UINT i = 0; i < 8; ++i) {
        device_->SetStreamSource(i, nullptr, 0, 0);
        device_->SetTexture(i, nullptr);
      }
      device_->SetIndices(nullptr);
      for (IUnknown* object : owned_) object->Release();
      // Release returns the references that remain, so one left over on the device fails the test
      // here.
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_) d3d_->Release();
    OrvD3D9ResetHooks();
  }
  // Released at tear-down, after the device has let go of everything bound.
  template <class T>
  T* Own(T* object) {
    // Takes over the caller's reference without adding one, so a test must not release an owned
    // object itself.
    owned_.push_back(object);
    return object;
  }

  // Render target 0 as the back buffer holds it, row 0 on top.
  std::vector<std::uint32_t> ReadBackBuffer() {
    std::vector<std::uint32_t> pixels;
    UINT width = 0, height = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(device_, &pixels, &width, &height));
    return pixels;
  }
  // A render-target texture's level 0 copied into system memory with GetRenderTargetData and locked.
  std::vector<std::uint32_t> ReadTarget(IDirect3DTexture9* target) {
    D3DSURFACE_DESC desc;
    EXPECT_EQ(target->GetLevelDesc(0, &desc), D3D_OK);
    IDirect3DTexture9* system = nullptr;
    // GetRenderTargetData needs a system-memory destination of the same size and format. This copy
    // is temporary and released below, so it does not go through Own.
    EXPECT_EQ(device_->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM, &system, nullptr),
              D3D_OK);
    std::vector<std::uint32_t> pixels;
    // ASSERT macros cannot be used in a function that returns a value, so a failed creation is
    // reported above and the caller gets an empty vector.
    if (!system) return pixels;
    IDirect3DSurface9 *from = nullptr, *to = nullptr;
    target->GetSurfaceLevel(0, &from);
    system->GetSurfaceLevel(0, &to);
    EXPECT_EQ(device_->GetRenderTargetData(from, to), D3D_OK);
    D3DLOCKED_RECT locked;
    if (to->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
      // Rows are copied one at a time because the pitch may exceed the row's own bytes. With a
      // width of 3 and a pitch of 16, each row copies 12 bytes; row 1 is read from byte 16 and
      // stored from pixel 3. The format must have 4 bytes per pixel.
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * desc.Width],
                    static_cast<const char*>(locked.pBits) + y * locked.Pitch, desc.Width * 4);
      to->UnlockRect();
    }
    to->Release();
    from->Release();
    system->Release();
    return pixels;
  }
  IDirect3DTexture9* RenderTarget(UINT width = kWidth, UINT height = kHeight) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                     &texture, nullptr),
              D3D_OK);
    return Own(texture);
  }
  IDirect3DSurface9* Level0(IDirect3DTexture9* texture) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    // GetSurfaceLevel hands out a reference of its own, released separately from the texture's.
    return Own(surface);
  }
  IDirect3DVertexBuffer9* Buffer(const void* data, UINT size) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(size, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    void* at = nullptr;
    // Offset and size 0 lock the whole buffer. The data is copied, so the caller's memory may go
    // once this method returns.
    EXPECT_EQ(buffer->Lock(0, 0, &at, 0), D3D_OK);
    std::memcpy(at, data, size);
    buffer->Unlock();
    return Own(buffer);
  }
  IDirect3DVertexShader9* VertexShader(const std::string& source) {
    const auto blob = ShaderBlob(source);
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(device_->CreateVertexShader(blob.data(), &shader), D3D_OK);
    return Own(shader);
  }
  IDirect3DPixelShader9* PixelShader(const std::string& source, const std::vector<std::string>& samplers = {}) {
    const auto blob = ShaderBlob(source, samplers);
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(blob.data(), &shader), D3D_OK);
    return Own(shader);
  }
  // A pre-transformed quad over the pixels [left, right) x [top, bottom), with Direct3D's half-pixel
  // shift, texture coordinates 0..1 across it.
  void ScreenQuad(float left, float top, float right, float bottom, D3DCOLOR color, float z = 0.5f) {
    // Direct3D 9 puts pixel centres at whole coordinates. A quad from 0 to 64 becomes -0.5 to
    // 63.5, which takes in centres 0 to 63 and leaves out 64. The corners run in strip order, the
    // two triangles sharing the top-right to bottom-left edge.
    const ScreenVertex v[4] = {{left - 0.5f, top - 0.5f, z, 1, color, 0, 0},
                               {right - 0.5f, top - 0.5f, z, 1, color, 1, 0},
                               {left - 0.5f, bottom - 0.5f, z, 1, color, 0, 1},
                               {right - 0.5f, bottom - 0.5f, z, 1, color, 1, 1}};
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  std::vector<IUnknown*> owned_;
};

// Each channel of two 0xAARRGGBB colours within tolerance.
inline ::testing::AssertionResult Near(std::uint32_t actual, std::uint32_t expected, int tolerance = 1) {
  for (int shift = 0; shift < 32; shift += 8) {
    // Signed values let the differences go negative; unsigned ones would wrap to huge numbers. The
    // tolerance is inclusive: 0x80 against 0x81 passes with 1, against 0x82 it fails.
    const int a = static_cast<int>((actual >> shift) & 255), e = static_cast<int>((expected >> shift) & 255);
    if (a - e > tolerance || e - a > tolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not 0x" << expected;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace d3d9_test

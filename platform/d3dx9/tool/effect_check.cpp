// Build-time check of effect files: each is parsed and its programs compiled on an offscreen
// device, so that a broken effect fails the build instead of going silently dark at run time.
// Usage: orv_effect_check FILE...; prints "FILE: line N: what" and exits 1 at the first failure.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/d3dx9.h"

int main(int argc, char** argv) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) {
    std::fprintf(stderr, "orv_effect_check: no Direct3D object\n");
    return 1;
  }
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = 16;
  params.BackBufferHeight = 16;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.BackBufferCount = 1;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = TRUE;
  params.EnableAutoDepthStencil = TRUE;
  params.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device))) {
    std::fprintf(stderr, "orv_effect_check: no device\n");
    d3d->Release();
    return 1;
  }
  int status = 0;
  for (int i = 1; i < argc && status == 0; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      status = 1;
      break;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    if (FAILED(D3DXCreateEffect(device, text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, nullptr,
                                &effect, &errors))) {
      std::fprintf(stderr, "%s: %s\n", argv[i], errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
      status = 1;
    }
    if (errors) errors->Release();
    if (effect) effect->Release();
  }
  device->Release();
  d3d->Release();
  return status;
}

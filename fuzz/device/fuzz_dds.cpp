// DDS files from outside, on a headless device: the 2D loader reads through a file, the cube-map
// reader from memory; both must fail cleanly on anything they cannot take.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"
#include "platform/d3dx9.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!g_GraphicsDevice.Create(nullptr, 16, 16)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const std::string path = "/tmp/orv-fuzz-dds-" + std::to_string(static_cast<long>(getpid()));
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  IDirect3DBaseTexture9* texture = nullptr;
  bool cube = false;
  int width = 0, height = 0;
  if (SUCCEEDED(CreateTextureFromDds(path.c_str(), &texture, &cube, &width, &height))) texture->Release();
  IDirect3DCubeTexture9* cubeTexture = nullptr;
  if (SUCCEEDED(D3DXCreateCubeTextureFromFileInMemory(g_GraphicsDevice.GetDevice(), data, static_cast<UINT>(size),
                                                      &cubeTexture)))
    cubeTexture->Release();
  return 0;
}

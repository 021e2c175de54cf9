#include "device/graphics/graphics_system.h"

#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"

namespace {

class CGraphicsSystem : public IGraphicsSystem {
 public:
  bool DeviceUsable() override { return g_GraphicsDevice.GetCooperativeLevel() == D3D_OK; }
  void ToggleFullscreen() override { g_GraphicsDevice.ToggleFullscreen(); }
};

class CTextureThreadRenderManager : public IRenderManager {
 public:
  void Finalize() override { g_TextureManager.StopThreads(); }
};

}  // namespace

IGraphicsSystem& GetGraphicsSystem() {
  static CGraphicsSystem graphics;
  return graphics;
}

IRenderManager& GetTextureThreadRenderManager() {
  static CTextureThreadRenderManager manager;
  return manager;
}
